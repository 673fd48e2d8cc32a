#pragma once

// Checked arithmetic for picture sizes. Every row size and image size that a reader or a bitmap
// computes from outside numbers goes through these helpers, so that an overflow or an absurd size
// is caught before anything is multiplied, allocated or read.

#include <cstdint>
#include <optional>

namespace SizeMath
{

// The largest picture a reader will make: 2^28 pixels (a 1 GiB 32-bit picture), and no side longer
// than 2^20 pixels.
inline constexpr std::int64_t kMaxSide = std::int64_t(1) << 20;
inline constexpr std::uint64_t kMaxPixels = std::uint64_t(1) << 28;

// Bytes of one DIB row: width × bits rounded up to whole 32-bit words. Empty for a negative width,
// a bit count outside 1..32 or an overflow.
std::optional<std::uint64_t> DibRowBytes(std::int64_t width, int bitCount);

// rowBytes × rows; empty for a negative row count or an overflow of 64 bits.
std::optional<std::uint64_t> ImageBytes(std::uint64_t rowBytes, std::int64_t rows);

// Whether width × height stays within the limits above (both sides at least 0).
bool WithinPictureLimits(std::int64_t width, std::int64_t height);

// The same helpers, raising EInvalidGraphic ("画像の大きさが不正です") instead of returning empty.
std::uint64_t CheckedDibRowBytes(std::int64_t width, int bitCount);
std::uint64_t CheckedImageBytes(std::uint64_t rowBytes, std::int64_t rows);
void CheckPictureLimits(std::int64_t width, std::int64_t height);

} // namespace SizeMath
