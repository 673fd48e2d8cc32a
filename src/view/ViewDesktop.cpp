// The picture window's commands that reach outside the program: the wallpaper, the clipboard and
// deleting the shown file.

#include "view/View.h"

#include <QScrollBar>

#include "platform/FileDelete.h"
#include "platform/FileListBox.h"
#include "platform/graphics/Clipboard.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/Wallpaper.h"
#include "view/ControlPanel.h"

void TForm2::Tile1Click()
{
    WriteWallpaperStyle(TWallpaperCommand::Tile);
    SetWallpaper();
}

void TForm2::C1Click()
{
    WriteWallpaperStyle(TWallpaperCommand::Center);
    SetWallpaper();
}

void TForm2::L1Click()
{
    WriteWallpaperStyle(TWallpaperCommand::Stretch);
    SetWallpaper();
}

void TForm2::N12Click()
{
    RemoveWallpaper();
}

void TForm2::SetWallpaper()
{
    SetWallpaperFrom(Panel().CurrentExt(), Panel().FileListBox1().FileName(), Image1->Picture());
}

void TForm2::Copy1Click()
{
    Clipboard().Assign(Image1->Picture());
}

void TForm2::Paste1Click()
{
    if (!Clipboard().HasPicture())
        return;
    Image1->SetStretch(false);
    Image1->SetAutoSize(true);
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    if (!Clipboard().LoadPicture(Image1->Picture()))
        return;
    if (Panel().Settings().AutoZoom)
        Panel().AutoShrink();
    Panel().FitWindowToPicture();
    Panel().SetCurrentExt(QStringLiteral(".BMP"));
}

void TForm2::DelClick()
{
    // The path is taken before the question: a slideshow step while it is up changes nothing.
    DeleteShownFile(Panel().FileListBox1().FileName(), Panel().Settings().Del);
}
