#include "platform/graphics/JpegDecode.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include <jerror.h>
#include <pthread.h>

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
    if (level < 0 && manager->ignoreProgression && cinfo->err->msg_code == JWRN_BOGUS_PROGRESSION)
        return;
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
    manager.ignoreProgression = false;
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
    pass.created = false;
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
// decoding) and reads its own straight into the bitmap. A progressive file's coefficients are
// read once and lent to every band's decompressor, whose skipping then costs nothing. Any
// warning (a truncated file, corrupt data) leaves the file to the one-pass decoder.
struct Band {
    Pass pass;
    bool ok = false;
};

// The whole-picture coefficients of a progressive file, read by one decompressor: the block
// rows of each component, for the bands to read from.
struct SharedCoefficients {
    std::vector<JBLOCKROW> rows[MAX_COMPONENTS];
    JDIMENSION blocksPerRow[MAX_COMPONENTS] = {};
    int components = 0;
};

// What a band's decompressor is given in place of a coefficient array of its own: its reads go
// to the shared rows; its writes (the first scans, which it decodes to learn the quantisation
// tables) to a few scratch rows that are never read back.
struct BorrowedArray {
    int component;
    JDIMENSION maxAccess;
    JBLOCKARRAY scratch;
};

struct Borrowing {
    SharedCoefficients *shared = nullptr;
    int requested = 0;        // the library asks for one array per component, in order
    bool writeShared = false; // a reader of some of the scans writes into the shared rows
};

extern "C" jvirt_barray_ptr RequestBorrowedArray(j_common_ptr cinfo, int pool, boolean,
                                                 JDIMENSION blocksPerRow, JDIMENSION,
                                                 JDIMENSION maxAccess)
{
    auto *borrowing = static_cast<Borrowing *>(cinfo->client_data);
    const int component = borrowing->requested;
    if (component >= borrowing->shared->components ||
        blocksPerRow != borrowing->shared->blocksPerRow[component] || maxAccess == 0)
        ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    auto *array = static_cast<BorrowedArray *>(
        (*cinfo->mem->alloc_small)(cinfo, pool, sizeof(BorrowedArray)));
    array->component = component;
    array->maxAccess = maxAccess;
    array->scratch = nullptr;
    if (!borrowing->writeShared) {
        array->scratch = (*cinfo->mem->alloc_barray)(cinfo, pool, blocksPerRow, maxAccess);
        for (JDIMENSION row = 0; row < maxAccess; ++row)
            std::memset(array->scratch[row], 0, std::size_t(blocksPerRow) * sizeof(JBLOCK));
    }
    borrowing->requested = component + 1;
    return reinterpret_cast<jvirt_barray_ptr>(array);
}

extern "C" JBLOCKARRAY AccessBorrowedArray(j_common_ptr cinfo, jvirt_barray_ptr handle,
                                           JDIMENSION startRow, JDIMENSION rowCount,
                                           boolean writable)
{
    auto *array = reinterpret_cast<BorrowedArray *>(handle);
    auto *borrowing = static_cast<Borrowing *>(cinfo->client_data);
    std::vector<JBLOCKROW> &rows = borrowing->shared->rows[array->component];
    if (rowCount > array->maxAccess || startRow > rows.size() || rowCount > rows.size() - startRow)
        ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    return writable && array->scratch ? array->scratch : rows.data() + startRow;
}

// Reads every scan of a progressive file into the pass's coefficient arrays; null on any error
// or warning.
jvirt_barray_ptr *ReadCoefficients(Pass *pass)
{
    if (setjmp(pass->error.jump))
        return nullptr;
    return jpeg_read_coefficients(&pass->cinfo);
}

