#include "platform/Registry.h"

#include <QDir>

#include "platform/Exceptions.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"

namespace
{

// Characters that would change the meaning of a store line are written as %XX.
QString escapeText(const QString &text, QStringView alwaysEscaped, QStringView escapedAtStart)
{
    QString result;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool edgeSpace = c == u' ' && (i == 0 || i == text.size() - 1);
        const bool escaped = c == u'%' || c.unicode() < 0x20 || c.unicode() == 0x7F || edgeSpace ||
                             alwaysEscaped.contains(c) || (i == 0 && escapedAtStart.contains(c));
        if (escaped)
            result +=
                QStringLiteral("%%1").arg(c.unicode(), 2, 16, QChar(u'0')).toUpper(); // ASCII only
        else
            result += c;
    }
    return result;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Undoes escapeText; a "%" not followed by two hexadecimal digits stands for itself.
QString unescapeText(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    QByteArray decoded;
    decoded.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '%' && i + 2 < bytes.size() && hexValue(bytes[i + 1]) >= 0 &&
            hexValue(bytes[i + 2]) >= 0) {
            decoded += static_cast<char>(hexValue(bytes[i + 1]) * 16 + hexValue(bytes[i + 2]));
            i += 2;
        } else {
            decoded += bytes[i];
        }
    }
    return ini::DecodeUtf8(decoded);
}

// "\Software\\Foo\" and "Software\Foo" name the same key.
QString normalizedPath(const QString &path)
{
    return path.split(u'\\', Qt::SkipEmptyParts).join(u'\\');
}

QString sectionName(const QString &path)
{
    return escapeText(path, u"[]", u"");
}

QString valueName(const QString &name)
{
    // The unnamed (default) value is "@", as in exported registry files.
    return name.isEmpty() ? QStringLiteral("@") : escapeText(name, u"=[]", u";@");
}

ini::Document loadStore()
{
    QByteArray bytes;
    ini::ReadFileBytes(RegistryStorePath(), bytes);
    return ini::Document::Parse(bytes);
}

void saveStore(const ini::Document &store)
{
    const QString path = RegistryStorePath();
    QDir().mkpath(ExtractFileDir(path));
    if (!ini::ReplaceFileAtomically(path, store.Serialize()))
        throw ERegistryException(FormatMessage(QStringLiteral("%s に書き込めません"), {path}));
}

bool keyExistsIn(const ini::Document &store, const QString &path)
{
    if (path.isEmpty())
        return true;
    const QString section = sectionName(path);
    if (store.HasSection(section))
        return true;
    // A key also exists when only its subkeys hold values.
    const QString prefix = section + u'\\';
    for (const QString &each : store.Sections())
        if (each.startsWith(prefix, Qt::CaseInsensitive))
            return true;
    return false;
}

[[noreturn]] void wrongType(const QString &name)
{
    throw ERegistryException(
        FormatMessage(QStringLiteral("レジストリの値 %s の型が違います"), {name}));
}

} // namespace

namespace registry_store
{

Value Decode(const QString &stored)
{
    Value value;
    qsizetype colon = stored.indexOf(u':');
    if (colon < 0)
        return value;
    const QString type = stored.left(colon).trimmed().toLower();
    const QString data = stored.mid(colon + 1);
    if (type == u"sz" || type == u"expand_sz") {
        value.type = type == u"sz" ? rdString : rdExpandString;
        value.text = unescapeText(data);
    } else if (type == u"dword") {
        const QString digits = data.trimmed();
        bool ok = false;
        uint dword = digits.toUInt(&ok, 16);
        if (ok && !digits.isEmpty() && digits.size() <= 8 && !digits.startsWith(u'+') &&
            !digits.startsWith(u'-')) {
            value.type = rdInteger;
            value.dword = dword;
        }
    } else if (type == u"binary") {
        QByteArray hex = data.toLatin1();
        hex.replace(',', "").replace(' ', "");
        bool valid = hex.size() % 2 == 0;
        for (char c : hex)
            valid = valid && hexValue(c) >= 0;
        if (valid) {
            value.type = rdBinary;
            value.binary = QByteArray::fromHex(hex);
        }
    }
    return value;
}

QString Encode(const Value &value)
{
    switch (value.type) {
    case rdString:
        return QStringLiteral("sz:") + escapeText(value.text, u"", u"");
    case rdExpandString:
        return QStringLiteral("expand_sz:") + escapeText(value.text, u"", u"");
    case rdInteger:
        return QStringLiteral("dword:%1").arg(value.dword, 8, 16, QChar(u'0'));
    case rdBinary:
        return QStringLiteral("binary:") + QString::fromLatin1(value.binary.toHex());
    default:
        return QString();
    }
}

} // namespace registry_store

QString RegistryStorePath()
{
    return UserConfigDir() + QStringLiteral("/zaf/registry.ini");
}

TRegistry::TRegistry() = default;
TRegistry::~TRegistry() = default;

static QString resolvedPath(const QString &current, const QString &key)
{
    if (key.startsWith(u'\\') || current.isEmpty())
        return normalizedPath(key);
    return normalizedPath(current + u'\\' + key);
}

