// The control panel's picture list and slideshow: showing the selected file, the steps, the
// slideshow timer, the open dialog, files dropped on the panel and the folder's changes.

#include "app/Slideshow.h"

#include <algorithm>

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>

#include "app/ZafMain.h"
#include "platform/Exceptions.h"
#include "platform/FileListBox.h"
#include "platform/Paths.h"
#include "platform/Screen.h"
#include "platform/Timer.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/Picture.h"
#include "view/View.h"
#include "watch/Watch.h"

namespace
{

constexpr int kPreviewSide = 160;

// The pattern list of the filter's first entry: the text between its first and second "|".
QString AllFormatsPattern(const QString &filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    return parts.size() > 1 ? parts.at(1) : QString();
}

// The open dialog's preview: the highlighted file drawn to fit a small square, or nothing when it
// cannot be read.
TPreviewWidget MakePicturePreview(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setFixedSize(kPreviewSide, kPreviewSide);
    label->setAlignment(Qt::AlignCenter);
    TPreviewWidget preview;
    preview.widget = label;
    preview.showFile = [label](const QString &path) {
        label->clear();
        if (path.isEmpty() || !FileExists(path))
            return;
        try {
            TPicture picture;
            picture.LoadFromFile(path);
            if (!picture.Graphic() || picture.Width() <= 0 || picture.Height() <= 0)
                return;
            const QSize size = QSize(picture.Width(), picture.Height())
                                   .scaled(kPreviewSide, kPreviewSide, Qt::KeepAspectRatio);
            QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            picture.Graphic()->Draw(painter, QRect(QPoint(0, 0), image.size()));
            painter.end();
            label->setPixmap(QPixmap::fromImage(image));
        } catch (const std::exception &) {
            // A file the preview cannot read simply shows no preview.
        }
    };
    return preview;
}

} // namespace

void TForm1::PrepareFileList()
{
    const QString startDir = DirectoryExists(Settings.ExitDir) ? Settings.ExitDir : ExeDir();
    OpenDialog1.InitialDir = startDir;
    FileListBox1->SetDirectory(startDir);

    OpenDialog1.Filter = TPicture::GraphicFilter();
    if (!OpenDialog1.Preview)
        OpenDialog1.Preview = MakePicturePreview;

    ListMask = AllFormatsPattern(OpenDialog1.Filter);
    FileListBox1->SetMask(ListMask);
}

void TForm1::ShowCurrentPicture()
{
    // Nothing selected (an empty list): say so before anything changes, so that the shown picture,
    // its name and the folder's watch stay as they were.
    if (FileListBox1->ItemIndex() < 0)
        throw Exception(QStringLiteral("表示する画像がありません"));

    Timer1->SetEnabled(false);
    CurrentFile = FileListBox1->FileName();
    OpenDialog1.InitialDir = ExtractFilePath(CurrentFile);
    OpenDialog1.FileName = CurrentFile;
    DirectoryWatcher1->SetDirectory(ExtractFileDir(CurrentFile));
    CurrentExt = ExtractFileExt(CurrentFile).toUpper();

    TImage *image = Form2->Image1;
    image->SetAutoSize(true);
    image->SetStretch(false);
    Form2->horizontalScrollBar()->setValue(0);
    Form2->verticalScrollBar()->setValue(0);
    image->SetLeft(0);
    image->SetTop(0);

    AutoLabel->SetFontColor(Qt::black);
    ParLabel->SetFontColor(Qt::black);

    const QSize screen = ScreenSize();
    ScreenHeight = screen.height();
    ScreenWidth = screen.width();

    // A failed load leaves everything below undone: the window keeps the previous picture.
    image->Picture().LoadFromFile(CurrentFile);

    Form2->SetCaption(QStringLiteral("ZAF Halycon  ") + CurrentFile);
    DirLabel->SetCaption(FileListBox1->Directory());
    NameLabel->SetCaption(ExtractFileName(CurrentFile));
    const int index = FileListBox1->ItemIndex();
    const int count = FileListBox1->Count();
    CountLabel->SetCaption(QStringLiteral("%1/%2").arg(index + 1).arg(count));
    Gauge1->SetMax(count - 1);
    Gauge1->SetPosition(index);

    if (!Form2->isVisible())
        Form2->show();
    if (Settings.Center)
        CenterPictureWindow();
    Form2->N1001->setChecked(true);
    if (Settings.AutoZoom)
        AutoShrink();
    FitWindowToPicture();

    if (Playing)
        Timer1->SetEnabled(true);
    Form2->raise();
    Form2->activateWindow();
}

