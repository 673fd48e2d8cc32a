/*
 * Loads a WMF or EMF stream, works out the picture's size and replays the records through a
 * gdi::Canvas on each draw. LoadFromStream tests the bytes, reads the layout of the format it
 * finds and sets kind_, which then decides which player Draw runs and which type the clipboard
 * gets. The raw bytes in data_ and the layout read from them belong together, so loading and
 * assigning replace both before Changed() is called.
 */
#include "platform/graphics/Metafile.h"

#include <cmath>
#include <limits>

#include <QMimeData>
#include <QPainter>
#include <QPicture>

#include "platform/graphics/MetafileCanvas.h"

namespace
{

const std::uint8_t *bytesOf(const QByteArray &data)
{
    return reinterpret_cast<const std::uint8_t *>(data.constData());
}

// The picture's size in whole pixels. A frame beyond what a window or a bitmap can be is scaled
// down, keeping its proportions, so that callers that make a bitmap of this size stay sane.
QSize pixelSize(double width, double height)
{
    constexpr double LargestSide = 32767;
    width = std::abs(width);
    height = std::abs(height);
    const double largest = std::max(width, height);
    if (largest > LargestSide) {
        // Both sides use the largest value taken before scaling, so 65534 by 1000 becomes 32767 by
        // 500.
        width = width * LargestSide / largest;
        height = height * LargestSide / largest;
    }
    return QSize(static_cast<int>(std::nearbyint(width)), static_cast<int>(std::nearbyint(height)));
}

// A plain WMF that never sets its window draws in device pixels; its extent is what it draws.
QRectF drawnBounds(const std::uint8_t *data, const WmfLayout &layout)
{
    QPicture picture;
    {
        QPainter painter(&picture);
        // Frame and destination are the same rectangle, so the canvas adds no scaling or shift and
        // one device unit stays one pixel.
        const QRectF everything(-1e6, -1e6, 2e6, 2e6);
        gdi::Canvas canvas(painter, everything, everything, QPointF(96 / 25.4, 96 / 25.4));
        WmfLayout probe = layout;
        probe.frame = QRectF();
        PlayWmf(data, probe, canvas);
    }
    // QPicture settles its bounds when painting ends, so the block above must close the painter
    // first.
    return QRectF(picture.boundingRect());
}

} // namespace

void TMetafile::Draw(QPainter &painter, const QRect &dest) const
{
    if (kind_ == Kind::None || dest.isEmpty())
        return;
    if (kind_ == Kind::Wmf) {
        const QRectF frame(0, 0, std::abs(wmf_.frame.width()), std::abs(wmf_.frame.height()));
        const double perMm = wmf_.unitsPerInch / 25.4;
        gdi::Canvas canvas(painter, frame, dest, QPointF(perMm, perMm));
        PlayWmf(bytesOf(data_), wmf_, canvas);
    } else {
        gdi::Canvas canvas(painter, emf_.DeviceFrame(), dest, emf_.devicePerMm);
        PlayEmf(bytesOf(data_), emf_, canvas);
    }
}

void TMetafile::LoadFromStream(TStream &stream)
{
    const std::uint64_t remaining = stream.Remaining();
    if (remaining > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
        throw EInvalidGraphic(QStringLiteral("ファイルが大きすぎます"));
    QByteArray bytes(static_cast<qsizetype>(remaining), Qt::Uninitialized);
    stream.ReadBuffer(bytes.data(), static_cast<std::size_t>(bytes.size()));
    const std::uint8_t *data = bytesOf(bytes);
    const std::size_t size = static_cast<std::size_t>(bytes.size());

    if (LooksLikeEmf(data, size)) {
        const EmfLayout layout = ReadEmfLayout(data, size);
        // The frame counts hundredths of a millimetre, 2540 to the inch, so a width of 5080 gives
        // 192 pixels. A frame without area falls back to the bounds.
        const QRectF frame =
            layout.frame.width() > 0 && layout.frame.height() > 0
                ? QRectF(0, 0, layout.frame.width() * 96 / 2540, layout.frame.height() * 96 / 2540)
                : layout.bounds;
        emf_ = layout;
        size_ = pixelSize(frame.width(), frame.height());
        kind_ = Kind::Emf;
    } else if (LooksLikeWmf(data, size)) {
        WmfLayout layout = ReadWmfLayout(data, size);
        if (layout.placeable) {
            // A box 2880 units wide at 1440 units per inch is two inches, or 192 pixels.
            size_ = pixelSize(layout.frame.width() * 96 / layout.unitsPerInch,
                              layout.frame.height() * 96 / layout.unitsPerInch);
        } else {
            if (layout.frame.isNull())
                layout.frame = drawnBounds(data, layout);
            size_ = pixelSize(layout.frame.width(), layout.frame.height());
        }
        wmf_ = layout;
        kind_ = Kind::Wmf;
    } else {
        throw EInvalidGraphic(QStringLiteral("メタファイルの形式ではありません"));
    }
    // Comes last because data points into bytes until here. A throw above leaves the old picture
    // whole, as the members are set after the checks and the layout reading.
    data_ = std::move(bytes);
    Changed();
}

void TMetafile::SaveToStream(TStream &stream) const
{
    stream.WriteBuffer(data_.constData(), static_cast<std::size_t>(data_.size()));
}

void TMetafile::Assign(const TGraphic &source)
{
    const auto *metafile = dynamic_cast<const TMetafile *>(&source);
    if (metafile == nullptr)
        CannotAssign(source);
    kind_ = metafile->kind_;
    data_ = metafile->data_;
    wmf_ = metafile->wmf_;
    emf_ = metafile->emf_;
    size_ = metafile->size_;
    Changed();
}

void TMetafile::SaveToClipboardFormat(QMimeData &data) const
{
    // MimeType() answers image/x-wmf for an empty graphic too, so that case is kept out here.
    if (kind_ != Kind::None)
        data.setData(MimeType(), data_);
}

std::unique_ptr<TGraphic> TMetafile::CreateNew() const
{
    return std::make_unique<TMetafile>();
}

QString TMetafile::MimeType() const
{
    return kind_ == Kind::Emf ? QStringLiteral("image/x-emf") : QStringLiteral("image/x-wmf");
}
