// The format plug-ins we ship, loaded from the program folder as the host loads them: their
// texts, their signatures, and the pictures they make of the outside corpus and of a few
// hand-made files. Every call must leave the host's block table as it found it.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <dlfcn.h>

#include <QBuffer>
#include <QColor>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSettings>

#include "spi.h"
#include "spi/LocalMemory.h"
#include "support/TestSupport.h"

using testing_support::corpusAvailable;
using testing_support::corpusPath;
using testing_support::readFile;

namespace
{

class Plugin
{
  public:
    explicit Plugin(const QString &file)
    {
        LocalMemory::Exports(); // keeps the host's exports in this program
        const QByteArray path = QByteArray(ZAF_PROGRAM_DIR "/") + file.toUtf8();
        handle_ = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            error_ = dlerror();
            return;
        }
        getPluginInfo = reinterpret_cast<decltype(getPluginInfo)>(dlsym(handle_, "GetPluginInfo"));
        isSupported = reinterpret_cast<decltype(isSupported)>(dlsym(handle_, "IsSupported"));
        getPictureInfo =
            reinterpret_cast<decltype(getPictureInfo)>(dlsym(handle_, "GetPictureInfo"));
        getPicture = reinterpret_cast<decltype(getPicture)>(dlsym(handle_, "GetPicture"));
    }
    ~Plugin()
    {
        if (handle_)
            dlclose(handle_);
    }
    Plugin(const Plugin &) = delete;
    Plugin &operator=(const Plugin &) = delete;

    bool loaded() const
    {
        return handle_ && getPluginInfo && isSupported && getPictureInfo && getPicture;
    }
    const std::string &error() const { return error_; }

    std::string text(int number) const
    {
        char buffer[256] = {};
        return getPluginInfo(number, buffer, 255) > 0 ? std::string(buffer) : std::string("<none>");
    }

    decltype(&::GetPluginInfo) getPluginInfo = nullptr;
    decltype(&::IsSupported) isSupported = nullptr;
    decltype(&::GetPictureInfo) getPictureInfo = nullptr;
    decltype(&::GetPicture) getPicture = nullptr;

  private:
    void *handle_ = nullptr;
    std::string error_;
};

// Each plug-in is loaded once for the whole program, as the host keeps it.
Plugin &plugin(const QString &file)
{
    static std::map<QString, std::unique_ptr<Plugin>> loaded;
    auto &slot = loaded[file];
    if (!slot)
        slot = std::make_unique<Plugin>(file);
    return *slot;
}

// The DIB a plug-in handed over, as an opaque picture; a null image when it is malformed.
QImage dibToImage(HLOCAL infoHandle, HLOCAL bitsHandle, int *bitCount)
{
    const size_t infoSize = LocalSize(infoHandle), bitsSize = LocalSize(bitsHandle);
    const auto *info = static_cast<const uint8_t *>(LocalLock(infoHandle));
    const auto *bits = static_cast<const uint8_t *>(LocalLock(bitsHandle));
    QImage image;
    BITMAPINFOHEADER header;
    if (info && bits && infoSize >= sizeof header) {
        std::memcpy(&header, info, sizeof header);
        *bitCount = header.biBitCount;
        const int width = header.biWidth, height = std::abs(header.biHeight);
        const size_t stride = ((size_t(width) * header.biBitCount + 31) / 32) * 4;
        const size_t colors =
            header.biBitCount == 8 ? (header.biClrUsed ? header.biClrUsed : 256) : 0;
        const bool known =
            header.biBitCount == 8 || header.biBitCount == 24 || header.biBitCount == 32;
        if (known && header.biCompression == 0 && width > 0 && height > 0 &&
            infoSize >= sizeof header + colors * 4 && bitsSize >= stride * height) {
            const auto *table = reinterpret_cast<const RGBQUAD *>(info + sizeof header);
            image = QImage(width, height, QImage::Format_RGB32);
            for (int y = 0; y < height; ++y) {
                const int storedRow = header.biHeight > 0 ? height - 1 - y : y;
                const uint8_t *row = bits + stride * storedRow;
                auto *target = reinterpret_cast<QRgb *>(image.scanLine(y));
                for (int x = 0; x < width; ++x) {
                    if (header.biBitCount == 8) {
                        const RGBQUAD entry = row[x] < colors ? table[row[x]] : RGBQUAD{1, 2, 3, 0};
                        target[x] = qRgb(entry.rgbRed, entry.rgbGreen, entry.rgbBlue);
                    } else {
                        const uint8_t *pixel = row + x * (header.biBitCount / 8);
                        target[x] = qRgb(pixel[2], pixel[1], pixel[0]);
                        if (header.biBitCount == 32 && pixel[3] != 255)
                            return ADD_FAILURE() << "a 32-bit pixel is not opaque", QImage();
                    }
                }
            }
        }
    }
    if (info)
        LocalUnlock(infoHandle);
    if (bits)
        LocalUnlock(bitsHandle);
    return image;
}

struct Decoded {
    int code = -100;
    QImage image; // opaque RGB32 when code is 0
    int bitCount = 0;
};

struct Progress {
    std::function<int(int32_t done, int32_t total)> answer;
    int calls = 0;
    int32_t lastDone = -1, lastTotal = -1;
    bool orderly = true; // 0 <= done <= total and done never goes back
};

int32_t onProgress(int32_t done, int32_t total, intptr_t data)
{
    auto *progress = reinterpret_cast<Progress *>(data);
    ++progress->calls;
    if (done < 0 || done > total || done < progress->lastDone)
        progress->orderly = false;
    progress->lastDone = done;
    progress->lastTotal = total;
    return progress->answer ? progress->answer(done, total) : 0;
}

