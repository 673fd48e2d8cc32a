#pragma once

// The host's memory blocks for plug-ins: 32-bit handles into a table that knows each block's
// size. The C functions LocalAlloc, LocalLock, LocalUnlock, LocalSize and LocalFree of spi.h are
// exported from the executable; this header adds what the host itself needs.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "spi.h"

namespace LocalMemory
{

// How many blocks are allocated and not yet freed: a test sees every handed-over block freed.
std::size_t LiveBlocks();

// True when the handle names a block that is allocated now.
bool IsValid(HLOCAL handle);

// A block over memory that exists already (a mapped file's pages): release is called once, when
// the block is freed. 0 when the table is full; release has then been called.
HLOCAL Adopt(void *bytes, std::size_t size, std::function<void()> release);

// A block over the first size bytes of a file open for reading: they are read when wanted,
// never mapped, so a file that turns out shorter than that (its other owner may shorten it) gives
// a failed read, not a fault. The first LocalLock reads them all into memory (NULL when the file
// holds fewer); ReadBlock reads parts of them straight to where they are wanted. release (which
// closes the file) is called once, when the block is freed. 0 when the table is full; release has
// then been called.
HLOCAL AdoptFile(int fd, std::size_t size, std::function<void()> release);

// True when the block's bytes are still only in its file (an AdoptFile block never locked):
// ReadBlock then takes each byte from the file once, where LocalLock would read them all first.
bool InFile(HLOCAL handle);

// size bytes at offset of a block, to be copied to `to`.
struct TBlockPart {
    std::size_t offset = 0;
    void *to = nullptr;
    std::size_t size = 0;
};

// Copies the parts out of the block, from its file when its bytes are still there. False when
// the handle is unknown, a part lies past the block's end, or the file holds fewer bytes than
// the block (what was copied before then is left as it is).
bool ReadBlock(HLOCAL handle, const TBlockPart *parts, std::size_t count);

// Frees a block and clears the handle; no effect for 0. Never throws.
void Release(HLOCAL &handle);

// The five exported functions. A program that loads plug-ins refers to this before dlopen, so
// that the linker keeps them even when the program itself calls none of them.
struct ExportedFunctions {
    decltype(&::LocalAlloc) alloc;
    decltype(&::LocalLock) lock;
    decltype(&::LocalUnlock) unlock;
    decltype(&::LocalSize) size;
    decltype(&::LocalFree) free;
};
const ExportedFunctions &Exports();

} // namespace LocalMemory

// Owns one handle a plug-in handed over and frees it on every path.
class TLocalBlock
{
  public:
    TLocalBlock() = default;
    explicit TLocalBlock(HLOCAL handle) : handle_(handle) {}
    TLocalBlock(const TLocalBlock &) = delete;
    TLocalBlock &operator=(const TLocalBlock &) = delete;
    ~TLocalBlock() { LocalMemory::Release(handle_); }

    HLOCAL Get() const { return handle_; }
    HLOCAL *Out()
    {
        LocalMemory::Release(handle_);
        return &handle_;
    }

  private:
    HLOCAL handle_ = 0;
};
