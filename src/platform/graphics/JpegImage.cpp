#include "platform/graphics/JpegImage.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <QMimeData>
#include <QPainter>

#include <jerror.h>
#include <jpeglib.h>

#include "platform/graphics/JpegPrefetch.h"
#include "platform/graphics/SizeMath.h"

// libjpeg reports a fatal error through error_exit, which here jumps back to the setjmp of the
// small C-style function that drove the library. Those functions hold no C++ objects with
// destructors, so the jump skips nothing; the error becomes an exception only after it.

namespace
{

struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

extern "C" void JpegErrorExit(j_common_ptr cinfo)
{
    auto *manager = reinterpret_cast<JpegErrorManager *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->message);
    std::longjmp(manager->jump, 1);
}

// Warnings are not printed. A file that ends before its last scan is a truncated file: that
// warning ends the decoding like an error.
extern "C" void JpegEmitMessage(j_common_ptr cinfo, int level)
{
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF)
        JpegErrorExit(cinfo);
    if (level < 0)
        cinfo->err->num_warnings++;
}

extern "C" void JpegOutputMessage(j_common_ptr) {}

void InstallErrorManager(JpegErrorManager &manager)
{
    jpeg_std_error(&manager.pub);
    manager.pub.error_exit = JpegErrorExit;
    manager.pub.emit_message = JpegEmitMessage;
    manager.pub.output_message = JpegOutputMessage;
    manager.message[0] = '\0';
}

// libjpeg's own memory ceiling (coefficient buffers of progressive files and the like).
constexpr long kJpegMemoryLimit = 1536L << 20;

enum class DecodeStatus { Ok, LibraryError, Refused, CallbackFailed };

// Everything the decoding loop needs, set up by the caller; plain data only.
struct DecodeJob {
    jpeg_decompress_struct cinfo;
    JpegErrorManager error;
    bool created = false;
    const std::uint8_t *data = nullptr;
    std::size_t size = 0;
    // Called after the header is read: makes the target rows or refuses the picture.
    bool (*prepare)(DecodeJob *job) = nullptr;
    // Called after each band of rows; false stops the decoding.
    bool (*rowsDone)(DecodeJob *job, int rows) = nullptr;
    void *owner = nullptr;
    std::uint8_t *rowsBase = nullptr;
    std::size_t rowBytes = 0;
    std::uint8_t *cmykRow = nullptr; // a row of CMYK samples, converted into the target row
    bool cmyk = false;
};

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

DecodeStatus RunDecode(DecodeJob *job)
{
    jpeg_decompress_struct *cinfo = &job->cinfo;
    cinfo->err = &job->error.pub;
    if (setjmp(job->error.jump))
        return DecodeStatus::LibraryError;
    jpeg_create_decompress(cinfo);
    job->created = true;
    cinfo->mem->max_memory_to_use = kJpegMemoryLimit;
    jpeg_mem_src(cinfo, job->data, static_cast<unsigned long>(job->size));
    jpeg_read_header(cinfo, TRUE);
    switch (cinfo->jpeg_color_space) {
    case JCS_GRAYSCALE:
        cinfo->out_color_space = JCS_GRAYSCALE;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        cinfo->out_color_space = JCS_CMYK;
        job->cmyk = true;
        break;
    default:
        cinfo->out_color_space = JCS_EXT_BGR;
        break;
    }
    if (!job->prepare(job))
        return DecodeStatus::Refused;
    jpeg_start_decompress(cinfo);
    JSAMPROW rows[16];
    while (cinfo->output_scanline < cinfo->output_height) {
        JDIMENSION first = cinfo->output_scanline;
        JDIMENSION count = 1;
        if (job->cmyk) {
            rows[0] = job->cmykRow;
        } else {
            count = std::min<JDIMENSION>(16, cinfo->output_height - first);
            for (JDIMENSION i = 0; i < count; ++i)
                rows[i] = job->rowsBase + std::size_t(first + i) * job->rowBytes;
        }
        JDIMENSION got = jpeg_read_scanlines(cinfo, rows, count);
        if (job->cmyk && got == 1)
            CmykToBgr(job->cmykRow, job->rowsBase + std::size_t(first) * job->rowBytes,
                      cinfo->output_width, cinfo->saw_Adobe_marker);
        if (got == 0)
            return DecodeStatus::LibraryError;
        if (!job->rowsDone(job, int(first + got)))
            return DecodeStatus::CallbackFailed;
    }
    jpeg_finish_decompress(cinfo);
    return DecodeStatus::Ok;
}

