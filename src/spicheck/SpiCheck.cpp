#include "spicheck/SpiCheck.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <dlfcn.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include "spi/LocalMemory.h"
#include "spi/SPIDib.h"
#include "spi/SPIs.h"

namespace
{

// What the host promises a plug-in: this many readable bytes, and a second attempt without the
// first 128 bytes of a file that carries a header in front of the picture.
constexpr std::size_t kReadableBytes = 2048;
constexpr std::size_t kHeaderBytes = 128;
constexpr uint32_t kDataInMemory = 1;

QString codeText(int32_t code)
{
    switch (code) {
    case SPI_SUCCESS:
        return QStringLiteral("0 (success)");
    case SPI_NOT_IMPLEMENTED:
        return QStringLiteral("-1 (not implemented)");
    case SPI_ABORT:
        return QStringLiteral("1 (stopped)");
    case SPI_UNKNOWN_FORMAT:
        return QStringLiteral("2 (unknown format)");
    case SPI_BROKEN_DATA:
        return QStringLiteral("3 (broken data)");
    case SPI_NO_MEMORY:
        return QStringLiteral("4 (no memory)");
    default:
        return QString::number(code);
    }
}

QString kindText(const TSPI &spi)
{
    if (SPIClassOf<TInSPI>().IsInstance(&spi))
        return QStringLiteral("import plug-in");
    if (SPIClassOf<TAmSPI>().IsInstance(&spi))
        return QStringLiteral("archive plug-in, which ZAF does not use");
    return QStringLiteral("not an import plug-in (text 0 must be exactly 00IN), ZAF does not use "
                          "it");
}

struct ProgressLog {
    int calls = 0;
    int stopAt = 0;
    int32_t lastDone = 0, lastTotal = 0;
    bool orderly = true;
};

int32_t onProgress(int32_t done, int32_t total, intptr_t data)
{
    auto *log = reinterpret_cast<ProgressLog *>(data);
    ++log->calls;
    if (done < 0 || total < 0 || (total > 0 && done > total) ||
        (log->calls > 1 && done < log->lastDone && total == log->lastTotal))
        log->orderly = false;
    log->lastDone = done;
    log->lastTotal = total;
    return log->calls == log->stopAt ? 1 : 0;
}

// Why the host's check refuses the DIB, in words; the check itself is CheckPluginDib.
QString refusal(const void *info, std::size_t infoSize, std::size_t bitsSize)
{
    if (infoSize < sizeof(BITMAPINFOHEADER))
        return QStringLiteral("the bminfo block has %1 bytes, less than a BITMAPINFOHEADER (40)")
            .arg(infoSize);
    BITMAPINFOHEADER header;
    std::memcpy(&header, info, sizeof header);
    const int64_t width = header.biWidth;
    const int64_t rows = header.biHeight < 0 ? -int64_t(header.biHeight) : header.biHeight;
    const uint64_t colours = header.biClrUsed         ? header.biClrUsed
                             : header.biBitCount <= 8 ? uint64_t(1) << header.biBitCount
                                                      : 0;
    const uint64_t rowBytes = (uint64_t(width > 0 ? width : 0) * header.biBitCount + 31) / 32 * 4;
    return QStringLiteral("biSize %1, %2 x %3, %4 bits, compression %5, %6 colours; bminfo block "
                          "%7 bytes, bits block %8 bytes (the rows need %9)")
        .arg(header.biSize)
        .arg(header.biWidth)
        .arg(header.biHeight)
        .arg(header.biBitCount)
        .arg(header.biCompression)
        .arg(colours)
        .arg(infoSize)
        .arg(bitsSize)
        .arg(rowBytes * uint64_t(rows));
}

} // namespace

TSpiCheck::TSpiCheck(QTextStream &out) : out_(out) {}

TSpiCheck::~TSpiCheck() = default;

