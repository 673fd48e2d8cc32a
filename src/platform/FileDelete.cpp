#include "platform/FileDelete.h"

#include <QFile>
#include <QFileInfo>

#include "platform/Dialogs.h"

bool DeleteShownFile(const QString &path, bool ask)
{
    if (ask && Dialogs().MessageBox(path + QStringLiteral(" を削除します。"),
                                    QStringLiteral("確認"), MB_YESNO | MB_ICONQUESTION) != IDYES)
        return false;
    const QFileInfo file(path);
    // The mode's bits, not what the present user may do: root may write anything.
    constexpr QFile::Permissions anyWrite =
        QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    if (path.isEmpty() || !file.exists() || file.isDir() || !(file.permissions() & anyWrite))
        return false;
    return QFile::remove(path);
}
