#pragma once

// The clipboard for pictures, over the platform's clipboard.
//
// A copy goes out in the graphic's own clipboard form and, so that ordinary programs can paste
// it, a bitmap also as image/bmp and a metafile also rendered as image/png. A copy outlives the
// program: as it ends while it still owns the X clipboard, the picture goes to the running
// clipboard manager (Qt's X11 clipboard hands it over with SAVE_TARGETS), or, where none runs,
// to a small process of ours, zaf-clipkeeper beside the executable, which serves it until another
// program takes the clipboard.

#include <QString>

class QMimeData;
class TPicture;

class TClipboard
{
  public:
    // Empties the clipboard, then puts the picture on it. A graphic without a clipboard form (an
    // icon) raises its error and leaves the clipboard empty.
    void Assign(const TPicture &picture);
    // Whether the clipboard holds a form that a graphic class reads.
    bool HasPicture() const;
    // Whether the clipboard holds an image of any type (the rule for enabling paste).
    bool HasImage() const;
    // Loads the first readable form, in the clipboard's own order, into picture; false when the
    // clipboard holds none.
    bool LoadPicture(TPicture &picture) const;
};

TClipboard &Clipboard();

// The keeper's executable: "zaf-clipkeeper" beside the executable.
QString ClipboardKeeperPath();

// The keeper's hand-over file: the data's forms in order with their bytes. The keeper's reader
// takes only what the viewer wrote, but checks every length all the same.
QByteArray EncodeClipboardData(const QMimeData &data);
// Null when the bytes are not a whole hand-over file.
QMimeData *DecodeClipboardData(const QByteArray &bytes);

// Hands the clipboard over before the program ends, as described above. The copy command arranges
// for this to run as the event loop ends; it does nothing while the program owns no clipboard.
void KeepClipboardAfterExit();
