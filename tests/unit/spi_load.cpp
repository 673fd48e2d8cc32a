// Loading pictures through the test plug-ins: which plug-in is asked in which order, what each
// is handed, what the picture becomes, and that every block a plug-in hands over is freed.

#include <gtest/gtest.h>

#include <functional>

#include <QFile>
#include <QFileInfo>

#include "platform/graphics/Picture.h"
#include "spi/LocalMemory.h"
#include "spi/SPIBmp.h"
#include "support/TestSupport.h"

namespace
{

constexpr int kTopDown = 0x01;
constexpr int kTextInfo = 0x02;
constexpr int kLieHeight = 0x04;
constexpr int kLieInfo = 0x08;
constexpr int kLieHandle = 0x10;
constexpr int kLieColours = 0x20;

QString plugin(const char *name)
{
    return QStringLiteral(ZAF_TEST_PLUGIN_DIR "/") + QString::fromLatin1(name);
}

void put16(QByteArray &out, int value)
{
    out.append(char(value & 0xff)).append(char((value >> 8) & 0xff));
}

// A ZTST file (see tests/plugins/testspi.c) of a 24-bit picture whose pixel (x, y), counted
// from the top left, is colourAt(x, y).
QByteArray ztst24(int width, int height, int flags, const std::function<QRgb(int, int)> &colourAt)
{
    QByteArray out("ZTST");
    put16(out, width);
    put16(out, height);
    out.append(char(24)).append(char(flags));
    put16(out, 0);
    out.append(4, '\0');
    for (int row = 0; row < height; ++row) {
        const int y = (flags & kTopDown) ? row : height - 1 - row;
        int written = 0;
        for (int x = 0; x < width; ++x, written += 3) {
            const QRgb c = colourAt(x, y);
            out.append(char(qBlue(c))).append(char(qGreen(c))).append(char(qRed(c)));
        }
        out.append((4 - written % 4) % 4, '\0');
    }
    return out;
}

QRgb testColour(int x, int y)
{
    return qRgb(40 * x + 10, 60 * y + 20, 200);
}

QByteArray smallPicture(int flags = 0)
{
    return ztst24(3, 2, flags, testColour);
}

// A 3 × 2 4-bit picture with a colour table of three entries: pixel index (x + y) % 3.
QByteArray ztst4()
{
    QByteArray out("ZTST");
    put16(out, 3);
    put16(out, 2);
    out.append(char(4)).append(char(0));
    put16(out, 3);
    out.append(4, '\0');
    for (QRgb c : {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)})
        out.append(char(qBlue(c))).append(char(qGreen(c))).append(char(qRed(c))).append('\0');
    // Bottom-up rows, two pixels a byte, each row padded to 4 bytes.
    const char bottom[4] = {char(0x12), char(0x00), 0, 0}; // y = 1: 1 2 0
    const char top[4] = {char(0x01), char(0x20), 0, 0};    // y = 0: 0 1 2
    out.append(bottom, 4).append(top, 4);
    return out;
}

// A BMP file of a 1 × 1 24-bit picture.
QByteArray tinyBmp(QRgb colour)
{
    QByteArray out("BM");
    auto put32 = [&](quint32 v) { put16(out, int(v & 0xffff)), put16(out, int(v >> 16)); };
    put32(58);
    put32(0);
    put32(54);
    put32(40);
    put32(1);
    put32(1);
    put16(out, 1);
    put16(out, 24);
    for (int i = 0; i < 6; ++i)
        put32(0);
    out.append(char(qBlue(colour)))
        .append(char(qGreen(colour)))
        .append(char(qRed(colour)))
        .append('\0');
    return out;
}

// The host with the test plug-ins in a known order, and the log of every plug-in call.
class SPILoad : public testing::Test
{
  protected:
    void SetUp() override
    {
        for (const char *name : {"same1.spi", "Other.SPI", "same2.spi", "formats.spi", "liar.spi"})
            host_.Add(CreateSPI(plugin(name)));
        ASSERT_EQ(host_.Count(), 5);
        log_ = sandbox_.file(QStringLiteral("calls.log"));
        qputenv("ZAF_TEST_SPI_LOG", log_.toUtf8());
        blocksBefore_ = LocalMemory::LiveBlocks();
    }
    void TearDown() override
    {
        qunsetenv("ZAF_TEST_SPI_LOG");
        EXPECT_EQ(LocalMemory::LiveBlocks(), blocksBefore_) << "a plug-in's block was not freed";
    }

