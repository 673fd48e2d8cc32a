// The formats of import plug-ins as the picture framework sees them: what the control panel's
// rules register, under which class, and what loading such a file then creates.

#include <gtest/gtest.h>

#include <QFile>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Picture.h"
#include "spi/LocalMemory.h"
#include "spi/SPIBmp.h"
#include "spi/SPIRegister.h"
#include "support/TestSupport.h"

namespace
{

QString plugin(const char *name)
{
    return QStringLiteral(ZAF_TEST_PLUGIN_DIR "/") + QString::fromLatin1(name);
}

// The registrations made with a class, newest first, as "extension=description".
QStringList registrationsOf(TGraphicClass graphicClass)
{
    QStringList found;
    for (const TFileFormat &format : TPicture::FileFormats())
        if (format.graphicClass == graphicClass)
            found << format.extension + u'=' + format.description;
    return found;
}

QByteArray testPicture()
{
    // A 1 × 1 ZTST picture (see tests/plugins/testspi.c): one blue-green-red pixel and padding.
    QByteArray bytes("ZTST\x01\x00\x01\x00\x18\x00\x00\x00\x00\x00\x00\x00", 16);
    bytes.append("\x30\x20\x10\x00", 4);
    return bytes;
}

class SPIRegistration : public testing::Test
{
  protected:
    void SetUp() override
    {
        RegisterBuiltinGraphicFormats();
        RegisterSPIBitmapClass();
    }
    void TearDown() override
    {
        UnregisterSPIBitmapClass();
        TSPIs::SetDefaultGraphicClass(nullptr);
    }
    const TGraphicClass spiBitmap_ = GraphicClassOf<TSPIBitmap>();
};

} // namespace

TEST_F(SPIRegistration, ImportExtensionsGoToTheSPIBitmapExceptJpgAndJpeg)
{
    const TGraphicClass jpegClass = TPicture::FindGraphicClass(QStringLiteral("jpg"));
    {
        TSPIs host;
        host.OnSearch = AcceptImportPlugins;
        host.OnPictureRegister = LeaveJpegToJpegClass;
        host.Search(plugin("*.spi"));
        EXPECT_EQ(host.Count(), 6) << "text2only.spi stays, with nothing to register";
    }
    EXPECT_EQ(registrationsOf(spiBitmap_),
              QStringList({"tst=ZTST two", "tst=ZTST one", "oth=Other picture", "lie=Lying picture",
                           "pi=PIC picture", "bmp=Bitmap by plug-in", "jpe=JPE picture"}))
        << "the host's end leaves its registrations in place";
    EXPECT_EQ(TPicture::FindGraphicClass(QStringLiteral("JPG")), jpegClass);
    EXPECT_EQ(TPicture::FindGraphicClass(QStringLiteral("jpeg")), jpegClass);
    EXPECT_EQ(TPicture::FindGraphicClass(QStringLiteral("Jpe")), spiBitmap_);
    EXPECT_EQ(TPicture::FindGraphicClass(QStringLiteral("bmp")), spiBitmap_);

    UnregisterSPIBitmapClass();
    EXPECT_EQ(registrationsOf(spiBitmap_), QStringList());
    EXPECT_EQ(TPicture::FindGraphicClass(QStringLiteral("bmp")), GraphicClassOf<TBitmap>());
}

TEST_F(SPIRegistration, APictureOfAPluginExtensionIsCreatedAsSPIBitmapAndReadByThePlugin)
{
    TSPIs host;
    host.OnPictureRegister = LeaveJpegToJpegClass;
    host.Add(CreateSPI(plugin("formats.spi")));
    testing_support::Sandbox sandbox;
    const std::size_t blocks = LocalMemory::LiveBlocks();

    TPicture picture;
    picture.LoadFromFile(sandbox.write(QStringLiteral("photo.JPE"), testPicture()));
    auto *bitmap = dynamic_cast<TSPIBitmap *>(picture.Graphic());
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->Width(), 1);
    EXPECT_EQ(bitmap->PixelColor(0, 0), qRgb(0x10, 0x20, 0x30));
    EXPECT_EQ(LocalMemory::LiveBlocks(), blocks);
}

TEST_F(SPIRegistration, NothingIsRegisteredWithoutAClass)
{
    TSPIs::SetDefaultGraphicClass(nullptr);
    TSPIs host;
    host.Add(CreateSPI(plugin("formats.spi")));
    EXPECT_EQ(TPicture::FindGraphicClass(QStringLiteral("jpe")), nullptr);
}

TEST_F(SPIRegistration, AHandlerMayChooseAnotherClassOrNone)
{
    TSPIs host;
    host.OnPictureRegister = [](TSPIs &, TInSPI &, const QString &extension, const QString &,
                                TGraphicClass &graphicClass) {
        if (extension == QLatin1String("oth"))
            graphicClass = GraphicClassOf<TBitmap>();
        if (extension == QLatin1String("tst"))
            graphicClass = nullptr;
    };
    host.Add(CreateSPI(plugin("Other.SPI")));
    host.Add(CreateSPI(plugin("same1.spi")));
    EXPECT_EQ(TPicture::FindGraphicClass(QStringLiteral("oth")), GraphicClassOf<TBitmap>());
    EXPECT_EQ(TPicture::FindGraphicClass(QStringLiteral("tst")), nullptr);
}
