// Fitting the picture window to the screen: centring it, shrinking a picture that does not fit,
// and sizing the client area to the image. The arithmetic lives in FitMath.

#include "app/ZafMain.h"

#include <QColor>

#include "app/FitMath.h"
#include "platform/graphics/Image.h"
#include "view/View.h"

namespace
{

QSize PictureSize(const TImage &image)
{
    return QSize(image.Picture().Width(), image.Picture().Height());
}

QSize ImageSize(const TImage &image)
{
    return QSize(image.Width(), image.Height());
}

} // namespace

void TForm1::CenterPictureWindow()
{
    const QPoint position = FitMath::CenteredWindowPosition(PictureSize(*Form2->Image1),
                                                            QSize(ScreenWidth, ScreenHeight));
    Form2->SetTop(position.y());
    Form2->SetLeft(position.x());
}

void TForm1::AutoShrink()
{
    TImage *image = Form2->Image1;
    const std::optional<FitMath::Shrink> shrink = FitMath::ShrinkToScreen(
        PictureSize(*image), ImageSize(*image), QPoint(Form2->Left(), Form2->Top()),
        QSize(ScreenWidth, ScreenHeight));
    if (!shrink)
        return;

    // The control must stop following the picture's size before it is given a size of its own.
    image->SetAutoSize(false);
    image->SetStretch(true);
    image->SetWidth(shrink->imageSize.width());
    image->SetHeight(shrink->imageSize.height());

    AutoLabel->SetFontColor(Qt::yellow);
    AutoLabel->SetCaption(QStringLiteral("AUTO"));
    ParLabel->SetFontColor(Qt::yellow);
    ParLabel->SetCaption(QString::number(shrink->percent) + QLatin1Char('%'));
    Form2->AUTO1->setChecked(true);
}

void TForm1::FitWindowToPicture()
{
    const QSize image = ImageSize(*Form2->Image1);
    const QPoint position(Form2->Left(), Form2->Top());
    const QSize screen(ScreenWidth, ScreenHeight);
    auto fitted = [&] {
        return FitMath::FittedClientSize(image, QSize(Form2->ClientWidth(), Form2->ClientHeight()),
                                         position, screen);
    };

    // The new height can make a scroll bar appear or vanish, which changes the client width; and
    // Qt settles the scroll bars only after the resize, so the sizes are applied again until the
    // client area stays put.
    constexpr int kMaxPasses = 3;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        Form2->SetClientWidth(fitted().width());
        Form2->SetClientHeight(fitted().height());
        Form2->SetClientWidth(fitted().width());
        const QSize settled = fitted();
        if (settled == QSize(Form2->ClientWidth(), Form2->ClientHeight()))
            break;
    }
}
