#include "platform/FileListBox.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QObject>

#include "platform/AsciiCase.h"
#include "platform/FileNames.h"
#include "platform/Paths.h"

namespace
{

constexpr std::size_t npos = std::string_view::npos;

bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool hasAsciiUpper(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// The case-folded form of UTF-8 text: ASCII by table, everything else through Unicode folding.
std::string foldCase(std::string_view text)
{
    if (isAscii(text)) {
        std::string folded(text);
        LowerAscii(folded);
        return folded;
    }
    QByteArray folded =
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toCaseFolded().toUtf8();
    return std::string(folded.constData(), static_cast<std::size_t>(folded.size()));
}

// The index after the code point that starts at index.
std::size_t nextCodePoint(std::string_view text, std::size_t index)
{
    ++index;
    while (index < text.size() && (static_cast<unsigned char>(text[index]) & 0xC0) == 0x80)
        ++index;
    return index;
}

// "*" any run of characters, "?" exactly one; everything else literally.
bool globMatch(std::string_view pattern, std::string_view text)
{
    std::size_t p = 0, t = 0;
    std::size_t starPattern = npos, starText = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starPattern = p++;
            starText = t;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            t = nextCodePoint(text, t);
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (starPattern != npos) {
            p = starPattern + 1;
            starText = nextCodePoint(text, starText);
            t = starText;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// A regular file, following symbolic links: FIFOs, devices, sockets and folders are not listed.
bool isPlainFileAt(int folder, const char *name)
{
    struct stat info;
    return fstatat(folder, name, &info, 0) == 0 && S_ISREG(info.st_mode);
}

bool isPlainFile(const QString &path)
{
    return isPlainFileAt(AT_FDCWD, FileNameBytes(path).constData());
}

std::string toUtf8(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Eight bytes of a key from offset on, most significant first, so that numbers order as the bytes
// do; missing bytes count as 0, below every byte of a name.
uint64_t packedBytes(std::string_view key, std::size_t offset)
{
    uint64_t packed = 0;
    for (std::size_t i = offset; i < offset + 8; ++i)
        packed = packed << 8 | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0);
    return packed;
}

// A plain loop: the suffixes are a few bytes long and usually differ at once, where a call to
// memcmp per pattern and name would cost more than the comparison.
bool endsWith(std::string_view text, std::string_view suffix)
{
    if (text.size() < suffix.size())
        return false;
    const char *tail = text.data() + text.size() - suffix.size();
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        if (tail[i] != suffix[i])
            return false;
    }
    return true;
}

QString invalidFileName(const QString &path)
{
    return FormatMessage(QStringLiteral("不正なﾌｧｲﾙ名 - %s"), {path});
}

} // namespace

// What the worker reads and what it hands over. The worker writes names and entries, then sets
// finished under the mutex; the list takes them only after that.
struct TFileListBox::Reading {
    QByteArray folder;
    std::vector<Pattern> patterns;
    std::function<void()> afterReading;
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::condition_variable finishedChanged;
    bool finished = false;
    std::string names;
    std::vector<Entry> entries;
};

// The hidden receiver of a worker's queued call that its reading is finished. It lives on the
// list's thread and knows the list only there; a worker keeps it alive while it may still post to
// it, so the list can be destroyed without waiting for its worker.
class TFileListBox::ReadingReceiver : public QObject
{
  public:
    TFileListBox *list = nullptr;

    static void post(const std::shared_ptr<ReadingReceiver> &receiver, unsigned turn)
    {
        ReadingReceiver *target = receiver.get();
        QMetaObject::invokeMethod(
            target,
            [target, turn] {
                if (target->list)
                    target->list->readingFinished(turn);
            },
            Qt::QueuedConnection);
    }
};

TFileListBox::TFileListBox() : directory_(QDir::currentPath())
{
    compileMask();
}

TFileListBox::~TFileListBox()
{
    if (receiver_)
        receiver_->list = nullptr;
    if (reading_)
        reading_->cancelled = true;
}

void TFileListBox::SetDirectory(const QString &directory)
{
    QString cleaned = QDir::cleanPath(QDir::current().absoluteFilePath(directory));
    if (cleaned == directory_)
        return;
    directory_ = cleaned;
    dropReading();
    names_.clear();
    entries_.clear();
    stale_ = true;
    itemIndex_ = -1;
    pendingName_.clear();
}

void TFileListBox::SetMask(const QString &mask)
{
    if (mask == mask_)
        return;
    mask_ = mask;
    compileMask();
    dropReading();
    rereadKeepingSelection();
}

QString TFileListBox::Items(int index) const
{
    if (index < 0 || index >= Count())
        throw EListError(
            QStringLiteral("リストのインデックスが範囲を超えています (%1)").arg(index));
    std::string_view name = nameOf(listed()[static_cast<std::size_t>(index)]);
    return FileNameFromBytes(name.data(), name.size());
}

int TFileListBox::IndexOf(const QString &name) const
{
    listed();
    return findListed(name);
}

int TFileListBox::findListed(const QString &name) const
{
    const QByteArray nameBytes = FileNameBytes(name);
    std::string bytes(nameBytes.constData(), static_cast<std::size_t>(nameBytes.size()));
    std::string key = foldCase(bytes);
    Entry probe{};
    setPrefix(probe, key);
    SortKey wanted{probe.keyPrefix, key, bytes};
    const std::vector<Entry> &entries = entries_;
    auto found = std::lower_bound(
        entries.begin(), entries.end(), wanted,
        [this](const Entry &entry, const SortKey &target) { return sortKeyOf(entry) < target; });
    if (found == entries.end() || nameOf(*found) != wanted.name)
        return -1;
    return static_cast<int>(found - entries.begin());
}

int TFileListBox::ItemIndex() const
{
    if (!pendingName_.isEmpty())
        listed();
    return itemIndex_;
}

void TFileListBox::SetItemIndex(int index)
{
    pendingName_.clear();
    itemIndex_ = index >= 0 && index < Count() ? index : -1;
}

QString TFileListBox::FileName() const
{
    if (!pendingName_.isEmpty())
        return IncludeTrailingPathDelimiter(directory_) + pendingName_;
    if (itemIndex_ < 0)
        return QString();
    return IncludeTrailingPathDelimiter(directory_) + Items(itemIndex_);
}

void TFileListBox::SetFileName(const QString &path)
{
    if (path.isEmpty() || path == FileName())
        return;

    QString absolute = QDir::cleanPath(QDir(directory_).absoluteFilePath(path));
    QString folder = absolute;
    QString name;
    if (!DirectoryExists(absolute)) {
        folder = ExtractFileDir(absolute);
        name = ExtractFileName(absolute);
    }
    // There is no folder to move to; the class library would fail the same way when looking up
    // the file.
    if (!DirectoryExists(folder))
        throw EInvalidFileName(invalidFileName(path));

    SetDirectory(folder);
    if (name.contains(u'*') || name.contains(u'?')) {
        SetMask(name);
        return;
    }
    if (name.isEmpty())
        return;

    // A plain file of a folder not read yet: the folder would list it exactly when the mask
    // covers its name, so the outcome is known without reading the folder.
    if (stale_ && isPlainFile(IncludeTrailingPathDelimiter(directory_) + name)) {
        if (!coveredByMask(name))
            SetMask(name);
        itemIndex_ = -1;
        pendingName_ = name;
        return;
    }

    int index = IndexOf(name);
    if (index < 0) {
        if (!isPlainFile(IncludeTrailingPathDelimiter(directory_) + name))
            throw EInvalidFileName(invalidFileName(path));
        if (coveredByMask(name)) {
            // Made since the folder was read: the listing is out of date, not the mask.
            readAgainNow();
            index = IndexOf(name);
        }
    }
    if (index < 0) {
        // The file is there but the mask does not cover its type: from now on the list holds it.
        SetMask(name);
        index = IndexOf(name);
    }
    SetItemIndex(index);
}

void TFileListBox::Update()
{
    if (refreshing_) {
        startRefresh();
        return;
    }
    readAgainNow();
}

void TFileListBox::readAgainNow()
{
    // The running reading may have passed the names the change was about.
    const bool reading = reading_ != nullptr;
    if (reading) {
        reading_->cancelled = true;
        reading_.reset();
    }
    rereadKeepingSelection();
    if (reading)
        startReading();
}

void TFileListBox::UpdateInBackground(std::function<void(int previousIndex)> onUpdated)
{
    if (stale_) {
        Update();
        if (onUpdated)
            onUpdated(-1);
        return;
    }
    onUpdated_ = std::move(onUpdated);
    startRefresh();
}

void TFileListBox::startRefresh()
{
    // The running reading may have passed the names the change was about.
    if (reading_) {
        reading_->cancelled = true;
        reading_.reset();
    }
    refreshing_ = true;
    startReading();
}

void TFileListBox::takeRefresh()
{
    refreshing_ = false;
    const int previous = itemIndex_;
    const QString selected = previous >= 0 ? Items(previous) : QString();
    takeListing();
    itemIndex_ = selected.isEmpty() ? -1 : findListed(selected);
    std::function<void(int)> onUpdated = std::move(onUpdated_);
    onUpdated_ = nullptr;
    if (onUpdated)
        onUpdated(previous);
}

void TFileListBox::ReadInBackground(std::function<void()> onListed,
                                    std::function<void()> beforeReading)
{
    onListed_ = std::move(onListed);
    if (stale_ && !reading_) {
        startReading(std::move(beforeReading));
        return;
    }
    if (beforeReading)
        beforeReading();
    if (!reading_)
        ReadingReceiver::post(receiver(), readingTurn_);
}

const std::shared_ptr<TFileListBox::ReadingReceiver> &TFileListBox::receiver()
{
    if (!receiver_) {
        // deleteLater is safe from any thread, and the last holder may be a worker.
        receiver_.reset(new ReadingReceiver, [](ReadingReceiver *r) { r->deleteLater(); });
        receiver_->list = this;
    }
    return receiver_;
}

void TFileListBox::startReading(std::function<void()> beforeReading)
{
    auto reading = std::make_shared<Reading>();
    reading->folder = FileNameBytes(directory_);
    reading->patterns = patterns_;
    reading->afterReading = AfterReadingForTesting;
    const unsigned turn = ++readingTurn_;
    reading_ = reading;
    try {
        std::thread([reading, receiver = receiver(), turn, beforeReading] {
            pthread_setname_np(pthread_self(), "zaf-list");
            if (beforeReading)
                beforeReading();
            readListing(reading->folder, reading->patterns, reading->names, reading->entries,
                        &reading->cancelled);
            if (reading->afterReading)
                reading->afterReading();
            {
                const std::lock_guard lock(reading->mutex);
                reading->finished = true;
            }
            reading->finishedChanged.notify_all();
            if (!reading->cancelled)
                ReadingReceiver::post(receiver, turn);
        }).detach();
    } catch (const std::system_error &) {
        // Out of threads: the folder is read on the spot when the finished call asks for it.
        if (beforeReading)
            beforeReading();
        reading_.reset();
        ReadingReceiver::post(receiver(), turn);
    }
}

void TFileListBox::dropReading()
{
    if (reading_) {
        reading_->cancelled = true;
        reading_.reset();
    }
    ++readingTurn_;
    refreshing_ = false;
    onListed_ = nullptr;
    onUpdated_ = nullptr;
}

void TFileListBox::readingFinished(unsigned turn)
{
    if (turn != readingTurn_)
        return; // dropped, or another reading has taken its place
    if (refreshing_)
        takeRefresh();
    else
        listed();
    std::function<void()> onListed = std::move(onListed_);
    onListed_ = nullptr;
    if (onListed)
        onListed();
}

void TFileListBox::compileMask()
{
    patterns_.clear();
    for (const QString &part : mask_.split(u';', Qt::SkipEmptyParts)) {
        Pattern pattern;
        pattern.folded = foldCase(toUtf8(part));
        std::string_view rest = std::string_view(pattern.folded).substr(1);
        if (pattern.folded == "*.*" || pattern.folded == "*")
            pattern.kind = Pattern::Everything;
        else if (pattern.folded.find_first_of("*?") == std::string::npos)
            pattern.kind = Pattern::Literal;
        else if (pattern.folded[0] == '*' && rest.find_first_of("*?") == std::string_view::npos)
            pattern.kind = Pattern::Suffix;
        pattern.allowsHidden = pattern.folded.starts_with('.');
        patterns_.push_back(std::move(pattern));
    }
}

bool TFileListBox::Pattern::matches(std::string_view foldedName) const
{
    switch (kind) {
    case Everything:
        return true;
    case Literal:
        return foldedName == folded;
    case Suffix:
        return endsWith(foldedName, std::string_view(folded).substr(1));
    case Glob:
        break;
    }
    return globMatch(folded, foldedName);
}

bool TFileListBox::matchesMask(const std::vector<Pattern> &patterns, std::string_view foldedName,
                               bool hidden)
{
    for (const Pattern &pattern : patterns) {
        if ((!hidden || pattern.allowsHidden) && pattern.matches(foldedName))
            return true;
    }
    return false;
}

bool TFileListBox::coveredByMask(const QString &name) const
{
    const QByteArray bytes = FileNameBytes(name);
    const std::string_view raw(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return matchesMask(patterns_, foldCase(raw), raw.starts_with('.'));
}

bool TFileListBox::SortKey::operator<(const SortKey &other) const
{
    if (prefix[0] != other.prefix[0])
        return prefix[0] < other.prefix[0];
    if (prefix[1] != other.prefix[1])
        return prefix[1] < other.prefix[1];
    if (int order = key.compare(other.key); order != 0)
        return order < 0;
    return name < other.name;
}

void TFileListBox::setPrefix(Entry &entry, std::string_view key)
{
    entry.keyPrefix[0] = packedBytes(key, 0);
    entry.keyPrefix[1] = packedBytes(key, 8);
}

void TFileListBox::readListing(const QByteArray &folderPath, const std::vector<Pattern> &patterns,
                               std::string &names, std::vector<Entry> &entries,
                               const std::atomic<bool> *cancelled)
{
    names.clear();
    entries.clear();

    DIR *folder = opendir(folderPath.constData());
    if (!folder)
        return;
    int folderFd = dirfd(folder);
    bool anyHidden = std::any_of(patterns.begin(), patterns.end(),
                                 [](const Pattern &p) { return p.allowsHidden; });
    constexpr std::size_t offsetLimit = std::numeric_limits<uint32_t>::max() - 2 * 256;

    while (const dirent *item = readdir(folder)) {
        if (cancelled && cancelled->load(std::memory_order_relaxed))
            break;
        const char *rawName = item->d_name;
        bool hidden = rawName[0] == '.';
        if ((hidden && !anyHidden) || std::strcmp(rawName, ".") == 0 ||
            std::strcmp(rawName, "..") == 0)
            continue;
        unsigned char type = item->d_type;
        if (type != DT_REG && type != DT_LNK && type != DT_UNKNOWN)
            continue;
        // Every name is listed, also one that is not UTF-8: its text keeps its bytes.
        std::string_view name(rawName);
        if (names.size() > offsetLimit)
            continue;

        std::size_t start = names.size();
        Entry entry{{0, 0},
                    static_cast<uint32_t>(start),
                    static_cast<uint32_t>(name.size()),
                    static_cast<uint32_t>(start),
                    static_cast<uint32_t>(name.size())};
        names.append(name);
        if (!isAscii(name) || hasAsciiUpper(name)) {
            std::string key = foldCase(name);
            entry.keyOffset = static_cast<uint32_t>(names.size());
            entry.keyLength = static_cast<uint32_t>(key.size());
            names.append(key);
        }
        if (!matchesMask(patterns, keyIn(names, entry), hidden) ||
            (type != DT_REG && !isPlainFileAt(folderFd, rawName))) {
            names.resize(start);
            continue;
        }
        setPrefix(entry, keyIn(names, entry));
        entries.push_back(entry);
    }
    closedir(folder);

    if (cancelled && cancelled->load(std::memory_order_relaxed))
        return;
    const auto sortKey = [&names](const Entry &entry) {
        return SortKey{entry.keyPrefix, keyIn(names, entry), nameIn(names, entry)};
    };
    std::sort(entries.begin(), entries.end(),
              [&sortKey](const Entry &a, const Entry &b) { return sortKey(a) < sortKey(b); });
}

void TFileListBox::takeListing() const
{
    if (std::shared_ptr<Reading> reading = std::move(reading_)) {
        // Started with the folder and the mask of this moment (any change drops it): wait for it.
        std::unique_lock lock(reading->mutex);
        reading->finishedChanged.wait(lock, [&reading] { return reading->finished; });
        names_.swap(reading->names);
        entries_.swap(reading->entries);
    } else {
        readListing(FileNameBytes(directory_), patterns_, names_, entries_, nullptr);
    }
}

void TFileListBox::readPending() const
{
    takeListing();
    stale_ = false;
    if (pendingName_.isEmpty())
        return;
    // Gone since it was selected: nothing is selected.
    itemIndex_ = findListed(pendingName_);
    pendingName_.clear();
}

void TFileListBox::rereadKeepingSelection()
{
    if (stale_) {
        // Read when first asked, with the mask of that moment; a selected name stays selected
        // when the mask still covers it.
        if (!pendingName_.isEmpty() && !coveredByMask(pendingName_))
            pendingName_.clear();
        return;
    }
    QString selected = itemIndex_ >= 0 ? Items(itemIndex_) : QString();
    readListing(FileNameBytes(directory_), patterns_, names_, entries_, nullptr);
    itemIndex_ = selected.isEmpty() ? -1 : IndexOf(selected);
}
