#include "app/PanelLink.h"

#include <QColor>

#include "app/ZafMain.h"

TViewerSettings &TPanelLink::Settings()
{
    return panel_.Settings;
}

void TPanelLink::PlacePanel(int corner)
{
    panel_.PlacePanel(corner);
}

void TPanelLink::ApplySlideshowInterval()
{
    panel_.Timer1->SetInterval(SlideshowInterval(panel_.Settings.Time));
}

TFileListBox &TPanelLink::FileListBox1()
{
    return *panel_.FileListBox1;
}

QString TPanelLink::CurrentFile() const
{
    return panel_.CurrentFile;
}

QString TPanelLink::CurrentExt() const
{
    return panel_.CurrentExt;
}

void TPanelLink::SetCurrentExt(const QString &extension)
{
    panel_.CurrentExt = extension;
}

void TPanelLink::ShowCurrentPicture()
{
    panel_.ShowCurrentPicture();
}

void TPanelLink::UpdateButtons()
{
    panel_.UpdateButtons();
}

void TPanelLink::F_BtnClick()
{
    panel_.F_BtnClick();
}

void TPanelLink::R_BtnClick()
{
    panel_.R_BtnClick();
}

void TPanelLink::StopBtnClick()
{
    panel_.StopBtnClick();
}

void TPanelLink::OpenDroppedPath(const QString &path)
{
    panel_.OpenDroppedPath(path);
}

void TPanelLink::OpenCommandLinePath(const QString &path)
{
    panel_.OpenCommandLinePath(path);
}

void TPanelLink::CenterPictureWindow()
{
    panel_.CenterPictureWindow();
}

void TPanelLink::AutoShrink()
{
    panel_.AutoShrink();
}

void TPanelLink::FitWindowToPicture()
{
    panel_.FitWindowToPicture();
}

void TPanelLink::ShowZoomLabels(const QString &mode, const QString &percent)
{
    panel_.AutoLabel->SetFontColor(Qt::yellow);
    panel_.AutoLabel->SetCaption(mode);
    panel_.ParLabel->SetFontColor(Qt::yellow);
    panel_.ParLabel->SetCaption(percent);
}

void TPanelLink::DarkenZoomLabels()
{
    panel_.AutoLabel->SetFontColor(Qt::black);
    panel_.ParLabel->SetFontColor(Qt::black);
}

void TPanelLink::SpeedButton7Click()
{
    panel_.SpeedButton7Click();
}

void TPanelLink::StopSlideshowTimer()
{
    panel_.Timer1->SetInterval(0);
}

void TPanelLink::Close()
{
    panel_.close();
}
