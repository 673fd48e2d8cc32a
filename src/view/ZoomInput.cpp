// The picture window's zoom items and its input: keys, wheel, mouse, dropped files, the pop-up
// menu's opening, and the file named on the command line.

#include "view/View.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMimeData>

#include "app/FitMath.h"
#include "app/Slideshow.h"
#include "app/ZafMain.h"
#include "platform/FileListBox.h"
#include "platform/Paths.h"
#include "platform/Timer.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/NkDib.h"
#include "view/CommandLine.h"
#include "watch/Watch.h"

namespace
{

constexpr int kVirtualKeyEscape = 27;
constexpr int kVirtualKeyLeft = 37;
constexpr int kVirtualKeyRight = 39;
constexpr int kWheelNotch = 120;

void ShowZoomLabels(const QString &percent)
{
    Form1->AutoLabel->SetFontColor(Qt::yellow);
    Form1->AutoLabel->SetCaption(QStringLiteral("Manual"));
    Form1->ParLabel->SetFontColor(Qt::yellow);
    Form1->ParLabel->SetCaption(percent);
}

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

// " 25%", " 50%", " 75%": the picture's own size scaled, rounded half to even.
void ZoomDown(TForm2 &form, double factor, QAction *item, const QString &percent, int mode)
{
    TImage *image = form.Image1;
    const QSize size =
        FitMath::ScaledSize(QSize(image->Picture().Width(), image->Picture().Height()), factor);
    image->SetAutoSize(false);
    image->SetStretch(true);
    image->SetHeight(size.height());
    image->SetWidth(size.width());
    Form1->FitWindowToPicture();
    item->setChecked(true);
    ShowZoomLabels(percent);
    form.ZoomMode = mode;
}

// "200%", "400%". A graphic that cannot become a bitmap fails here, after the control has grown
// but before the window, the check mark, the labels and the mode change.
void ZoomUp(TForm2 &form, int factor, QAction *item, const QString &percent, int mode)
{
    TImage *image = form.Image1;
    const QSize size =
        FitMath::EnlargedSize(QSize(image->Picture().Width(), image->Picture().Height()), factor);
    image->SetAutoSize(false);
    image->SetStretch(true);
    image->SetHeight(size.height());
    image->SetWidth(size.width());
    ReplaceByNkDib(image->Picture());
    Form1->FitWindowToPicture();
    item->setChecked(true);
    ShowZoomLabels(percent);
    form.ZoomMode = mode;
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

void TForm2::N251Click()
{
    ZoomDown(*this, 0.25, N251, QStringLiteral("25%"), 1);
}
void TForm2::N501Click()
{
    ZoomDown(*this, 0.5, N501, QStringLiteral("50%"), 2);
}
void TForm2::N751Click()
{
    ZoomDown(*this, 0.75, N751, QStringLiteral("75%"), 3);
}
void TForm2::N2001Click()
{
    ZoomUp(*this, 2, N2001, QStringLiteral("200%"), 5);
}
void TForm2::N4001Click()
{
    ZoomUp(*this, 4, N4001, QStringLiteral("400%"), 6);
}

void TForm2::N1001Click()
{
    Image1->SetAutoSize(true);
    Image1->SetStretch(false);
    Form1->FitWindowToPicture();
    N1001->setChecked(true);
    Form1->AutoLabel->SetFontColor(Qt::black);
    Form1->ParLabel->SetFontColor(Qt::black);
    ZoomMode = 4;
}

void TForm2::AUTO1Click()
{
    N1001Click();
    Form1->AutoShrink();
    Form1->FitWindowToPicture();
    AUTO1->setChecked(true);
    ZoomMode = 7;
}

void TForm2::ZAF1Click()
{
    Form1->SpeedButton7Click();
}

void TForm2::Exit1Click()
{
    Form1->close();
}

void TForm2::PopupMenu1Popup()
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    if (data && data->hasImage())
        Paste1->setEnabled(true);
}

void TForm2::Image1DblClick()
{
    Form1->F_BtnClick();
}

void TForm2::Image1MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, QPoint)
{
    Form1->StopBtnClick();
}

void TForm2::WMDropFiles(const QStringList &files)
{
    if (!files.isEmpty() && files.last() != Form1->FileListBox1->FileName())
        OpenDroppedPath(*Form1, files.last());
}

void TForm2::OpenCommandLineFile()
{
    const QStringList &parameters = ProgramParameters();
    if (parameters.isEmpty())
        return;
    const QString argument = JoinCommandLineArguments(parameters);
    const QString longForm = ExpandLongPath(ResolveAgainstFolder(argument, QDir::currentPath()));
    SetCaption(argument);

    TFileListBox *list = Form1->FileListBox1;
    Form1->CurrentFile = longForm;
    Form1->OpenDialog1.FileName = longForm;
    list->SetFileName(Form1->OpenDialog1.FileName);
    list->SetMask(Form1->ListMask);
    list->SetFileName(Form1->CurrentFile);

    // A folder on the command line starts at its first picture.
    if (DirectoryExists(longForm)) {
        if (list->Count() == 0)
            return;
        list->SetItemIndex(0);
    }
    Form1->ShowCurrentPicture();
}

void TForm2::KeyDown(int virtualKey)
{
    switch (virtualKey) {
    case kVirtualKeyEscape:
        if (Form1->Settings.Esc)
            Form1->close();
        hide();
        Form1->Timer1->SetInterval(0);
        break;
    case kVirtualKeyLeft:
        Form1->R_BtnClick();
        break;
    case kVirtualKeyRight:
        Form1->F_BtnClick();
        break;
    default:
        break;
    }
}

void TForm2::MouseWheel(int delta)
{
    if (delta == -kWheelNotch)
        Form1->F_BtnClick();
    else if (delta == kWheelNotch)
        Form1->R_BtnClick();
}
