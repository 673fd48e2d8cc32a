// The DIB a plug-in returns: taken as the BMP file image it describes when its two blocks hold
// what the header says, refused otherwise.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/graphics/Bitmap.h"
#include "spi.h"
#include "spi/SPIDib.h"
#include "support/TestSupport.h"

namespace
{

struct DibCase {
    const char *name;
    std::function<void(BITMAPINFOHEADER &)> change; // applied to a 3 × 2 24-bit header
    std::size_t infoSize;
    std::size_t bitsSize;
    long offBits; // of the built BMP image; -1 when the DIB is refused
};

void PrintTo(const DibCase &c, std::ostream *os)
{
    *os << c.name;
}

BITMAPINFOHEADER header24()
{
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = 3;
    h.biHeight = 2;
    h.biPlanes = 1;
    h.biBitCount = 24;
    return h;
}

std::uint32_t read32(const std::uint8_t *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}

class PluginDib : public testing::TestWithParam<DibCase>
{
};

} // namespace

TEST_P(PluginDib, IsTakenOnlyWhenItsBlocksHoldWhatItsHeaderSays)
{
    const DibCase &c = GetParam();
    BITMAPINFOHEADER header = header24();
    c.change(header);
    // Blocks of exactly the sizes given, so a read past either shows under AddressSanitizer.
    std::vector<std::uint8_t> info(c.infoSize, 0x55);
    std::memcpy(info.data(), &header, std::min(sizeof header, c.infoSize));
    std::vector<std::uint8_t> bits(c.bitsSize, 0xAA);

    const auto image = BuildBmpFromPluginDib(info.data(), info.size(), bits.data(), bits.size());
    if (c.offBits < 0) {
        EXPECT_FALSE(image.has_value());
        return;
    }
    ASSERT_TRUE(image.has_value());
    const std::uint8_t *bmp = image->bmp.get();
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(read32(bmp + 2), image->bmpSize);
    EXPECT_EQ(read32(bmp + 6), 0u);
    EXPECT_EQ(long(read32(bmp + 10)), c.offBits);
    EXPECT_EQ(std::memcmp(bmp + 14, info.data(), std::size_t(c.offBits) - 14), 0)
        << "header unchanged";
    EXPECT_EQ(bmp[image->bmpSize - 1], 0xAA);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PluginDib,
    testing::Values(
        DibCase{"rgb24", [](auto &) {}, 40, 24, 54},
        DibCase{"topDown", [](auto &h) { h.biHeight = -2; }, 40, 24, 54},
        DibCase{"largerBitsBlock", [](auto &) {}, 40, 1000, 54},
        DibCase{"pal8Full", [](auto &h) { h.biBitCount = 8; }, 40 + 1024, 16, 54 + 1024},
        DibCase{"pal4Used3", [](auto &h) { h.biBitCount = 4, h.biClrUsed = 3; }, 52, 8, 66},
        DibCase{"bitfields16", [](auto &h) { h.biBitCount = 16, h.biCompression = 3; }, 52, 16, 66},
        DibCase{"v5Header", [](auto &h) { h.biSize = 124; }, 124, 24, 138},
        DibCase{"pal8TableMissing", [](auto &h) { h.biBitCount = 8; }, 40 + 16, 16, -1},
        DibCase{"infoShort", [](auto &) {}, 39, 24, -1},
        DibCase{"coreHeader", [](auto &h) { h.biSize = 12; }, 40, 24, -1},
        DibCase{"headerPastBlock", [](auto &h) { h.biSize = 124; }, 100, 24, -1},
        DibCase{"bitsShort", [](auto &) {}, 40, 23, -1},
        DibCase{"heightLies", [](auto &h) { h.biHeight = 1002; }, 40, 24, -1},
        DibCase{"widthZero", [](auto &h) { h.biWidth = 0; }, 40, 24, -1},
        DibCase{"widthNegative", [](auto &h) { h.biWidth = -3; }, 40, 24, -1},
        DibCase{"heightZero", [](auto &h) { h.biHeight = 0; }, 40, 24, -1},
        DibCase{"heightMin", [](auto &h) { h.biHeight = INT_MIN; }, 40, 24, -1},
        DibCase{"bitCount7", [](auto &h) { h.biBitCount = 7; }, 40, 24, -1},
        DibCase{"pastPictureLimits", [](auto &h) { h.biWidth = 1 << 21, h.biHeight = 1; }, 40,
                1 << 23, -1},
        DibCase{"pal4TooManyColours", [](auto &h) { h.biBitCount = 4, h.biClrUsed = 17; }, 40 + 68,
                8, -1},
        DibCase{"hugeColourCount", [](auto &h) { h.biClrUsed = 0xFFFFFFFFu; }, 40, 24, -1}),
    [](const auto &info) { return std::string(info.param.name); });