// Fills shared->rows (sized by the caller) from the pass's coefficient arrays.
bool LendRows(Pass *pass, jvirt_barray_ptr *arrays, SharedCoefficients *shared)
{
    jpeg_decompress_struct *cinfo = &pass->cinfo;
    if (setjmp(pass->error.jump))
        return false;
    for (int ci = 0; ci < shared->components; ++ci) {
        const JDIMENSION step = JDIMENSION(cinfo->comp_info[ci].v_samp_factor);
        const JDIMENSION rows = JDIMENSION(shared->rows[ci].size());
        for (JDIMENSION row = 0; row < rows; row += step) {
            JBLOCKARRAY got = (*cinfo->mem->access_virt_barray)(
                reinterpret_cast<j_common_ptr>(cinfo), arrays[ci], row, step, FALSE);
            for (JDIMENSION i = 0; i < step; ++i)
                shared->rows[ci][row + i] = got[i];
        }
    }
    return true;
}

// Whether the one-pass decode of the read file would smooth blocks, as libjpeg does while any
// coefficient is left unrefined by the file's scans; the bands do not smooth.
bool Unrefined(const jpeg_decompress_struct &cinfo)
{
    if (!cinfo.coef_bits)
        return true;
    for (int ci = 0; ci < cinfo.num_components; ++ci)
        for (int k = 0; k < DCTSIZE2; ++k)
            if (cinfo.coef_bits[ci][k] != 0)
                return true;
    return false;
}

// A scan of a progressive file: where its bytes are and what it codes.
struct Scan {
    std::size_t begin = 0, end = 0;         // its marker, and the byte after its coded data
    int components[MAX_COMPS_IN_SCAN] = {}; // indices into the frame's components
    int count = 0;
    int ss = 0, se = 0, ah = 0, al = 0;
};

// Follows the file's markers from its start to its end marker: where the first scan begins and
// every scan. False when the markers cannot be followed or a scan names no component of the
// frame (ids: the frame's component ids).
bool ReadScans(const std::uint8_t *data, std::size_t size, const int *ids, int idCount,
               std::size_t *headerEnd, std::vector<Scan> *scans)
{
    std::size_t at = 2; // after the start marker
    while (at + 2 <= size) {
        if (data[at] != 0xFF)
            return false;
        const std::uint8_t marker = data[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0xD9)
            return !scans->empty();
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            at += 2;
            continue;
        }
        if (at + 4 > size)
            return false;
        const std::size_t length = std::size_t(data[at + 2]) << 8 | data[at + 3];
        if (length < 2 || length > size - at - 2)
            return false;
        const std::size_t begin = at, segment = at + 2;
        at = segment + length;
        if (marker != 0xDA)
            continue;
        Scan scan;
        scan.begin = begin;
        scan.count = length > 2 ? data[segment + 2] : 0;
        if (scan.count < 1 || scan.count > MAX_COMPS_IN_SCAN ||
            length != 6 + 2 * std::size_t(scan.count))
            return false;
        for (int i = 0; i < scan.count; ++i) {
            const int id = data[segment + 3 + 2 * std::size_t(i)];
            scan.components[i] = -1;
            for (int ci = 0; ci < idCount; ++ci)
                if (ids[ci] == id)
                    scan.components[i] = ci;
            if (scan.components[i] < 0)
                return false;
        }
        const std::uint8_t *tail = data + segment + 3 + 2 * std::size_t(scan.count);
        scan.ss = tail[0];
        scan.se = tail[1];
        scan.ah = tail[2] >> 4;
        scan.al = tail[2] & 15;
        // The coded data runs to the next marker other than a restart marker.
        for (;;) {
            const void *found = std::memchr(data + at, 0xFF, size - at);
            if (!found)
                return false;
            at = std::size_t(static_cast<const std::uint8_t *>(found) - data);
            if (at + 1 >= size)
                return false;
            const std::uint8_t next = data[at + 1];
            if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7))
                break;
            at += 2;
        }
        if (scans->empty())
            *headerEnd = begin;
        scan.end = at;
        scans->push_back(scan);
    }
    return false;
}

// The length of the file's start up to the end of the first scans that together hold every
// component: a band's decompressor reads only that (and an end marker) to learn every table the
// picture's rows need. 0 when no such scans exist.
std::size_t FirstScansLength(const std::vector<Scan> &scans, int components)
{
    bool seen[MAX_COMPONENTS] = {};
    int seenCount = 0;
    for (const Scan &scan : scans) {
        for (int i = 0; i < scan.count; ++i)
            if (!seen[scan.components[i]]) {
                seen[scan.components[i]] = true;
                ++seenCount;
            }
        if (seenCount == components)
            return scan.end;
    }
    return 0;
}

