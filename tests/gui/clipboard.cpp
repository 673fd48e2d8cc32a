// Copying a picture: the forms each graphic class puts on the clipboard, in their order, and
// what a paste reads back; the icon's failure. The clipboard here is the offscreen one, seen
// only inside this process (the X11 tests cover other programs).

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPainter>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Clipboard.h"
#include "platform/graphics/Icon.h"
#include "platform/graphics/JpegImage.h"
#include "platform/graphics/Metafile.h"
#include "platform/graphics/NkDib.h"
#include "platform/graphics/Picture.h"
#include "support/TestSupport.h"

using testing_support::corpusAvailable;
using testing_support::corpusPath;

namespace
{

QImage Pattern()
{
    QImage image(7, 5, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(30 * x, 40 * y, 200 - 20 * x));
    return image;
}

std::unique_ptr<TBitmap> PatternBitmap()
{
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->AssignImage(Pattern());
    return bitmap;
}

QImage Decoded(const QMimeData &data, const QString &type)
{
    return QImage::fromData(data.data(type)).convertToFormat(QImage::Format_RGB32);
}

struct FormsCase {
    const char *name;
    std::function<std::unique_ptr<TGraphic>()> graphic;
    QStringList forms; // in the clipboard's order
};

class CopyForms : public testing::TestWithParam<FormsCase>
{
};

TEST_P(CopyForms, EachClassInItsOwnFormThenOurs)
{
    const FormsCase &row = GetParam();
    if (!corpusAvailable())
        GTEST_SKIP() << "no corpus";
    TPicture picture;
    picture.TakeGraphic(row.graphic());
    Clipboard().Assign(picture);
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->formats(), row.forms);
    // The plain forms hold the picture's own pixels, as a program that pastes them sees them.
    if (row.forms.contains("image/bmp") && !row.forms.contains("image/x-wmf")) {
        EXPECT_EQ(Decoded(*data, "image/bmp"), Pattern());
        if (row.forms.contains("image/png")) {
            EXPECT_EQ(Decoded(*data, "image/png"), Pattern());
        }
    }
    // And the viewer pastes the first form back into a picture of the same size.
    TPicture pasted;
    ASSERT_TRUE(Clipboard().LoadPicture(pasted));
    EXPECT_EQ(pasted.Width(), picture.Width());
    EXPECT_EQ(pasted.Height(), picture.Height());
}

INSTANTIATE_TEST_SUITE_P(
    Classes, CopyForms,
    testing::Values(FormsCase{"Bitmap",
                              [] { return std::unique_ptr<TGraphic>(PatternBitmap()); },
                              {"application/x-qt-image", "image/png", "image/bmp"}},
                    FormsCase{"NkDib",
                              [] {
                                  auto dib = std::make_unique<TNkDIB>();
                                  dib->Assign(*PatternBitmap());
                                  return std::unique_ptr<TGraphic>(std::move(dib));
                              },
                              {"image/bmp"}},
                    FormsCase{"Metafile",
                              [] {
                                  auto metafile = std::make_unique<TMetafile>();
                                  metafile->LoadFromFile(corpusPath("wmf/pillow/drawing.wmf"));
                                  return std::unique_ptr<TGraphic>(std::move(metafile));
                              },
                              {"image/x-wmf", "image/png"}}),
    [](const testing::TestParamInfo<FormsCase> &info) { return std::string(info.param.name); });

TEST(CopyMetafile, AlsoGoesOutDrawn)
{
    if (!corpusAvailable())
        GTEST_SKIP() << "no corpus";
    TMetafile metafile;
    metafile.LoadFromFile(corpusPath("wmf/pillow/drawing.wmf"));
    TPicture picture;
    picture.Assign(&metafile);
    Clipboard().Assign(picture);
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    QImage drawn(metafile.Width(), metafile.Height(), QImage::Format_RGB32);
    drawn.fill(Qt::white);
    {
        QPainter painter(&drawn);
        metafile.Draw(painter, drawn.rect());
    }
    EXPECT_EQ(Decoded(*data, "image/png"), drawn);
}

TEST(CopyIcon, FailsWithTheClassesErrorAndLeavesTheClipboardEmpty)
{
    if (!corpusAvailable())
        GTEST_SKIP() << "no corpus";
    TPicture bitmap;
    bitmap.TakeGraphic(PatternBitmap());
    Clipboard().Assign(bitmap);
    TPicture icon;
    icon.LoadFromFile(corpusPath("ico/debian/wx3.2-examples/horse.ico"));
    try {
        Clipboard().Assign(icon);
        FAIL() << "the icon was copied";
    } catch (const EInvalidGraphicOperation &error) {
        EXPECT_EQ(error.Message(), QStringLiteral("クリップボードは TIcon をサポートしていません"));
    }
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    EXPECT_TRUE(!data || data->formats().isEmpty());
    EXPECT_FALSE(Clipboard().HasPicture());
}

TEST(Paste, TakesTheFirstReadableFormInTheClipboardsOrder)
{
    auto *data = new QMimeData;
    data->setText("words first");
    // A type only Qt's readers know, listed before the PNG.
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QImage(3, 2, QImage::Format_RGB32).save(&buffer, "JPEG");
    }
    ASSERT_FALSE(jpeg.isEmpty());
    data->setData("image/jpeg", jpeg);
    data->setData("image/png", [] {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        Pattern().save(&buffer, "PNG");
        return png;
    }());
    QGuiApplication::clipboard()->setMimeData(data);
    TPicture pasted;
    ASSERT_TRUE(Clipboard().LoadPicture(pasted));
    EXPECT_EQ(QSize(pasted.Width(), pasted.Height()), QSize(3, 2));

    QGuiApplication::clipboard()->setText("only words");
    EXPECT_FALSE(Clipboard().HasPicture());
    EXPECT_FALSE(Clipboard().LoadPicture(pasted));
}

} // namespace