bool TSpiCheck::Load(const QString &pluginPath)
{
    LocalMemory::Exports();
    const QString path = QFileInfo(pluginPath).absoluteFilePath();
    // The host's CreateSPI; when it yields none, its two steps (the probe, then the object of
    // the class of the probe's version) once more, to say why.
    try {
        spi_ = CreateSPI(path);
        if (!spi_)
            SPIClassForVersion(TSPI::Create(path)->APIVersion()).Create(path);
    } catch (const Exception &error) {
        out_ << "plug-in: " << path << "\n";
        out_ << "not loaded: " << error.Message() << "\n";
        if (const char *reason = dlerror())
            out_ << "  " << QString::fromLocal8Bit(reason) << "\n";
        return false;
    }
    if (!spi_) {
        out_ << "plug-in: " << path << "\nnot loaded\n";
        return false;
    }
    out_ << "plug-in: " << spi_->FileName() << "\n";
    out_ << "version: " << spi_->APIVersion() << " (" << kindText(*spi_) << ")\n";
    out_ << "name: " << spi_->PluginName() << "\n";
    for (int i = 0; i < spi_->Extensions().size(); ++i) {
        const QStringList extensions = SPIEntryExtensions(spi_->Extensions().at(i));
        QStringList shown;
        for (const QString &extension : extensions) {
            const QString upper = extension.toUpper();
            shown << (upper == "JPG" || upper == "JPEG"
                          ? extension + " (kept by ZAF's own JPEG reader)"
                          : extension);
        }
        out_ << "format " << i + 1 << ": " << spi_->Extensions().at(i) << "  "
             << spi_->Descriptions().at(i) << "  -> registers: " << shown.join(", ") << "\n";
    }
    if (spi_->Extensions().isEmpty())
        out_ << "formats: none (the plug-in is kept, but no extension is registered)\n";
    out_.flush();
    return SPIClassOf<TInSPI>().IsInstance(spi_.get());
}

bool TSpiCheck::Check(const QString &filePath)
{
    if (!spi_ || !SPIClassOf<TInSPI>().IsInstance(spi_.get()))
        return false;
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        out_ << "file: " << filePath << "\n  cannot be read: " << file.errorString() << "\n";
        return false;
    }
    const QByteArray bytes = file.readAll();
    out_ << "file: " << filePath << " (" << bytes.size() << " bytes)\n";
    const QByteArray name = QFileInfo(filePath).absoluteFilePath().toUtf8();
    bool shown = false;
    bool clean = Attempt(filePath, name, bytes.constData(), std::size_t(bytes.size()), shown);
    if (!shown && std::size_t(bytes.size()) > kHeaderBytes) {
        out_ << "  again without the first 128 bytes, as the host does:\n";
        clean = Attempt(filePath, name, bytes.constData() + kHeaderBytes,
                        std::size_t(bytes.size()) - kHeaderBytes, shown) &&
                clean;
    }
    out_ << "  result: " << (shown ? "shown" : "not shown by this plug-in") << "\n";
    out_.flush();
    return shown && clean;
}

