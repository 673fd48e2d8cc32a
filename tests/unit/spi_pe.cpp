// Which files the host hands to the helper as 32-bit Windows plug-ins: the headers that tell a
// 32-bit Windows DLL, checked without reading past the file.

#include <cstring>

#include <gtest/gtest.h>

#include <QFile>

#include "spi/SPIsPE.h"
#include "support/TestSupport.h"

using testing_support::Sandbox;

namespace
{

constexpr int kNewHeader = 0x80;

void put16(QByteArray &bytes, int offset, uint16_t value)
{
    bytes[offset] = static_cast<char>(value & 0xff);
    bytes[offset + 1] = static_cast<char>(value >> 8);
}

void put32(QByteArray &bytes, int offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// The headers of a 32-bit DLL: MS-DOS header, "PE\0\0", file header, a 224-byte optional
// header, nothing after it.
QByteArray dllHeaders()
{
    QByteArray bytes(kNewHeader + 24 + 224, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    put32(bytes, 0x3c, kNewHeader);
    std::memcpy(bytes.data() + kNewHeader, "PE\0\0", 4);
    put16(bytes, kNewHeader + 4, 0x014c);      // i386
    put16(bytes, kNewHeader + 4 + 16, 224);    // optional header size
    put16(bytes, kNewHeader + 4 + 18, 0x2102); // executable, 32-bit machine, DLL
    put16(bytes, kNewHeader + 24, 0x010b);     // PE32
    return bytes;
}

bool check(const QByteArray &bytes)
{
    const auto read = [&](uint64_t offset, void *buffer, std::size_t count) {
        if (offset > static_cast<uint64_t>(bytes.size()) ||
            count > static_cast<uint64_t>(bytes.size()) - offset)
            ADD_FAILURE() << "read past the file at " << offset << " + " << count;
        if (offset + count > static_cast<uint64_t>(bytes.size()))
            return false;
        std::memcpy(buffer, bytes.constData() + offset, count);
        return true;
    };
    return IsWindowsPlugin(read, static_cast<uint64_t>(bytes.size()));
}

struct HeaderCase {
    const char *name;
    bool windows;
    QByteArray (*make)();
};

void PrintTo(const HeaderCase &c, std::ostream *out)
{
    *out << c.name;
}

const HeaderCase kCases[] = {
    {"a 32-bit DLL", true, [] { return dllHeaders(); }},
    {"empty", false, [] { return QByteArray(); }},
    {"MS-DOS header only", false, [] { return dllHeaders().left(64); }},
    {"cut in the file header", false, [] { return dllHeaders().left(kNewHeader + 10); }},
    {"cut in the optional header", false, [] { return dllHeaders().left(kNewHeader + 24 + 100); }},
    {"no MZ", false,
     [] {
         QByteArray b = dllHeaders();
         b[1] = 'X';
         return b;
     }},
    {"new header pointer past the end", false,
     [] {
         QByteArray b = dllHeaders();
         put32(b, 0x3c, 0xfffffff0u);
         return b;
     }},
    {"no PE signature", false,
     [] {
         QByteArray b = dllHeaders();
         b[kNewHeader + 2] = 'X';
         return b;
     }},
    {"x86-64 machine", false,
     [] {
         QByteArray b = dllHeaders();
         put16(b, kNewHeader + 4, 0x8664);
         return b;
     }},
    {"a program, not a DLL", false,
     [] {
         QByteArray b = dllHeaders();
         put16(b, kNewHeader + 4 + 18, 0x0102);
         return b;
     }},
    {"PE32+ optional header", false,
     [] {
         QByteArray b = dllHeaders();
         put16(b, kNewHeader + 24, 0x020b);
         return b;
     }},
    {"no optional header", false,
     [] {
         QByteArray b = dllHeaders();
         put16(b, kNewHeader + 4 + 16, 0);
         return b;
     }},
};

class WindowsHeaders : public testing::TestWithParam<HeaderCase>
{
};

TEST_P(WindowsHeaders, AreToldWithoutReadingPastTheFile)
{
    EXPECT_EQ(check(GetParam().make()), GetParam().windows);
}

INSTANTIATE_TEST_SUITE_P(Files, WindowsHeaders, testing::ValuesIn(kCases));

TEST(WindowsPluginFile, OnlyARegularFileWithTheHeadersCounts)
{
    Sandbox sandbox;
    EXPECT_TRUE(IsWindowsPluginFile(sandbox.write(QStringLiteral("dll.spi"), dllHeaders())));
    const QString windowsPlugin = QStringLiteral(ZAF_TEST_PLUGIN_DIR "/win32/plain.spi");
    if (QFile::exists(windowsPlugin)) {
        EXPECT_TRUE(IsWindowsPluginFile(windowsPlugin)) << "a DLL the cross compiler built";
    }
    EXPECT_FALSE(IsWindowsPluginFile(QStringLiteral(ZAF_TEST_PLUGIN_DIR "/formats.spi")))
        << "our own plug-ins are shared objects";
    EXPECT_FALSE(IsWindowsPluginFile(sandbox.path()));
    EXPECT_FALSE(IsWindowsPluginFile(sandbox.file(QStringLiteral("missing.spi"))));
}

} // namespace
