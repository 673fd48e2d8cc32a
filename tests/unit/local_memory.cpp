#include <gtest/gtest.h>

#include <cstring>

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