// GetPicture on the bytes in memory, as the host calls it; frees what it hands over and checks
// that nothing else stays allocated. The buffer is exactly as long as the data, so a read past
// its end is caught by the address sanitizer.
Decoded decode(const QString &pluginFile, const QByteArray &bytes, Progress *progress = nullptr)
{
    Plugin &spi = plugin(pluginFile);
    Decoded result;
    if (!spi.loaded()) {
        ADD_FAILURE() << "cannot load " << pluginFile.toStdString() << ": " << spi.error();
        return result;
    }
    std::unique_ptr<char[]> data(new char[std::max<qsizetype>(bytes.size(), 1)]);
    std::memcpy(data.get(), bytes.constData(), bytes.size());
    const size_t before = LocalMemory::LiveBlocks();
    HLOCAL info = 0, bits = 0;
    result.code =
        spi.getPicture(data.get(), int32_t(bytes.size()), 1, &info, &bits,
                       progress ? onProgress : nullptr, reinterpret_cast<intptr_t>(progress));
    if (result.code == SPI_SUCCESS) {
        result.image = dibToImage(info, bits, &result.bitCount);
        EXPECT_FALSE(result.image.isNull()) << "malformed DIB";
        EXPECT_EQ(LocalFree(info), 0u);
        EXPECT_EQ(LocalFree(bits), 0u);
    } else {
        EXPECT_EQ(info, 0u);
        EXPECT_EQ(bits, 0u);
    }
    EXPECT_EQ(LocalMemory::LiveBlocks(), before) << "blocks left behind, code " << result.code;

    if (result.code == SPI_SUCCESS) {
        PictureInfo picture{};
        EXPECT_EQ(spi.getPictureInfo(data.get(), int32_t(bytes.size()), 1, &picture), SPI_SUCCESS);
        // The struct is packed: copy its fields before comparing them by reference.
        const int32_t width = picture.width, height = picture.height;
        const HLOCAL text = picture.hInfo;
        EXPECT_EQ(width, result.image.width());
        EXPECT_EQ(height, result.image.height());
        EXPECT_EQ(text, 0u);
    }
    return result;
}

Decoded decodeFile(const QString &pluginFile, const QString &path, Progress *progress = nullptr)
{
    return decode(pluginFile, readFile(path), progress);
}

// A picture composed onto white, as the plug-ins show transparency.
QImage onWhite(const QImage &source)
{
    const QImage argb = source.convertToFormat(QImage::Format_ARGB32);
    QImage result(argb.size(), QImage::Format_RGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto *in = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        auto *out = reinterpret_cast<QRgb *>(result.scanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            const int a = qAlpha(in[x]);
            auto mix = [a](int c) { return (c * a + 255 * (255 - a) + 127) / 255; };
            out[x] = qRgb(mix(qRed(in[x])), mix(qGreen(in[x])), mix(qBlue(in[x])));
        }
    }
    return result;
}

// The largest difference of one channel between two pictures; INT_MAX when the sizes differ.
int maxDifference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return INT_MAX;
    const QImage left = a.convertToFormat(QImage::Format_RGB32);
    const QImage right = b.convertToFormat(QImage::Format_RGB32);
    int worst = 0;
    for (int y = 0; y < left.height(); ++y) {
        const auto *l = reinterpret_cast<const QRgb *>(left.constScanLine(y));
        const auto *r = reinterpret_cast<const QRgb *>(right.constScanLine(y));
        for (int x = 0; x < left.width(); ++x) {
            worst = std::max({worst, std::abs(qRed(l[x]) - qRed(r[x])),
                              std::abs(qGreen(l[x]) - qGreen(r[x])),
                              std::abs(qBlue(l[x]) - qBlue(r[x]))});
        }
    }
    return worst;
}

QImage reference(const QString &path)
{
    QImage image(path);
    EXPECT_FALSE(image.isNull()) << "reference " << path.toStdString();
    return onWhite(image);
}

// What a corpus file must give.
struct Expectation {
    enum Kind { Decode, Match, Reject, Either } kind = Either;
    QImage picture;    // for Match
    int tolerance = 0; // per channel, for Match
};

Expectation match(const QImage &picture, int tolerance = 0)
{
    return {Expectation::Match, picture, tolerance};
}
Expectation decoded()
{
    return {Expectation::Decode, QImage(), 0};
}
Expectation rejected()
{
    return {Expectation::Reject, QImage(), 0};
}
Expectation eitherWay()
{
    return {Expectation::Either, QImage(), 0};
}

// Runs one plug-in over every file of a corpus folder (recursively, by suffix) and checks each
// against its expectation.
void runCorpus(const QString &pluginFile, const QString &folder, const QStringList &suffixes,
               const std::function<Expectation(const QString &path)> &expect)
{
    if (!corpusAvailable())
        GTEST_SKIP() << "the outside test pictures (../shared/corpus) are missing";
    QStringList files;
    QDir root(corpusPath(folder));
    std::function<void(const QDir &)> collect = [&](const QDir &dir) {
        for (const QFileInfo &entry :
             dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            if (entry.isDir())
                collect(QDir(entry.filePath()));
            else if (suffixes.contains(entry.suffix().toLower()))
                files << entry.filePath();
        }
    };
    collect(root);
    ASSERT_FALSE(files.isEmpty()) << folder.toStdString();
    for (const QString &path : files) {
        SCOPED_TRACE(root.relativeFilePath(path).toStdString());
        const Expectation expected = expect(path);
        const Decoded decoded = decodeFile(pluginFile, path);
        switch (expected.kind) {
        case Expectation::Decode:
            EXPECT_EQ(decoded.code, SPI_SUCCESS);
            break;
        case Expectation::Match:
            ASSERT_EQ(decoded.code, SPI_SUCCESS);
            EXPECT_LE(maxDifference(decoded.image, expected.picture), expected.tolerance);
            break;
        case Expectation::Reject:
            EXPECT_NE(decoded.code, SPI_SUCCESS);
            break;
        case Expectation::Either:
            break;
        }
        if (decoded.code != SPI_SUCCESS) {
            EXPECT_TRUE(decoded.code == SPI_UNKNOWN_FORMAT || decoded.code == SPI_BROKEN_DATA ||
                        decoded.code == SPI_NO_MEMORY)
                << "code " << decoded.code;
        }
    }
}

QString baseName(const QString &path)
{
    return QFileInfo(path).fileName();
}

} // namespace

// ---- the plug-ins' own texts and signatures ----

struct InfoCase {
    const char *file;
    const char *nameStart;
    std::vector<std::string> formats; // texts 2, 3, ...
    QByteArray signature;             // the first bytes of a file it reads
};

void PrintTo(const InfoCase &c, std::ostream *os)
{
    *os << c.file;
}

