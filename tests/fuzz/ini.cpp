// Reads arbitrary bytes as an INI file, then changes and writes it back in memory.

#include <cstddef>
#include <cstdint>

#include "platform/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    ini::Document document = ini::Document::Parse(bytes);
    for (const QString &section : document.Sections()) {
        for (const QString &key : document.Keys(section)) {
            std::optional<QString> value = document.Value(section, key);
            int number = 0;
            if (value)
                ini::ToInteger(*value, number);
        }
    }
    document.SetValue(QStringLiteral("SetUp"), QStringLiteral("Time"), QStringLiteral("10"));
    document.SetValue(QStringLiteral("SetUp"), QStringLiteral("ExitDir"),
                      QString::fromUtf8(bytes.left(64)));
    document.RemoveKey(QStringLiteral("SetUp"), QStringLiteral("Del"));
    document.RemoveSection(QStringLiteral("Other"));
    ini::Document reread = ini::Document::Parse(document.Serialize());
    if (reread.Value(QStringLiteral("SetUp"), QStringLiteral("Time")) != QStringLiteral("10"))
        __builtin_trap();
    return 0;
}
