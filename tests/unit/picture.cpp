// TPicture and the registry of formats: the filter text, lookup by extension, loading errors.

#include <gtest/gtest.h>

#include <QMimeData>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Icon.h"
#include "platform/graphics/JpegImage.h"
#include "platform/graphics/NkDib.h"
#include "platform/graphics/Picture.h"
#include "support/TestSupport.h"

namespace
{

// A stand-in format class for registrations made by the tests; it reads any file as 1 × 1.
class TTestGraphic : public TBitmap
{
  public:
    QString ClassName() const override { return QStringLiteral("TTestGraphic"); }
    void LoadFromStream(TStream &) override { SetSize(1, 1); }
};

class TOtherTestGraphic : public TTestGraphic
{
  public:
    QString ClassName() const override { return QStringLiteral("TOtherTestGraphic"); }
    void LoadFromStream(TStream &) override { SetSize(2, 2); }
};

class PictureRegistry : public testing::Test
{
  protected:
    void SetUp() override { RegisterBuiltinGraphicFormats(); }
    void TearDown() override
    {
        TPicture::UnregisterGraphicClass(GraphicClassOf<TTestGraphic>());
        TPicture::UnregisterGraphicClass(GraphicClassOf<TOtherTestGraphic>());
    }
};

QByteArray SmallBmpFile()
{
    TBitmap bitmap;
    bitmap.SetSize(3, 2);
    TMemoryStream stream;
    bitmap.SaveToStream(stream);
    return QByteArray(reinterpret_cast<const char *>(stream.Memory()), qsizetype(stream.Size()));
}

} // namespace

TEST_F(PictureRegistry, TheFilterListsTheBuiltinFormatsNewestFirst)
{
    EXPECT_EQ(TPicture::GraphicFilter(),
              QStringLiteral("すべてのﾌｧｲﾙ (*.dib;*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf)|"
                             "*.dib;*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf|"
                             "Device Independent Bitmap (*.dib)|*.dib|"
                             "JPEG Image File (*.jpg)|*.jpg|JPEG Image File (*.jpeg)|*.jpeg|"
                             "Bitmaps (*.bmp)|*.bmp|Icons (*.ico)|*.ico|"
                             "Enhanced Metafiles (*.emf)|*.emf|Metafiles (*.wmf)|*.wmf"));
}

TEST_F(PictureRegistry, ANewRegistrationComesFirstAndWinsTheLookup)
{
    TPicture::RegisterFileFormat(QStringLiteral("PIC"), QStringLiteral("Pic one"),
                                 GraphicClassOf<TTestGraphic>());
    TPicture::RegisterFileFormat(QStringLiteral("pic"), QStringLiteral("Pic two"),
                                 GraphicClassOf<TOtherTestGraphic>());
    TPicture::RegisterFileFormat(QStringLiteral("bmp"), QStringLiteral("Plug-in BMP"),
                                 GraphicClassOf<TTestGraphic>());
    EXPECT_TRUE(TPicture::GraphicFilter().startsWith(
        QStringLiteral("すべてのﾌｧｲﾙ (*.bmp;*.pic;*.pic;*.dib;")));
    EXPECT_TRUE(TPicture::GraphicFilter().contains(QStringLiteral(
        "|Plug-in BMP (*.bmp)|*.bmp|Pic two (*.pic)|*.pic|Pic one (*.pic)|*.pic|Device")));
    EXPECT_EQ(TPicture::FindGraphicClass(QStringLiteral("Pic")),
              GraphicClassOf<TOtherTestGraphic>());
    EXPECT_EQ(TPicture::FindGraphicClass(QStringLiteral("BMP")), GraphicClassOf<TTestGraphic>());

    TPicture::UnregisterGraphicClass(GraphicClassOf<TTestGraphic>());
    EXPECT_EQ(TPicture::FindGraphicClass(QStringLiteral("bmp")), GraphicClassOf<TBitmap>());
    EXPECT_EQ(TPicture::FindGraphicClass(QStringLiteral("pic")),
              GraphicClassOf<TOtherTestGraphic>());
    EXPECT_FALSE(TPicture::GraphicFilter().contains(QStringLiteral("Pic one")));
}

TEST_F(PictureRegistry, LoadingCreatesTheRegisteredClassWhateverTheCase)
{
    testing_support::Sandbox sandbox;
    QString path = sandbox.write(QStringLiteral("photo.JpEg.Bmp"), SmallBmpFile());
    TPicture picture;
    picture.LoadFromFile(path);
    EXPECT_EQ(picture.Graphic()->ClassName(), QStringLiteral("TBitmap"));
    EXPECT_EQ(picture.Width(), 3);
    EXPECT_EQ(picture.Height(), 2);
}