const std::vector<InfoCase> kPlugins = {
    {"ifpng.spi", "ZAF PNG", {"*.png", "PNG"}, QByteArray("\x89PNG\r\n\x1a\n", 8)},
    {"ifgif.spi", "ZAF GIF", {"*.gif", "GIF"}, QByteArray("GIF89a")},
    {"iftiff.spi", "ZAF TIFF", {"*.tif", "TIFF", "*.tiff", "TIFF"}, QByteArray("MM\0*", 4)},
    {"ifwebp.spi", "ZAF WebP", {"*.webp", "WebP"}, QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16)},
    {"ifheif.spi",
     "ZAF HEIF/AVIF",
     {"*.heic", "HEIC", "*.heif", "HEIF", "*.avif", "AVIF"},
     QByteArray("\0\0\0\x18"
                "ftypmif1\0\0\0\0mif1heic",
                24)},
    {"ifjxl.spi", "ZAF JPEG XL", {"*.jxl", "JPEG XL"}, QByteArray("\xff\x0a", 2)},
    {"ifjp2.spi",
     "ZAF JPEG 2000",
     {"*.jp2", "JPEG 2000", "*.j2k", "JPEG 2000 コードストリーム", "*.j2c",
      "JPEG 2000 コードストリーム"},
     QByteArray("\0\0\0\x0cjP  \r\n\x87\n", 12)},
    {"ifsvg.spi",
     "ZAF SVG",
     {"*.svg", "SVG"},
     QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\">")},
    {"ifraw.spi",
     "ZAF カメラ RAW",
     {"*.dng", "DNG",          "*.cr2", "Canon RAW",   "*.crw", "Canon RAW",
      "*.nef", "Nikon RAW",    "*.nrw", "Nikon RAW",   "*.arw", "Sony RAW",
      "*.sr2", "Sony RAW",     "*.orf", "Olympus RAW", "*.rw2", "Panasonic RAW",
      "*.raf", "Fujifilm RAW", "*.pef", "Pentax RAW",  "*.srw", "Samsung RAW",
      "*.mrw", "Minolta RAW",  "*.x3f", "Sigma RAW"},
     QByteArray("IIRO\x08\0\0\0\0\0\0\0\0\0\0\0", 16)},
};

class PluginInfoTest : public testing::TestWithParam<InfoCase>
{
};

TEST_P(PluginInfoTest, NamesItsVersionAndFormats)
{
    const InfoCase &c = GetParam();
    Plugin &spi = plugin(QString::fromUtf8(c.file));
    ASSERT_TRUE(spi.loaded()) << spi.error();
    EXPECT_EQ(spi.text(0), "00IN");
    EXPECT_EQ(spi.text(1).rfind(c.nameStart, 0), 0u) << spi.text(1);
    for (size_t i = 0; i < c.formats.size(); ++i)
        EXPECT_EQ(spi.text(int(i) + 2), c.formats[i]);
    EXPECT_EQ(spi.text(int(c.formats.size()) + 2), "<none>");

    char small[5];
    EXPECT_EQ(spi.getPluginInfo(1, small, sizeof small), 4);
    EXPECT_EQ(std::string(small), std::string(c.nameStart).substr(0, 4));
}

// The host gives IsSupported exactly 2048 readable bytes; the buffer here has no more.
TEST_P(PluginInfoTest, KnowsOnlyItsOwnSignature)
{
    const InfoCase &own = GetParam();
    Plugin &spi = plugin(QString::fromUtf8(own.file));
    ASSERT_TRUE(spi.loaded()) << spi.error();
    for (const InfoCase &other : kPlugins) {
        std::unique_ptr<char[]> head(new char[2048]());
        std::memcpy(head.get(), other.signature.constData(), other.signature.size());
        const bool mine = std::strcmp(other.file, own.file) == 0;
        EXPECT_EQ(spi.isSupported("picture.dat", head.get()) != 0, mine) << other.file;
    }
    std::unique_ptr<char[]> zeros(new char[2048]());
    EXPECT_EQ(spi.isSupported("", zeros.get()), 0);
}

TEST_P(PluginInfoTest, RefusesDataNotOfItsFormatAndEmptyData)
{
    const QString file = QString::fromUtf8(GetParam().file);
    EXPECT_EQ(decode(file, QByteArray("not a picture at all")).code, SPI_UNKNOWN_FORMAT);
    EXPECT_EQ(decode(file, QByteArray()).code, SPI_UNKNOWN_FORMAT);
    // The signature alone is broken data.
    EXPECT_EQ(decode(file, GetParam().signature).code, SPI_BROKEN_DATA);
}

INSTANTIATE_TEST_SUITE_P(
    Shipped, PluginInfoTest, testing::ValuesIn(kPlugins),
    [](const testing::TestParamInfo<InfoCase> &info) {
        return std::string(info.param.file).substr(2, std::strlen(info.param.file) - 6);
    });

// ---- the outside corpus, one table per format ----

TEST(PngCorpus, PngSuiteMatchesQtsReaderOntoWhiteAndRejectsTheBrokenFiles)
{
    runCorpus("ifpng.spi", "png", {"png"}, [](const QString &path) {
        if (path.contains("pngsuite") && baseName(path).startsWith('x'))
            return rejected();
        // Qt's reader garbles 16-bit pictures with a tRNS colour: for those, ImageMagick's
        // rendering onto white is kept in tests/data/plugins/png.
        const QString own = QStringLiteral(ZAF_TEST_DATA_DIR "/plugins/png/") + baseName(path);
        // Exactly: 16-bit samples are rounded to 8 bits as Qt does, and gAMA is ignored by both.
        return match(reference(QFile::exists(own) ? own : path));
    });
}

namespace
{

// The gif-test-suite's .conf of one test: canvas size and the first frame's pixels, or none.
struct GifConf {
    bool listed = false; // a case that gdk-pixbuf passes
    int width = 0, height = 0;
    QString pixels;
};

GifConf readGifConf(const QString &gifPath)
{
    GifConf conf;
    const QFileInfo info(gifPath);
    const QString name = info.completeBaseName();
    const QStringList tests = QString::fromUtf8(readFile(info.dir().filePath("TESTS"))).split('\n');
    conf.listed = tests.contains(name);
    QSettings settings(info.dir().filePath(name + ".conf"), QSettings::IniFormat);
    conf.width = settings.value("config/width").toInt();
    conf.height = settings.value("config/height").toInt();
    const QStringList frames = settings.value("config/frames").toStringList();
    if (!frames.isEmpty() && !frames.first().isEmpty())
        conf.pixels = settings.value(frames.first() + "/pixels").toString();
    return conf;
}

QImage rgbaPicture(const QString &path, int width, int height)
{
    const QByteArray bytes = readFile(path);
    if (bytes.size() != qsizetype(width) * height * 4)
        return ADD_FAILURE() << "bad rgba " << path.toStdString(), QImage();
    QImage image(reinterpret_cast<const uchar *>(bytes.constData()), width, height, width * 4,
                 QImage::Format_RGBA8888);
    return onWhite(image);
}

} // namespace