// Whether the scans follow the progression rules as libjpeg checks them (each refinement one
// bit below the last, AC coefficients only after their DC coefficient) and leave every
// coefficient of every component refined to its last bit. Such a file's DC scans and each
// component's AC scans can be read apart: they write different coefficients, and what each
// scan reads back was written by the earlier scans of its own group.
bool CompleteProgression(const std::vector<Scan> &scans, int components)
{
    std::vector<std::array<int, DCTSIZE2>> bits(static_cast<std::size_t>(components));
    for (auto &component : bits)
        component.fill(-1);
    for (const Scan &scan : scans) {
        const bool dc = scan.ss == 0;
        if ((dc && scan.se != 0) ||
            (!dc && (scan.se < scan.ss || scan.se >= DCTSIZE2 || scan.count != 1)) ||
            (scan.ah != 0 && scan.al != scan.ah - 1) || scan.al > 13)
            return false;
        for (int i = 0; i < scan.count; ++i) {
            std::array<int, DCTSIZE2> &coefficients = bits[std::size_t(scan.components[i])];
            if (!dc && coefficients[0] < 0)
                return false;
            for (int k = scan.ss; k <= scan.se; ++k) {
                if (scan.ah != std::max(coefficients[std::size_t(k)], 0))
                    return false;
                coefficients[std::size_t(k)] = scan.al;
            }
        }
    }
    for (const auto &component : bits)
        for (int value : component)
            if (value != 0)
                return false;
    return true;
}

// One group of a progressive file's scans (its DC scans, or one component's AC scans) read by a
// decompressor of its own into the shared coefficients: it is given the file with the other
// scans left out.
struct ScanGroup {
    Pass pass;
    std::vector<std::uint8_t> stream;
    Borrowing borrowing;
    bool ok = false;
};

bool ReadScanGroupCoefficients(Pass *pass)
{
    if (setjmp(pass->error.jump))
        return false;
    return jpeg_read_coefficients(&pass->cinfo) != nullptr;
}

void ReadScanGroup(ScanGroup *group)
{
    Pass *pass = &group->pass;
    group->ok = false;
    if (!ReadHeader(pass, true))
        return;
    // Without the DC scans, libjpeg warns of AC scans coming first; the whole file's order has
    // been checked.
    pass->error.ignoreProgression = true;
    pass->cinfo.client_data = &group->borrowing;
    pass->cinfo.mem->request_virt_barray = RequestBorrowedArray;
    pass->cinfo.mem->access_virt_barray = AccessBorrowedArray;
    group->ok = ReadScanGroupCoefficients(pass);
}

struct FreeBlocks {
    void operator()(void *blocks) const { std::free(blocks); }
};

