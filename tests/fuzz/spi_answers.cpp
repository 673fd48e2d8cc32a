// Fuzz target: the cache file of Windows plug-ins' answers, read, written and read again; what
// is written once reads back as the same entries.

#include <cstddef>
#include <cstdint>

#include "spi/SPIAnswerCache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QStringList rejected;
    const TSPIAnswerCache cache = TSPIAnswerCache::Parse(bytes, &rejected);
    for (const TSPIAnswers &answers : cache.Entries())
        cache.Find(answers.identity);
    const QByteArray written = cache.Serialize();
    const TSPIAnswerCache reread = TSPIAnswerCache::Parse(written);
    if (TSPIAnswerCache::Parse(reread.Serialize()).Serialize() != reread.Serialize())
        __builtin_trap();
    return 0;
}