TEST(GifCorpus, FirstFrameOnTheLogicalScreenOntoWhite)
{
    runCorpus("ifgif.spi", "gif", {"gif"}, [](const QString &path) {
        const QString name = baseName(path);
        if (path.contains("gif-test-suite")) {
            const GifConf conf = readGifConf(path);
            // giflib refuses an LZW minimum code size above 8, which max-codes uses; plain-text
            // lists no frame, though an ordinary image follows its text extension.
            if (!conf.listed || name == "max-codes.gif" || name == "plain-text.gif")
                return eitherWay();
            if (conf.pixels.isEmpty())
                return rejected();
            return match(
                rgbaPicture(QFileInfo(path).dir().filePath(conf.pixels), conf.width, conf.height));
        }
        const QString references = corpusPath("gif/golang/reference/");
        if (name == "video-001.gif" || name == "video-001.interlaced.gif")
            return match(reference(references + "video-001.png"), 64);
        if (name == "video-001.5bpp.gif")
            return match(reference(references + "video-001.png"), 128);
        if (name == "video-005.gray.gif")
            return match(reference(references + "video-005.gray.png"), 64);
        return decoded();
    });
}

TEST(TiffCorpus, FirstPageMatchesTheReferencesOrFailsCleanly)
{
    runCorpus("iftiff.spi", "tiff", {"tif", "tiff"}, [](const QString &path) {
        const QString name = baseName(path);
        const QString dir = QFileInfo(path).dir().path();
        if (path.contains("/fail/"))
            return rejected();
        if (path.contains("/libtiff/")) {
            static const QMap<QString, QString> pnm = {
                {"rgb-3c-8b.tiff", "rgb-3c-8b.ppm"},
                {"rgb-3c-16b.tiff", "rgb-3c-16b.ppm"},
                {"minisblack-1c-8b.tiff", "minisblack-1c-8b.pgm"},
                {"miniswhite-1c-1b.tiff", "miniswhite-1c-1b.pbm"},
            };
            if (pnm.contains(name))
                return match(reference(dir + "/" + pnm[name]));
            // The floating-point ones are read sample by sample, past the RGBA interface, as is
            // skimage's multipage_rgb.tif (64-bit floating point in planes).
            static const QRegularExpression plain(
                "^(palette|minisblack|lzw|deflate|quad-lzw|test_float64_predictor2)");
            return plain.match(name).hasMatch() ? decoded() : eitherWay();
        }
        if (path.contains("/golang-x-image/")) {
            const QString references = dir + "/reference/";
            if (QStringList{"video-001.tiff", "video-001-strip-64.tiff",
                            "video-001-tile-64x64.tiff"}
                    .contains(name))
                return match(reference(references + "video-001.png"));
            if (name == "video-001-16bit.tiff")
                return match(reference(references + "video-001.png"));
            if (name == "blue-purple-pink.lzwcompressed.tiff")
                return match(reference(references + "blue-purple-pink.png"));
            if (name.startsWith("bw-"))
                return match(reference(references + "bw-gopher.png"));
            return decoded();
        }
        if (path.contains("randomly-modified"))
            return eitherWay();
        return decoded(); // skimage, dpi.tiff
    });
}

namespace
{

// dwebp's PPM of a picture: what the md5 list of libwebp-test-data records.
QByteArray ppmOf(const QImage &image)
{
    QByteArray ppm =
        QStringLiteral("P6\n%1 %2\n255\n").arg(image.width()).arg(image.height()).toLatin1();
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < rgb.height(); ++y)
        ppm.append(reinterpret_cast<const char *>(rgb.constScanLine(y)), rgb.width() * 3);
    return ppm;
}

QMap<QString, QByteArray> webpDigests()
{
    QMap<QString, QByteArray> digests;
    const QString list =
        QString::fromUtf8(readFile(corpusPath("webp/libwebp-test-data/libwebp_tests.md5")));
    for (const QString &line : list.split('\n', Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(' ', Qt::SkipEmptyParts);
        if (parts.size() == 2 && parts[1].endsWith(".ppm"))
            digests[parts[1].chopped(4)] = parts[0].toLatin1();
    }
    return digests;
}

} // namespace

TEST(WebpCorpus, DecodesAsDwebpDoesAndMatchesTheLosslessReferences)
{
    if (!corpusAvailable())
        GTEST_SKIP() << "the outside test pictures (../shared/corpus) are missing";
    const QMap<QString, QByteArray> digests = webpDigests();
    ASSERT_FALSE(digests.isEmpty());
    runCorpus("ifwebp.spi", "webp", {"webp"}, [&](const QString &path) {
        const QString name = baseName(path);
        const QString dir = QFileInfo(path).dir().path();
        if (name.startsWith("lossless_vec_1_"))
            return match(reference(dir + "/grid.png"));
        if (name.startsWith("lossless_vec_2_"))
            return match(reference(dir + "/peak.png"));
        if (path.contains("golang-x-image") && name.endsWith(".lossless.webp"))
            return match(reference(dir + "/reference/" + name.chopped(14) + ".png"));
        if (path.contains("libwebp-test-data") && !digests.contains(name))
            return eitherWay();
        return decoded();
    });

    // Opaque pictures must be dwebp's pixels exactly.
    int compared = 0;
    for (auto it = digests.begin(); it != digests.end(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        const QString path = corpusPath("webp/libwebp-test-data/" + it.key());
        if (!QFile::exists(path))
            continue;
        const Decoded decoded = decodeFile("ifwebp.spi", path);
        if (decoded.code != SPI_SUCCESS || decoded.bitCount != 24)
            continue;
        ++compared;
        EXPECT_EQ(QCryptographicHash::hash(ppmOf(decoded.image), QCryptographicHash::Md5).toHex(),
                  it.value());
    }
    EXPECT_GT(compared, 50);
}

// ---- hand-made cases ----

namespace
{

QByteArray pngOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    return bytes;
}

// A picture tall enough for several progress reports.
QByteArray tallPng()
{
    QImage image(40, 300, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 6, y % 256, 100));
    return pngOf(image);
}

struct Sample {
    const char *plugin;
    const char *corpusFile;         // nullptr: tallPng() or dataFile
    const char *dataFile = nullptr; // in tests/data/plugins
};

void PrintTo(const Sample &sample, std::ostream *out)
{
    *out << sample.plugin << " "
         << (sample.corpusFile ? sample.corpusFile
             : sample.dataFile ? sample.dataFile
                               : "tall PNG");
}

QString dataPath(const char *file)
{
    return QStringLiteral(ZAF_TEST_DATA_DIR "/plugins/") + QString::fromUtf8(file);
}

QByteArray sampleBytes(const Sample &sample)
{
    if (sample.dataFile)
        return readFile(dataPath(sample.dataFile));
    return sample.corpusFile ? readFile(corpusPath(QString::fromUtf8(sample.corpusFile)))
                             : tallPng();
}

