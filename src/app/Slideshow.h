#pragma once

// Helpers of the picture list that both windows use.

#include <QString>

class TForm1;

// Opens a path dropped on either window: a file is selected and shown; a folder becomes the list's
// folder and its first picture is shown. The folder watcher then follows the list's folder.
void OpenDroppedPath(TForm1 &panel, const QString &path);
