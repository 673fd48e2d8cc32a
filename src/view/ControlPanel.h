#pragma once

// The control panel as the picture window and its dialogs reach it: the settings record, the
// picture list's state and the panel's operations, under the names the panel gives them. The
// control panel implements it; the picture window holds it from its creation on.

#include <QString>

#include "settings/SettingsHost.h"

class TFileListBox;

class TControlPanel : public TSettingsHost
{
  public:
    // The picture list: the hidden file list (its refresh, its apply-a-path), the full path of the
    // file shown last and its extension with the dot in capitals.
    virtual TFileListBox &FileListBox1() = 0;
    virtual QString CurrentFile() const = 0;
    virtual QString CurrentExt() const = 0;
    virtual void SetCurrentExt(const QString &extension) = 0;

    // Showing and stepping.
    virtual void ShowCurrentPicture() = 0;
    virtual void UpdateButtons() = 0;
    virtual void F_BtnClick() = 0;
    virtual void R_BtnClick() = 0;
    virtual void StopBtnClick() = 0;
    // Opens a dropped path: a file is selected and shown; a folder becomes the list's folder and
    // its first picture is shown. The folder watcher then follows the list's folder.
    virtual void OpenDroppedPath(const QString &path) = 0;
    // Opens the file (or folder) named on the command line, in its long form: the list moves to
    // it with the list's own mask, and the picture is shown.
    virtual void OpenCommandLinePath(const QString &path) = 0;

    // Fitting the picture window to the screen.
    virtual void CenterPictureWindow() = 0;
    virtual void AutoShrink() = 0;
    virtual void FitWindowToPicture() = 0;

    // The zoom labels: lit in yellow with a mode ("Manual") and a percentage ("25%"), or dark
    // (black on their black ground, their texts kept).
    virtual void ShowZoomLabels(const QString &mode, const QString &percent) = 0;
    virtual void DarkenZoomLabels() = 0;

    // The settings button's action: Playing cleared, the settings dialog on its first page.
    virtual void SpeedButton7Click() = 0;
    // The slideshow timer's interval set to 0, so that it stops until the settings dialog is
    // confirmed.
    virtual void StopSlideshowTimer() = 0;
    // Closes the panel, which ends the program.
    virtual void Close() = 0;
};