bool sampleAvailable(const Sample &sample)
{
    return !sample.corpusFile || corpusAvailable();
}

} // namespace

TEST(PngPlugin, SixteenBitSamplesAreRoundedAndAlphaIsComposedOntoWhite)
{
    QImage image(4, 1, QImage::Format_RGBA64);
    image.setPixelColor(0, 0, QColor::fromRgba64(0x1234, 0x5678, 0x9abc, 0xffff));
    image.setPixelColor(1, 0, QColor::fromRgba64(0, 0, 0, 0));
    image.setPixelColor(2, 0, QColor::fromRgba64(0xffff, 0, 0, 0x8000));
    image.setPixelColor(3, 0, QColor::fromRgba64(0x8080, 0x8080, 0x8080, 0xffff));
    const QByteArray png = pngOf(image);
    ASSERT_EQ(png.at(24), 16) << "the file must hold 16-bit samples";

    const Decoded decoded = decode("ifpng.spi", png);
    ASSERT_EQ(decoded.code, SPI_SUCCESS);
    EXPECT_EQ(decoded.bitCount, 32);
    EXPECT_EQ(decoded.image.pixel(0, 0), qRgb(0x12, 0x56, 0x9a));
    EXPECT_EQ(decoded.image.pixel(1, 0), qRgb(255, 255, 255));
    EXPECT_EQ(decoded.image.pixel(2, 0), qRgb(255, 127, 127));
    EXPECT_EQ(decoded.image.pixel(3, 0), qRgb(128, 128, 128));
}

// The DIB keeps a palette picture's colour table; transparency or direct colour needs more bits.
TEST(FormatPlugins, PaletteWithoutTransparencyStaysEightBit)
{
    if (!corpusAvailable())
        GTEST_SKIP() << "the outside test pictures (../shared/corpus) are missing";
    const struct {
        const char *plugin, *file;
        int bitCount;
    } cases[] = {
        {"ifpng.spi", "png/pngsuite-2017jul19/basn3p08.png", 8},
        {"ifpng.spi", "png/pngsuite-2017jul19/basn3p01.png", 8},
        {"ifpng.spi", "png/pngsuite-2017jul19/basn0g04.png", 8},
        {"ifpng.spi", "png/pngsuite-2017jul19/tbbn3p08.png", 32},
        {"ifpng.spi", "png/pngsuite-2017jul19/basn2c08.png", 24},
        {"ifgif.spi", "gif/golang/video-001.gif", 8},
        {"ifgif.spi", "gif/gif-test-suite/transparent.gif", 24},
        {"ifgif.spi", "gif/gif-test-suite/image-inside-bg.gif", 24},
        {"iftiff.spi", "tiff/libtiff/palette-1c-8b.tiff", 24},
        {"ifwebp.spi", "webp/golang-x-image/yellow_rose.lossy-with-alpha.webp", 32},
        {"ifwebp.spi", "webp/golang-x-image/video-001.lossy.webp", 24},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const Decoded decoded =
            decodeFile(QString::fromUtf8(c.plugin), corpusPath(QString::fromUtf8(c.file)));
        ASSERT_EQ(decoded.code, SPI_SUCCESS);
        EXPECT_EQ(decoded.bitCount, c.bitCount);
    }
}

const Sample kSamples[] = {
    {"ifpng.spi", nullptr},
    {"ifpng.spi", "png/pngsuite-2017jul19/basi6a16.png"},
    {"ifgif.spi", "gif/golang/video-001.interlaced.gif"},
    {"iftiff.spi", "tiff/golang-x-image/video-001-strip-64.tiff"},
    {"iftiff.spi", "tiff/golang-x-image/video-001-tile-64x64.tiff"},
    {"ifwebp.spi", "webp/gnome-backgrounds/symbolic-l.webp"},
    {"ifheif.spi", nullptr, "heif/opaque.heic"},
    {"ifheif.spi", nullptr, "heif/alpha.avif"},
    {"ifjxl.spi", nullptr, "jxl/lossless.jxl"},
    {"ifjp2.spi", nullptr, "jp2/lossless.jp2"},
    {"ifjp2.spi", nullptr, "jp2/lossless.j2k"},
    {"ifsvg.spi", nullptr, "svg/viewbox.svg"},
    {"ifraw.spi", nullptr, "raw/mosaic.dng"},
    {"ifraw.spi", nullptr, "raw/preview.dng"},
};

class SampleTest : public testing::TestWithParam<Sample>
{
};

TEST_P(SampleTest, ReportsOrderlyProgressEndingAtTheTotal)
{
    if (!sampleAvailable(GetParam()))
        GTEST_SKIP() << "the outside test pictures (../shared/corpus) are missing";
    Progress progress;
    const Decoded decoded =
        decode(QString::fromUtf8(GetParam().plugin), sampleBytes(GetParam()), &progress);
    ASSERT_EQ(decoded.code, SPI_SUCCESS);
    EXPECT_GE(progress.calls, 3);
    EXPECT_TRUE(progress.orderly);
    EXPECT_GT(progress.lastTotal, 0);
    EXPECT_EQ(progress.lastDone, progress.lastTotal);
}

// The host asks a plug-in to stop by answering non-zero: at the start, midway or at the very
// end, the plug-in stops with SPI_ABORT and hands nothing over (decode checks the blocks).
TEST_P(SampleTest, StopsWhenTheHostSaysSoAndFreesEverything)
{
    if (!sampleAvailable(GetParam()))
        GTEST_SKIP() << "the outside test pictures (../shared/corpus) are missing";
    const QByteArray bytes = sampleBytes(GetParam());
    const QString file = QString::fromUtf8(GetParam().plugin);
    Progress counting;
    ASSERT_EQ(decode(file, bytes, &counting).code, SPI_SUCCESS);
    for (int stopAt : {1, counting.calls / 2 + 1, counting.calls}) {
        SCOPED_TRACE(stopAt);
        Progress stopping;
        stopping.answer = [&stopping, stopAt](int32_t, int32_t) {
            return stopping.calls == stopAt ? 1 : 0;
        };
        EXPECT_EQ(decode(file, bytes, &stopping).code, SPI_ABORT);
        EXPECT_EQ(stopping.calls, stopAt);
    }
}

TEST_P(SampleTest, TruncatedFileIsBrokenData)
{
    if (!sampleAvailable(GetParam()))
        GTEST_SKIP() << "the outside test pictures (../shared/corpus) are missing";
    const QByteArray bytes = sampleBytes(GetParam());
    const QString file = QString::fromUtf8(GetParam().plugin);
    for (double kept : {0.6, 0.1}) {
        SCOPED_TRACE(kept);
        EXPECT_EQ(decode(file, bytes.left(qsizetype(bytes.size() * kept))).code, SPI_BROKEN_DATA);
    }
}

