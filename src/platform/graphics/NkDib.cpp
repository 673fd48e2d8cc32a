#include "platform/graphics/NkDib.h"

#include <QMimeData>

#include "platform/graphics/BmpReader.h"
#include "platform/graphics/BmpWriter.h"

TNkDIB::TNkDIB() = default;
TNkDIB::~TNkDIB() = default;

std::uint32_t TNkDIB::Pixels(int x, int y) const
{
    if (x < 0 || y < 0 || x >= Width() || y >= Height())
        return 0;
    const std::uint8_t *row = bitmap_.ScanLine(y);
    switch (bitmap_.BitCount()) {
    case 1:
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
        return (row[x >> 1] >> (x & 1 ? 0 : 4)) & 15;
    case 8:
        return row[x];
    default: {
        const std::uint8_t *p = row + 3 * std::size_t(x);
        return std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
    }
    }
}

void TNkDIB::SetPixels(int x, int y, std::uint32_t value)
{
    if (x < 0 || y < 0 || x >= Width() || y >= Height())
        return;
    std::uint8_t *row = bitmap_.ScanLine(y);
    switch (bitmap_.BitCount()) {
    case 1: {
        std::uint8_t mask = std::uint8_t(0x80 >> (x & 7));
        row[x >> 3] = std::uint8_t(value & 1 ? row[x >> 3] | mask : row[x >> 3] & ~mask);
        break;
    }
    case 4:
        row[x >> 1] = std::uint8_t(x & 1 ? (row[x >> 1] & 0xF0) | (value & 15)
                                         : (row[x >> 1] & 0x0F) | (value & 15) << 4);
        break;
    case 8:
        row[x] = std::uint8_t(value);
        break;
    default: {
        std::uint8_t *p = row + 3 * std::size_t(x);
        p[0] = std::uint8_t(value);
        p[1] = std::uint8_t(value >> 8);
        p[2] = std::uint8_t(value >> 16);
    }
    }
}

void TNkDIB::Draw(QPainter &painter, const QRect &dest) const
{
    bitmap_.Draw(painter, dest);
}

void TNkDIB::LoadFromStream(TStream &stream)
{
    TBitmap loaded;
    if (auto *memory = dynamic_cast<TMemoryStream *>(&stream)) {
        std::uint64_t at = std::min(memory->Position(), memory->Size());
        ReadDibFile(memory->Memory() + at, std::size_t(memory->Size() - at), loaded);
    } else {
        std::vector<std::uint8_t> bytes(std::size_t(stream.Remaining()));
        stream.ReadBuffer(bytes.data(), bytes.size());
        ReadDibFile(bytes.data(), bytes.size(), loaded);
    }
    TakeBitmap(loaded);
    Changed();
}

void TNkDIB::SaveToStream(TStream &stream) const
{
    if (!Empty())
        WriteBmpFile(bitmap_, stream);
}

void TNkDIB::TakeBitmap(const TBitmap &source)
{
    TBitmap copy;
    copy.CopyFrom(source);
    int bits = copy.BitCount();
    if (bits == 16 || bits == 32)
        copy.SetPixelFormat(TPixelFormat::pf24bit);
    copy.MoveTo(bitmap_);
}

void TNkDIB::Assign(const TGraphic &source)
{
    if (&source == this)
        return;
    if (const TBitmap *pixels = source.Pixels())
        TakeBitmap(*pixels);
    else
        CannotAssign(source);
    Changed();
}

void TNkDIB::AdoptBitmap(TBitmap &&source)
{
    const int bits = source.BitCount();
    if (bits == 16 || bits == 32)
        source.SetPixelFormat(TPixelFormat::pf24bit);
    source.MoveTo(bitmap_);
    Changed();
}

std::unique_ptr<TGraphic> TNkDIB::CreateNew() const
{
    return std::make_unique<TNkDIB>();
}

void TNkDIB::SaveToClipboardFormat(QMimeData &data) const
{
    if (Empty())
        return;
    TMemoryStream file;
    WriteBmpFile(bitmap_, file);
    data.setData(QStringLiteral("image/bmp"),
                 QByteArray(reinterpret_cast<const char *>(file.Memory()), qsizetype(file.Size())));
}
