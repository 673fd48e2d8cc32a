#include "platform/graphics/JpegPrefetch.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include <jerror.h>
#include <jpeglib.h>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/SizeMath.h"

namespace
{

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedSeconds = 0;
    long modifiedNanoseconds = 0;

    bool operator==(const FileIdentity &) const = default;
};

FileIdentity IdentityOf(const struct stat &info)
{
    return {info.st_dev, info.st_ino, info.st_size, std::int64_t(info.st_mtim.tv_sec),
            info.st_mtim.tv_nsec};
}

class FileDescriptor
{
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int Get() const { return fd_; }

  private:
    int fd_;
};

bool ReadWhole(int fd, QByteArray &bytes)
{
    std::size_t done = 0;
    const std::size_t size = std::size_t(bytes.size());
    while (done < size) {
        ssize_t got = ::read(fd, bytes.data() + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += std::size_t(got);
    }
    return true;
}

// A band of rows decoded by one thread with a decompressor of its own. A sequential file is
// cut into bands at iMCU rows: a band skips the rows above it (which costs only their entropy
// decoding) and reads its own straight into the bitmap. Anything unusual (an error, a warning,
// CMYK samples, a size the normal load would question) gives up, and the picture is decoded as
// usual when it is loaded.
struct BandErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

extern "C" void BandErrorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<BandErrorManager *>(cinfo->err)->jump, 1);
}

// Any warning (a truncated file, corrupt data) leaves the file to the normal load.
extern "C" void BandEmitMessage(j_common_ptr cinfo, int level)
{
    if (level < 0)
        BandErrorExit(cinfo);
}

extern "C" void BandOutputMessage(j_common_ptr) {}

struct Band {
    jpeg_decompress_struct cinfo;
    BandErrorManager error;
    bool created = false;
    const std::uint8_t *data = nullptr;
    std::size_t size = 0;
    std::uint8_t *rowsBase = nullptr;
    std::size_t rowBytes = 0;
    JDIMENSION first = 0, end = 0;
    // Called after each read of rows by the band on the calling thread; false stops it.
    bool (*rowsDone)(void *owner, int rows) = nullptr;
    void *owner = nullptr;
    bool ok = false;
};

J_COLOR_SPACE OutputSpace(J_COLOR_SPACE source)
{
    return source == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_EXT_BGR;
}

// Reads the header only; false when it cannot be read.
bool ReadHeader(Band *band)
{
    jpeg_decompress_struct *cinfo = &band->cinfo;
    jpeg_std_error(&band->error.pub);
    band->error.pub.error_exit = BandErrorExit;
    band->error.pub.emit_message = BandEmitMessage;
    band->error.pub.output_message = BandOutputMessage;
    cinfo->err = &band->error.pub;
    if (setjmp(band->error.jump))
        return false;
    jpeg_create_decompress(cinfo);
    band->created = true;
    jpeg_mem_src(cinfo, band->data, static_cast<unsigned long>(band->size));
    jpeg_read_header(cinfo, TRUE);
    return true;
}

void DecodeBand(Band *band)
{
    jpeg_decompress_struct *cinfo = &band->cinfo;
    if (!ReadHeader(band))
        return;
    if (setjmp(band->error.jump))
        return;
    cinfo->out_color_space = OutputSpace(cinfo->jpeg_color_space);
    jpeg_start_decompress(cinfo);
    if (band->first > 0)
        jpeg_skip_scanlines(cinfo, band->first);
    JSAMPROW rows[16];
    while (cinfo->output_scanline < band->end) {
        JDIMENSION at = cinfo->output_scanline;
        JDIMENSION count = std::min<JDIMENSION>(16, band->end - at);
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = band->rowsBase + std::size_t(at + i) * band->rowBytes;
        JDIMENSION got = jpeg_read_scanlines(cinfo, rows, count);
        if (got == 0)
            return;
        if (band->rowsDone && !band->rowsDone(band->owner, int(at + got)))
            return;
    }
    if (band->end == cinfo->output_height)
        jpeg_finish_decompress(cinfo);
    band->ok = true;
}

void FinishBand(Band &band)
{
    if (band.created)
        jpeg_destroy_decompress(&band.cinfo);
}

struct Header {
    bool usable = false;
    int width = 0, height = 0;
    bool grey = false;
    bool progressive = false;
    int imcuRows = 8;
};