void FinishDecode(DecodeJob &job)
{
    if (job.created)
        jpeg_destroy_decompress(&job.cinfo);
}

// The C++ side of a decoding: the bitmap being filled and any failure that must not cross
// the library's frames.
struct DecodeContext {
    TBitmap *target = nullptr;
    std::vector<std::uint8_t> cmykRow;
    std::exception_ptr failure;
    std::function<void(int rows)> onRows;
    int reportedRows = 0;
};

bool PrepareTarget(DecodeJob *job) noexcept
{
    auto *context = static_cast<DecodeContext *>(job->owner);
    try {
        jpeg_decompress_struct &cinfo = job->cinfo;
        std::int64_t width = cinfo.image_width;
        std::int64_t height = cinfo.image_height;
        std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
        // Every 8 × 8 block of a sequential file costs at least a bit; a progressive file can
        // code more with end-of-band runs, but not without limit.
        std::uint64_t justified = cinfo.progressive_mode
                                      ? std::uint64_t(job->size) * 4096 + (1u << 22)
                                      : std::uint64_t(job->size) * 1024 + (1u << 20);
        if (width == 0 || height == 0 || !SizeMath::WithinPictureLimits(width, height) ||
            pixels > justified)
            throw EInvalidGraphic(QStringLiteral("JPEG ファイルの画像の大きさが不正です"));
        bool grey = cinfo.out_color_space == JCS_GRAYSCALE;
        context->target->Allocate(int(width), int(height),
                                  grey ? TPixelFormat::pf8bit : TPixelFormat::pf24bit);
        if (grey) {
            std::vector<QRgb> greys(256);
            for (int i = 0; i < 256; ++i)
                greys[i] = qRgb(i, i, i);
            context->target->SetPalette(std::move(greys));
        }
        if (job->cmyk) {
            context->cmykRow.resize(std::size_t(width) * 4);
            job->cmykRow = context->cmykRow.data();
        }
        job->rowsBase = height > 0 ? context->target->ScanLine(0) : nullptr;
        job->rowBytes = context->target->RowBytes();
        // libjpeg writes only the pixels; the row padding is set here once.
        std::size_t used = std::size_t(width) * (grey ? 1 : 3);
        if (used < job->rowBytes)
            for (std::int64_t y = 0; y < height; ++y)
                std::memset(job->rowsBase + std::size_t(y) * job->rowBytes + used, 0,
                            job->rowBytes - used);
        return true;
    } catch (...) {
        context->failure = std::current_exception();
        return false;
    }
}

