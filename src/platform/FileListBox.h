#pragma once

// The hidden file list: the plain files of one folder that match a mask, in a case-insensitive
// order, with one selected item. It is never shown; the control panel steps through it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

#include "platform/Exceptions.h"

ZAF_DECLARE_EXCEPTION(EInvalidFileName, Exception);

class TFileListBox
{
  public:
    // Lists the current working folder with the mask "*.*".
    TFileListBox();
    // A reading still running on a worker is let go: it ends by itself and its result is dropped.
    ~TFileListBox();
    TFileListBox(const TFileListBox &) = delete;
    TFileListBox &operator=(const TFileListBox &) = delete;

    // A full path without a trailing "/" (except the root "/"). Setting another folder leaves
    // nothing selected; the folder is read when the list is first asked about it, so a folder
    // that is only passed through is never read. A folder that cannot be read lists nothing.
    QString Directory() const { return directory_; }
    void SetDirectory(const QString &directory);

    // Patterns joined by ";" ("*.jpg;*.png"), matched without regard to case; "*" stands for any
    // run of characters, "?" for one, and "*.*" for every name. Names beginning with "." are listed
    // only by a pattern that begins with "." too. Setting another mask reads the folder again
    // (when it was read already).
    QString Mask() const { return mask_; }
    void SetMask(const QString &mask);

    int Count() const { return static_cast<int>(listed().size()); }
    // The name, without folder, of item index (0 … Count() − 1).
    QString Items(int index) const;
    // The item with exactly this name, or −1.
    int IndexOf(const QString &name) const;

    // −1 when nothing is selected; setting an index outside 0 … Count() − 1 selects nothing.
    int ItemIndex() const;
    void SetItemIndex(int index);
    // Whether the current folder has been read.
    bool Listed() const { return !stale_; }
    // Whether an item is selected; unlike ItemIndex, answered without reading the folder.
    bool HasSelection() const { return itemIndex_ >= 0 || !pendingName_.isEmpty(); }

    // Folder, "/" and the selected name; empty when nothing is selected. Answered without
    // reading the folder.
    QString FileName() const;
    // Applies a path: moves to its folder, takes a name with "*" or "?" as the mask, or selects
    // the named file (making its name the mask when the mask does not cover it; a file the mask
    // covers but the listing lacks, made since the folder was read, has the folder read again).
    // A path whose
    // file does not exist raises EInvalidFileName "不正なﾌｧｲﾙ名 - path". A plain file in a
    // folder not read yet is selected by its name; the folder is read when the list is asked
    // for more than the selected path.
    void SetFileName(const QString &path);
    void ApplyFilePath(const QString &path) { SetFileName(path); }

    // Reads the folder again with the current mask; the selected name stays selected when it is
    // still listed. While a reading runs on the worker, that reading is dropped and a fresh one
    // started there, so that a change made in the folder meanwhile is not missed.
    void Update();
    // Reads a folder that is listed already again on a worker thread. Until that reading is
    // done the list answers from its listing as it stands; the calling thread then takes the new
    // listing in one swap, the selected name staying selected when it is still listed, and
    // onUpdated runs from its event loop with the index selected just before the swap. Asked
    // again meanwhile (or Update), the running reading is dropped and a fresh one started, and
    // the newest onUpdated runs. A change of folder or mask drops the reading: onUpdated does not
    // run. On a folder not read yet this is Update, and onUpdated runs at once with −1.
    void UpdateInBackground(std::function<void(int previousIndex)> onUpdated);

    // Reads the folder, when it has not been read yet, on a worker thread: the calling thread
    // only takes the finished listing. onListed then runs from the calling thread's event loop,
    // once the listing is in place; not at all when the folder or the mask changes first. A
    // question that needs the listing before then waits for the worker and takes its listing, so
    // every answer is the one a reading on the spot would give. Asked again while the worker
    // runs, onListed replaces the one waiting; asked when the folder is read already, onListed
    // runs from the event loop. beforeReading, when given, runs on the worker before it reads the
    // folder (also when the reading is dropped meanwhile), or at once when no reading starts; a
    // reading started again by Update does not run it again.
    void ReadInBackground(std::function<void()> onListed,
                          std::function<void()> beforeReading = nullptr);

