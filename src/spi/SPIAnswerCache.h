#pragma once

// What Windows plug-ins answered when they were loaded before, kept per file so that a start with
// known plug-ins reads their texts without waiting for Wine: which exports each has and every
// GetPluginInfo answer the host asked for. The cache is an INI text; an entry that does not read
// back whole is left out (and the plug-in asked again), never half used.

#include <cstdint>
#include <map>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "spi/SPIModule.h"

// A file as it is on disk now: the answers of another version of it are not its answers.
struct TSPIFileIdentity {
    QString path;
    int64_t size = -1;
    int64_t modifiedNs = 0;
    bool operator==(const TSPIFileIdentity &) const = default;

    // The identity of the file at path; size -1 when it cannot be read.
    static TSPIFileIdentity Of(const QString &path);
};

struct TSPIInfoAnswer {
    int32_t result = 0;
    int32_t bufferLength = 0;
    QByteArray text; // the buffer up to its first NUL, at most bufferLength bytes
    bool operator==(const TSPIInfoAnswer &) const = default;
};

struct TSPIAnswers {
    TSPIFileIdentity identity;
    QString loadedPath;
    unsigned exports = 0; // bit n for TSPIExport n
    std::map<int32_t, TSPIInfoAnswer> info;
    bool operator==(const TSPIAnswers &) const = default;

    bool Has(TSPIExport entry) const { return exports & (1u << static_cast<unsigned>(entry)); }
};

class TSPIAnswerCache
{
  public:
    // $XDG_CACHE_HOME/zaf/windows-plugins.ini
    static QString DefaultPath();

    // The entries of an INI text; each entry that is malformed is left out with a message in
    // rejected.
    static TSPIAnswerCache Parse(const QByteArray &bytes, QStringList *rejected = nullptr);
    QByteArray Serialize() const;

    // The answers of the file with this identity, or null.
    const TSPIAnswers *Find(const TSPIFileIdentity &identity) const;
    // Replaces the entry of the same path.
    void Put(const TSPIAnswers &answers);
    const std::vector<TSPIAnswers> &Entries() const { return entries_; }

  private:
    std::vector<TSPIAnswers> entries_;
};