// Reads a progressive file's scans in groups on several threads into coefficient rows of its
// own (storage). False when the file's scans cannot be read that way, or on any error.
bool ReadScansInGroups(const std::uint8_t *data, std::size_t headerEnd,
                       const std::vector<Scan> &scans, SharedCoefficients *shared,
                       std::vector<std::unique_ptr<void, FreeBlocks>> *storage)
{
    const int components = shared->components;
    for (int ci = 0; ci < components; ++ci) {
        std::vector<JBLOCKROW> &rows = shared->rows[ci];
        const std::size_t width = shared->blocksPerRow[ci];
        void *blocks = std::calloc(std::max<std::size_t>(1, rows.size() * width), sizeof(JBLOCK));
        if (!blocks)
            return false;
        storage->emplace_back(blocks);
        for (std::size_t row = 0; row < rows.size(); ++row)
            rows[row] = static_cast<JBLOCKROW>(blocks) + row * width;
    }
    // Group 0 holds the DC scans, group 1 + c component c's AC scans.
    std::vector<ScanGroup> groups(std::size_t(components) + 1);
    for (std::size_t g = 0; g < groups.size(); ++g) {
        std::vector<std::uint8_t> &stream = groups[g].stream;
        stream.assign(data, data + headerEnd);
        std::size_t previousEnd = headerEnd;
        bool any = false;
        for (const Scan &scan : scans) {
            stream.insert(stream.end(), data + previousEnd, data + scan.begin); // tables
            const bool inGroup =
                g == 0 ? scan.ss == 0 : scan.ss > 0 && scan.components[0] == int(g) - 1;
            if (inGroup)
                stream.insert(stream.end(), data + scan.begin, data + scan.end);
            any = any || inGroup;
            previousEnd = scan.end;
        }
        stream.push_back(0xFF);
        stream.push_back(0xD9);
        if (!any)
            stream.clear(); // nothing to read
        groups[g].pass.data = stream.data();
        groups[g].pass.size = stream.size();
        groups[g].borrowing.shared = shared;
        groups[g].borrowing.writeShared = true;
    }
    std::vector<std::thread> workers;
    std::vector<ScanGroup *> started;
    try {
        for (std::size_t g = 1; g < groups.size(); ++g)
            if (!groups[g].stream.empty()) {
                workers.emplace_back(ReadScanGroup, &groups[g]);
                started.push_back(&groups[g]);
            }
    } catch (const std::system_error &) {
    }
    ReadScanGroup(&groups[0]);
    bool ok = groups[0].ok;
    for (std::size_t g = 1; g < groups.size(); ++g)
        if (!groups[g].stream.empty() &&
            std::find(started.begin(), started.end(), &groups[g]) == started.end()) {
            ReadScanGroup(&groups[g]); // no thread could be started for it
            ok = ok && groups[g].ok;
        }
    for (std::size_t i = 0; i < workers.size(); ++i) {
        workers[i].join();
        ok = ok && started[i]->ok;
    }
    for (ScanGroup &group : groups)
        FinishPass(group.pass);
    return ok;
}

// A band thread takes on the scheduling policy of the thread that started the decoding
// whenever that changes (checked as its rows are done): a decoding started at idle priority and
// then waited for is raised with its starter, bands included.
struct PriorityFollow {
    pthread_t starter;
    int policy = -1;
};

bool FollowStarter(void *owner, int) noexcept
{
    auto *follow = static_cast<PriorityFollow *>(owner);
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(follow->starter, &policy, &param) == 0 && policy != follow->policy &&
        pthread_setschedparam(pthread_self(), policy, &param) == 0)
        follow->policy = policy;
    return true;
}

void DecodeBand(Band *band)
{
    band->ok = ReadHeader(&band->pass, true) && RunPass(&band->pass) == PassStatus::Ok;
}

// A band of a progressive file: its decompressor reads the first scans and borrows the rows of
// the shared coefficients.
struct BorrowingBand {
    Band band;
    Borrowing borrowing;
    PriorityFollow follow;
};

void DecodeBorrowingBand(BorrowingBand *job)
{
    Pass *pass = &job->band.pass;
    job->band.ok = false;
    if (!ReadHeader(pass, true))
        return;
    pass->cinfo.client_data = &job->borrowing;
    pass->cinfo.mem->request_virt_barray = RequestBorrowedArray;
    pass->cinfo.mem->access_virt_barray = AccessBorrowedArray;
    pass->cinfo.do_block_smoothing = FALSE;
    job->band.ok = RunPass(pass) == PassStatus::Ok;
}

// How many bands a picture is cut into. Measured on 2400 × 1800, 4243 × 2828 and 6000 × 4000
// photos on a quiet machine: the time stops falling at about one band per megapixel and at about
// eight bands, where the lowest band's time is mostly the entropy decoding of the rows above it.
// On a busy machine bands beyond the idle processors only wait for one (eight bands took 1.5
// times as long as six with most processors busy), so the count also stays within the processors
// not running anything else at the start.
constexpr int kMostBands = 8;

