#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spi/LocalMemory.h"

TEST(LocalMemory, BlocksKnowTheirSizeAndAreCountedUntilFreed)
{
    const std::size_t before = LocalMemory::LiveBlocks();
    HLOCAL handle = LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, 100);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(LocalSize(handle), 100u);
    EXPECT_EQ(LocalMemory::LiveBlocks(), before + 1);
    auto *bytes = static_cast<unsigned char *>(LocalLock(handle));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[99], 0);
    LocalUnlock(handle);
    EXPECT_EQ(LocalFree(handle), 0u);
    EXPECT_EQ(LocalMemory::LiveBlocks(), before);
}

TEST(LocalMemory, UnknownHandlesGiveNothing)
{
    EXPECT_EQ(LocalLock(0xdeadbeef), nullptr);
    EXPECT_EQ(LocalSize(0xdeadbeef), 0u);
    EXPECT_EQ(LocalFree(0xdeadbeef), 0xdeadbeefu);
}

TEST(LocalMemory, HostileSizesAreRefused)
{
    EXPECT_EQ(LocalAlloc(LMEM_FIXED, SIZE_MAX), 0u);
}

// A block over a file (a Windows plug-in's shared rows), its rows read in reverse order as a
// bottom-up picture's are: read from the file, in one piece or cut into pieces read at once, it
// gives the file's bytes; a file shorter than the block gives a failed read and no bytes.
struct TFileBlockCase {
    const char *name;
    std::size_t rowBytes;
    std::size_t rows;
    std::size_t missing; // bytes the file lacks
    friend void PrintTo(const TFileBlockCase &c, std::ostream *out) { *out << c.name; }
};

class FileBlock : public ::testing::TestWithParam<TFileBlockCase>
{
};

TEST_P(FileBlock, ReadsTheFilesBytesOrFails)
{
    const TFileBlockCase &c = GetParam();
    const std::size_t size = c.rowBytes * c.rows;
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + i / 4099);
    char name[] = "/tmp/zaf-file-block-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::unlink(name);
    ASSERT_EQ(::write(fd, bytes.data(), size - c.missing), ssize_t(size - c.missing));
    int released = 0;
    HLOCAL block = LocalMemory::AdoptFile(fd, size, [&released, fd] {
        ++released;
        ::close(fd);
    });
    ASSERT_NE(block, 0u);
    EXPECT_TRUE(LocalMemory::InFile(block));

    std::string reversed(size, 'x');
    std::vector<LocalMemory::TBlockPart> parts;
    for (std::size_t row = 0; row < c.rows; ++row)
        parts.push_back(
            {row * c.rowBytes, reversed.data() + (c.rows - 1 - row) * c.rowBytes, c.rowBytes});
    const bool read = LocalMemory::ReadBlock(block, parts.data(), parts.size());
    const auto *locked = static_cast<const char *>(LocalLock(block));
    if (c.missing == 0) {
        ASSERT_TRUE(read);
        for (std::size_t row = 0; row < c.rows; ++row)
            ASSERT_EQ(reversed.compare((c.rows - 1 - row) * c.rowBytes, c.rowBytes, bytes,
                                       row * c.rowBytes, c.rowBytes),
                      0)
                << "row " << row;
        ASSERT_NE(locked, nullptr);
        EXPECT_EQ(std::memcmp(locked, bytes.data(), size), 0);
        EXPECT_FALSE(LocalMemory::InFile(block));
        LocalUnlock(block);
    } else {
        EXPECT_FALSE(read);
        EXPECT_EQ(locked, nullptr);
    }
    // Nothing past the block is read, whatever the file holds.
    const LocalMemory::TBlockPart past{size - 1, reversed.data(), 2};
    EXPECT_FALSE(LocalMemory::ReadBlock(block, &past, 1));
    LocalMemory::Release(block);
    EXPECT_EQ(released, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, FileBlock,
                         ::testing::Values(TFileBlockCase{"Small", 18, 5, 0},
                                           TFileBlockCase{"SmallShort", 18, 5, 1},
                                           TFileBlockCase{"ReadInPieces", 18000, 2000, 0},
                                           TFileBlockCase{"ReadInPiecesShort", 18000, 2000, 1}),
                         [](const auto &info) { return std::string(info.param.name); });
