#include "platform/graphics/SizeMath.h"

#include "platform/Exceptions.h"

namespace SizeMath
{

std::optional<std::uint64_t> DibRowBytes(std::int64_t width, int bitCount)
{
    if (width < 0 || bitCount < 1 || bitCount > 32 || width > (std::int64_t(1) << 40))
        return std::nullopt;
    std::uint64_t bits = std::uint64_t(width) * std::uint64_t(bitCount);
    return (bits + 31) / 32 * 4;
}

std::optional<std::uint64_t> ImageBytes(std::uint64_t rowBytes, std::int64_t rows)
{
    if (rows < 0)
        return std::nullopt;
    if (rows != 0 && rowBytes > UINT64_MAX / std::uint64_t(rows))
        return std::nullopt;
    return rowBytes * std::uint64_t(rows);
}

bool WithinPictureLimits(std::int64_t width, std::int64_t height)
{
    if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide)
        return false;
    return std::uint64_t(width) * std::uint64_t(height) <= kMaxPixels;
}

static EInvalidGraphic BadSize()
{
    return EInvalidGraphic(QStringLiteral("画像の大きさが不正です"));
}

std::uint64_t CheckedDibRowBytes(std::int64_t width, int bitCount)
{
    auto bytes = DibRowBytes(width, bitCount);
    if (!bytes)
        throw BadSize();
    return *bytes;
}

std::uint64_t CheckedImageBytes(std::uint64_t rowBytes, std::int64_t rows)
{
    auto bytes = ImageBytes(rowBytes, rows);
    if (!bytes)
        throw BadSize();
    return *bytes;
}

void CheckPictureLimits(std::int64_t width, std::int64_t height)
{
    if (!WithinPictureLimits(width, height))
        throw BadSize();
}

} // namespace SizeMath
