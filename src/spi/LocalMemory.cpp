#include "spi/LocalMemory.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include "spi/InPieces.h"

namespace
{

using LocalMemory::TBlockPart;

struct Block {
    std::unique_ptr<std::byte[]> bytes;
    std::byte *data = nullptr; // bytes, or memory the block was given (a mapped file)
    std::size_t size = 0;
    int locks = 0;
    int fd = -1;                   // a file block: the file its bytes are read from
    std::function<void()> release; // gives back memory or the file the block was given

    Block() = default;
    Block(Block &&other) noexcept
        : bytes(std::move(other.bytes)), data(other.data), size(other.size), locks(other.locks),
          fd(other.fd), release(std::exchange(other.release, nullptr))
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

// Reads count pieces that lie one after the other in the file from offset on: false when the
// file ends first or cannot be read.
bool readPieces(int fd, iovec *pieces, int count, off_t offset)
{
    for (;;) {
        while (count > 0 && pieces->iov_len == 0) {
            ++pieces;
            --count;
        }
        if (count == 0)
            return true;
        const ssize_t got = ::preadv(fd, pieces, count, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        offset += got;
        for (std::size_t left = std::size_t(got); left > 0; ++pieces, --count) {
            const std::size_t taken = std::min(left, pieces->iov_len);
            pieces->iov_base = static_cast<std::byte *>(pieces->iov_base) + taken;
            pieces->iov_len -= taken;
            left -= taken;
            if (pieces->iov_len > 0)
                break;
        }
    }
}

// Copies the parts from a file; parts that follow one another in it are read in one call.
bool readPartsInTurn(int fd, const TBlockPart *parts, std::size_t count)
{
    iovec pieces[IOV_MAX < 1024 ? IOV_MAX : 1024];
    std::size_t i = 0;
    while (i < count) {
        const std::size_t start = parts[i].offset;
        std::size_t end = start;
        int used = 0;
        while (i < count && used < int(std::size(pieces)) && parts[i].offset == end) {
            pieces[used++] = {parts[i].to, parts[i].size};
            end += parts[i].size;
            ++i;
        }
        if (!readPieces(fd, pieces, used, off_t(start)))
            return false;
    }
    return true;
}

// The same as readPartsInTurn, a large read cut into pieces read side by side.
bool readParts(int fd, const TBlockPart *parts, std::size_t count)
{
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < count; ++i)
        bytes += parts[i].size;
    const std::size_t pieces = InPieces::For(bytes);
    if (count == 1 && pieces > 1) {
        // One large part: cut it.
        const TBlockPart &all = parts[0];
        return InPieces::Run(all.size, pieces, [&](std::size_t first, std::size_t last) {
            const TBlockPart piece{all.offset + first, static_cast<std::byte *>(all.to) + first,
                                   last - first};
            return readPartsInTurn(fd, &piece, 1);
        });
    }
    return InPieces::Run(count, pieces, [&](std::size_t first, std::size_t last) {
        return readPartsInTurn(fd, parts + first, last - first);
    });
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
    Block &block = found->second;
    if (!block.data && block.fd >= 0) {
        // A file block's bytes come into memory at its first lock.
        std::unique_ptr<std::byte[]> bytes(new (std::nothrow)
                                               std::byte[block.size == 0 ? 1 : block.size]);
        const TBlockPart all{0, bytes.get(), block.size};
        if (!bytes || !readParts(block.fd, &all, 1))
            return nullptr;
        block.bytes = std::move(bytes);
        block.data = block.bytes.get();
    }
    ++block.locks;
    return block.data;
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

HLOCAL AdoptFile(int fd, std::size_t size, std::function<void()> release)
{
    Block block;
    block.fd = fd;
    block.size = size;
    block.release = std::move(release);
    return addBlock(std::move(block));
}

bool InFile(HLOCAL handle)
{
    Table &t = table();
    std::lock_guard lock(t.mutex);
    auto found = t.blocks.find(handle);
    return found != t.blocks.end() && !found->second.data && found->second.fd >= 0;
}

bool ReadBlock(HLOCAL handle, const TBlockPart *parts, std::size_t count)
{
    const std::byte *data = nullptr;
    std::size_t size = 0;
    int fd = -1;
    {
        Table &t = table();
        std::lock_guard lock(t.mutex);
        auto found = t.blocks.find(handle);
        if (found == t.blocks.end())
            return false;
        data = found->second.data;
        size = found->second.size;
        fd = found->second.fd;
    }
    for (std::size_t i = 0; i < count; ++i)
        if (parts[i].offset > size || parts[i].size > size - parts[i].offset)
            return false;
    // The block stays while its owner reads it: the file is read without holding the table.
    if (data) {
        for (std::size_t i = 0; i < count; ++i)
            if (parts[i].size > 0)
                std::memcpy(parts[i].to, data + parts[i].offset, parts[i].size);
        return true;
    }
    return readParts(fd, parts, count);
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