// Bytes spoilt in the middle of the file: whatever the plug-in answers, it ends cleanly and
// frees everything (decode checks the blocks).
TEST_P(SampleTest, SpoiltBytesEndCleanly)
{
    if (!sampleAvailable(GetParam()))
        GTEST_SKIP() << "no corpus";
    QByteArray bytes = sampleBytes(GetParam());
    for (qsizetype i = bytes.size() / 3; i < bytes.size() * 2 / 3; i += 7)
        bytes[i] = char(bytes[i] ^ 0x5a);
    const Decoded decoded = decode(QString::fromUtf8(GetParam().plugin), bytes);
    EXPECT_TRUE(decoded.code == SPI_SUCCESS || decoded.code == SPI_BROKEN_DATA ||
                decoded.code == SPI_UNKNOWN_FORMAT || decoded.code == SPI_NO_MEMORY)
        << "code " << decoded.code;
}

INSTANTIATE_TEST_SUITE_P(Formats, SampleTest, testing::ValuesIn(kSamples),
                         [](const testing::TestParamInfo<Sample> &info) {
                             std::string name =
                                 std::to_string(info.index) + "_" + info.param.plugin;
                             return name.substr(0, name.size() - 4);
                         });

// Flag bit 0 clear: the first argument is a path and the second the offset of the picture in
// the file, as after a 128-byte MacBinary header.
TEST(FormatPlugins, ReadsAFileByNameFromTheGivenOffset)
{
    testing_support::Sandbox sandbox;
    const QByteArray png = tallPng();
    const QString plain = sandbox.write("plain.png", png);
    const QString wrapped = sandbox.write("wrapped.bin", QByteArray(128, 'M') + png);
    const QImage expected = decode("ifpng.spi", png).image;
    Plugin &spi = plugin("ifpng.spi");
    ASSERT_TRUE(spi.loaded());

    const size_t before = LocalMemory::LiveBlocks();
    for (const auto &[path, offset] : {std::pair{plain, 0}, std::pair{wrapped, 128}}) {
        SCOPED_TRACE(path.toStdString());
        HLOCAL info = 0, bits = 0;
        ASSERT_EQ(spi.getPicture(path.toUtf8().constData(), offset, 0, &info, &bits, nullptr, 0),
                  SPI_SUCCESS);
        int bitCount = 0;
        EXPECT_EQ(dibToImage(info, bits, &bitCount), expected);
        LocalFree(info);
        LocalFree(bits);
        PictureInfo picture{};
        EXPECT_EQ(spi.getPictureInfo(path.toUtf8().constData(), offset, 0, &picture), SPI_SUCCESS);
        const int32_t height = picture.height;
        EXPECT_EQ(height, 300);
    }
    HLOCAL info = 0, bits = 0;
    EXPECT_EQ(spi.getPicture(sandbox.file("missing.png").toUtf8().constData(), 0, 0, &info, &bits,
                             nullptr, 0),
              SPI_FILE_READ_ERROR);
    EXPECT_EQ(spi.getPicture(plain.toUtf8().constData(), 1 << 20, 0, &info, &bits, nullptr, 0),
              SPI_FILE_READ_ERROR);
    EXPECT_EQ(LocalMemory::LiveBlocks(), before);
}

// A tiny file may claim a huge picture: the plug-in refuses it before allocating.
TEST(GifPlugin, RefusesAHugeScreenWithoutAllocatingIt)
{
    static const char bytes[] = "GIF89a\xff\xff\xff\xff\x00\x00\x00"    // 65535 x 65535, no table
                                ",\x00\x00\x00\x00\xff\xff\xff\xff\x00" // one frame as large
                                "\x02\x02\x44\x01\x00;";
    static_assert(sizeof bytes - 1 == 29);
    EXPECT_EQ(decode("ifgif.spi", QByteArray(bytes, sizeof bytes - 1)).code, SPI_NO_MEMORY);
}

// A 623-byte file that declares 40 x 30 and codes a frame of 14441 x 27759: refused as broken
// before libheif allocates the frame, where it used to take gigabytes and seconds first.
TEST(HeifPlugin, RefusesAFrameLargerThanTheFileDeclares)
{
    const Decoded decoded =
        decodeFile("ifheif.spi", ZAF_SOURCE_DIR
                   "/tests/fuzz/regressions/plugin_heif/frame-larger-than-declared.heic");
    EXPECT_EQ(decoded.code, SPI_BROKEN_DATA);
}

// libtiff hands over premultiplied colour whichever alpha the file holds; both must end up as
// the same picture on white. The files are ImageMagick's conversions of PngSuite's basn6a08.
TEST(TiffPlugin, AssociatedAndUnassociatedAlphaComposeOntoWhite)
{
    if (!corpusAvailable())
        GTEST_SKIP() << "the outside test pictures (../shared/corpus) are missing";
    const QImage expected = reference(corpusPath("png/pngsuite-2017jul19/basn6a08.png"));
    for (const char *name : {"alpha-associated.tiff", "alpha-unassociated.tiff"}) {
        SCOPED_TRACE(name);
        const Decoded decoded =
            decodeFile("iftiff.spi", QStringLiteral(ZAF_TEST_DATA_DIR "/plugins/tiff/") +
                                         QString::fromUtf8(name));
        ASSERT_EQ(decoded.code, SPI_SUCCESS);
        EXPECT_LE(maxDifference(decoded.image, expected), 1);
    }
}

// An animation shows its first frame: here half-transparent red on white, not the blue second
// frame (ImageMagick made the file).
TEST(WebpPlugin, AnimationShowsItsFirstFrameOntoWhite)
{
    const Decoded decoded =
        decodeFile("ifwebp.spi", ZAF_TEST_DATA_DIR "/plugins/webp/animation.webp");
    ASSERT_EQ(decoded.code, SPI_SUCCESS);
    ASSERT_EQ(decoded.image.size(), QSize(7, 5));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            EXPECT_EQ(decoded.image.pixel(x, y), qRgb(255, 128, 128)) << x << "," << y;
}

