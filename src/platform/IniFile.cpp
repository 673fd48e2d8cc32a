#include "platform/IniFile.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include "platform/Exceptions.h"
#include "platform/Paths.h"

namespace ini
{

namespace
{

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A text written into one line: everything from the first line break on is dropped, so that
// a value can never add lines of its own.
QString singleLine(const QString &text)
{
    qsizetype end = 0;
    while (end < text.size() && text[end] != u'\n' && text[end] != u'\r')
        ++end;
    return text.left(end);
}

Line classify(const QString &text)
{
    Line line;
    line.text = text;
    const QString content = text.trimmed();
    if (content.startsWith(u'[')) {
        qsizetype close = content.indexOf(u']');
        if (close > 0) {
            line.kind = Line::Section;
            line.name = content.mid(1, close - 1).trimmed();
        }
        return line;
    }
    if (content.startsWith(u';'))
        return line;
    qsizetype equals = content.indexOf(u'=');
    if (equals <= 0)
        return line;
    QString key = content.left(equals).trimmed();
    if (key.isEmpty())
        return line;
    line.kind = Line::Entry;
    line.name = key;
    line.value = content.mid(equals + 1).trimmed();
    return line;
}

int hexDigit(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

mode_t modeForNewFile()
{
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// A file the user has made read-only is not replaced, although its folder would allow it.
bool writable(const QString &path, const struct stat &status)
{
    if (!S_ISREG(status.st_mode))
        return false;
    int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// The file a write must replace: the target of a symbolic link, so that the link survives.
QString replacementTarget(const QString &path)
{
    QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.symLinkTarget() : canonical;
}

} // namespace

Document Document::Parse(const QByteArray &bytes)
{
    Document document;
    qsizetype firstBreak = bytes.indexOf('\n');
    if (firstBreak > 0 && bytes[firstBreak - 1] == '\r')
        document.lineBreak_ = QStringLiteral("\r\n");
    static const QByteArray utf8Mark("\xEF\xBB\xBF");
    document.byteOrderMark_ = bytes.startsWith(utf8Mark);
    QString text = DecodeUtf8(document.byteOrderMark_ ? bytes.mid(utf8Mark.size()) : bytes);
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (i == lines.size() - 1 && line.isEmpty())
            break; // the text ended with a line break
        if (line.endsWith(u'\r'))
            line.chop(1);
        document.lines_.append(classify(line));
    }
    return document;
}

QByteArray Document::Serialize() const
{
    QString text;
    for (const Line &line : lines_)
        text += line.text + lineBreak_;
    return (byteOrderMark_ ? QByteArray("\xEF\xBB\xBF") : QByteArray()) + text.toUtf8();
}

qsizetype Document::findSection(const QString &section) const
{
    for (qsizetype i = 0; i < lines_.size(); ++i)
        if (lines_[i].kind == Line::Section && sameName(lines_[i].name, section))
            return i;
    return -1;
}

qsizetype Document::sectionEnd(qsizetype header) const
{
    qsizetype i = header + 1;
    while (i < lines_.size() && lines_[i].kind != Line::Section)
        ++i;
    return i;
}

qsizetype Document::findKey(qsizetype header, const QString &key) const
{
    qsizetype end = sectionEnd(header);
    for (qsizetype i = header + 1; i < end; ++i)
        if (lines_[i].kind == Line::Entry && sameName(lines_[i].name, key))
            return i;
    return -1;
}

bool Document::HasSection(const QString &section) const
{
    return findSection(section) >= 0;
}

std::optional<QString> Document::Value(const QString &section, const QString &key) const
{
    qsizetype header = findSection(section);
    if (header < 0)
        return std::nullopt;
    qsizetype entry = findKey(header, key);
    if (entry < 0)
        return std::nullopt;
    return lines_[entry].value;
}

QStringList Document::Keys(const QString &section) const
{
    QStringList keys;
    qsizetype header = findSection(section);
    if (header < 0)
        return keys;
    qsizetype end = sectionEnd(header);
    for (qsizetype i = header + 1; i < end; ++i)
        if (lines_[i].kind == Line::Entry)
            keys.append(lines_[i].name);
    return keys;
}

QStringList Document::Sections() const
{
    QStringList sections;
    for (const Line &line : lines_)
        if (line.kind == Line::Section)
            sections.append(line.name);
    return sections;
}

void Document::AddSection(const QString &section)
{
    if (findSection(section) < 0)
        lines_.append(classify(u'[' + singleLine(section) + u']'));
}

void Document::SetValue(const QString &section, const QString &key, const QString &value)
{
    const QString cleanKey = singleLine(key).trimmed();
    const QString cleanValue = singleLine(value);
    AddSection(section);
    qsizetype header = findSection(section);
    qsizetype entry = findKey(header, cleanKey);
    if (entry >= 0) {
        lines_[entry] = classify(lines_[entry].name + u'=' + cleanValue);
        return;
    }
    // After the section's last line that is not blank, so the blank line that separates it from
    // the next section stays in its place.
    qsizetype position = sectionEnd(header);
    while (position - 1 > header && lines_[position - 1].text.trimmed().isEmpty())
        --position;
    lines_.insert(position, classify(cleanKey + u'=' + cleanValue));
}

bool Document::RemoveKey(const QString &section, const QString &key)
{
    qsizetype header = findSection(section);
    if (header < 0)
        return false;
    qsizetype entry = findKey(header, key);
    if (entry < 0)
        return false;
    lines_.removeAt(entry);
    return true;
}

bool Document::RemoveSection(const QString &section)
{
    qsizetype header = findSection(section);
    if (header < 0)
        return false;
    lines_.remove(header, sectionEnd(header) - header);
    return true;
}

QString DecodeUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

bool ReadFileBytes(const QString &path, QByteArray &bytes)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    bytes = file.readAll();
    return file.error() == QFileDevice::NoError;
}

namespace
{

QString temporaryPrefix(const QString &target)
{
    return u'.' + ExtractFileName(target) + u'.';
}

QString folderOf(const QString &target)
{
    QString folder = ExtractFileDir(target);
    return folder.isEmpty() ? QStringLiteral(".") : folder;
}

// A temporary file of ours for target: its name and six letters or digits, as mkstemp makes.
bool isTemporaryName(const QString &name, const QString &prefix)
{
    if (name.size() != prefix.size() + 6 || !name.startsWith(prefix))
        return false;
    for (qsizetype i = prefix.size(); i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
            return false;
    }
    return true;
}

// A new temporary file beside target, open and locked, so that RemoveStaleTemporaries leaves it
// alone; -1 when none can be made. The lock is taken after the file exists, so a clean-up may
// remove it in between: then the name no longer leads to it, and another one is made.
int openLockedTemporary(const QString &target, QByteArray &name)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        name = QFile::encodeName(IncludeTrailingPathDelimiter(folderOf(target)) +
                                 temporaryPrefix(target) + QStringLiteral("XXXXXX"));
        int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return -1;
        struct stat opened {
        }, named{};
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &opened) == 0 &&
            ::lstat(name.constData(), &named) == 0 && opened.st_dev == named.st_dev &&
            opened.st_ino == named.st_ino)
            return fd;
        ::close(fd);
    }
    return -1;
}

} // namespace

