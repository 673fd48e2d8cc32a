// The picture window's rotation and mirroring commands. The pixel work is done by the graphics
// layer; these handlers size the image control, refit the window and mark the picture as a
// bitmap.

#include "view/View.h"

#include <utility>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/Mirror.h"
#include "platform/graphics/NkDib.h"
#include "platform/graphics/Rotation.h"
#include "view/ControlPanel.h"
#include "view/Rota.h"

namespace
{

void TurnShownPicture(TForm2 &form, int32_t angle)
{
    TGraphic *graphic = form.Image1->Picture().Graphic();
    form.RotatePicture(graphic, angle, graphic);
    form.Panel().SetCurrentExt(QStringLiteral(".BMP"));
    form.Panel().FitWindowToPicture();
}

// The picture becomes an NkDIB image of the mirrored pixels; size, zoom and window stay.
void MirrorShownPicture(TForm2 &form, TMirror direction)
{
    TPicture &picture = form.Image1->Picture();
    picture.TakeGraphic(MirroredDib(picture.Graphic(), direction));
    form.Panel().SetCurrentExt(QStringLiteral(".BMP"));
}

} // namespace

void TForm2::RotatePicture(TGraphic *target, int32_t angle, const TGraphic *source)
{
    // The temporary copies live inside RotatedBitmap and in rotated; a failure frees them and
    // leaves the picture and the control as they were.
    const TBitmap empty;
    TBitmap rotated = RotatedBitmap(source ? *source : empty, angle);
    Image1->SetWidth(rotated.Width());
    Image1->SetHeight(rotated.Height());
    if (target)
        AssignRotated(*target, std::move(rotated));
    ReapplyZoom();
}

void TForm2::N901Click()
{
    TurnShownPicture(*this, 90);
}

void TForm2::N5Click()
{
    TurnShownPicture(*this, 270);
}

void TForm2::N11Click()
{
    Form3->exec();
}

void TForm2::N7Click()
{
    MirrorShownPicture(*this, TMirror::LeftRight);
}

void TForm2::N8Click()
{
    MirrorShownPicture(*this, TMirror::TopBottom);
}