    TInSPI *spi(int index) { return static_cast<TInSPI *>(host_.Items(index)); }

    // The calls since the last look, each "<plug-in> <call> <details>".
    QStringList calls()
    {
        QFile file(log_);
        QStringList lines;
        if (file.open(QIODevice::ReadOnly))
            lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
        file.close();
        file.remove();
        return lines;
    }

    // Loads the bytes as a file of that name; the empty text when it loads, else the message.
    QString load(TSPIBitmap &bitmap, const QString &name, const QByteArray &bytes)
    {
        const QString path = sandbox_.write(name, bytes);
        try {
            bitmap.LoadFromFile(path);
            return {};
        } catch (const Exception &e) {
            return e.Message();
        }
    }

    void expectTestPicture(const TSPIBitmap &bitmap)
    {
        ASSERT_EQ(bitmap.Width(), 3);
        ASSERT_EQ(bitmap.Height(), 2);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(bitmap.PixelColor(x, y), testColour(x, y)) << x << "," << y;
    }

    TSPIs host_;
    testing_support::Sandbox sandbox_;
    QString log_;
    std::size_t blocksBefore_ = 0;
};

const QString kUnknown = QStringLiteral("認識できない画像形式です");

} // namespace

TEST_F(SPILoad, AShortFileReachesThePluginZeroPaddedWithItsTrueLength)
{
    TSPIBitmap bitmap;
    const QByteArray bytes = smallPicture();
    EXPECT_EQ(load(bitmap, "a.tst", bytes), QString());
    expectTestPicture(bitmap);
    const QString length = QString::number(bytes.size());
    EXPECT_EQ(calls(),
              QStringList({"same2 IsSupported 1 1", "same2 GetPictureInfo " + length + " 1",
                           "same2 GetPicture " + length + " 1"}));
}

TEST_F(SPILoad, TopDownAndBottomUpGiveTheSamePicture)
{
    TSPIBitmap bitmap;
    EXPECT_EQ(load(bitmap, "a.tst", smallPicture(kTopDown)), QString());
    expectTestPicture(bitmap);
}

TEST_F(SPILoad, DeclaringPluginsComeFirstLatestFirstThenTheRestInHostOrder)
{
    TSPIBitmap bitmap;
    bitmap.HeaderRetry = false;
    EXPECT_EQ(load(bitmap, "a.TST", QByteArray(3000, 'x')), kUnknown);
    EXPECT_EQ(calls(), QStringList({"same2 IsSupported 0 1", "same1 IsSupported 0 1",
                                    "other IsSupported 0 1", "formats IsSupported 0 1",
                                    "liar IsSupported 0 1"}));
}

struct HeaderCase {
    const char *name;
    int junkBytes; // in front of the picture, or the whole file when there is no picture
    bool picture;
    bool headerRetry;
    QStringList expected; // same2's calls until it reads the picture or gives up
};

void PrintTo(const HeaderCase &c, std::ostream *os)
{
    *os << c.name;
}

class SPIHeaderRetry : public SPILoad, public testing::WithParamInterface<HeaderCase>
{
};

