#include "spi/LocalMemory.h"

#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

namespace
{

struct Block {
    std::unique_ptr<std::byte[]> bytes;
    std::byte *data = nullptr; // bytes, or memory the block was given (a mapped file)
    std::size_t size = 0;
    int locks = 0;
    std::function<void()> release; // gives back memory the block was given

    Block() = default;
    Block(Block &&other) noexcept
        : bytes(std::move(other.bytes)), data(other.data), size(other.size), locks(other.locks),
          release(std::exchange(other.release, nullptr))
    {
    }
    Block &operator=(Block &&) = delete;
    ~Block()
    {
        if (release)
            release();
    }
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

HLOCAL addBlock(Block &&block)
{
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
    block.data = block.bytes.get();
    if (flags & LMEM_ZEROINIT)
        std::memset(block.data, 0, bytes);
    return addBlock(std::move(block));
}

__attribute__((visibility("default"))) void *LocalLock(HLOCAL h)
{
    Table &t = table();
    std::lock_guard lock(t.mutex);
    auto found = t.blocks.find(h);
    if (found == t.blocks.end())
        return nullptr;
    ++found->second.locks;
    return found->second.data;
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

HLOCAL Adopt(void *bytes, std::size_t size, std::function<void()> release)
{
    Block block;
    block.data = static_cast<std::byte *>(bytes);
    block.size = size;
    block.release = std::move(release);
    return addBlock(std::move(block)); // when the table is full, block gives the memory back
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
