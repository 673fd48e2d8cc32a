#pragma once

// An INI file with the private-profile functions' rules: section and key names match without
// regard to case, values are trimmed, and every write replaces the file on disk at once, unless
// it is part of an update (BeginUpdate … EndUpdate), whose writes replace the file together.

#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The profile functions' reading and writing of one INI text, shared with the registry store.
namespace ini
{

struct Line {
    enum Kind { Other, Section, Entry } kind = Other;
    QString name;  // section name or key, trimmed
    QString value; // entry value, trimmed
    QString text;  // the line as it stands, without its line break
};

// An INI text in memory. Lines the reader does not understand are kept as they stand.
class Document
{
  public:
    // Decodes UTF-8 (invalid sequences replaced); "\r\n" and "\n" end lines.
    static Document Parse(const QByteArray &bytes);
    QByteArray Serialize() const;

    bool HasSection(const QString &section) const;
    // The value of the first matching key of the first matching section, untrimmed of quotes.
    std::optional<QString> Value(const QString &section, const QString &key) const;
    QStringList Keys(const QString &section) const;
    QStringList Sections() const;

    // Replaces the first matching key, or adds it at the end of its section; a missing
    // section is added at the end. Line breaks end the key and the value.
    void SetValue(const QString &section, const QString &key, const QString &value);
    // Adds an empty section at the end unless it exists.
    void AddSection(const QString &section);
    bool RemoveKey(const QString &section, const QString &key);
    bool RemoveSection(const QString &section);

  private:
    QList<Line> lines_;
    QString lineBreak_ = QStringLiteral("\n");
    bool byteOrderMark_ = false;
    qsizetype findSection(const QString &section) const; // index of its header, or -1
    qsizetype sectionEnd(qsizetype header) const;        // index of the next header, or size
    qsizetype findKey(qsizetype header, const QString &key) const;
};

// UTF-8 to text, invalid sequences replaced; a byte order mark is kept as a character.
QString DecodeUtf8(const QByteArray &bytes);
// Reads a whole file; false when it does not exist or cannot be read.
bool ReadFileBytes(const QString &path, QByteArray &bytes);
// Replaces path with bytes atomically: a temporary file in the same folder (".NAME.XXXXXX",
// locked while it is written), fsync, rename. A symbolic link is kept and its target replaced.
// False when any step fails; the old file is then untouched.
bool ReplaceFileAtomically(const QString &path, const QByteArray &bytes);
// Removes the temporary files of ReplaceFileAtomically for path that a killed writer left:
// those that no running writer holds locked.
void RemoveStaleTemporaries(const QString &path);
// Converts like the class library's StrToIntDef after "0x" has become "$": decimal with a sign,
// or "$" and up to eight hexadecimal digits. False when the text does not convert.
bool ToInteger(const QString &text, int &value);

} // namespace ini

class TIniFile
{
  public:
    explicit TIniFile(QString fileName);

    const QString &FileName() const { return fileName_; }

    // At most 1023 characters of the value, as the profile functions return it.
    QString ReadString(const QString &section, const QString &key,
                       const QString &defaultValue) const;
    // Decimal, or hexadecimal after "$" or "0x"; anything else gives the default.
    int ReadInteger(const QString &section, const QString &key, int defaultValue) const;
    bool ReadBool(const QString &section, const QString &key, bool defaultValue) const;

    // Each raises EIniFileException("<path> に書き込めません") when the file cannot be replaced.
    void WriteString(const QString &section, const QString &key, const QString &value);
    void WriteInteger(const QString &section, const QString &key, int value);
    void WriteBool(const QString &section, const QString &key, bool value);

    // The writes until EndUpdate change the file in memory, and reads see them; EndUpdate then
    // replaces the file once, so that it holds all of them or, when that fails, none. Raises
    // EIniFileException when the file exists but cannot be read, so it is never overwritten.
    void BeginUpdate();
    // Raises EIniFileException("<path> に書き込めません") when the file cannot be replaced.
    void EndUpdate();

    bool SectionExists(const QString &section) const;
    bool ValueExists(const QString &section, const QString &key) const;
    QStringList ReadSection(const QString &section) const; // the key names, in file order
    QStringList ReadSections() const;
    void EraseSection(const QString &section);
    void DeleteKey(const QString &section, const QString &key);

  private:
    QString fileName_;
    std::optional<ini::Document> update_;
    ini::Document load() const;
    ini::Document loadForWrite() const;
    void save(const ini::Document &document);
};