// The processors not running anything else, from the kernel's count of runnable tasks; all of
// them when it cannot be read.
int IdleProcessors(int cores)
{
    std::FILE *file = std::fopen("/proc/loadavg", "re");
    if (!file)
        return cores;
    double averages[3];
    int running = 0, tasks = 0;
    const bool read = std::fscanf(file, "%lf %lf %lf %d/%d", &averages[0], &averages[1],
                                  &averages[2], &running, &tasks) == 5;
    std::fclose(file);
    if (!read || running < 1)
        return cores;
    return std::max(0, cores - (running - 1)); // the calling thread is one of the runnable
}

int AutomaticBandCount(std::int64_t pixels, int cores)
{
    if (pixels < kMinimumParallelPixels)
        return 1;
    const int most = std::min({kMostBands, cores, std::max(2, IdleProcessors(cores) + 1)});
    return int(std::clamp<std::int64_t>(pixels >> 20, 1, most));
}

// The iMCU line each band starts at, and the end (bands + 1 values). Skipping a row of a
// sequential file costs about skipCost of decoding it (its entropy decoding), so a band that
// starts further down is made shorter for all to end together: with s the share above a band
// and l its own, skipCost·s + l is the same for every band.
std::vector<int> BandStarts(int imcuLines, int bands, double skipCost)
{
    // One band is the whole picture; a small picture's start then reads none of the power
    // function's tables.
    if (bands == 1)
        return {0, imcuLines};
    double share = 1.0 / bands;
    if (skipCost > 0)
        share = skipCost / (1 - std::pow(1 - skipCost, bands));
    std::vector<int> starts(std::size_t(bands) + 1);
    double above = 0;
    for (int i = 1; i < bands; ++i) {
        above = above * (1 - skipCost) + share;
        starts[std::size_t(i)] = int(std::lround(above * imcuLines));
    }
    starts[std::size_t(bands)] = imcuLines;
    // Every band keeps at least one iMCU line.
    for (int i = 1; i < bands; ++i)
        starts[std::size_t(i)] = std::clamp(starts[std::size_t(i)], starts[std::size_t(i) - 1] + 1,
                                            imcuLines - (bands - i));
    return starts;
}

// The share of a sequential file's decoding spent on entropy decoding, which a skipped row
// still costs: 0.32–0.50 measured on photos from soft to grainy.
constexpr double kSequentialSkipCost = 0.4;

} // namespace

