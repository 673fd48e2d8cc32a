#include "platform/graphics/JpegDecode.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include <jerror.h>

#include "platform/Exceptions.h"
#include "platform/graphics/SizeMath.h"

// libjpeg reports a fatal error through error_exit, which here jumps back to the setjmp of the
// small C-style function that drove the library. Those functions hold no C++ objects with
// destructors, so the jump skips nothing; the error becomes an exception only after it.

namespace
{

extern "C" void JpegErrorExit(j_common_ptr cinfo)
{
    auto *manager = reinterpret_cast<JpegErrorManager *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->message);
    std::longjmp(manager->jump, 1);
}

// Warnings are not printed. A file that ends before its last scan is a truncated file: that
// warning ends the decoding like an error, and so does any warning of a strict manager.
extern "C" void JpegEmitMessage(j_common_ptr cinfo, int level)
{
    auto *manager = reinterpret_cast<JpegErrorManager *>(cinfo->err);
    if (level < 0 && (manager->strict || cinfo->err->msg_code == JWRN_JPEG_EOF))
        JpegErrorExit(cinfo);
    if (level < 0)
        cinfo->err->num_warnings++;
}

extern "C" void JpegOutputMessage(j_common_ptr) {}

} // namespace

void InstallErrorManager(JpegErrorManager &manager, bool strict)
{
    jpeg_std_error(&manager.pub);
    manager.pub.error_exit = JpegErrorExit;
    manager.pub.emit_message = JpegEmitMessage;
    manager.pub.output_message = JpegOutputMessage;
    manager.message[0] = '\0';
    manager.strict = strict;
}

namespace
{

// libjpeg's own memory ceiling (coefficient buffers of progressive files and the like).
constexpr long kJpegMemoryLimit = 1536L << 20;

// Below this many pixels a picture is decoded by one thread.
constexpr std::int64_t kMinimumParallelPixels = std::int64_t(1) << 22;

// One decompressor over the file's bytes, reading rows [first, end) into the target rows; end 0
// reads to the bottom. Plain data only: it lives in the frames the library may jump out of.
struct Pass {
    jpeg_decompress_struct cinfo;
    JpegErrorManager error;
    bool created = false;
    const std::uint8_t *data = nullptr;
    std::size_t size = 0;
    std::uint8_t *rowsBase = nullptr;
    std::size_t rowBytes = 0;
    std::uint8_t *cmykRow = nullptr; // set for CMYK samples: a row converted into the target row
    JDIMENSION first = 0, end = 0;
    // Called after each read of rows; false stops the pass.
    bool (*rowsDone)(void *owner, int rows) = nullptr;
    void *owner = nullptr;
};

enum class PassStatus { Ok, LibraryError, Stopped };

void CmykToBgr(const std::uint8_t *cmyk, std::uint8_t *bgr, JDIMENSION width, bool inverted)
{
    for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        // With Adobe's inverted samples, c·k/255 is the red that is left.
        bgr[0] = std::uint8_t((y * k + 127) / 255);
        bgr[1] = std::uint8_t((m * k + 127) / 255);
        bgr[2] = std::uint8_t((c * k + 127) / 255);
    }
}

J_COLOR_SPACE OutputSpace(J_COLOR_SPACE source)
{
    switch (source) {
    case JCS_GRAYSCALE:
        return JCS_GRAYSCALE;
    case JCS_CMYK:
    case JCS_YCCK:
        return JCS_CMYK;
    default:
        return JCS_EXT_BGR;
    }
}

// Creates the decompressor and reads the header; false when it cannot be read.
bool ReadHeader(Pass *pass, bool strict)
{
    jpeg_decompress_struct *cinfo = &pass->cinfo;
    InstallErrorManager(pass->error, strict);
    cinfo->err = &pass->error.pub;
    if (setjmp(pass->error.jump))
        return false;
    jpeg_create_decompress(cinfo);
    pass->created = true;
    cinfo->mem->max_memory_to_use = kJpegMemoryLimit;
    jpeg_mem_src(cinfo, pass->data, static_cast<unsigned long>(pass->size));
    jpeg_read_header(cinfo, TRUE);
    return true;
}

