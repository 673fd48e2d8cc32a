#pragma once

// The bounded little-endian reader over outside bytes that every picture reader of the platform
// uses (BMP and DIB headers and rows, icons, metafile records). Every read checks the bounds
// first; running past the end raises ByteRangeError, which the readers turn into their own
// message.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

struct ByteRangeError : std::runtime_error {
    ByteRangeError() : std::runtime_error("read past the end of the data") {}
};

class ByteReader
{
  public:
    ByteReader() = default;
    ByteReader(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    std::size_t size() const { return size_; }
    std::size_t position() const { return position_; }
    std::size_t remaining() const { return size_ - position_; }
    const std::uint8_t *data() const { return data_; }
    const std::uint8_t *current() const { return data_ + position_; }

    void seek(std::size_t position)
    {
        if (position > size_)
            throw ByteRangeError();
        position_ = position;
    }
    void skip(std::size_t count) { seek(need(count)); }

    std::uint8_t u8() { return data_[advance(1)]; }
    std::int8_t i8() { return static_cast<std::int8_t>(u8()); }
    std::uint16_t u16()
    {
        const std::size_t at = advance(2);
        return static_cast<std::uint16_t>(data_[at] | (data_[at + 1] << 8));
    }
    std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
    std::uint32_t u32()
    {
        const std::size_t at = advance(4);
        return static_cast<std::uint32_t>(data_[at]) |
               (static_cast<std::uint32_t>(data_[at + 1]) << 8) |
               (static_cast<std::uint32_t>(data_[at + 2]) << 16) |
               (static_cast<std::uint32_t>(data_[at + 3]) << 24);
    }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    float f32()
    {
        const std::uint32_t bits = u32();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    // Reads at an absolute offset; the position does not move.
    const std::uint8_t *bytesAt(std::size_t offset, std::size_t count) const
    {
        if (offset > size_ || count > size_ - offset)
            throw ByteRangeError();
        return data_ + offset;
    }
    std::uint16_t u16At(std::size_t offset) const
    {
        const std::uint8_t *p = bytesAt(offset, 2);
        return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
    }
    std::uint32_t u32At(std::size_t offset) const
    {
        const std::uint8_t *p = bytesAt(offset, 4);
        return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
               (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    }
    std::int32_t i32At(std::size_t offset) const
    {
        return static_cast<std::int32_t>(u32At(offset));
    }

    // A reader over the next count bytes; this reader moves past them.
    ByteReader sub(std::size_t count)
    {
        const std::size_t at = advance(count);
        return ByteReader(data_ + at, count);
    }
    // A reader over count bytes at an absolute offset; this reader does not move.
    ByteReader at(std::size_t offset, std::size_t count) const
    {
        if (offset > size_ || count > size_ - offset)
            throw ByteRangeError();
        return ByteReader(data_ + offset, count);
    }

  private:
    std::size_t need(std::size_t count) const
    {
        if (count > size_ - position_)
            throw ByteRangeError();
        return position_ + count;
    }
    std::size_t advance(std::size_t count)
    {
        const std::size_t at = position_;
        position_ = need(count);
        return at;
    }

    const std::uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t position_ = 0;
};
