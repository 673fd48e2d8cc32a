#include "app/PictureList.h"

#include <algorithm>

#include "platform/Paths.h"

QString TPictureList::NeighbourName(int step) const
{
    const int index = Index();
    if (index < 0 || index + step < 0 || index + step >= Count())
        return QString();
    return IncludeTrailingPathDelimiter(Directory()) + files_.Items(index + step);
}

bool TPictureList::Next()
{
    const int index = Index();
    if (index >= Count() - 1)
        return false;
    files_.SetItemIndex(index + 1);
    return true;
}

bool TPictureList::Back()
{
    const int index = Index();
    if (index <= 0)
        return false;
    files_.SetItemIndex(index - 1);
    return true;
}

void TPictureList::First()
{
    files_.SetItemIndex(0);
}

void TPictureList::Last()
{
    files_.SetItemIndex(Count() - 1);
}

bool TPictureList::Open(const QString &path)
{
    files_.SetFileName(path);
    return SelectOpened(path);
}

bool TPictureList::SelectOpened(const QString &path)
{
    if (!DirectoryExists(path))
        return true;
    if (Count() == 0)
        return false;
    files_.SetItemIndex(0);
    return true;
}

void TPictureList::ApplyWithMask(const QString &path, const QString &mask)
{
    files_.SetFileName(path);
    files_.SetMask(mask);
}

bool TPictureList::OpenWithMask(const QString &path, const QString &mask)
{
    ApplyWithMask(path, mask);
    return Open(path);
}

TPictureList::TFolderChange TPictureList::FolderChanged(const QString &shownFile)
{
    // The old index is needed only when the shown file has vanished: a folder still being read
    // on a worker is not waited for otherwise. (Should the file vanish between here and the check
    // below, the first picture is selected.)
    const int oldIndex = files_.Listed() || !FileExists(shownFile) ? Index() : -1;
    files_.Update();
    return keepPosition(shownFile, oldIndex);
}

void TPictureList::FolderChangedInBackground(std::function<QString()> shownFile,
                                             std::function<void(TFolderChange)> onChanged)
{
    if (!files_.Listed()) {
        onChanged(FolderChanged(shownFile()));
        return;
    }
    files_.UpdateInBackground(
        [this, shownFile = std::move(shownFile), onChanged = std::move(onChanged)](int oldIndex) {
            onChanged(keepPosition(shownFile(), oldIndex));
        });
}

TPictureList::TFolderChange TPictureList::keepPosition(const QString &shownFile, int oldIndex)
{
    if (shownFile.isEmpty())
        return TFolderChange::Unchanged;
    // A shown file that still exists is selected again, unless the list has since moved to
    // another folder (a dropped folder): the list then follows that folder.
    if (FileExists(shownFile) && ExtractFileDir(shownFile) == Directory()) {
        files_.SetFileName(shownFile);
        return TFolderChange::Reselected;
    }
    const int count = Count();
    if (count == 0)
        return TFolderChange::Emptied;
    // The picture that took the vanished one's place; when several vanished from the end, the new
    // last picture.
    files_.SetItemIndex(std::clamp(oldIndex, 0, count - 1));
    return TFolderChange::MovedOn;
}