// Decodes the pass's rows once ReadHeader has succeeded.
PassStatus RunPass(Pass *pass)
{
    jpeg_decompress_struct *cinfo = &pass->cinfo;
    if (setjmp(pass->error.jump))
        return PassStatus::LibraryError;
    cinfo->out_color_space = OutputSpace(cinfo->jpeg_color_space);
    jpeg_start_decompress(cinfo);
    const JDIMENSION end = pass->end ? pass->end : cinfo->output_height;
    if (pass->first > 0)
        jpeg_skip_scanlines(cinfo, pass->first);
    JSAMPROW rows[16];
    while (cinfo->output_scanline < end) {
        const JDIMENSION at = cinfo->output_scanline;
        JDIMENSION count = 1;
        if (pass->cmykRow) {
            rows[0] = pass->cmykRow;
        } else {
            count = std::min<JDIMENSION>(16, end - at);
            for (JDIMENSION i = 0; i < count; ++i)
                rows[i] = pass->rowsBase + std::size_t(at + i) * pass->rowBytes;
        }
        const JDIMENSION got = jpeg_read_scanlines(cinfo, rows, count);
        if (got == 0)
            return PassStatus::LibraryError;
        if (pass->cmykRow)
            CmykToBgr(pass->cmykRow, pass->rowsBase + std::size_t(at) * pass->rowBytes,
                      cinfo->output_width, cinfo->saw_Adobe_marker);
        if (pass->rowsDone && !pass->rowsDone(pass->owner, int(at + got)))
            return PassStatus::Stopped;
    }
    if (end == cinfo->output_height)
        jpeg_finish_decompress(cinfo);
    return PassStatus::Ok;
}

void FinishPass(Pass &pass)
{
    if (pass.created)
        jpeg_destroy_decompress(&pass.cinfo);
}

struct Header {
    bool read = false; // false: the message says why
    int width = 0, height = 0;
    J_COLOR_SPACE space = JCS_UNKNOWN;
    bool progressive = false;
    int imcuRows = 8;
    bool sizeAccepted = false;
    char message[JMSG_LENGTH_MAX] = {};

    bool Grey() const { return space == JCS_GRAYSCALE; }
    bool Cmyk() const { return space == JCS_CMYK || space == JCS_YCCK; }
};

// Whether a file of this many bytes can hold a picture of this size. Every 8 × 8 block of a
// sequential file costs at least a bit; a progressive file can code more with end-of-band runs,
// but not without limit.
bool SizeJustified(std::int64_t width, std::int64_t height, std::size_t size, bool progressive)
{
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
    const std::uint64_t justified = progressive ? std::uint64_t(size) * 4096 + (1u << 22)
                                                : std::uint64_t(size) * 1024 + (1u << 20);
    return width > 0 && height > 0 && SizeMath::WithinPictureLimits(width, height) &&
           pixels <= justified;
}

Header InspectHeader(const std::uint8_t *data, std::size_t size, bool strict)
{
    Header header;
    Pass probe;
    probe.data = data;
    probe.size = size;
    header.read = ReadHeader(&probe, strict);
    if (header.read) {
        const jpeg_decompress_struct &cinfo = probe.cinfo;
        header.width = int(std::min<JDIMENSION>(cinfo.image_width, JDIMENSION(INT32_MAX)));
        header.height = int(std::min<JDIMENSION>(cinfo.image_height, JDIMENSION(INT32_MAX)));
        header.space = cinfo.jpeg_color_space;
        header.progressive = cinfo.progressive_mode;
        header.imcuRows = std::max(1, cinfo.max_v_samp_factor) * DCTSIZE;
        header.sizeAccepted =
            SizeJustified(cinfo.image_width, cinfo.image_height, size, header.progressive);
    } else {
        std::memcpy(header.message, probe.error.message, sizeof header.message);
    }
    FinishPass(probe);
    return header;
}

// The bitmap the rows are decoded into: 24-bit colour, or 8-bit greys with their table. libjpeg
// writes only the pixels; the row padding is cleared here once.
std::unique_ptr<TBitmap> MakeRows(const Header &header)
{
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->Allocate(header.width, header.height,
                     header.Grey() ? TPixelFormat::pf8bit : TPixelFormat::pf24bit);
    if (header.Grey()) {
        std::vector<QRgb> greys(256);
        for (int i = 0; i < 256; ++i)
            greys[std::size_t(i)] = qRgb(i, i, i);
        bitmap->SetPalette(std::move(greys));
    }
    std::uint8_t *rowsBase = bitmap->ScanLine(0);
    const std::size_t rowBytes = bitmap->RowBytes();
    const std::size_t used = std::size_t(header.width) * (header.Grey() ? 1 : 3);
    if (used < rowBytes)
        for (int y = 0; y < header.height; ++y)
            std::memset(rowsBase + std::size_t(y) * rowBytes + used, 0, rowBytes - used);
    return bitmap;
}

