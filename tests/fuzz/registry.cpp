// Reads arbitrary bytes as the registry store and decodes every value in it.

#include <cstddef>
#include <cstdint>

#include "platform/IniFile.h"
#include "platform/Registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const ini::Document store = ini::Document::Parse(bytes);
    for (const QString &section : store.Sections()) {
        for (const QString &name : store.Keys(section)) {
            std::optional<QString> stored = store.Value(section, name);
            if (!stored)
                continue;
            registry_store::Value value = registry_store::Decode(*stored);
            // A value that decodes encodes back to the same value.
            if (value.type != rdUnknown) {
                registry_store::Value again = registry_store::Decode(registry_store::Encode(value));
                if (again.type != value.type || again.text != value.text ||
                    again.dword != value.dword || again.binary != value.binary)
                    __builtin_trap();
            }
        }
    }
    return 0;
}