    // Runs on the worker after it has read a folder and before the listing is handed over.
    static inline std::function<void()> AfterReadingForTesting;

  private:
    // One listed name: offsets into names_ of its UTF-8 bytes and of its case-folded sort key, and
    // the key's first sixteen bytes as two numbers, which settle most comparisons of a sort.
    struct Entry {
        uint64_t keyPrefix[2];
        uint32_t nameOffset;
        uint32_t nameLength;
        uint32_t keyOffset;
        uint32_t keyLength;
    };
    struct Pattern {
        enum Kind { Everything, Suffix, Literal, Glob };
        std::string folded; // UTF-8, case-folded
        Kind kind = Glob;
        bool allowsHidden = false;
        bool matches(std::string_view foldedName) const;
    };

    // The list's order: the case-folded name byte by byte (code point order), ties by the exact
    // name.
    struct SortKey {
        const uint64_t *prefix; // two numbers

        std::string_view key;
        std::string_view name;
        bool operator<(const SortKey &other) const;
    };

    // One reading on a worker thread, shared by the worker and the list while the list waits for
    // it (defined in the source file).
    struct Reading;
    class ReadingReceiver;

    QString directory_;
    QString mask_ = QStringLiteral("*.*");
    std::vector<Pattern> patterns_;
    // The listing, read on demand: stale_ until the current folder has been read.
    mutable std::string names_;
    mutable std::vector<Entry> entries_;
    mutable bool stale_ = true;
    mutable int itemIndex_ = -1;
    // The selected name while the folder is not read yet (only while stale_); its index is
    // found when the folder is read.
    mutable QString pendingName_;
    // The reading running on the worker, if any, and which one it is: a finished reading is taken
    // only while it is still the newest.
    mutable std::shared_ptr<Reading> reading_;
    unsigned readingTurn_ = 0;
    // Whether the running reading is one of a folder listed already (UpdateInBackground).
    bool refreshing_ = false;
    std::function<void()> onListed_;
    std::function<void(int)> onUpdated_;
    std::shared_ptr<ReadingReceiver> receiver_;

    const std::vector<Entry> &listed() const
    {
        if (stale_)
            readPending();
        return entries_;
    }

    static std::string_view nameIn(const std::string &names, const Entry &entry)
    {
        return {names.data() + entry.nameOffset, entry.nameLength};
    }
    static std::string_view keyIn(const std::string &names, const Entry &entry)
    {
        return {names.data() + entry.keyOffset, entry.keyLength};
    }
    std::string_view nameOf(const Entry &entry) const { return nameIn(names_, entry); }
    std::string_view keyOf(const Entry &entry) const { return keyIn(names_, entry); }
    SortKey sortKeyOf(const Entry &entry) const
    {
        return {entry.keyPrefix, keyOf(entry), nameOf(entry)};
    }
    static void setPrefix(Entry &entry, std::string_view key);
    void compileMask();
    static bool matchesMask(const std::vector<Pattern> &patterns, std::string_view foldedName,
                            bool hidden);
    // Reads folder with these patterns into names and entries, sorted; stops early, leaving
    // them incomplete, once cancelled is set.
    static void readListing(const QByteArray &folder, const std::vector<Pattern> &patterns,
                            std::string &names, std::vector<Entry> &entries,
                            const std::atomic<bool> *cancelled);
    // The listing of the reading on the worker once it has finished, or one read on the spot
    // when none runs.
    void takeListing() const;
    void readPending() const;
    const std::shared_ptr<ReadingReceiver> &receiver();
    void startReading(std::function<void()> beforeReading = nullptr);
    void dropReading();
    void startRefresh();
    void takeRefresh();
    void readingFinished(unsigned turn);
    int findListed(const QString &name) const;
    bool coveredByMask(const QString &name) const;
    void rereadKeepingSelection();
    // Reads the folder on the spot, keeping the selected name; a reading running on the worker
    // is started afresh, so that it cannot hand over a listing older than this one.
    void readAgainNow();
};
