#pragma once

// The folder's pictures in the slideshow's order and the position of the shown one: the steps
// first, back, next and last (none of which wraps around), which steps are possible, opening a
// path, and what a change of the folder does to the position. A plain class over the hidden file
// list; the control panel shows what it selects.

#include <functional>

#include <QString>

#include "platform/FileListBox.h"

class TPictureList
{
  public:
    // The hidden file list itself, for what the other windows do with it directly.
    TFileListBox &Files() { return files_; }
    const TFileListBox &Files() const { return files_; }

    // −1 when nothing is selected.
    int Index() const { return files_.ItemIndex(); }
    int Count() const { return files_.Count(); }
    // Folder, "/" and the selected name; empty when nothing is selected.
    QString FileName() const { return files_.FileName(); }
    QString Directory() const { return files_.Directory(); }

    // Whether a step back (or to the first picture), or forward (or to the last), goes anywhere:
    // not at the first picture, not at the last. With nothing selected the way back counts as
    // open; on an empty list the way forward is closed.
    bool CanGoBack() const { return Index() != 0; }
    bool CanGoForward() const { return Index() != Count() - 1; }

    // The path of the picture step places after the shown one (−1 before it), or empty when there
    // is none or nothing is selected.
    QString NeighbourName(int step) const;

    // Next and back move by one and say whether they moved; at the end (or the start) they stay.
    // With nothing selected, next selects the first picture.
    bool Next();
    bool Back();
    // First and last select that picture; on an empty list nothing is selected.
    void First();
    void Last();

    // Applies a path as the file list does; a folder (or a folder's path) selects its first
    // picture. Whether there is a picture to show.
    bool Open(const QString &path);
    // Open's part after the path is applied to the list: a folder's path selects its first
    // picture (reading the folder when it is not read yet).
    bool SelectOpened(const QString &path);
    // Moves the list to a path with this mask, as the command line does: the path applied and
    // the mask set, nothing selected and no folder read yet.
    void ApplyWithMask(const QString &path, const QString &mask);
    // ApplyWithMask, then Open: the path is applied once more (a file that the mask does not
    // cover becomes the mask then). A folder selects its first picture. Whether there is a
    // picture to show.
    bool OpenWithMask(const QString &path, const QString &mask);

    // What a change of the folder did to the position.
    enum class TFolderChange {
        Unchanged,  // nothing shown yet: the list is read again, nothing more
        Reselected, // the shown file is still there and selected at its new place
        Emptied,    // the folder holds no picture now
        MovedOn,    // the shown file vanished: the picture that took its place (or the new
                    // last one) is selected, to be shown
    };
    // Reads the folder again and keeps the position by the shown file's rule.
    TFolderChange FolderChanged(const QString &shownFile);
    // The same with the folder read again on a worker thread, when it is listed already: until
    // then the steps go through the list as it stands; once the new list is in place, the rule is
    // applied to the file shownFile names at that moment and onChanged is told what it did. A
    // folder not listed yet is done as FolderChanged does, and onChanged called at once.
    void FolderChangedInBackground(std::function<QString()> shownFile,
                                   std::function<void(TFolderChange)> onChanged);

  private:
    TFileListBox files_;

    TFolderChange keepPosition(const QString &shownFile, int oldIndex);
};