TEST_F(PictureRegistry, AnUnknownExtensionIsReportedAsTheFileHasIt)
{
    testing_support::Sandbox sandbox;
    struct Case {
        QString name;
        QString message;
    };
    for (const Case &c :
         {Case{QStringLiteral("notes.TxT"),
               QStringLiteral("拡張子 .TxT の画像形式は処理できません")},
          Case{QStringLiteral("README"), QStringLiteral("拡張子 . の画像形式は処理できません")}}) {
        TPicture picture;
        try {
            picture.LoadFromFile(sandbox.write(c.name, "text"));
            ADD_FAILURE() << "loaded " << c.name.toStdString();
        } catch (const EInvalidGraphic &error) {
            EXPECT_EQ(error.Message(), c.message);
        }
    }
}

TEST_F(PictureRegistry, AFailedLoadKeepsTheGraphicItHad)
{
    testing_support::Sandbox sandbox;
    TPicture picture;
    picture.LoadFromFile(sandbox.write(QStringLiteral("good.bmp"), SmallBmpFile()));
    TGraphic *before = picture.Graphic();
    int changes = 0;
    picture.OnChange = [&](TPicture *) { ++changes; };
    EXPECT_THROW(picture.LoadFromFile(sandbox.write(QStringLiteral("bad.bmp"), "BM broken")),
                 EInvalidGraphic);
    EXPECT_THROW(picture.LoadFromFile(sandbox.file(QStringLiteral("missing.bmp"))), EFOpenError);
    EXPECT_THROW(picture.LoadFromFile(sandbox.write(QStringLiteral("bad.jpg"), "\xFF\xD8 broken")),
                 EInvalidGraphic);
    EXPECT_EQ(picture.Graphic(), before);
    EXPECT_EQ(picture.Width(), 3);
    EXPECT_EQ(changes, 0);
}

TEST(Picture, ChangesOfTheGraphicReachOnChange)
{
    TPicture picture;
    int changes = 0;
    picture.OnChange = [&](TPicture *) { ++changes; };
    TBitmap bitmap;
    bitmap.SetSize(4, 4);
    picture.Assign(&bitmap);
    EXPECT_EQ(changes, 1);
    static_cast<TBitmap *>(picture.Graphic())->SetPixelFormat(TPixelFormat::pf32bit);
    EXPECT_EQ(changes, 2);
    picture.Assign(static_cast<const TGraphic *>(nullptr));
    EXPECT_EQ(picture.Graphic(), nullptr);
    EXPECT_EQ(changes, 3);
}

TEST(Picture, BitmapConvertsTheGraphicOrRefusesAnIcon)
{
    TPicture picture;
    EXPECT_TRUE(picture.Bitmap().Empty());

    TBitmap source;
    source.SetSize(5, 3);
    TJPEGImage jpeg;
    jpeg.Assign(source);
    picture.Assign(&jpeg);
    EXPECT_EQ(picture.Bitmap().Width(), 5);
    EXPECT_EQ(picture.Graphic()->ClassName(), QStringLiteral("TBitmap"));

    TIcon icon;
    picture.Assign(&icon);
    EXPECT_THROW(picture.Bitmap(), EConvertError);
    EXPECT_EQ(picture.Graphic()->ClassName(), QStringLiteral("TIcon"));
}

TEST(Picture, ClipboardFormsGoOutAndComeBackAsTheirClasses)
{
    TBitmap source;
    source.SetSize(6, 2);
    struct Case {
        TGraphic *graphic;
        QString mime;
        QString classBack;
    };
    TNkDIB dib;
    dib.Assign(source);
    for (const Case &c : {Case{&source, QStringLiteral("image/png"), QStringLiteral("TBitmap")},
                          Case{&dib, QStringLiteral("image/bmp"), QStringLiteral("TNkDIB")}}) {
        TPicture out;
        out.Assign(c.graphic);
        QMimeData data;
        out.SaveToClipboardFormat(data);
        EXPECT_TRUE(data.hasFormat(c.mime));
        ASSERT_TRUE(TPicture::SupportsClipboardFormat(data));
        TPicture in;
        ASSERT_TRUE(in.LoadFromClipboardFormat(data));
        EXPECT_EQ(in.Graphic()->ClassName(), c.classBack);
        EXPECT_EQ(in.Width(), 6);
    }
    QMimeData text;
    text.setText(QStringLiteral("no picture"));
    EXPECT_FALSE(TPicture::SupportsClipboardFormat(text));
}

TEST(Picture, AMetafileOnTheClipboardIsPastedAsAMetafile)
{
    if (!testing_support::corpusAvailable())
        GTEST_SKIP() << "the outside test pictures (../shared/corpus) are missing";
    QMimeData data;
    data.setText(QStringLiteral("a caption first"));
    data.setData(QStringLiteral("image/x-wmf"),
                 testing_support::readFile(
                     testing_support::corpusPath(QStringLiteral("wmf/imagemagick/clock.wmf"))));
    TPicture picture;
    ASSERT_TRUE(picture.LoadFromClipboardFormat(data));
    EXPECT_EQ(picture.Graphic()->ClassName(), QStringLiteral("TMetafile"));
    EXPECT_GT(picture.Width(), 0);
}