TEST_P(SPIHeaderRetry, TheSamePluginGetsTheDataLessItsFirst128BytesBeforeAnyOther)
{
    const HeaderCase &c = GetParam();
    QByteArray bytes(c.junkBytes, 'j');
    if (c.picture)
        bytes += smallPicture();
    TSPIBitmap bitmap;
    bitmap.HeaderRetry = c.headerRetry;
    const QString message = load(bitmap, "a.tst", bytes);
    QStringList same2Calls;
    for (const QString &call : calls())
        if (call.startsWith("same2 "))
            same2Calls << call.section(u' ', 0, 1);
        else
            break;
    EXPECT_EQ(same2Calls, c.expected);
    if (c.picture && c.headerRetry)
        expectTestPicture(bitmap);
    else
        EXPECT_EQ(message, kUnknown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SPIHeaderRetry,
    testing::Values(HeaderCase{"header",
                               128,
                               true,
                               true,
                               {"same2 IsSupported", "same2 IsSupported", "same2 GetPictureInfo",
                                "same2 GetPicture"}},
                    HeaderCase{"noRetry", 128, true, false, {"same2 IsSupported"}},
                    HeaderCase{"exactly128", 128, false, true, {"same2 IsSupported"}},
                    HeaderCase{
                        "129", 129, false, true, {"same2 IsSupported", "same2 IsSupported"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SPILoad, ABmpFileIsReadByTheBitmapReaderFirstAndByPluginsWhenThatFails)
{
    TSPIBitmap bitmap;
    EXPECT_EQ(load(bitmap, "real.bmp", tinyBmp(qRgb(1, 2, 3))), QString());
    EXPECT_EQ(bitmap.PixelColor(0, 0), qRgb(1, 2, 3));
    EXPECT_EQ(calls(), QStringList());

    EXPECT_EQ(load(bitmap, "plugin.BMP", smallPicture()), QString());
    expectTestPicture(bitmap);
    EXPECT_EQ(calls().value(0), "formats IsSupported 1 1") << "formats.spi declares bmp";
}

TEST_F(SPILoad, AStreamWithoutANameTriesTheReaderFirstThenEveryPluginInHostOrder)
{
    TSPIBitmap bitmap;
    TMemoryStream stream;
    const QByteArray bytes(2100, 'x');
    stream.WriteBuffer(bytes.constData(), bytes.size());
    stream.SetPosition(1000); // the whole block is read whatever the position
    bitmap.HeaderRetry = false;
    try {
        bitmap.LoadFromStream(stream);
        FAIL() << "loaded";
    } catch (const EInvalidGraphic &e) {
        EXPECT_EQ(e.Message(), kUnknown);
    }
    EXPECT_EQ(calls(), QStringList({"same1 IsSupported 0 1", "other IsSupported 0 1",
                                    "same2 IsSupported 0 1", "formats IsSupported 0 1",
                                    "liar IsSupported 0 1"}));

    const QByteArray picture = smallPicture();
    TMemoryStream pictureStream(picture.constData(), std::size_t(picture.size()));
    pictureStream.SetPosition(7);
    bitmap.LoadFromStream(pictureStream);
    expectTestPicture(bitmap);

    const QString path = sandbox_.write("file.oth", picture);
    TFileStream fileStream(path, TFileStream::Mode::OpenRead);
    bitmap.LoadFromStreamWithName(fileStream, path);
    expectTestPicture(bitmap);
    EXPECT_EQ(calls().mid(3).value(0), "other IsSupported 1 1");
}

TEST_F(SPILoad, AForcedPluginIsTheOnlyOneTried)
{
    TSPIBitmap bitmap;
    bitmap.ForcedSPI = spi(1); // Other.SPI declares oth, not tst
    EXPECT_EQ(load(bitmap, "a.tst", QByteArray(128, 'j') + smallPicture()), QString());
    expectTestPicture(bitmap);
    EXPECT_EQ(load(bitmap, "b.tst", QByteArray(300, 'x')), kUnknown);
    for (const QString &call : calls())
        EXPECT_TRUE(call.startsWith("other ")) << call.toStdString();
}

TEST_F(SPILoad, FourBitPicturesTakeTheirColourTableAsPalette)
{
    TSPIBitmap bitmap;
    EXPECT_EQ(load(bitmap, "a.tst", ztst4()), QString());
    EXPECT_EQ(bitmap.Palette(),
              (std::vector<QRgb>{qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)}));
    const QRgb colours[3] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(bitmap.PixelColor(x, y), colours[(x + y) % 3]) << x << "," << y;
}

TEST_F(SPILoad, TextInformationIsTakenAndItsBlockFreed)
{
    TSPIBitmap bitmap;
    EXPECT_EQ(load(bitmap, "a.tst", smallPicture(kTextInfo)), QString());
    const TPictureInfoRec &info = bitmap.PictureInfo();
    EXPECT_TRUE(info.Valid);
    EXPECT_EQ(info.Info, QStringLiteral("作者: ZAF"));
    EXPECT_EQ(info.Width, 3);
    EXPECT_EQ(info.Height, 2);
    EXPECT_EQ(info.XDensity, 72);
    EXPECT_EQ(info.YDensity, 96);
    EXPECT_EQ(info.ColorDepth, 24);
}

struct ProgressStep {
    TProgressStage stage;
    int percent;
    bool redraw;
    QRect changed;
    bool operator==(const ProgressStep &) const = default;
};

void PrintTo(const ProgressStep &s, std::ostream *out)
{
    *out << int(s.stage) << "/" << s.percent << "/" << s.redraw << "/" << s.changed.width() << "x"
         << s.changed.height();
}

TEST_F(SPILoad, ProgressRunsFromStartingThroughZeroAnd99ToEnding)
{
    TSPIBitmap bitmap;
    std::vector<ProgressStep> steps;
    bitmap.OnProgress = [&](TGraphic *sender, TProgressStage stage, int percent, bool redraw,
                            const QRect &changed, const QString &message) {
        EXPECT_EQ(sender, &bitmap);
        EXPECT_TRUE(message.isEmpty());
        steps.push_back({stage, percent, redraw, changed});
    };
    EXPECT_EQ(load(bitmap, "a.tst", smallPicture()), QString());
    const std::vector<ProgressStep> expected = {
        {TProgressStage::psStarting, 0, false, QRect(0, 0, 0, 0)},
        {TProgressStage::psRunning, 0, false, QRect(0, 0, 0, 0)},  // 0 of 0
        {TProgressStage::psRunning, 99, false, QRect(0, 0, 0, 0)}, // 2 of 2
        {TProgressStage::psEnding, 100, true, QRect(0, 0, 3, 2)},
    };
    EXPECT_EQ(steps, expected);
}

TEST_F(SPILoad, AnAbortFromProgressStopsThePluginAndTheNextOneIsTried)
{
    TSPIBitmap bitmap;
    bitmap.OnProgress = [&](TGraphic *, TProgressStage stage, int, bool, const QRect &,
                            const QString &) {
        if (stage == TProgressStage::psRunning)
            throw EAbort();
    };
    EXPECT_EQ(load(bitmap, "a.tst", smallPicture()), kUnknown);
    QStringList pictureCalls;
    for (const QString &call : calls())
        if (call.contains("GetPicture "))
            pictureCalls << call.section(u' ', 0, 0);
    EXPECT_EQ(pictureCalls, QStringList({"same2", "same1", "other", "formats", "liar"}));
}

TEST_F(SPILoad, AnyOtherProgressFailureEndsTheLoadAfterThePluginReturns)
{
    TSPIBitmap bitmap;
    int endings = 0;
    bitmap.OnProgress = [&](TGraphic *, TProgressStage stage, int percent, bool, const QRect &,
                            const QString &) {
        if (stage == TProgressStage::psEnding)
            ++endings;
        if (stage == TProgressStage::psRunning && percent == 99)
            throw EInvalidGraphic(QStringLiteral("進行表示が失敗しました"));
    };
    EXPECT_EQ(load(bitmap, "a.tst", smallPicture()), QStringLiteral("進行表示が失敗しました"));
    EXPECT_EQ(endings, 1);
    for (const QString &call : calls())
        EXPECT_TRUE(call.startsWith("same2 ")) << "no further candidate: " << call.toStdString();
}

class SPILiar : public SPILoad, public testing::WithParamInterface<int>
{
};

TEST_P(SPILiar, ABlockThatDoesNotHoldWhatItsHeaderSaysIsNoPicture)
{
    TSPIBitmap bitmap;
    bitmap.ForcedSPI = spi(4);
    EXPECT_EQ(load(bitmap, "a.lie", smallPicture(GetParam())), kUnknown);
    EXPECT_TRUE(bitmap.Empty());
}

INSTANTIATE_TEST_SUITE_P(Lies, SPILiar,
                         testing::Values(kLieHeight, kLieHeight | kTopDown, kLieInfo, kLieHandle,
                                         kLieColours));

TEST(SPILoadWithoutHost, OnlyTheBitmapReaderIsTried)
{
    ASSERT_EQ(TSPIs::Instance(), nullptr);
    testing_support::Sandbox sandbox;
    TSPIBitmap bitmap;
    bitmap.LoadFromFile(sandbox.write("a.bmp", tinyBmp(qRgb(9, 8, 7))));
    EXPECT_EQ(bitmap.PixelColor(0, 0), qRgb(9, 8, 7));
    EXPECT_THROW(bitmap.LoadFromFile(sandbox.write("a.tst", smallPicture())), EInvalidGraphic);
    EXPECT_EQ(bitmap.PixelColor(0, 0), qRgb(9, 8, 7)) << "a failed load keeps the picture";
}