Header InspectHeader(const std::uint8_t *data, std::size_t size)
{
    Header header;
    Band probe;
    probe.data = data;
    probe.size = size;
    if (ReadHeader(&probe)) {
        const jpeg_decompress_struct &cinfo = probe.cinfo;
        const std::int64_t width = cinfo.image_width, height = cinfo.image_height;
        const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
        const J_COLOR_SPACE space = cinfo.jpeg_color_space;
        header.usable = width > 0 && height > 0 && SizeMath::WithinPictureLimits(width, height) &&
                        pixels <= std::uint64_t(size) * 1024 + (1u << 20) &&
                        (space == JCS_GRAYSCALE || space == JCS_YCbCr || space == JCS_RGB);
        header.width = int(width);
        header.height = int(height);
        header.grey = space == JCS_GRAYSCALE;
        header.progressive = cinfo.progressive_mode;
        header.imcuRows = std::max(1, cinfo.max_v_samp_factor) * DCTSIZE;
    }
    FinishBand(probe);
    return header;
}

// Below this many pixels a picture is decoded by one thread.
constexpr std::int64_t kMinimumParallelPixels = std::int64_t(1) << 22;

// The C++ side of the band on the calling thread: the caller's progress hook and what it threw.
struct RowsReport {
    const std::function<void(const TBitmap &, int)> *onRows = nullptr;
    const TBitmap *bitmap = nullptr;
    std::exception_ptr failure;
};

bool ReportRows(void *owner, int rows) noexcept
{
    auto *report = static_cast<RowsReport *>(owner);
    try {
        (*report->onRows)(*report->bitmap, rows);
        return true;
    } catch (...) {
        report->failure = std::current_exception();
        return false;
    }
}

} // namespace

std::unique_ptr<TBitmap> DecodeJpegInBands(const std::uint8_t *data, std::size_t size,
                                           const std::function<void(const TBitmap &, int)> &onRows,
                                           bool largeOnly)
{
    const Header header = InspectHeader(data, size);
    if (!header.usable)
        return nullptr;
    const bool large =
        !header.progressive && std::int64_t(header.width) * header.height >= kMinimumParallelPixels;
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    if (largeOnly && (!large || cores < 2))
        return nullptr;
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->Allocate(header.width, header.height,
                     header.grey ? TPixelFormat::pf8bit : TPixelFormat::pf24bit);
    if (header.grey) {
        std::vector<QRgb> greys(256);
        for (int i = 0; i < 256; ++i)
            greys[std::size_t(i)] = qRgb(i, i, i);
        bitmap->SetPalette(std::move(greys));
    }
    std::uint8_t *rowsBase = bitmap->ScanLine(0);
    const std::size_t rowBytes = bitmap->RowBytes();
    const std::size_t used = std::size_t(header.width) * (header.grey ? 1 : 3);
    if (used < rowBytes)
        for (int y = 0; y < header.height; ++y)
            std::fill(rowsBase + std::size_t(y) * rowBytes + used,
                      rowsBase + std::size_t(y + 1) * rowBytes, std::uint8_t(0));

    const int imcuLines = (header.height + header.imcuRows - 1) / header.imcuRows;
    const int bandCount = large ? std::clamp(std::min(cores, 6), 1, imcuLines) : 1;
    RowsReport report;
    report.onRows = &onRows;
    report.bitmap = bitmap.get();
    std::vector<Band> bands(static_cast<std::size_t>(bandCount));
    for (int i = 0; i < bandCount; ++i) {
        Band &band = bands[std::size_t(i)];
        band.data = data;
        band.size = size;
        band.rowsBase = rowsBase;
        band.rowBytes = rowBytes;
        auto boundary = [&](int k) {
            return JDIMENSION(std::min<std::int64_t>(
                std::int64_t(imcuLines) * k / bandCount * header.imcuRows, header.height));
        };
        band.first = boundary(i);
        band.end = boundary(i + 1);
    }
    if (onRows) {
        bands[0].rowsDone = ReportRows;
        bands[0].owner = &report;
    }
    std::vector<std::thread> workers;
    try {
        for (std::size_t i = 1; i < bands.size(); ++i)
            workers.emplace_back(DecodeBand, &bands[i]);
    } catch (const std::system_error &) {
    }
    DecodeBand(&bands[0]);
    for (std::size_t i = workers.size() + 1; i < bands.size(); ++i)
        DecodeBand(&bands[i]); // the bands no thread could be started for
    // The bands below the first are reported as they are done, in order.
    bool ok = bands[0].ok;
    for (std::size_t i = 0; i < workers.size(); ++i) {
        workers[i].join();
        ok = ok && bands[i + 1].ok;
        if (ok && onRows && !report.failure && !ReportRows(&report, int(bands[i + 1].end)))
            ok = false;
    }
    for (std::size_t i = workers.size() + 1; i < bands.size(); ++i)
        ok = ok && bands[i].ok;
    for (Band &band : bands)
        FinishBand(band);
    if (report.failure)
        std::rethrow_exception(report.failure);
    return ok ? std::move(bitmap) : nullptr;
}

