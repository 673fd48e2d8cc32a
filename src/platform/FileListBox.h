#pragma once

// The hidden file list: the plain files of one folder that match a mask, in a case-insensitive
// order, with one selected item. It is never shown; the control panel steps through it.

#include <cstdint>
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
    // the named file (making its name the mask when the mask does not cover it). A path whose
    // file does not exist raises EInvalidFileName "不正なﾌｧｲﾙ名 - path". A plain file in a
    // folder not read yet is selected by its name; the folder is read when the list is asked
    // for more than the selected path.
    void SetFileName(const QString &path);
    void ApplyFilePath(const QString &path) { SetFileName(path); }

    // Reads the folder again with the current mask; the selected name stays selected when it is
    // still listed.
    void Update();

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

    const std::vector<Entry> &listed() const
    {
        if (stale_)
            readPending();
        return entries_;
    }

    std::string_view nameOf(const Entry &entry) const
    {
        return {names_.data() + entry.nameOffset, entry.nameLength};
    }
    std::string_view keyOf(const Entry &entry) const
    {
        return {names_.data() + entry.keyOffset, entry.keyLength};
    }
    SortKey sortKeyOf(const Entry &entry) const
    {
        return {entry.keyPrefix, keyOf(entry), nameOf(entry)};
    }
    static void setPrefix(Entry &entry, std::string_view key);
    void compileMask();
    bool matchesMask(std::string_view foldedName, bool hidden) const;
    void readFolder() const;
    void readPending() const;
    int findListed(const QString &name) const;
    bool coveredByMask(const QString &name) const;
    void rereadKeepingSelection();
};