bool RowsDone(DecodeJob *job, int rows) noexcept
{
    auto *context = static_cast<DecodeContext *>(job->owner);
    try {
        if (context->onRows)
            context->onRows(rows);
        return true;
    } catch (...) {
        context->failure = std::current_exception();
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

struct EncodeJob {
    jpeg_compress_struct cinfo;
    JpegErrorManager error;
    bool created = false;
    const TBitmap *rows = nullptr; // 24-bit
    int quality = 90;
    bool progressive = false;
    unsigned char *output = nullptr;
    unsigned long outputSize = 0;
};

bool RunEncode(EncodeJob *job)
{
    jpeg_compress_struct *cinfo = &job->cinfo;
    cinfo->err = &job->error.pub;
    if (setjmp(job->error.jump))
        return false;
    jpeg_create_compress(cinfo);
    job->created = true;
    jpeg_mem_dest(cinfo, &job->output, &job->outputSize);
    cinfo->image_width = JDIMENSION(job->rows->Width());
    cinfo->image_height = JDIMENSION(job->rows->Height());
    cinfo->in_color_space = JCS_EXT_BGR;
    cinfo->input_components = 3;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, job->quality, TRUE);
    if (job->progressive)
        jpeg_simple_progression(cinfo);
    jpeg_start_compress(cinfo, TRUE);
    while (cinfo->next_scanline < cinfo->image_height) {
        // ScanLine of a row inside the bitmap does not throw.
        JSAMPROW row = const_cast<JSAMPROW>(job->rows->ScanLine(int(cinfo->next_scanline)));
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

} // namespace

QByteArray EncodeJpeg(const TBitmap &bitmap, int quality, bool progressive)
{
    if (bitmap.Empty())
        return {};
    TBitmap converted;
    const TBitmap *rows = &bitmap;
    if (bitmap.PixelFormat() != TPixelFormat::pf24bit) {
        converted.CopyFrom(bitmap);
        converted.SetPixelFormat(TPixelFormat::pf24bit);
        rows = &converted;
    }
    EncodeJob job;
    InstallErrorManager(job.error);
    job.rows = rows;
    job.quality = std::clamp(quality, 1, 100);
    job.progressive = progressive;
    bool ok = RunEncode(&job);
    if (job.created)
        jpeg_destroy_compress(&job.cinfo);
    QByteArray result;
    if (ok)
        result = QByteArray(reinterpret_cast<const char *>(job.output), qsizetype(job.outputSize));
    std::free(job.output);
    if (!ok)
        throw EInvalidGraphic(QStringLiteral("JPEG に変換できません（%1）")
                                  .arg(QString::fromUtf8(job.error.message)));
    return result;
}

TJPEGImage::TJPEGImage() : bitmap_(std::make_unique<TBitmap>()) {}
TJPEGImage::~TJPEGImage() = default;

int TJPEGImage::Width() const
{
    return decoding_ ? decoding_->Width() : bitmap_->Width();
}

int TJPEGImage::Height() const
{
    return decoding_ ? decoding_->Height() : bitmap_->Height();
}

bool TJPEGImage::Empty() const
{
    return decoding_ ? decoding_->Empty() : bitmap_->Empty();
}

void TJPEGImage::Draw(QPainter &painter, const QRect &dest) const
{
    if (!decoding_) {
        bitmap_->Draw(painter, dest);
        return;
    }
    // While decoding, only the rows done so far are drawn, in their share of dest.
    if (decodedRows_ <= 0 || decoding_->Empty())
        return;
    QImage whole = decoding_->ToImage(); // shares the rows
    QImage done(whole.constBits(), whole.width(), decodedRows_, whole.bytesPerLine(),
                whole.format());
    done.setColorTable(whole.colorTable());
    QRect part(dest.x(), dest.y(), dest.width(),
               int(std::int64_t(dest.height()) * decodedRows_ / decoding_->Height()));
    painter.setRenderHint(QPainter::SmoothPixmapTransform, part.size() != done.size());
    painter.drawImage(part, done);
}

void TJPEGImage::LoadFromFile(const QString &path)
{
    if (std::optional<JpegPrefetch::Picture> prefetched = JpegPrefetch::Take(path)) {
        bitmap_ = std::move(prefetched->bitmap);
        data_ = std::move(prefetched->bytes);
        const int width = bitmap_->Width(), height = bitmap_->Height();
        Progress(TProgressStage::psStarting, 0, false, QRect(0, 0, width, 0));
        Progress(TProgressStage::psEnding, 100, true, QRect(0, 0, width, height));
        Changed();
        return;
    }
    TFileStream file(path, TFileStream::Mode::OpenRead);
    QByteArray bytes;
    bytes.resize(qsizetype(file.Size()));
    file.ReadBuffer(bytes.data(), std::size_t(bytes.size()));
    Decode(reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size()));
    data_ = std::move(bytes);
    Changed();
}

void TJPEGImage::LoadFromStream(TStream &stream)
{
    QByteArray bytes;
    if (auto *memory = dynamic_cast<TMemoryStream *>(&stream)) {
        std::uint64_t at = std::min(memory->Position(), memory->Size());
        Decode(memory->Memory() + at, std::size_t(memory->Size() - at));
        bytes = QByteArray(reinterpret_cast<const char *>(memory->Memory() + at),
                           qsizetype(memory->Size() - at));
        memory->SetPosition(memory->Size());
    } else {
        bytes.resize(qsizetype(stream.Remaining()));
        stream.ReadBuffer(bytes.data(), std::size_t(bytes.size()));
        Decode(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
               std::size_t(bytes.size()));
    }
    data_ = std::move(bytes);
    Changed();
}

void TJPEGImage::Decode(const std::uint8_t *data, std::size_t size)
{
    // A large sequential file is decoded in bands over several threads, its incremental display
    // following the band at the top and then band by band.
    auto decodeLargeInBands = [&]() -> bool {
        int reportedRows = 0;
        int step = 0;
        auto onRows = [&](const TBitmap &rows, int done) {
            decodedRows_ = done;
            if (step == 0) {
                step = std::max(16, rows.Height() / 16);
                decoding_ = &rows;
                Progress(TProgressStage::psStarting, 0, false, QRect(0, 0, rows.Width(), 0));
            }
            if (done - reportedRows >= step || done == rows.Height()) {
                QRect changed(0, reportedRows, rows.Width(), done - reportedRows);
                reportedRows = done;
                Progress(TProgressStage::psRunning, int(std::int64_t(done) * 100 / rows.Height()),
                         true, changed);
            }
        };
        std::unique_ptr<TBitmap> decoded;
        try {
            decoded = DecodeJpegInBands(data, size, onRows, true);
        } catch (...) {
            decoding_ = nullptr;
            decodedRows_ = 0;
            throw;
        }
        decoding_ = nullptr;
        decodedRows_ = 0;
        if (!decoded)
            return false;
        bitmap_ = std::move(decoded);
        Progress(TProgressStage::psEnding, 100, true,
                 QRect(0, 0, bitmap_->Width(), bitmap_->Height()));
        return true;
    };
    auto decoded = std::make_unique<TBitmap>();
    DecodeContext context;
    context.target = decoded.get();
    DecodeJob job;
    InstallErrorManager(job.error);
    job.data = data;
    job.size = size;
    job.prepare = PrepareTarget;
    job.rowsDone = RowsDone;
    job.owner = &context;
    int step = 0;
    context.onRows = [&](int rows) {
        decodedRows_ = rows;
        int height = decoded->Height();
        if (step == 0) {
            step = std::max(16, height / 16);
            decoding_ = decoded.get();
            Progress(TProgressStage::psStarting, 0, false, QRect(0, 0, decoded->Width(), 0));
        }
        if (rows - context.reportedRows >= step || rows == height) {
            QRect changed(0, context.reportedRows, decoded->Width(), rows - context.reportedRows);
            context.reportedRows = rows;
            Progress(TProgressStage::psRunning, int(std::int64_t(rows) * 100 / height), true,
                     changed);
        }
    };
    if (size == 0) {
        throw EInvalidGraphic(QStringLiteral("JPEG ファイルが空です"));
    }
    if (decodeLargeInBands())
        return;
    DecodeStatus status = RunDecode(&job);
    FinishDecode(job);
    decoding_ = nullptr;
    decodedRows_ = 0;
    if (context.failure)
        std::rethrow_exception(context.failure);
    if (status != DecodeStatus::Ok)
        throw LibraryFailure(job.error.message);
    bitmap_ = std::move(decoded);
    Progress(TProgressStage::psEnding, 100, true, QRect(0, 0, bitmap_->Width(), bitmap_->Height()));
}

void TJPEGImage::SaveToStream(TStream &stream) const
{
    QByteArray bytes = Data();
    if (!bytes.isEmpty())
        stream.WriteBuffer(bytes.constData(), std::size_t(bytes.size()));
}

QByteArray TJPEGImage::Data() const
{
    if (data_.isEmpty() && !bitmap_->Empty())
        data_ = EncodeJpeg(*bitmap_, quality_, progressive_);
    return data_;
}

void TJPEGImage::Compress()
{
    data_ = EncodeJpeg(*bitmap_, quality_, progressive_);
}

void TJPEGImage::Assign(const TGraphic &source)
{
    if (&source == this)
        return;
    if (auto *jpeg = dynamic_cast<const TJPEGImage *>(&source)) {
        auto copy = std::make_unique<TBitmap>();
        copy->CopyFrom(*jpeg->bitmap_);
        bitmap_ = std::move(copy);
        data_ = jpeg->data_;
        quality_ = jpeg->quality_;
        progressive_ = jpeg->progressive_;
    } else if (auto *bitmap = dynamic_cast<const TBitmap *>(&source)) {
        auto copy = std::make_unique<TBitmap>();
        copy->CopyFrom(*bitmap);
        bitmap_ = std::move(copy);
        data_.clear();
    } else {
        CannotAssign(source);
    }
    Changed();
}

std::unique_ptr<TGraphic> TJPEGImage::CreateNew() const
{
    return std::make_unique<TJPEGImage>();
}

void TJPEGImage::SaveToClipboardFormat(QMimeData &data) const
{
    bitmap_->SaveToClipboardFormat(data);
}

void TJPEGImage::SetCompressionQuality(int quality)
{
    quality_ = std::clamp(quality, 1, 100);
}