namespace
{

struct Prefetch {
    QString path;          // as given, cleaned
    QByteArray nativePath; // encoded on the starting thread
    std::thread worker;
    // Written by the worker, read only after it has been joined.
    std::optional<JpegPrefetch::Picture> picture;
    FileIdentity identity;
};

// The worker: reads and decodes the file; anything that goes wrong leaves no picture.
void Run(Prefetch *prefetch) noexcept
{
    try {
        FileDescriptor file(::open(prefetch->nativePath.constData(), O_RDONLY | O_CLOEXEC));
        struct stat before {
        };
        if (file.Get() < 0 || ::fstat(file.Get(), &before) != 0 || !S_ISREG(before.st_mode) ||
            before.st_size <= 0 || before.st_size > std::numeric_limits<qsizetype>::max())
            return;
        QByteArray bytes(qsizetype(before.st_size), Qt::Uninitialized);
        struct stat after {
        };
        if (!ReadWhole(file.Get(), bytes) || ::fstat(file.Get(), &after) != 0 ||
            !(IdentityOf(before) == IdentityOf(after)))
            return;
        std::unique_ptr<TBitmap> bitmap =
            DecodeJpegInBands(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                              std::size_t(bytes.size()), {}, false);
        if (!bitmap)
            return;
        prefetch->identity = IdentityOf(before);
        prefetch->picture = JpegPrefetch::Picture{std::move(bitmap), std::move(bytes)};
    } catch (...) {
    }
}

// The one prefetch; the worker is joined before the program's statics go.
class PrefetchSlot
{
  public:
    ~PrefetchSlot() { Drop(); }

    void Start(const QString &path)
    {
        auto prefetch = std::make_unique<Prefetch>();
        prefetch->path = QDir::cleanPath(path);
        prefetch->nativePath = QFile::encodeName(prefetch->path);
        Prefetch *raw = prefetch.get();
        std::lock_guard lock(mutex_);
        JoinLocked();
        current_.reset();
        try {
            raw->worker = std::thread(Run, raw);
        } catch (const std::system_error &) {
            return; // no thread: the picture is decoded when it is loaded
        }
        current_ = std::move(prefetch);
    }

    std::unique_ptr<Prefetch> TakeFinished()
    {
        std::lock_guard lock(mutex_);
        JoinLocked();
        return std::move(current_);
    }

    void Drop() { TakeFinished().reset(); }

  private:
    void JoinLocked()
    {
        if (current_ && current_->worker.joinable())
            current_->worker.join();
    }

    std::mutex mutex_;
    std::unique_ptr<Prefetch> current_;
};

PrefetchSlot &Slot()
{
    static PrefetchSlot slot;
    return slot;
}

} // namespace

namespace JpegPrefetch
{

bool IsJpegPath(const QString &path)
{
    return path.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive) ||
           path.endsWith(QLatin1String(".jpeg"), Qt::CaseInsensitive);
}

void Start(const QString &path)
{
    if (!IsJpegPath(path)) {
        Discard();
        return;
    }
    Slot().Start(path);
}

std::optional<Picture> Take(const QString &path)
{
    std::unique_ptr<Prefetch> prefetch = Slot().TakeFinished();
    if (!prefetch || !prefetch->picture || prefetch->path != QDir::cleanPath(path))
        return std::nullopt;
    struct stat now {
    };
    if (::stat(prefetch->nativePath.constData(), &now) != 0 ||
        !(IdentityOf(now) == prefetch->identity))
        return std::nullopt;
    return std::move(prefetch->picture);
}

void Discard()
{
    Slot().Drop();
}

} // namespace JpegPrefetch
