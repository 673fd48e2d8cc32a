#pragma once

// Deleting the shown file.

#include <QString>

// With ask, asks "PATH を削除します。" under "確認" with the buttons "はい(&Y)" and "いいえ(&N)"
// and goes on only for "はい(&Y)"; then deletes path, the file named in the question. A file that
// cannot be deleted stays without a message: one already gone, in a folder we may not write, or
// read-only (no write permission for anyone), as the system's delete call keeps those. Returns
// whether the file was deleted.
bool DeleteShownFile(const QString &path, bool ask);