// What the fuzzers found, replayed: each input must end cleanly, with every block freed.
TEST(FormatPlugins, FuzzFindingsEndCleanly)
{
    const QDir regressions(QStringLiteral(ZAF_SOURCE_DIR "/tests/fuzz/regressions"));
    for (const QString &folder : regressions.entryList({"plugin_*"}, QDir::Dirs)) {
        const QString pluginFile = "if" + folder.mid(7) + ".spi";
        const QDir inputs(regressions.filePath(folder));
        for (const QString &name : inputs.entryList(QDir::Files)) {
            SCOPED_TRACE((folder + "/" + name).toStdString());
            const Decoded decoded = decodeFile(pluginFile, inputs.filePath(name));
            if (name.startsWith("oom-")) { // a claimed size past the cap
                EXPECT_EQ(decoded.code, SPI_NO_MEMORY);
            }
        }
    }
}

// The newer formats' small corpus (tests/data/plugins/make-corpus.sh made it with Debian's
// encoders): each file against its reference rendering on white. Lossless files and those
// whose reference is the same library's own tool match within 1 (rounding of deeper samples);
// libheif's tool writes 10- and 12-bit pictures at 16 bits, which Qt rounds differently from
// libheif's own reduction to 8; raw through LibRaw matches dcraw_emu exactly.
TEST(NewerFormats, CorpusMatchesItsReferences)
{
    const struct {
        const char *plugin, *file, *reference;
        int tolerance, bitCount;
    } cases[] = {
        {"ifheif.spi", "heif/opaque.heic", "heif/opaque-heic.ref.png", 1, 24},
        {"ifheif.spi", "heif/alpha.heic", "heif/alpha-heic.ref.png", 1, 32},
        {"ifheif.spi", "heif/deep10.heic", "heif/deep10-heic.ref.png", 2, 24},
        {"ifheif.spi", "heif/opaque.avif", "heif/opaque-avif.ref.png", 1, 24},
        {"ifheif.spi", "heif/alpha.avif", "heif/alpha-avif.ref.png", 1, 32},
        {"ifheif.spi", "heif/deep12.avif", "heif/deep12-avif.ref.png", 2, 24},
        {"ifheif.spi", "heif/lossless.avif", "heif/lossless-avif.ref.png", 0, 24},
        {"ifjxl.spi", "jxl/lossless.jxl", "jxl/lossless.ref.png", 0, 24},
        {"ifjxl.spi", "jxl/alpha.jxl", "jxl/alpha.ref.png", 1, 32},
        {"ifjxl.spi", "jxl/deep16.jxl", "jxl/deep16.ref.png", 1, 24},
        {"ifjxl.spi", "jxl/lossy.jxl", "jxl/lossy.ref.png", 1, 24},
        // turned upright as its orientation field says: 20 x 40 from a 40 x 20 JPEG
        {"ifjxl.spi", "jxl/oriented.jxl", "jxl/oriented.ref.png", 1, 24},
        {"ifjp2.spi", "jp2/lossless.jp2", "jp2/lossless.ref.png", 0, 24},
        {"ifjp2.spi", "jp2/lossless.j2k", "jp2/lossless.ref.png", 0, 24},
        {"ifjp2.spi", "jp2/alpha.jp2", "jp2/alpha.ref.png", 1, 32},
        {"ifjp2.spi", "jp2/deep16.jp2", "jp2/deep16.ref.png", 1, 24},
        {"ifjp2.spi", "jp2/lossy.jp2", "jp2/lossy.ref.png", 1, 24},
        {"ifsvg.spi", "svg/drawing.svg", "svg/drawing.ref.png", 1, 32},
        {"ifsvg.spi", "svg/viewbox.svg", "svg/viewbox.ref.png", 1, 32},
        {"ifraw.spi", "raw/mosaic.dng", "raw/mosaic.ref.png", 0, 24},
        {"ifraw.spi", "raw/preview.dng", "raw/preview.jpg", 0, 24},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const Decoded decoded = decodeFile(QString::fromUtf8(c.plugin), dataPath(c.file));
        ASSERT_EQ(decoded.code, SPI_SUCCESS);
        EXPECT_EQ(decoded.bitCount, c.bitCount);
        EXPECT_LE(maxDifference(decoded.image, reference(dataPath(c.reference))), c.tolerance);
    }
}

