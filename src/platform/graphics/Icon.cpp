/*
 * Loading keeps two forms of an icon, the bytes as read and the picture decoded from them: drawing
 * uses only the picture, saving only the bytes, and both are replaced together so that they stay a
 * pair.
 */
#include "platform/graphics/Icon.h"

#include <limits>

#include <QPainter>

#include "platform/graphics/IcoReader.h"

namespace
{

// Reads the rest of a stream, refusing a length that no memory block could hold.
QByteArray readRest(TStream &stream)
{
    const std::uint64_t remaining = stream.Remaining();
    // Checked before the allocation; the largest length let through is 2147483647 bytes.
    if (remaining > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
        throw EInvalidGraphic(QStringLiteral("ファイルが大きすぎます"));
    QByteArray bytes(static_cast<qsizetype>(remaining), Qt::Uninitialized);
    stream.ReadBuffer(bytes.data(), bytes.size());
    return bytes;
}

} // namespace

void TIcon::Draw(QPainter &painter, const QRect &dest) const
{
    // The image is scaled to fill dest; without one, dest is left as it was.
    if (!image_.isNull())
        painter.drawImage(dest, image_);
}

void TIcon::LoadFromStream(TStream &stream)
{
    QByteArray bytes = readRest(stream);
    IconPicture picture = ReadIconFile(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                       static_cast<std::size_t>(bytes.size()));
    // Stored only after decoding has succeeded: an exception from the reader leaves the previous
    // icon whole and Changed() uncalled.
    data_ = std::move(bytes);
    image_ = std::move(picture.image);
    Changed();
}

void TIcon::SaveToStream(TStream &stream) const
{
    stream.WriteBuffer(data_.constData(), static_cast<std::size_t>(data_.size()));
}

void TIcon::Assign(const TGraphic &source)
{
    const auto *icon = dynamic_cast<const TIcon *>(&source);
    if (icon == nullptr)
        CannotAssign(source);
    // Qt shares both buffers between the two icons until one is modified, so no pixels are copied
    // here.
    data_ = icon->data_;
    image_ = icon->image_;
    Changed();
}

std::unique_ptr<TGraphic> TIcon::CreateNew() const
{
    return std::make_unique<TIcon>();
}
