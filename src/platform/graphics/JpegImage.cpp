#include "platform/graphics/JpegImage.h"

#include <algorithm>

#include <malloc.h>

#include <QMimeData>
#include <QPainter>

#include "platform/graphics/JpegDecode.h"
#include "platform/graphics/JpegEncode.h"
#include "platform/graphics/JpegPrefetch.h"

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
        source_ = std::move(prefetched->source);
        scaledCopy_ = std::move(prefetched->scaled);
        const int width = bitmap_->Width(), height = bitmap_->Height();
        Progress(TProgressStage::psStarting, 0, false, QRect(0, 0, width, 0));
        Progress(TProgressStage::psEnding, 100, true, QRect(0, 0, width, height));
        Changed();
        return;
    }
    TFileStream file(path, TFileStream::Mode::OpenRead);
    std::shared_ptr<TLeasedFile> source = TLeasedFile::Take(file.Handle());
    QByteArray bytes;
    bytes.resize(qsizetype(file.Size()));
    file.ReadBuffer(bytes.data(), std::size_t(bytes.size()));
    Decode(reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size()));
    source_ = std::move(source);
    if (source_) {
        // Read again from the leased file when saved; their pages go back at once.
        bytes = QByteArray();
        ::malloc_trim(0);
    }
    data_ = std::move(bytes);
    scaledCopy_ = QImage();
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
    source_.reset();
    scaledCopy_ = QImage();
    Changed();
}

void TJPEGImage::Decode(const std::uint8_t *data, std::size_t size)
{
    // The incremental display follows the rows from the top, reported in steps of a sixteenth.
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
            Progress(TProgressStage::psRunning, int(std::int64_t(done) * 100 / rows.Height()), true,
                     changed);
        }
    };
    std::unique_ptr<TBitmap> decoded;
    try {
        // A large sequential file is decoded in bands over several threads; anything the bands
        // leave is decoded in one pass, its display starting afresh.
        decoded = DecodeJpegInBands(data, size, onRows, true);
        if (!decoded) {
            reportedRows = 0;
            step = 0;
            decoded = DecodeJpeg(data, size, onRows);
        }
    } catch (...) {
        decoding_ = nullptr;
        decodedRows_ = 0;
        throw;
    }
    decoding_ = nullptr;
    decodedRows_ = 0;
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
    if (data_.isEmpty() && source_)
        return source_->Bytes();
    if (data_.isEmpty() && !bitmap_->Empty())
        data_ = EncodeJpeg(*bitmap_, quality_, progressive_);
    return data_;
}

void TJPEGImage::Compress()
{
    data_ = EncodeJpeg(*bitmap_, quality_, progressive_);
    source_.reset();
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
        source_ = jpeg->source_;
        quality_ = jpeg->quality_;
        progressive_ = jpeg->progressive_;
    } else if (auto *bitmap = dynamic_cast<const TBitmap *>(&source)) {
        auto copy = std::make_unique<TBitmap>();
        copy->CopyFrom(*bitmap);
        bitmap_ = std::move(copy);
        data_.clear();
        source_.reset();
    } else {
        CannotAssign(source);
    }
    scaledCopy_ = QImage();
    Changed();
}

void TJPEGImage::AdoptBitmap(TBitmap &&bitmap)
{
    auto adopted = std::make_unique<TBitmap>();
    bitmap.MoveTo(*adopted);
    bitmap_ = std::move(adopted);
    data_.clear();
    source_.reset();
    scaledCopy_ = QImage();
    Changed();
}

QImage TJPEGImage::TakeScaledCopy(const QSize &size) const
{
    QImage copy = std::move(scaledCopy_);
    scaledCopy_ = QImage();
    return copy.size() == size ? copy : QImage();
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