bool ReplaceFileAtomically(const QString &path, const QByteArray &bytes)
{
    const QString target = replacementTarget(path);
    const QString folder = folderOf(target);
    RemoveStaleTemporaries(target);
    QByteArray temporary;
    int fd = openLockedTemporary(target, temporary);
    if (fd < 0)
        return false;

    struct stat existing {
    };
    const bool exists = ::stat(QFile::encodeName(target).constData(), &existing) == 0;
    if (exists && !writable(target, existing)) {
        ::unlink(temporary.constData());
        ::close(fd);
        return false;
    }
    mode_t mode = exists ? existing.st_mode & 07777 : modeForNewFile();
    bool written = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    // The rename happens while the lock is held; closing the file lets go of it.
    const bool renamed =
        written && ::rename(temporary.constData(), QFile::encodeName(target).constData()) == 0;
    if (!renamed)
        ::unlink(temporary.constData());
    if (::close(fd) != 0 || !renamed)
        return false;
    int folderFd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}

void RemoveStaleTemporaries(const QString &path)
{
    const QString target = replacementTarget(path);
    const QString prefix = temporaryPrefix(target);
    const QByteArray folder = QFile::encodeName(folderOf(target));
    DIR *listing = ::opendir(folder.constData());
    if (!listing)
        return;
    const int folderFd = ::dirfd(listing);
    while (const dirent *entry = ::readdir(listing)) {
        if (!isTemporaryName(QFile::decodeName(entry->d_name), prefix))
            continue;
        int fd = ::openat(folderFd, entry->d_name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat status {
        };
        // A writer that still runs holds its lock; a killed one held it no longer.
        if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(folderFd, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(listing);
}

bool ToInteger(const QString &text, int &value)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    bool hex = i < text.size() && text[i] == u'$';
    if (hex)
        ++i;
    if (i >= text.size())
        return false;

    uint64_t magnitude = 0;
    const uint64_t limit = hex ? 0xFFFFFFFFu : (negative ? 2147483648u : 2147483647u);
    for (; i < text.size(); ++i) {
        int digit = hex ? hexDigit(text[i])
                        : (text[i] >= u'0' && text[i] <= u'9' ? text[i].unicode() - u'0' : -1);
        if (digit < 0)
            return false;
        magnitude = magnitude * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
        if (magnitude > limit)
            return false;
    }
    // Hexadecimal covers all 32 bits, so $FFFFFFFF is -1 as in the class library.
    uint32_t bits = static_cast<uint32_t>(magnitude);
    if (negative)
        bits = 0u - bits;
    value = static_cast<int>(bits);
    return true;
}

} // namespace ini

namespace
{

constexpr qsizetype maxProfileValueLength = 1023;

[[noreturn]] void refuseWrite(const QString &fileName)
{
    throw EIniFileException(FormatMessage(QStringLiteral("%s に書き込めません"), {fileName}));
}

// The profile functions return a value in matching quotes without them.
QString withoutQuotes(const QString &value)
{
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front())
        return value.mid(1, value.size() - 2);
    return value;
}

} // namespace