// A GIF with neither a global nor a local colour table is drawn with the default table: black,
// white, then grey i at index i.
TEST(GifPlugin, AFileWithoutAColourTableUsesTheDefaultTable)
{
    static const char bytes[] =
        "GIF89a\x04\x00\x02\x00\x00\x00\x00"                       // 4 x 2, no table
        ",\x00\x00\x00\x00\x04\x00\x02\x00\x00"                    // no local table
        "\x08\x0c\x00\x01\x04\x08\x00\x00\x10\x80\x00\xff\x02\x02" // 0 1 1 0 / 128 0 1 255
        "\x00;";
    static_assert(sizeof bytes - 1 == 39);
    const Decoded decoded = decode("ifgif.spi", QByteArray(bytes, sizeof bytes - 1));
    ASSERT_EQ(decoded.code, SPI_SUCCESS);
    ASSERT_EQ(decoded.image.size(), QSize(4, 2));
    const int greys[2][4] = {{0, 255, 255, 0}, {128, 0, 255, 255}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(decoded.image.pixel(x, y), qRgb(greys[y][x], greys[y][x], greys[y][x]))
                << x << "," << y;
}

namespace
{

// An uncompressed one-strip TIFF of width × height pixels of `samples` samples each, every
// sample `bits` wide, of `format` (1 unsigned integer, 3 floating point), in the byte order
// asked for. values holds the samples from 0 to 1; integers are stored as the nearest step.
QByteArray tiffOf(int width, int height, int photometric, int samples, int bits, int format,
                  bool bigEndian, const std::vector<double> &values, int extraSample = -1)
{
    QByteArray pixels;
    for (int y = 0; y < height; ++y) {
        uint64_t acc = 0;
        int pending = 0;
        for (int i = 0; i < width * samples; ++i) {
            const double v = values[static_cast<size_t>(y * width * samples + i)];
            QByteArray sample;
            if (format == 3) {
                if (bits == 32) {
                    const float f = static_cast<float>(v);
                    uint32_t word;
                    std::memcpy(&word, &f, 4);
                    for (int k = 3; k >= 0; --k)
                        sample.append(static_cast<char>(word >> (8 * k)));
                } else {
                    uint64_t word;
                    std::memcpy(&word, &v, 8);
                    for (int k = 7; k >= 0; --k)
                        sample.append(static_cast<char>(word >> (8 * k)));
                }
                if (!bigEndian)
                    std::reverse(sample.begin(), sample.end());
                pixels.append(sample);
                continue;
            }
            const uint64_t top = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1u;
            const uint64_t q = static_cast<uint64_t>(std::nearbyint(v * static_cast<double>(top)));
            if (bits % 8 == 0) {
                for (int k = bits / 8 - 1; k >= 0; --k)
                    sample.append(static_cast<char>(q >> (8 * k)));
                if (!bigEndian)
                    std::reverse(sample.begin(), sample.end());
                pixels.append(sample);
                continue;
            }
            acc = acc << bits | q; // packed from the high bit on, whatever the byte order
            pending += bits;
            while (pending >= 8) {
                pixels.append(static_cast<char>(acc >> (pending - 8)));
                pending -= 8;
            }
        }
        if (pending > 0)
            pixels.append(static_cast<char>(acc << (8 - pending)));
    }

    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    std::vector<Entry> entries = {
        {256, 3, 1, uint32_t(width)},        {257, 3, 1, uint32_t(height)},
        {258, 3, 1, uint32_t(bits)},         {259, 3, 1, 1},
        {262, 3, 1, uint32_t(photometric)},  {273, 4, 1, 8},
        {277, 3, 1, uint32_t(samples)},      {278, 3, 1, uint32_t(height)},
        {279, 4, 1, uint32_t(pixels.size())}};
    if (extraSample >= 0)
        entries.push_back({338, 3, 1, uint32_t(extraSample)});
    entries.push_back({339, 3, 1, uint32_t(format)});
    // Several bits-per-sample or sample-format values would need an array; one value stands
    // for all samples, which libtiff accepts.
    QByteArray file;
    auto put = [&](uint64_t value, int size) {
        QByteArray field;
        for (int k = size - 1; k >= 0; --k)
            field.append(static_cast<char>(value >> (8 * k)));
        if (!bigEndian)
            std::reverse(field.begin(), field.end());
        file.append(field);
    };
    file.append(bigEndian ? "MM" : "II");
    put(42, 2);
    const uint32_t ifd = 8 + static_cast<uint32_t>(pixels.size() + (pixels.size() & 1));
    put(ifd, 4);
    file.append(pixels);
    if (pixels.size() & 1)
        file.append('\0');
    put(entries.size(), 2);
    for (const Entry &entry : entries) {
        put(entry.tag, 2);
        put(entry.type, 2);
        put(entry.count, 4);
        if (entry.type == 3) {
            put(entry.value, 2);
            put(0, 2);
        } else {
            put(entry.value, 4);
        }
    }
    put(0, 4);
    return file;
}

struct SampleKind {
    const char *name;
    int photometric, samples, bits, format;
    bool bigEndian;
    int extraSample; // -1 none, 1 associated alpha, 2 unassociated alpha
};

void PrintTo(const SampleKind &kind, std::ostream *out)
{
    *out << kind.name;
}

class TiffSamples : public testing::TestWithParam<SampleKind>
{
};

} // namespace

// Samples that libtiff's RGBA interface refuses are read one by one and scaled to 8 bits.
TEST_P(TiffSamples, AreScaledToEightBits)
{
    const SampleKind &kind = GetParam();
    const int width = 5, height = 3;
    const int colours = kind.photometric == 2 ? 3 : 1;
    std::vector<double> values;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int s = 0; s < kind.samples; ++s)
                values.push_back(s >= colours ? (x + 1) / 5.0 // alpha, the last column opaque
                                              : ((x * 37 + y * 91 + s * 53) % 101) / 100.0);
    const Decoded decoded =
        decode("iftiff.spi", tiffOf(width, height, kind.photometric, kind.samples, kind.bits,
                                    kind.format, kind.bigEndian, values, kind.extraSample));
    ASSERT_EQ(decoded.code, SPI_SUCCESS);
    ASSERT_EQ(decoded.image.size(), QSize(width, height));

    const double top = kind.format == 3  ? 1.0
                       : kind.bits == 32 ? 4294967295.0
                                         : (1u << kind.bits) - 1.0;
    auto stored = [&](double v) { return kind.format == 3 ? v : std::nearbyint(v * top) / top; };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double *pixel = &values[static_cast<size_t>((y * width + x) * kind.samples)];
            int expected[3];
            for (int c = 0; c < 3; ++c) {
                double v = stored(pixel[colours == 3 ? c : 0]);
                if (kind.photometric == 0)
                    v = 1.0 - v; // white is zero
                if (kind.extraSample > 0) {
                    const double alpha = stored(pixel[colours]);
                    v = (kind.extraSample == 2 ? v * alpha : v) + 1.0 - alpha;
                }
                expected[c] = static_cast<int>(std::clamp(std::nearbyint(v * 255.0), 0.0, 255.0));
            }
            const QRgb got = decoded.image.pixel(x, y);
            EXPECT_NEAR(qRed(got), expected[0], 1) << x << "," << y;
            EXPECT_NEAR(qGreen(got), expected[1], 1) << x << "," << y;
            EXPECT_NEAR(qBlue(got), expected[2], 1) << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TiffSamples,
    testing::Values(SampleKind{"rgb 12-bit", 2, 3, 12, 1, false, -1},
                    SampleKind{"rgb 12-bit big-endian", 2, 3, 12, 1, true, -1},
                    SampleKind{"grey 12-bit", 1, 1, 12, 1, false, -1},
                    SampleKind{"white-is-zero 10-bit", 0, 1, 10, 1, true, -1},
                    SampleKind{"grey 32-bit integer", 1, 1, 32, 1, true, -1},
                    SampleKind{"rgb 32-bit float", 2, 3, 32, 3, false, -1},
                    SampleKind{"rgb 32-bit float big-endian", 2, 3, 32, 3, true, -1},
                    SampleKind{"grey 64-bit float", 1, 1, 64, 3, false, -1},
                    SampleKind{"rgba 32-bit float unassociated", 2, 4, 32, 3, false, 2},
                    SampleKind{"grey+alpha 12-bit associated", 1, 2, 12, 1, false, 1}));

// Floating-point samples outside 0 … 1 are taken at the nearer end, and not-a-number as black.
TEST(TiffPlugin, FloatingPointSamplesOutsideTheRangeAreClamped)
{
    const std::vector<double> values = {-0.5, 1.75, 0.5, std::nan("")};
    const Decoded decoded = decode("iftiff.spi", tiffOf(4, 1, 1, 1, 32, 3, false, values));
    ASSERT_EQ(decoded.code, SPI_SUCCESS);
    EXPECT_EQ(decoded.image.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(decoded.image.pixel(1, 0), qRgb(255, 255, 255));
    EXPECT_EQ(decoded.image.pixel(2, 0), qRgb(128, 128, 128));
    EXPECT_EQ(decoded.image.pixel(3, 0), qRgb(0, 0, 0));
}
