// What each Windows test plug-in (tests/plugins/win32) hands back when the helper runs it under
// Wine, read as the viewer reads a plug-in's DIB and compared pixel by pixel with the PPM file
// it read: so every way a real Windows plug-in may be built (its exports, its blocks, its
// runtime, exceptions, thread-local storage, GDI, reading the file itself) is seen to work; and
// what comes back when the picture is cut short.

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QStandardPaths>

#include "platform/graphics/Bitmap.h"
#include "spi/LocalMemory.h"
#include "spi/SPIDib.h"
#include "spi/WindowsModule.h"
#include "support/TestSupport.h"

namespace
{

constexpr int kFileOffset = 70000; // past the 64 KiB on which a file mapping's view starts

QString windowsPlugin(const char *name)
{
    return QStringLiteral(ZAF_TEST_PLUGIN_DIR "/win32/") + QString::fromLatin1(name);
}

const QString kPicture = QStringLiteral(ZAF_TEST_DATA_DIR "/win32/gradient.wpm");

struct PictureCase {
    const char *plugin;
    bool fileMode; // the plug-in reads the file itself, from an offset
};

class WindowsPluginPicture : public ::testing::TestWithParam<PictureCase>
{
  protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("wine")).isEmpty())
            GTEST_SKIP() << "Wine is not installed (scripts/setup --windows-plugins)";
        if (!QFile::exists(QStringLiteral(ZAF_PROGRAM_DIR "/zaf-spi32.exe")))
            GTEST_SKIP() << "zaf-spi32.exe is not built (no mingw-w64)";
        TWindowsHelperOptions options;
        options.helper = QStringLiteral(ZAF_PROGRAM_DIR "/zaf-spi32.exe");
        options.prefix = QStringLiteral(ZAF_TEST_WINE_PREFIX);
        SetWindowsHelperForTesting(options);
        blocksBefore_ = LocalMemory::LiveBlocks();
    }
    void TearDown() override
    {
        if (IsSkipped())
            return;
        SetWindowsHelperForTesting(std::nullopt);
        EXPECT_EQ(LocalMemory::LiveBlocks(), blocksBefore_) << "a block was not freed";
    }

    testing_support::Sandbox sandbox_;

  private:
    std::size_t blocksBefore_ = 0;
};

TEST_P(WindowsPluginPicture, IsThePictureOfTheFile)
{
    const PictureCase &test = GetParam();
    const auto module = OpenWindowsModule(windowsPlugin(test.plugin));
    ASSERT_TRUE(module) << qPrintable(LastWindowsHelperFault());
    const QByteArray bytes = testing_support::readFile(kPicture);
    HLOCAL infoHandle = 0, bitsHandle = 0;
    int32_t result;
    if (test.fileMode) {
        const QByteArray name = QFile::encodeName(
            sandbox_.write(QStringLiteral("after-junk.wpm"), QByteArray(kFileOffset, 'x') + bytes));
        result = module->GetPicture(name.constData(), kFileOffset, 0, &infoHandle, &bitsHandle,
                                    nullptr, 0);
    } else {
        result = module->GetPicture(bytes.constData(), int32_t(bytes.size()), 1, &infoHandle,
                                    &bitsHandle, nullptr, 0);
    }
    TLocalBlock info(infoHandle), bits(bitsHandle);
    ASSERT_EQ(result, SPI_SUCCESS) << qPrintable(LastWindowsHelperFault());

    TBitmap bitmap;
    const void *infoBytes = LocalLock(info.Get());
    const void *bitsBytes = LocalLock(bits.Get());
    ASSERT_TRUE(infoBytes && bitsBytes);
    const bool read =
        ReadPluginDib(infoBytes, LocalSize(info.Get()), bitsBytes, LocalSize(bits.Get()), bitmap);
    LocalUnlock(info.Get());
    LocalUnlock(bits.Get());
    ASSERT_TRUE(read);
    const QImage expected(kPicture, "PPM");
    ASSERT_EQ(bitmap.Width(), expected.width());
    ASSERT_EQ(bitmap.Height(), expected.height());
    EXPECT_EQ(bitmap.BitCount(), 24);
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            ASSERT_EQ(qRgb(qRed(bitmap.PixelColor(x, y)), qGreen(bitmap.PixelColor(x, y)),
                           qBlue(bitmap.PixelColor(x, y))),
                      expected.pixel(x, y))
                << "pixel " << x << ", " << y;
}

// The plain plug-in, the file mapping and the progress loop have tests of the helper's own.
const PictureCase kCases[] = {
    {"decorated.spi", false}, {"fixed.spi", false}, {"fixed.spi", true},
    {"msvcrt.spi", true},     {"nocrt.spi", false}, {"nocrt.spi", true},
    {"cxx.spi", false},       {"tls.spi", false},   {"gdi.spi", false},
};

std::string caseName(const ::testing::TestParamInfo<PictureCase> &info)
{
    std::string name = info.param.plugin;
    name.resize(name.find('.'));
    return name + (info.param.fileMode ? "_file" : "_memory");
}

INSTANTIATE_TEST_SUITE_P(Plugins, WindowsPluginPicture, ::testing::ValuesIn(kCases), caseName);

// A picture cut short: the plug-in's failure reaches the host as its own code, with no block;
// in memory and through each way a plug-in reads a file.
class WindowsPluginCutShort : public WindowsPluginPicture
{
};

TEST_P(WindowsPluginCutShort, IsBrokenDataAndNoBlock)
{
    const PictureCase &test = GetParam();
    const auto module = OpenWindowsModule(windowsPlugin(test.plugin));
    ASSERT_TRUE(module) << qPrintable(LastWindowsHelperFault());
    QByteArray bytes = testing_support::readFile(kPicture);
    bytes.chop(100);
    const QByteArray name =
        QFile::encodeName(sandbox_.write(QStringLiteral("cut-short.wpm"), bytes));
    HLOCAL info = 0, bits = 0;
    const int32_t result =
        test.fileMode ? module->GetPicture(name.constData(), 0, 0, &info, &bits, nullptr, 0)
                      : module->GetPicture(bytes.constData(), int32_t(bytes.size()), 1, &info,
                                           &bits, nullptr, 0);
    EXPECT_EQ(result, SPI_BROKEN_DATA) << qPrintable(LastWindowsHelperFault());
    EXPECT_EQ(info, 0u);
    EXPECT_EQ(bits, 0u);
}

const PictureCase kCutShortCases[] = {
    {"plain.spi", false},
    {"plain.spi", true},
    {"msvcrt.spi", true},
    {"filemap.spi", true},
};

INSTANTIATE_TEST_SUITE_P(Plugins, WindowsPluginCutShort, ::testing::ValuesIn(kCutShortCases),
                         caseName);

} // namespace
