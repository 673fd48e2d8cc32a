#pragma once

// The plug-in checker behind zaf-spi-check: loads one plug-in with the host's own code, reports
// what the host reads of it, and decodes files with it as the host does, saying what the host
// would refuse and which blocks the plug-in left behind.

#include <memory>

#include <QString>
#include <QTextStream>

class TSPI;

class TSpiCheck
{
  public:
    explicit TSpiCheck(QTextStream &out);
    ~TSpiCheck();

    // Where pictures go (none: they are decoded, not written), and in which format.
    QString OutputFolder;
    bool WriteBmp = false;
    // The progress call (counted from 1) at which the checker asks the plug-in to stop; 0: never.
    int StopAt = 0;

    // Loads the plug-in and prints its texts; false when the host would not take it.
    bool Load(const QString &pluginPath);
    // Decodes one file with the loaded plug-in; false when the host would not show it, or when
    // the plug-in left blocks behind.
    bool Check(const QString &filePath);

  private:
    QTextStream &out_;
    std::unique_ptr<TSPI> spi_;

    bool Attempt(const QString &filePath, const QByteArray &name, const char *data,
                 std::size_t length, bool &shown);
    bool Write(const QString &filePath, const struct TPluginDibImage &image);
};
