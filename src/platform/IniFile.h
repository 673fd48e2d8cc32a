#pragma once

// An INI file with the private-profile functions' rules: section and key names match without
// regard to case, values are trimmed, and every write replaces the file on disk at once.

#include <QString>
#include <QStringList>

class TIniFile {
public:
    explicit TIniFile(QString fileName);

    const QString &FileName() const { return fileName_; }

    // At most 1023 characters of the value, as the profile functions return it.
    QString ReadString(const QString &section, const QString &key, const QString &defaultValue) const;
    // Decimal, or hexadecimal after "$" or "0x"; anything else gives the default.
    int ReadInteger(const QString &section, const QString &key, int defaultValue) const;
    bool ReadBool(const QString &section, const QString &key, bool defaultValue) const;

    // Each raises EIniFileException("<path> に書き込めません") when the file cannot be replaced.
    void WriteString(const QString &section, const QString &key, const QString &value);
    void WriteInteger(const QString &section, const QString &key, int value);
    void WriteBool(const QString &section, const QString &key, bool value);

    bool SectionExists(const QString &section) const;
    bool ValueExists(const QString &section, const QString &key) const;
    QStringList ReadSection(const QString &section) const; // the key names, in file order
    QStringList ReadSections() const;
    void EraseSection(const QString &section);
    void DeleteKey(const QString &section, const QString &key);

private:
    QString fileName_;
};

// The profile functions' parsing, shared with the registry store: lines of one INI text.
namespace ini {

struct Line {
    enum Kind { Other, Section, Entry } kind = Other;
    QString name;  // section name or key, trimmed
    QString value; // entry value, trimmed
    QString raw;   // the line as it stands in the file
};

// Splits UTF-8 bytes (invalid sequences replaced) into lines; a "\r\n" or "\n" ends a line.
QList<Line> Parse(const QByteArray &bytes);
QByteArray Serialize(const QList<Line> &lines);
// Replaces path with bytes atomically: a temporary file in the same folder, fsync, rename.
// Returns false when any step fails; the old file is then untouched.
bool ReplaceFileAtomically(const QString &path, const QByteArray &bytes);
// Converts like the class library's StrToIntDef, with "0x" read as "$"; false when it does not.
bool ToInteger(const QString &text, int &value);

} // namespace ini