bool TSpiCheck::Attempt(const QString &filePath, const QByteArray &name, const char *data,
                        std::size_t length, bool &shown)
{
    if (length > std::size_t(INT32_MAX)) {
        out_ << "  too large for the plug-in interface\n";
        return true;
    }
    std::vector<char> padded;
    if (length < kReadableBytes) {
        padded.assign(kReadableBytes, 0);
        std::memcpy(padded.data(), data, length);
        data = padded.data();
    }
    const auto length32 = int32_t(length);
    const std::size_t before = LocalMemory::LiveBlocks();

    const int32_t supported = spi_->IsSupported(name.constData(), data);
    out_ << "  IsSupported: " << (supported ? "yes" : "no") << "\n";
    if (!supported)
        return LocalMemory::LiveBlocks() == before;

    PictureInfo info{};
    const int32_t infoCode = spi_->GetPictureInfo(data, length32, kDataInMemory, &info);
    out_ << "  GetPictureInfo: " << codeText(infoCode);
    if (infoCode == SPI_SUCCESS) {
        const int32_t width = info.width, height = info.height, left = info.left, top = info.top;
        const int16_t depth = info.colorDepth;
        out_ << ", " << width << " x " << height << ", " << depth << " bits, at " << left << ","
             << top << ", density " << info.x_density << " x " << info.y_density;
        if (info.hInfo) {
            TLocalBlock text(info.hInfo);
            const auto *bytes = static_cast<const char *>(LocalLock(text.Get()));
            if (!bytes) {
                out_ << ", hInfo " << text.Get() << " is not a block of the host";
            } else {
                const std::size_t size = LocalSize(text.Get());
                const void *end = std::memchr(bytes, '\0', size);
                out_ << ", text: "
                     << QString::fromUtf8(bytes, end ? static_cast<const char *>(end) - bytes
                                                     : qsizetype(size));
                LocalUnlock(text.Get());
            }
        }
    }
    out_ << "\n";

    ProgressLog progress;
    progress.stopAt = StopAt;
    TLocalBlock infoBlock, bitsBlock;
    const int32_t code =
        spi_->GetPicture(data, length32, kDataInMemory, infoBlock.Out(), bitsBlock.Out(),
                         onProgress, reinterpret_cast<intptr_t>(&progress));
    out_ << "  GetPicture: " << codeText(code) << ", progress called " << progress.calls
         << " times";
    if (progress.calls > 0)
        out_ << ", last " << progress.lastDone << " of " << progress.lastTotal;
    if (!progress.orderly)
        out_ << ", out of order (done must stay within 0..total and never go back)";
    out_ << "\n";
    if (StopAt > 0 && progress.calls >= StopAt && code != SPI_ABORT)
        out_ << "  asked to stop at progress call " << StopAt << ", but did not return 1\n";

    bool clean = true;
    if (code != SPI_SUCCESS) {
        if (infoBlock.Get() || bitsBlock.Get()) {
            out_ << "  handed blocks over although it failed (the host frees them)\n";
            clean = false;
        }
    } else {
        const void *bitmapInfo = LocalLock(infoBlock.Get());
        const void *bits = LocalLock(bitsBlock.Get());
        if (!bitmapInfo || !bits) {
            out_ << "  refused by the host: " << (bitmapInfo ? "the bits" : "the bminfo")
                 << " handle is not a block of the host\n";
            clean = false;
        } else {
            const std::size_t infoSize = LocalSize(infoBlock.Get());
            const std::size_t bitsSize = LocalSize(bitsBlock.Get());
            const auto layout = CheckPluginDib(bitmapInfo, infoSize, bitsSize);
            const auto image =
                layout ? BuildBmpFromPluginDib(bitmapInfo, infoSize, bits, bitsSize) : std::nullopt;
            if (!image) {
                out_ << "  header refused by the host's guard: "
                     << refusal(bitmapInfo, infoSize, bitsSize) << "\n";
                clean = false;
            } else {
                out_ << "  DIB: " << layout->width << " x " << layout->rows << ", "
                     << layout->bitCount << " bits, compression " << layout->compression << ", "
                     << (layout->topDown ? "top-down" : "bottom-up") << ", " << layout->colourCount
                     << " colours\n";
                if (infoCode == SPI_SUCCESS &&
                    (info.width != layout->width || std::abs(info.height) != layout->rows))
                    out_ << "  note: GetPictureInfo gave another size than the picture has\n";
                shown = true;
                if (!OutputFolder.isEmpty() && !Write(filePath, *image))
                    clean = false;
            }
        }
        if (bitmapInfo)
            LocalUnlock(infoBlock.Get());
        if (bits)
            LocalUnlock(bitsBlock.Get());
    }
    infoBlock.Out(); // frees both blocks, as the host does
    bitsBlock.Out();
    const std::size_t after = LocalMemory::LiveBlocks();
    const std::size_t left = after > before ? after - before : 0;
    out_ << "  blocks left unfreed: " << left << "\n";
    return clean && left == 0;
}

bool TSpiCheck::Write(const QString &filePath, const TPluginDibImage &image)
{
    QDir().mkpath(OutputFolder);
    const QString target =
        QDir(OutputFolder)
            .filePath(QFileInfo(filePath).completeBaseName() + (WriteBmp ? ".bmp" : ".png"));
    bool written = false;
    if (WriteBmp) {
        QFile out(target);
        written = out.open(QIODevice::WriteOnly) &&
                  out.write(reinterpret_cast<const char *>(image.bmp.get()),
                            qint64(image.bmpSize)) == qint64(image.bmpSize);
    } else {
        const QImage picture = QImage::fromData(image.bmp.get(), int(image.bmpSize), "BMP");
        written = !picture.isNull() && picture.save(target, "PNG");
    }
    out_ << "  " << (written ? "written: " : "cannot write ") << target << "\n";
    return written;
}
