#pragma once

// The save command: the picture as the window holds it, written as a BMP or a JPEG file, the
// format being the save dialog's chosen filter entry whatever the typed name's extension.

#include <functional>

#include <QString>

class TPicture;
struct TViewerSettings;

// The save dialog's state, kept from one use to the next within a run: the last file name and
// filter entry the user chose, and the default extension the last save set.
struct TSaveDialog {
    QString InitialDir;
    QString FileName;
    QString Filter;
    int FilterIndex = 1;
    QString DefaultExt;
    bool OverwritePrompt = true;

    // Runs the dialog through the dialog service; on OK FileName and FilterIndex take the choice.
    bool Execute();
};

// The picture window's save dialog as it is created: the filter "BMP ﾌｧｲﾙ|*.BMP|JPG ﾌｧｲﾙ|*.JPG"
// (entry 1 BMP, entry 2 JPEG), the default extension "bmp", a question before overwriting.
TSaveDialog PictureSaveDialog();

struct TSavePictureJob {
    TSaveDialog &dialog;
    const TPicture &picture;
    TViewerSettings &settings;
    std::function<void()> askQuality;    // the quality dialog, shown modally
    std::function<void()> refreshList;   // the file list read again, CurrentFile applied to it
    std::function<void()> updateButtons; // the step buttons enabled by the list's index
};

// Asks for the file and writes it. Cancelling changes nothing. An error (a graphic that cannot
// become a bitmap, a refused write, a vanished CurrentFile) propagates, and SaveDir and the
// buttons then stay as they were.
void SavePicture(const TSavePictureJob &job);
