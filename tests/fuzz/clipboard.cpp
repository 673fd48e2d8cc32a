// Reads arbitrary bytes as the clipboard keeper's hand-over file.

#include <cstddef>
#include <cstdint>
#include <memory>

#include <QMimeData>

#include "platform/graphics/Clipboard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    std::unique_ptr<QMimeData> decoded(DecodeClipboardData(bytes));
    if (!decoded)
        return 0;
    // What decodes hands over the same forms again.
    std::unique_ptr<QMimeData> again(DecodeClipboardData(EncodeClipboardData(*decoded)));
    if (!again || again->formats() != decoded->formats())
        __builtin_trap();
    return 0;
}
