#include "spi/LocalMemory.h"

#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

namespace
{

struct Block {
    std::unique_ptr<std::byte[]> bytes;
    std::size_t size = 0;
    int locks = 0;
};

// Blocks larger than this are refused: no plug-in picture needs more, and a hostile size
// must not exhaust memory.
constexpr std::size_t kLargestBlock = std::size_t(4) << 30;

struct Table {
    std::mutex mutex;
    std::unordered_map<HLOCAL, Block> blocks;
    HLOCAL next = 1;
};

Table &table()
{
    static Table *instance = new Table; // lives until the process ends, after every plug-in
    return *instance;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) HLOCAL LocalAlloc(uint32_t flags, size_t bytes)
{
    if (bytes > kLargestBlock)
        return 0;
    Block block;
    block.size = bytes;
    block.bytes.reset(new (std::nothrow) std::byte[bytes == 0 ? 1 : bytes]);
    if (!block.bytes)
        return 0;
    if (flags & LMEM_ZEROINIT)
        std::memset(block.bytes.get(), 0, bytes);

    Table &t = table();
    std::lock_guard lock(t.mutex);
    if (t.blocks.size() >= std::numeric_limits<HLOCAL>::max() - 1)
        return 0;
    while (t.next == 0 || t.blocks.count(t.next))
        ++t.next;
    HLOCAL handle = t.next++;
    t.blocks.emplace(handle, std::move(block));
    return handle;
}

__attribute__((visibility("default"))) void *LocalLock(HLOCAL h)
{
    Table &t = table();
    std::lock_guard lock(t.mutex);
    auto found = t.blocks.find(h);
    if (found == t.blocks.end())
        return nullptr;
    ++found->second.locks;
    return found->second.bytes.get();
}

__attribute__((visibility("default"))) int32_t LocalUnlock(HLOCAL h)
{
    Table &t = table();
    std::lock_guard lock(t.mutex);
    auto found = t.blocks.find(h);
    if (found == t.blocks.end() || found->second.locks == 0)
        return 0;
    return --found->second.locks > 0 ? 1 : 0;
}

__attribute__((visibility("default"))) size_t LocalSize(HLOCAL h)
{
    Table &t = table();
    std::lock_guard lock(t.mutex);
    auto found = t.blocks.find(h);
    return found == t.blocks.end() ? 0 : found->second.size;
}

__attribute__((visibility("default"))) HLOCAL LocalFree(HLOCAL h)
{
    Table &t = table();
    std::lock_guard lock(t.mutex);
    return t.blocks.erase(h) ? 0 : h;
}

} // extern "C"

namespace LocalMemory
{

std::size_t LiveBlocks()
{
    Table &t = table();
    std::lock_guard lock(t.mutex);
    return t.blocks.size();
}

bool IsValid(HLOCAL handle)
{
    Table &t = table();
    std::lock_guard lock(t.mutex);
    return t.blocks.count(handle) != 0;
}

void Release(HLOCAL &handle)
{
    if (handle != 0)
        LocalFree(handle);
    handle = 0;
}

const ExportedFunctions &Exports()
{
    static const ExportedFunctions functions{&LocalAlloc, &LocalLock, &LocalUnlock, &LocalSize,
                                             &LocalFree};
    return functions;
}

} // namespace LocalMemory
