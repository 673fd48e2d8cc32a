#include "platform/graphics/IcoReader.h"

#include <algorithm>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/graphics/ByteReader.h"
#include "platform/graphics/MetafileDib.h"
#include "platform/graphics/SizeMath.h"

namespace
{

constexpr std::size_t DirectoryHeaderBytes = 6;
constexpr std::size_t DirectoryEntryBytes = 16;

[[noreturn]] void broken()
{
    throw EInvalidGraphic(QStringLiteral("アイコンのデータが壊れています"));
}

struct Entry {
    ByteReader bytes;
    bool png = false;
    int width = 0;
    int height = 0;
    int bitCount = 0;
};

bool isPng(const ByteReader &bytes)
{
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return bytes.size() >= 8 && std::equal(signature, signature + 8, bytes.data());
}

std::uint32_t bigEndian32(const std::uint8_t *p)
{
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

// Fills in the size and depth the entry's own data states; false when that data is unreadable.
bool describe(Entry &entry)
{
    if (entry.png) {
        // Signature, IHDR length and type, then width, height, bit depth and colour type.
        if (entry.bytes.size() < 26)
            return false;
        const std::uint8_t *p = entry.bytes.data();
        entry.width = static_cast<int>(std::min<std::uint32_t>(bigEndian32(p + 16), 1u << 30));
        entry.height = static_cast<int>(std::min<std::uint32_t>(bigEndian32(p + 20), 1u << 30));
        static const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
        const int colorType = p[25] <= 6 ? p[25] : 1;
        entry.bitCount = p[24] * channels[colorType];
        return true;
    }
    try {
        const DibInfo info = ReadDibInfo(entry.bytes, DibColors::Rgb, {}, 2);
        // Icons keep plain or bit-field rows; anything else leaves the mask nowhere to be found.
        if (info.width <= 0 || (info.compression != 0 && info.compression != 3))
            return false;
        entry.width = info.width;
        entry.height = info.height;
        entry.bitCount = info.bitCount;
        return true;
    } catch (const ByteRangeError &) {
        return false;
    }
}

// Whether every chunk lies inside the entry. libpng trusts a chunk's length and reserves that much
// before it reads, so a length past the end would make a few bytes cost gigabytes.
bool pngChunksFit(const ByteReader &bytes)
{
    std::size_t at = 8;
    while (bytes.size() - at >= 12) {
        const std::uint64_t length = bigEndian32(bytes.data() + at);
        if (length > bytes.size() - at - 12)
            return false;
        const bool end = std::equal(bytes.data() + at + 4, bytes.data() + at + 8, "IEND");
        at += static_cast<std::size_t>(length) + 12;
        if (end)
            break;
    }
    return true;
}

QImage decodePng(const Entry &entry)
{
    // A few hundred bytes of PNG can claim a picture of gigabytes; no icon needs more than this.
    constexpr int LargestPngSide = 4096;
    if (!pngChunksFit(entry.bytes) || entry.width > LargestPngSide || entry.height > LargestPngSide)
        return {};
    QImage image;
    if (!image.loadFromData(entry.bytes.data(), static_cast<int>(entry.bytes.size()), "PNG"))
        return {};
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Clears the pixels whose AND-mask bit is set. A mask cut short by the end of the entry leaves the
// rows it lacks opaque.
void applyMask(QImage &image, ByteReader mask, bool topDown)
{
    const std::size_t rowBytes = (static_cast<std::size_t>(image.width()) + 31) / 32 * 4;
    const int rows = static_cast<int>(
        std::min<std::size_t>(mask.size() / rowBytes, static_cast<std::size_t>(image.height())));
    for (int row = 0; row < rows; ++row) {
        const std::uint8_t *bits = mask.data() + rowBytes * static_cast<std::size_t>(row);
        auto *line =
            reinterpret_cast<QRgb *>(image.scanLine(topDown ? row : image.height() - 1 - row));
        for (int x = 0; x < image.width(); ++x) {
            if (bits[x / 8] & (0x80 >> (x % 8)))
                line[x] = qRgba(qRed(line[x]), qGreen(line[x]), qBlue(line[x]), 0);
        }
    }
}

bool hasAlpha(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(line[x]) != 0)
                return true;
    }
    return false;
}

QImage decodeDib(const Entry &entry)
{
    const DibInfo info = ReadDibInfo(entry.bytes, DibColors::Rgb, {}, 2);
    const std::optional<std::uint64_t> rowsBytes = SizeMath::ImageBytes(info.rowBytes, info.height);
    if (!rowsBytes || *rowsBytes > entry.bytes.size() - info.headerBytes)
        broken();
    const std::uint64_t colorBytes = *rowsBytes;
    QImage image = DecodeDibRows(
        info, entry.bytes.at(info.headerBytes, static_cast<std::size_t>(colorBytes)), true);
    if (image.isNull())
        broken();
    // A 32-bit entry whose alpha is all zero is an old-style icon that relies on its mask.
    const bool alpha = info.bitCount == 32 && hasAlpha(image);
    if (!alpha) {
        for (int y = 0; y < image.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                line[x] |= 0xFF000000u;
        }
        const std::size_t maskStart = info.headerBytes + static_cast<std::size_t>(colorBytes);
        applyMask(image, entry.bytes.at(maskStart, entry.bytes.size() - maskStart), info.topDown);
    }
    return image;
}

std::vector<Entry> readDirectory(const std::uint8_t *data, std::size_t size)
{
    ByteReader file(data, size);
    if (size < DirectoryHeaderBytes)
        broken();
    const std::uint16_t reserved = file.u16();
    const std::uint16_t type = file.u16();
    const std::uint16_t count = file.u16();
    if (reserved != 0 || (type != 1 && type != 2) || count == 0)
        throw EInvalidGraphic(QStringLiteral("アイコンの形式ではありません"));
    if (DirectoryHeaderBytes + DirectoryEntryBytes * count > size)
        broken();

    std::vector<Entry> entries;
    for (std::uint16_t i = 0; i < count; ++i) {
        file.skip(8); // width, height, colours, reserved, planes, bit count: the data says better
        const std::uint32_t bytes = file.u32();
        const std::uint32_t offset = file.u32();
        if (offset < DirectoryHeaderBytes || offset > size || bytes > size - offset || bytes == 0)
            continue;
        Entry entry;
        entry.bytes = ByteReader(data + offset, bytes);
        entry.png = isPng(entry.bytes);
        if (describe(entry))
            entries.push_back(entry);
    }
    return entries;
}

} // namespace

IconPicture ReadIconFile(const std::uint8_t *data, std::size_t size)
{
    std::vector<Entry> entries = readDirectory(data, size);
    if (entries.empty())
        broken();
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        const std::int64_t areaA = static_cast<std::int64_t>(a.width) * a.height;
        const std::int64_t areaB = static_cast<std::int64_t>(b.width) * b.height;
        return areaA != areaB ? areaA > areaB : a.bitCount > b.bitCount;
    });

    // A damaged best entry gives way to the next best one that decodes.
    IconPicture picture;
    for (const Entry &entry : entries) {
        try {
            picture.image = entry.png ? decodePng(entry) : decodeDib(entry);
        } catch (const ByteRangeError &) {
            picture.image = QImage();
        } catch (const EInvalidGraphic &) {
            picture.image = QImage();
        }
        if (!picture.image.isNull()) {
            picture.bitCount = entry.bitCount;
            break;
        }
    }
    if (picture.image.isNull())
        broken();
    picture.entryCount = static_cast<int>(entries.size());
    return picture;
}
