#pragma once

// Helpers shared by the test programs.

#include <ostream>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// Lets GoogleTest print Qt strings in its failure messages.
void PrintTo(const QString &text, std::ostream *out);
void PrintTo(const QByteArray &bytes, std::ostream *out);

namespace testing_support
{

// A fresh folder for one test, removed afterwards.
class Sandbox
{
  public:
    Sandbox();
    QString path() const { return dir_.path(); }
    QString file(const QString &name) const { return dir_.filePath(name); }
    // Writes bytes to a file inside the sandbox and returns its path.
    QString write(const QString &name, const QByteArray &bytes) const;

  private:
    QTemporaryDir dir_;
};

QByteArray readFile(const QString &path);
// Whether some inotify instance of this process watches the folder: the watcher adds its watch
// on a thread of its own, so a test waits for it before it changes the folder.
bool folderIsWatched(const QString &folder);
QString corpusPath(const QString &relative); // inside ../shared/corpus
bool corpusAvailable();

} // namespace testing_support