std::unique_ptr<TBitmap> DecodeJpegInBands(const std::uint8_t *data, std::size_t size,
                                           const TJpegRowsEvent &onRows, bool largeOnly,
                                           int bandCount)
{
    const Header header = InspectHeader(data, size, true);
    const bool usable =
        header.read && header.sizeAccepted &&
        (header.space == JCS_GRAYSCALE || header.space == JCS_YCbCr || header.space == JCS_RGB);
    if (!usable)
        return nullptr;
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    const int imcuLines = (header.height + header.imcuRows - 1) / header.imcuRows;
    int bands = bandCount > 0
                    ? bandCount
                    : AutomaticBandCount(std::int64_t(header.width) * header.height, cores);
    bands = std::clamp(bands, 1, imcuLines);
    if (largeOnly && bands < 2)
        return nullptr;

    // A progressive file's coefficients are read here once, for every band to borrow.
    Pass primary;
    primary.data = data;
    primary.size = size;
    SharedCoefficients shared;
    std::vector<std::uint8_t> firstScans;                   // what each band's decompressor reads
    std::vector<std::unique_ptr<void, FreeBlocks>> storage; // rows read in groups of scans
    if (header.progressive && bands > 1) {
        bool lent = ReadHeader(&primary, true) && primary.cinfo.num_components <= MAX_COMPONENTS;
        std::vector<Scan> scans;
        std::size_t headerEnd = 0;
        int ids[MAX_COMPONENTS] = {};
        if (lent) {
            const jpeg_decompress_struct &cinfo = primary.cinfo;
            shared.components = cinfo.num_components;
            for (int ci = 0; ci < cinfo.num_components; ++ci) {
                const jpeg_component_info &component = cinfo.comp_info[ci];
                const auto h = JDIMENSION(component.h_samp_factor);
                const auto v = JDIMENSION(component.v_samp_factor);
                shared.blocksPerRow[ci] = (component.width_in_blocks + h - 1) / h * h;
                shared.rows[ci].resize((component.height_in_blocks + v - 1) / v * v);
                ids[ci] = component.component_id;
            }
            if (!ReadScans(data, size, ids, shared.components, &headerEnd, &scans))
                scans.clear();
        }
        const std::size_t length = FirstScansLength(scans, shared.components);
        bool smoothed = false; // the one-pass decode would smooth blocks
        if (lent && length > 0 && CompleteProgression(scans, shared.components)) {
            // The DC scans and each component's AC scans are read on threads of their own.
            lent = ReadScansInGroups(data, headerEnd, scans, &shared, &storage);
        } else if (lent) {
            // Read in one pass by this thread.
            jvirt_barray_ptr *arrays = ReadCoefficients(&primary);
            lent = arrays && LendRows(&primary, arrays, &shared);
            smoothed = lent && Unrefined(primary.cinfo);
        }
        if (lent && length > 0 && !smoothed) {
            firstScans.assign(data, data + length);
            firstScans.push_back(0xFF);
            firstScans.push_back(0xD9);
        } else if (lent) {
            bands = 1; // decoded in one pass below
        }
        if (!lent) {
            FinishPass(primary);
            return nullptr;
        }
        if (bands < 2) {
            FinishPass(primary);
            if (largeOnly)
                return nullptr;
        }
    }
    std::unique_ptr<TBitmap> bitmap = MakeRows(header);

    const bool borrowing = !firstScans.empty();
    const std::vector<int> starts =
        BandStarts(imcuLines, bands, borrowing || header.progressive ? 0.0 : kSequentialSkipCost);
    RowsReport report;
    report.onRows = &onRows;
    report.bitmap = bitmap.get();
    std::vector<BorrowingBand> jobs(static_cast<std::size_t>(bands));
    for (int i = 0; i < bands; ++i) {
        BorrowingBand &job = jobs[std::size_t(i)];
        Pass &pass = job.band.pass;
        pass.data = borrowing ? firstScans.data() : data;
        pass.size = borrowing ? firstScans.size() : size;
        pass.rowsBase = bitmap->ScanLine(0);
        pass.rowBytes = bitmap->RowBytes();
        pass.first = JDIMENSION(std::min<std::int64_t>(
            std::int64_t(starts[std::size_t(i)]) * header.imcuRows, header.height));
        pass.end = JDIMENSION(std::min<std::int64_t>(
            std::int64_t(starts[std::size_t(i) + 1]) * header.imcuRows, header.height));
        job.borrowing.shared = &shared;
        job.follow.starter = pthread_self();
        pass.rowsDone = FollowStarter;
        pass.owner = &job.follow;
    }
    if (onRows) {
        jobs[0].band.pass.rowsDone = ReportRows;
        jobs[0].band.pass.owner = &report;
    }
    auto decode = [borrowing](BorrowingBand *job) {
        if (borrowing)
            DecodeBorrowingBand(job);
        else
            DecodeBand(&job->band);
    };
    std::vector<std::thread> workers;
    try {
        for (std::size_t i = 1; i < jobs.size(); ++i)
            workers.emplace_back(decode, &jobs[i]);
    } catch (const std::system_error &) {
    }
    decode(&jobs[0]);
    for (std::size_t i = workers.size() + 1; i < jobs.size(); ++i)
        decode(&jobs[i]); // the bands no thread could be started for
    // The bands below the first are reported as they are done, in order.
    bool ok = jobs[0].band.ok;
    for (std::size_t i = 0; i < workers.size(); ++i) {
        workers[i].join();
        ok = ok && jobs[i + 1].band.ok;
        if (ok && onRows && !report.failure && !ReportRows(&report, int(jobs[i + 1].band.pass.end)))
            ok = false;
    }
    for (std::size_t i = workers.size() + 1; i < jobs.size(); ++i)
        ok = ok && jobs[i].band.ok;
    for (BorrowingBand &job : jobs)
        FinishPass(job.band.pass);
    FinishPass(primary);
    if (report.failure)
        std::rethrow_exception(report.failure);
    return ok ? std::move(bitmap) : nullptr;
}
