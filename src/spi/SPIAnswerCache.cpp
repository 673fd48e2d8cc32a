#include "spi/SPIAnswerCache.h"

#include <algorithm>

#include <sys/stat.h>

#include <QFile>

#include "platform/Exceptions.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"

namespace
{

const QString kHeader = QStringLiteral("Cache");
const QString kFormat = QStringLiteral("windows-plugins 1");
const QString kEntryPrefix = QStringLiteral("Plugin");
const QString kInfoPrefix = QStringLiteral("Info");
constexpr unsigned kAllExports = (1u << 9) - 1;
constexpr int32_t kMaxBufferLength = 4096;

QString encoded(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toPercentEncoding());
}

bool isHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// The bytes of a percent-encoded text; false when it holds anything else.
bool decoded(const QString &text, QByteArray &bytes)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'%') {
            if (i + 2 >= text.size() || !isHexDigit(text.at(i + 1).unicode()) ||
                !isHexDigit(text.at(i + 2).unicode()))
                return false;
            i += 2;
        } else if (c <= 0x20 || c >= 0x7f) {
            return false;
        }
    }
    bytes = QByteArray::fromPercentEncoding(text.toLatin1());
    return true;
}

bool toInt64(const QString &text, int64_t &value)
{
    bool ok = false;
    value = text.toLongLong(&ok);
    return ok;
}

bool toInt32(const QString &text, int32_t &value)
{
    bool ok = false;
    value = text.toInt(&ok);
    return ok;
}

// One entry's section; false, with the reason, when it does not read back whole.
bool readEntry(const ini::Document &document, const QString &section, TSPIAnswers &answers,
               QString &reason)
{
    const auto value = [&](const QString &key) {
        return document.Value(section, key).value_or(QString());
    };
    QByteArray path, loaded;
    if (!decoded(value(QStringLiteral("Path")), path) || path.isEmpty() || !path.startsWith('/')) {
        reason = QStringLiteral("Path");
        return false;
    }
    answers.identity.path = QFile::decodeName(path);
    if (!toInt64(value(QStringLiteral("Size")), answers.identity.size) ||
        answers.identity.size < 0) {
        reason = QStringLiteral("Size");
        return false;
    }
    if (!toInt64(value(QStringLiteral("Modified")), answers.identity.modifiedNs)) {
        reason = QStringLiteral("Modified");
        return false;
    }
    if (!decoded(value(QStringLiteral("Loaded")), loaded)) {
        reason = QStringLiteral("Loaded");
        return false;
    }
    answers.loadedPath = QFile::decodeName(loaded);
    int64_t exports = 0;
    if (!toInt64(value(QStringLiteral("Exports")), exports) || exports < 0 ||
        (static_cast<uint64_t>(exports) & ~uint64_t{kAllExports})) {
        reason = QStringLiteral("Exports");
        return false;
    }
    answers.exports = static_cast<unsigned>(exports);
    for (const QString &key : document.Keys(section)) {
        if (!key.startsWith(kInfoPrefix, Qt::CaseInsensitive))
            continue;
        int32_t number = 0;
        TSPIInfoAnswer answer;
        const QStringList fields = value(key).split(u',');
        if (!toInt32(key.mid(kInfoPrefix.size()), number) || number < 0 || fields.size() != 3 ||
            !toInt32(fields.at(0), answer.result) || !toInt32(fields.at(1), answer.bufferLength) ||
            answer.bufferLength < 1 || answer.bufferLength > kMaxBufferLength ||
            !decoded(fields.at(2), answer.text) || answer.text.size() > answer.bufferLength ||
            answer.text.contains('\0') || answers.info.count(number)) {
            reason = key;
            return false;
        }
        answers.info[number] = answer;
    }
    return true;
}

} // namespace

TSPIFileIdentity TSPIFileIdentity::Of(const QString &path)
{
    TSPIFileIdentity identity;
    identity.path = path;
    struct stat status {
    };
    if (::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode)) {
        identity.size = static_cast<int64_t>(status.st_size);
        identity.modifiedNs =
            static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    }
    return identity;
}

QString TSPIAnswerCache::DefaultPath()
{
    return UserCacheDir() + QStringLiteral("/zaf/windows-plugins.ini");
}

TSPIAnswerCache TSPIAnswerCache::Parse(const QByteArray &bytes, QStringList *rejected)
{
    TSPIAnswerCache cache;
    const ini::Document document = ini::Document::Parse(bytes);
    if (document.Value(kHeader, QStringLiteral("Format")) != kFormat) {
        if (rejected && !bytes.isEmpty())
            rejected->append(QStringLiteral("プラグイン情報のキャッシュの形式が違います"));
        return cache;
    }
    for (const QString &section : document.Sections()) {
        if (!section.startsWith(kEntryPrefix, Qt::CaseInsensitive))
            continue;
        TSPIAnswers answers;
        QString reason;
        if (!readEntry(document, section, answers, reason)) {
            if (rejected)
                rejected->append(FormatMessage(
                    QStringLiteral("プラグイン情報のキャッシュの[%s]の%sが読めません"),
                    {section, reason}));
            continue;
        }
        cache.Put(answers);
    }
    return cache;
}

QByteArray TSPIAnswerCache::Serialize() const
{
    ini::Document document;
    document.SetValue(kHeader, QStringLiteral("Format"), kFormat);
    int n = 0;
    for (const TSPIAnswers &answers : entries_) {
        const QString section = kEntryPrefix + QString::number(n++);
        document.SetValue(section, QStringLiteral("Path"),
                          encoded(QFile::encodeName(answers.identity.path)));
        document.SetValue(section, QStringLiteral("Size"), QString::number(answers.identity.size));
        document.SetValue(section, QStringLiteral("Modified"),
                          QString::number(answers.identity.modifiedNs));
        document.SetValue(section, QStringLiteral("Loaded"),
                          encoded(QFile::encodeName(answers.loadedPath)));
        document.SetValue(section, QStringLiteral("Exports"), QString::number(answers.exports));
        for (const auto &[number, answer] : answers.info)
            document.SetValue(section, kInfoPrefix + QString::number(number),
                              QString::number(answer.result) + u',' +
                                  QString::number(answer.bufferLength) + u',' +
                                  encoded(answer.text));
    }
    return document.Serialize();
}

const TSPIAnswers *TSPIAnswerCache::Find(const TSPIFileIdentity &identity) const
{
    for (const TSPIAnswers &answers : entries_)
        if (answers.identity == identity)
            return &answers;
    return nullptr;
}

void TSPIAnswerCache::Put(const TSPIAnswers &answers)
{
    auto same = std::find_if(entries_.begin(), entries_.end(), [&](const TSPIAnswers &each) {
        return each.identity.path == answers.identity.path;
    });
    if (same != entries_.end())
        *same = answers;
    else
        entries_.push_back(answers);
}
