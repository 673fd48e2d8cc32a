#pragma once

// The control panel's picture open dialog: its state kept from one use to the next, run through
// the dialog service, with a preview of the highlighted picture.

#include <QString>

#include "platform/Dialogs.h"

struct TOpenDialog {
    QString Filter;
    QString InitialDir;
    QString FileName;
    int FilterIndex = 1;
    TPreviewFactory Preview;

    // Runs the dialog through the dialog service; on OK FileName takes the chosen path.
    bool Execute();
};

// The open dialog's preview: the highlighted file drawn to fit a small square, or nothing when it
// cannot be read.
TPreviewWidget MakePicturePreview(QWidget *parent);
