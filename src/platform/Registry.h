#pragma once

// The current user's registry, kept as one text file: $XDG_CONFIG_HOME/zaf/registry.ini
// (default ~/.config/zaf/registry.ini). One section per key path, one line per value:
//   [Software\Takechin\Susie\Plug-in]
//   Path=sz:/home/me/susie
//   Count=dword:00000014
// Types: sz, expand_sz, dword (8 hex digits), binary (hex bytes). Every write replaces the file
// atomically. Key paths match without regard to case and use "\" as separator.

#include <cstdint>

#include <QByteArray>
#include <QString>

enum class TRootKey { HKEY_CURRENT_USER };
constexpr TRootKey HKEY_CURRENT_USER = TRootKey::HKEY_CURRENT_USER;

enum TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

// The store file's path for the present environment.
QString RegistryStorePath();

class TRegistry
{
  public:
    TRegistry();
    ~TRegistry();

    TRootKey RootKey = HKEY_CURRENT_USER;

    // Opens key (relative to the current key, or absolute with a leading "\"); with canCreate a
    // missing key is created. False when the key does not exist.
    bool OpenKey(const QString &key, bool canCreate);
    bool OpenKeyReadOnly(const QString &key);
    void CloseKey();
    bool KeyExists(const QString &key) const;
    QString CurrentPath() const { return currentPath_; }

    bool ValueExists(const QString &name) const;
    TRegDataType GetDataType(const QString &name) const;
    // Raise ERegistryException when the value is missing or of another type.
    QString ReadString(const QString &name) const;
    int ReadInteger(const QString &name) const;
    QByteArray ReadBinaryData(const QString &name) const;
    // Raise ERegistryException when no key is open, it is read-only, or the store cannot be
    // written.
    void WriteString(const QString &name, const QString &value);
    void WriteExpandString(const QString &name, const QString &value);
    void WriteInteger(const QString &name, int value);
    void WriteBinaryData(const QString &name, const QByteArray &value);
    bool DeleteValue(const QString &name);

  private:
    QString currentPath_; // without leading "\"; empty for the root
    bool readOnly_ = false;
    void writeValue(const QString &name, const QString &encoded);
};

// Reads and writes string values of subkeys below a base key, as an INI file of sections.
class TRegIniFile
{
  public:
    explicit TRegIniFile(const QString &baseKey);
    QString ReadString(const QString &section, const QString &key,
                       const QString &defaultValue) const;
    void WriteString(const QString &section, const QString &key, const QString &value);
    int ReadInteger(const QString &section, const QString &key, int defaultValue) const;
    void WriteInteger(const QString &section, const QString &key, int value);

  private:
    QString baseKey_;
    QString sectionPath(const QString &section) const;
};

// The store's parser, for the fuzz target and tests: the value of one stored line, decoded.
namespace registry_store
{
struct Value {
    TRegDataType type = rdUnknown;
    QString text;
    uint32_t dword = 0;
    QByteArray binary;
};
Value Decode(const QString &stored);
QString Encode(const Value &value);
} // namespace registry_store