TIniFile::TIniFile(QString fileName) : fileName_(std::move(fileName)) {}

ini::Document TIniFile::load() const
{
    if (update_)
        return *update_;
    QByteArray bytes;
    ini::ReadFileBytes(fileName_, bytes);
    return ini::Document::Parse(bytes);
}

// Loads the file for a change; a file that exists but cannot be read is not overwritten.
ini::Document TIniFile::loadForWrite() const
{
    if (update_)
        return *update_;
    QByteArray bytes;
    if (!ini::ReadFileBytes(fileName_, bytes) && QFileInfo(fileName_).exists())
        refuseWrite(fileName_);
    return ini::Document::Parse(bytes);
}

void TIniFile::save(const ini::Document &document)
{
    if (update_) {
        *update_ = document;
        return;
    }
    if (!ini::ReplaceFileAtomically(fileName_, document.Serialize()))
        refuseWrite(fileName_);
}

void TIniFile::BeginUpdate()
{
    update_.reset();
    update_ = loadForWrite();
}

void TIniFile::EndUpdate()
{
    if (!update_)
        return;
    const QByteArray bytes = update_->Serialize();
    update_.reset();
    if (!ini::ReplaceFileAtomically(fileName_, bytes))
        refuseWrite(fileName_);
}

QString TIniFile::ReadString(const QString &section, const QString &key,
                             const QString &defaultValue) const
{
    std::optional<QString> value = load().Value(section, key);
    return (value ? withoutQuotes(*value) : defaultValue).left(maxProfileValueLength);
}

int TIniFile::ReadInteger(const QString &section, const QString &key, int defaultValue) const
{
    QString text = ReadString(section, key, QString());
    if (text.size() > 2 &&
        (text.startsWith(QStringLiteral("0x")) || text.startsWith(QStringLiteral("0X"))))
        text = u'$' + text.mid(2);
    int value = 0;
    return ini::ToInteger(text, value) ? value : defaultValue;
}

bool TIniFile::ReadBool(const QString &section, const QString &key, bool defaultValue) const
{
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteString(const QString &section, const QString &key, const QString &value)
{
    ini::Document document = loadForWrite();
    document.SetValue(section, key, value);
    save(document);
}

void TIniFile::WriteInteger(const QString &section, const QString &key, int value)
{
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString &section, const QString &key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TIniFile::SectionExists(const QString &section) const
{
    return load().HasSection(section);
}

bool TIniFile::ValueExists(const QString &section, const QString &key) const
{
    return load().Value(section, key).has_value();
}

QStringList TIniFile::ReadSection(const QString &section) const
{
    return load().Keys(section);
}

QStringList TIniFile::ReadSections() const
{
    return load().Sections();
}

void TIniFile::EraseSection(const QString &section)
{
    ini::Document document = loadForWrite();
    if (document.RemoveSection(section))
        save(document);
}

void TIniFile::DeleteKey(const QString &section, const QString &key)
{
    ini::Document document = loadForWrite();
    if (document.RemoveKey(section, key))
        save(document);
}