bool TRegistry::OpenKey(const QString &key, bool canCreate)
{
    const QString path = resolvedPath(currentPath_, key);
    ini::Document store = loadStore();
    if (!keyExistsIn(store, path)) {
        if (!canCreate)
            return false;
        store.AddSection(sectionName(path));
        saveStore(store);
    }
    currentPath_ = path;
    readOnly_ = false;
    return true;
}

bool TRegistry::OpenKeyReadOnly(const QString &key)
{
    const QString path = resolvedPath(currentPath_, key);
    if (!keyExistsIn(loadStore(), path))
        return false;
    currentPath_ = path;
    readOnly_ = true;
    return true;
}

void TRegistry::CloseKey()
{
    currentPath_.clear();
    readOnly_ = false;
}

bool TRegistry::KeyExists(const QString &key) const
{
    return keyExistsIn(loadStore(), resolvedPath(currentPath_, key));
}

bool TRegistry::ValueExists(const QString &name) const
{
    return loadStore().Value(sectionName(currentPath_), valueName(name)).has_value();
}

TRegDataType TRegistry::GetDataType(const QString &name) const
{
    std::optional<QString> stored = loadStore().Value(sectionName(currentPath_), valueName(name));
    return stored ? registry_store::Decode(*stored).type : rdUnknown;
}

QString TRegistry::ReadString(const QString &name) const
{
    std::optional<QString> stored = loadStore().Value(sectionName(currentPath_), valueName(name));
    if (!stored)
        return QString();
    registry_store::Value value = registry_store::Decode(*stored);
    if (value.type != rdString && value.type != rdExpandString)
        wrongType(name);
    return value.text;
}

int TRegistry::ReadInteger(const QString &name) const
{
    std::optional<QString> stored = loadStore().Value(sectionName(currentPath_), valueName(name));
    if (!stored)
        throw ERegistryException(
            FormatMessage(QStringLiteral("レジストリの値 %s がありません"), {name}));
    registry_store::Value value = registry_store::Decode(*stored);
    if (value.type != rdInteger)
        wrongType(name);
    return static_cast<int>(value.dword);
}

QByteArray TRegistry::ReadBinaryData(const QString &name) const
{
    std::optional<QString> stored = loadStore().Value(sectionName(currentPath_), valueName(name));
    if (!stored)
        return QByteArray();
    registry_store::Value value = registry_store::Decode(*stored);
    if (value.type != rdBinary)
        wrongType(name);
    return value.binary;
}

void TRegistry::writeValue(const QString &name, const QString &encoded)
{
    if (readOnly_)
        throw ERegistryException(
            FormatMessage(QStringLiteral("レジストリの値 %s を書き込めません"), {name}));
    ini::Document store = loadStore();
    store.SetValue(sectionName(currentPath_), valueName(name), encoded);
    saveStore(store);
}

void TRegistry::WriteString(const QString &name, const QString &value)
{
    writeValue(name, registry_store::Encode({rdString, value, 0, {}}));
}

void TRegistry::WriteExpandString(const QString &name, const QString &value)
{
    writeValue(name, registry_store::Encode({rdExpandString, value, 0, {}}));
}

void TRegistry::WriteInteger(const QString &name, int value)
{
    writeValue(name, registry_store::Encode({rdInteger, {}, static_cast<uint32_t>(value), {}}));
}

void TRegistry::WriteBinaryData(const QString &name, const QByteArray &value)
{
    writeValue(name, registry_store::Encode({rdBinary, {}, 0, value}));
}

bool TRegistry::DeleteValue(const QString &name)
{
    if (readOnly_)
        return false;
    ini::Document store = loadStore();
    if (!store.RemoveKey(sectionName(currentPath_), valueName(name)))
        return false;
    saveStore(store);
    return true;
}

TRegIniFile::TRegIniFile(const QString &baseKey) : baseKey_(normalizedPath(baseKey)) {}

QString TRegIniFile::sectionPath(const QString &section) const
{
    return u'\\' + baseKey_ + u'\\' + section;
}

QString TRegIniFile::ReadString(const QString &section, const QString &key,
                                const QString &defaultValue) const
{
    TRegistry registry;
    if (!registry.OpenKeyReadOnly(sectionPath(section)) || !registry.ValueExists(key))
        return defaultValue;
    TRegDataType type = registry.GetDataType(key);
    if (type != rdString && type != rdExpandString)
        return defaultValue;
    return registry.ReadString(key);
}

void TRegIniFile::WriteString(const QString &section, const QString &key, const QString &value)
{
    TRegistry registry;
    registry.OpenKey(sectionPath(section), true);
    registry.WriteString(key, value);
}

int TRegIniFile::ReadInteger(const QString &section, const QString &key, int defaultValue) const
{
    TRegistry registry;
    if (!registry.OpenKeyReadOnly(sectionPath(section)) || !registry.ValueExists(key))
        return defaultValue;
    if (registry.GetDataType(key) == rdInteger)
        return registry.ReadInteger(key);
    int value = 0;
    return ini::ToInteger(ReadString(section, key, QString()), value) ? value : defaultValue;
}

void TRegIniFile::WriteInteger(const QString &section, const QString &key, int value)
{
    WriteString(section, key, QString::number(value));
}