// Rows the bitmap copies itself must come out as the bitmap's BMP reader would read them.
TEST(PluginDib, ReadsAsTheBitmapReaderReadsTheBuiltImage)
{
    for (int bitCount : {1, 4, 8, 16, 24, 32}) {
        for (int height : {3, -3}) {
            BITMAPINFOHEADER header = header24();
            header.biWidth = 5;
            header.biHeight = height;
            header.biBitCount = std::uint16_t(bitCount);
            std::vector<std::uint8_t> info(sizeof header + (bitCount <= 8 ? 4u << bitCount : 0));
            std::memcpy(info.data(), &header, sizeof header);
            for (std::size_t i = sizeof header; i < info.size(); ++i)
                info[i] = std::uint8_t(i * 7);
            const std::size_t rowBytes = std::size_t((5 * bitCount + 31) / 32 * 4);
            std::vector<std::uint8_t> bits(rowBytes * 3);
            for (std::size_t i = 0; i < bits.size(); ++i)
                bits[i] = std::uint8_t(i * 37 + 11);

            TBitmap direct;
            ASSERT_TRUE(ReadPluginDib(info.data(), info.size(), bits.data(), bits.size(), direct));
            const auto image =
                BuildBmpFromPluginDib(info.data(), info.size(), bits.data(), bits.size());
            ASSERT_TRUE(image.has_value());
            TBitmap viaReader;
            TMemoryStream stream(image->bmp.get(), image->bmpSize);
            viaReader.LoadFromStream(stream);

            ASSERT_EQ(direct.Width(), 5);
            ASSERT_EQ(direct.Height(), 3);
            EXPECT_EQ(direct.PixelFormat(), viaReader.PixelFormat()) << bitCount;
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 5; ++x)
                    EXPECT_EQ(direct.PixelColor(x, y), viaReader.PixelColor(x, y))
                        << bitCount << " bits, height " << height << ", pixel " << x << "," << y;
        }
    }
}

// The inputs the fuzzer kept, split into the two blocks as its target splits them: a 40-byte
// header, four bytes that say how much of the rest belongs to the info block, then the blocks.
TEST(PluginDib, FuzzerInputsAreTakenOrRefusedAsTheirHeadersSay)
{
    struct Row {
        const char *file;
        bool taken;
        QRgb topLeft;
    };
    const Row rows[] = {
        {"height-lies", false, 0},
        {"height-min", false, 0},
        {"pal8-no-table", false, 0},
        {"rgb24", true, qRgb(0x0E, 0x0D, 0x0C)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.file);
        const QByteArray input = testing_support::readFile(
            QStringLiteral(ZAF_SOURCE_DIR "/tests/fuzz/regressions/setdib/") +
            QString::fromLatin1(row.file));
        ASSERT_GE(input.size(), 44);
        const auto *data = reinterpret_cast<const std::uint8_t *>(input.constData());
        std::uint32_t split = 0;
        std::memcpy(&split, data + 40, 4);
        const std::size_t restSize = std::size_t(input.size()) - 44;
        const std::size_t extraInfo = restSize == 0 ? 0 : split % (restSize + 1);
        std::vector<std::uint8_t> info(data, data + 40 + extraInfo);
        std::vector<std::uint8_t> bits(data + 44 + extraInfo, data + input.size());
        if (split >> 31)
            info.resize((split >> 24) % 41);

        TBitmap bitmap;
        EXPECT_EQ(ReadPluginDib(info.data(), info.size(), bits.data(), bits.size(), bitmap),
                  row.taken);
        if (row.taken)
            EXPECT_EQ(bitmap.PixelColor(0, 0), row.topLeft);
        else
            EXPECT_TRUE(bitmap.Empty());
    }
}
