// The picture window's zoom items and its input: keys, wheel, mouse, dropped files, the pop-up
// menu's opening, and the file named on the command line.

#include "view/View.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMimeData>

#include "dragout/DRPCOMEX.h"
#include "platform/Application.h"
#include "platform/FileListBox.h"
#include "platform/Input.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/NkDib.h"
#include "settings/ViewerSettings.h"
#include "ui/FitMath.h"
#include "view/CommandLine.h"
#include "view/ControlPanel.h"

namespace
{

// The picture's graphic replaced by an NkDIB image of the same pixels, which draws stretched
// without a conversion at every paint.
void ReplaceByNkDib(TPicture &picture)
{
    const TGraphic *graphic = picture.Graphic();
    if (!graphic)
        return;
    TBitmap bitmap;
    bitmap.Assign(*graphic);
    TNkDIB dib;
    dib.Assign(bitmap);
    picture.Assign(&dib);
}

} // namespace

void TForm2::ReapplyZoom()
{
    switch (ZoomMode) {
    case 1:
        N251Click();
        break;
    case 2:
        N501Click();
        break;
    case 3:
        N751Click();
        break;
    case 4:
        N1001Click();
        break;
    case 5:
        N2001Click();
        break;
    case 6:
        N4001Click();
        break;
    case 7:
        AUTO1Click();
        break;
    default:
        break;
    }
}

// A fixed scale, from the picture's own size: below 1 (" 25%", " 50%", " 75%") each side rounded
// half to even; above 1 ("200%", "400%") whole multiples, with the graphic replaced by an NkDIB
// image. A graphic that cannot become a bitmap fails at that replacement, after the control has
// grown but before the window, the check mark, the labels and the mode change.
void TForm2::Zoom(QAction *item, double factor, const QString &percent, int32_t mode)
{
    const QSize picture(Image1->Picture().Width(), Image1->Picture().Height());
    const bool enlarges = factor > 1;
    const QSize size = enlarges ? FitMath::EnlargedSize(picture, static_cast<int>(factor))
                                : FitMath::ScaledSize(picture, factor);
    Image1->SetAutoSize(false);
    Image1->SetStretch(true);
    Image1->SetHeight(size.height());
    Image1->SetWidth(size.width());
    if (enlarges)
        ReplaceByNkDib(Image1->Picture());
    Panel().FitWindowToPicture();
    item->setChecked(true);
    Panel().ShowZoomLabels(QStringLiteral("Manual"), percent);
    ZoomMode = mode;
}

void TForm2::N251Click()
{
    Zoom(N251, 0.25, QStringLiteral("25%"), 1);
}

void TForm2::N501Click()
{
    Zoom(N501, 0.5, QStringLiteral("50%"), 2);
}

void TForm2::N751Click()
{
    Zoom(N751, 0.75, QStringLiteral("75%"), 3);
}

void TForm2::N2001Click()
{
    Zoom(N2001, 2, QStringLiteral("200%"), 5);
}

void TForm2::N4001Click()
{
    Zoom(N4001, 4, QStringLiteral("400%"), 6);
}

void TForm2::N1001Click()
{
    Image1->SetAutoSize(true);
    Image1->SetStretch(false);
    Panel().FitWindowToPicture();
    N1001->setChecked(true);
    Panel().DarkenZoomLabels();
    ZoomMode = 4;
}

void TForm2::AUTO1Click()
{
    N1001Click();
    Panel().AutoShrink();
    Panel().FitWindowToPicture();
    AUTO1->setChecked(true);
    ZoomMode = 7;
}

void TForm2::ZAF1Click()
{
    Panel().SpeedButton7Click();
}

void TForm2::Exit1Click()
{
    Panel().Close();
}

void TForm2::PopupMenu1Popup()
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    if (data && data->hasImage())
        Paste1->setEnabled(true);
}

void TForm2::Image1DblClick()
{
    Panel().F_BtnClick();
}

void TForm2::Image1MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, QPoint)
{
    Panel().StopBtnClick();
    // The drag runs to its end here: the file on disk, whatever the window shows of it now.
    if (button == Qt::LeftButton)
        DropSourceEx1->DragFile(this, Panel().CurrentFile());
}

void TForm2::WMDropFiles(const QStringList &files)
{
    if (!files.isEmpty() && files.last() != Panel().FileListBox1().FileName())
        Panel().OpenDroppedPath(files.last());
}

void TForm2::OpenCommandLineFile()
{
    const QStringList &parameters = ProgramParameters();
    if (parameters.isEmpty())
        return;
    const QString argument = JoinCommandLineArguments(parameters);
    const QString longForm = ExpandLongPath(ResolveAgainstFolder(argument, QDir::currentPath()));
    SetCaption(argument);

    Panel().OpenCommandLinePath(longForm);
}

void TForm2::KeyDown(int virtualKey)
{
    switch (virtualKey) {
    case VK_ESCAPE:
        if (Panel().Settings().Esc)
            Panel().Close();
        hide();
        Panel().StopSlideshowTimer();
        break;
    case VK_LEFT:
        Panel().R_BtnClick();
        break;
    case VK_RIGHT:
        Panel().F_BtnClick();
        break;
    default:
        break;
    }
}

void TForm2::MouseWheel(int delta)
{
    if (delta == -WHEEL_DELTA)
        Panel().F_BtnClick();
    else if (delta == WHEEL_DELTA)
        Panel().R_BtnClick();
}