// The C++ side of a pass on the calling thread: the caller's progress hook and what it threw.
struct RowsReport {
    const TJpegRowsEvent *onRows = nullptr;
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

EInvalidGraphic LibraryFailure(const char *message)
{
    if (std::strcmp(message, "Premature end of JPEG file") == 0)
        return EInvalidGraphic(QStringLiteral("JPEG ファイルが途中で切れています"));
    return EInvalidGraphic(
        QStringLiteral("JPEG ファイルが壊れています（%1）").arg(QString::fromUtf8(message)));
}

} // namespace

std::unique_ptr<TBitmap> DecodeJpeg(const std::uint8_t *data, std::size_t size,
                                    const TJpegRowsEvent &onRows)
{
    if (size == 0)
        throw EInvalidGraphic(QStringLiteral("JPEG ファイルが空です"));
    const Header header = InspectHeader(data, size, false);
    if (!header.read)
        throw LibraryFailure(header.message);
    if (!header.sizeAccepted)
        throw EInvalidGraphic(QStringLiteral("JPEG ファイルの画像の大きさが不正です"));
    std::unique_ptr<TBitmap> bitmap = MakeRows(header);
    std::vector<std::uint8_t> cmykRow;
    if (header.Cmyk())
        cmykRow.resize(std::size_t(header.width) * 4);

    RowsReport report;
    report.onRows = &onRows;
    report.bitmap = bitmap.get();
    Pass pass;
    pass.data = data;
    pass.size = size;
    pass.rowsBase = bitmap->ScanLine(0);
    pass.rowBytes = bitmap->RowBytes();
    pass.cmykRow = header.Cmyk() ? cmykRow.data() : nullptr;
    if (onRows) {
        pass.rowsDone = ReportRows;
        pass.owner = &report;
    }
    PassStatus status = PassStatus::LibraryError;
    if (ReadHeader(&pass, false))
        status = RunPass(&pass);
    FinishPass(pass);
    if (report.failure)
        std::rethrow_exception(report.failure);
    if (status != PassStatus::Ok)
        throw LibraryFailure(pass.error.message);
    return bitmap;
}

namespace
{

// A band of rows decoded by one thread with a decompressor of its own. A sequential file is
// cut into bands at iMCU rows: a band skips the rows above it (which costs only their entropy
// decoding) and reads its own straight into the bitmap. Any warning (a truncated file, corrupt
// data) leaves the file to the one-pass decoder.
struct Band {
    Pass pass;
    bool ok = false;
};

void DecodeBand(Band *band)
{
    band->ok = ReadHeader(&band->pass, true) && RunPass(&band->pass) == PassStatus::Ok;
}

} // namespace

std::unique_ptr<TBitmap> DecodeJpegInBands(const std::uint8_t *data, std::size_t size,
                                           const TJpegRowsEvent &onRows, bool largeOnly)
{
    const Header header = InspectHeader(data, size, true);
    const bool usable =
        header.read && header.sizeAccepted &&
        (header.space == JCS_GRAYSCALE || header.space == JCS_YCbCr || header.space == JCS_RGB);
    if (!usable)
        return nullptr;
    const bool large =
        !header.progressive && std::int64_t(header.width) * header.height >= kMinimumParallelPixels;
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    if (largeOnly && (!large || cores < 2))
        return nullptr;
    std::unique_ptr<TBitmap> bitmap = MakeRows(header);

    const int imcuLines = (header.height + header.imcuRows - 1) / header.imcuRows;
    const int bandCount = large ? std::clamp(std::min(cores, 6), 1, imcuLines) : 1;
    RowsReport report;
    report.onRows = &onRows;
    report.bitmap = bitmap.get();
    std::vector<Band> bands(static_cast<std::size_t>(bandCount));
    auto boundary = [&](int k) {
        return JDIMENSION(std::min<std::int64_t>(
            std::int64_t(imcuLines) * k / bandCount * header.imcuRows, header.height));
    };
    for (int i = 0; i < bandCount; ++i) {
        Pass &pass = bands[std::size_t(i)].pass;
        pass.data = data;
        pass.size = size;
        pass.rowsBase = bitmap->ScanLine(0);
        pass.rowBytes = bitmap->RowBytes();
        pass.first = boundary(i);
        pass.end = boundary(i + 1);
    }
    if (onRows) {
        bands[0].pass.rowsDone = ReportRows;
        bands[0].pass.owner = &report;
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
        if (ok && onRows && !report.failure && !ReportRows(&report, int(bands[i + 1].pass.end)))
            ok = false;
    }
    for (std::size_t i = workers.size() + 1; i < bands.size(); ++i)
        ok = ok && bands[i].ok;
    for (Band &band : bands)
        FinishPass(band.pass);
    if (report.failure)
        std::rethrow_exception(report.failure);
    return ok ? std::move(bitmap) : nullptr;
}