void TForm1::UpdateButtons()
{
    const int index = FileListBox1->ItemIndex();
    const bool atStart = index == 0;
    R_Btn->SetEnabled(!atStart);
    RrBt->SetEnabled(!atStart);
    TopBt->SetEnabled(!atStart);

    const bool atEnd = index == FileListBox1->Count() - 1;
    FfBt->SetEnabled(!atEnd);
    F_Btn->SetEnabled(!atEnd);
    EndBt->SetEnabled(!atEnd);
}

void TForm1::F_BtnClick()
{
    const int index = FileListBox1->ItemIndex();
    if (index < FileListBox1->Count() - 1) {
        FileListBox1->SetItemIndex(index + 1);
        ShowCurrentPicture();
    }
    UpdateButtons();
}

void TForm1::R_BtnClick()
{
    const int index = FileListBox1->ItemIndex();
    if (index > 0) {
        FileListBox1->SetItemIndex(index - 1);
        ShowCurrentPicture();
    }
    UpdateButtons();
}

void TForm1::TopBtClick()
{
    FileListBox1->SetItemIndex(0);
    Playing = false;
    ShowCurrentPicture();
    UpdateButtons();
}

void TForm1::EndBtClick()
{
    FileListBox1->SetItemIndex(FileListBox1->Count() - 1);
    Playing = false;
    ShowCurrentPicture();
    UpdateButtons();
}

void TForm1::FfBtClick()
{
    if (FfBt->Down()) {
        Direction = 1;
        Playing = true;
        Timer1->SetEnabled(true);
    } else {
        Playing = false;
        Timer1->SetEnabled(false);
    }
}

void TForm1::RrBtClick()
{
    if (RrBt->Down()) {
        Direction = 2;
        Playing = true;
        Timer1->SetEnabled(true);
    } else {
        Playing = false;
        Timer1->SetEnabled(false);
    }
}

void TForm1::StopBtnClick()
{
    Playing = false;
    Timer1->SetEnabled(false);
    FfBt->SetDown(false);
    RrBt->SetDown(false);
}

void TForm1::Timer1Timer()
{
    if (Direction == 1)
        F_BtnClick();
    else if (Direction == 2)
        R_BtnClick();
}

void TForm1::SpeedButton4Click()
{
    Playing = false;
    if (!OpenDialog1.Execute())
        return;
    FileListBox1->SetFileName(OpenDialog1.FileName);
    CurrentFile = OpenDialog1.FileName;
    ShowCurrentPicture();
    DirectoryWatcher1->SetDirectory(FileListBox1->Directory());
}

void OpenDroppedPath(TForm1 &panel, const QString &path)
{
    TFileListBox *list = panel.FileListBox1;
    list->SetFileName(path);
    if (DirectoryExists(path)) {
        if (list->Count() > 0) {
            list->SetItemIndex(0);
            panel.ShowCurrentPicture();
        }
    } else {
        panel.ShowCurrentPicture();
    }
    panel.DirectoryWatcher1->SetDirectory(list->Directory());
}

void TForm1::WMDropFiles(const QStringList &files)
{
    if (!files.isEmpty() && FileListBox1->FileName() != files.last())
        OpenDroppedPath(*this, files.last());
    Form2->activateWindow();
    Form2->setFocus();
}

void TForm1::DirectoryWatcher1Change(TDirectoryWatcher *, const QString &)
{
    const int oldIndex = FileListBox1->ItemIndex();
    FileListBox1->Update();

    if (CurrentFile.isEmpty())
        return; // nothing has been shown from this folder yet
    // A shown file that still exists is selected again, unless the list has since moved to
    // another folder (a dropped folder): the list then follows that folder.
    if (FileExists(CurrentFile) && ExtractFileDir(CurrentFile) == FileListBox1->Directory()) {
        FileListBox1->SetFileName(CurrentFile);
        return;
    }

    const int count = FileListBox1->Count();
    if (count == 0) {
        NameLabel->SetCaption(QString());
        CountLabel->SetCaption(QStringLiteral("0/0"));
        Form2->Image1->SetAutoSize(false);
        Form2->Image1->SetBounds(Form2->Image1->Left(), Form2->Image1->Top(), 0, 0);
        return;
    }
    // The picture that took the vanished one's place; when several vanished from the end, the new
    // last picture.
    FileListBox1->SetItemIndex(std::clamp(oldIndex, 0, count - 1));
    ShowCurrentPicture();
    UpdateButtons();
}
