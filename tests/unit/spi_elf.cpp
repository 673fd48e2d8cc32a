// A damaged plug-in file is skipped before the system's loader maps it.

#include <algorithm>

#include <gtest/gtest.h>

#include <elf.h>

#include <QFile>
#include <QFileInfo>

#include "spi/SPIRegister.h"
#include "spi/SPIs.h"
#include "spi/SPIsElf.h"
#include "support/TestSupport.h"

using testing_support::readFile;
using testing_support::Sandbox;

namespace
{

const QString kPlugin = QStringLiteral(ZAF_TEST_PLUGIN_DIR "/formats.spi");

struct DamageCase {
    const char *name;
    // The plug-in's bytes as damaged.
    QByteArray (*damage)(QByteArray bytes);
};

void PrintTo(const DamageCase &c, std::ostream *out)
{
    *out << c.name;
}

QByteArray patched(QByteArray bytes, qsizetype offset, char value)
{
    bytes[offset] = value;
    return bytes;
}

const DamageCase kDamages[] = {
    {"empty", [](QByteArray) { return QByteArray(); }},
    {"magic only", [](QByteArray bytes) { return bytes.left(4); }},
    {"file header only", [](QByteArray bytes) { return bytes.left(64); }},
    {"cut in the program headers", [](QByteArray bytes) { return bytes.left(100); }},
    {"cut at a quarter", [](QByteArray bytes) { return bytes.left(bytes.size() / 4); }},
    {"cut at half", [](QByteArray bytes) { return bytes.left(bytes.size() / 2); }},
    {"last loadable byte missing",
     [](QByteArray bytes) {
         // Cut just inside the end of the last loadable segment.
         const auto *header = reinterpret_cast<const Elf64_Ehdr *>(bytes.constData());
         uint64_t end = 0;
         for (int i = 0; i < header->e_phnum; ++i) {
             const auto *segment = reinterpret_cast<const Elf64_Phdr *>(
                 bytes.constData() + header->e_phoff + i * sizeof(Elf64_Phdr));
             if (segment->p_type == PT_LOAD)
                 end = std::max<uint64_t>(end, segment->p_offset + segment->p_filesz);
         }
         return bytes.left(static_cast<qsizetype>(end) - 1);
     }},
    {"32-bit class",
     [](QByteArray bytes) { return patched(bytes, EI_CLASS, static_cast<char>(ELFCLASS32)); }},
    {"big-endian",
     [](QByteArray bytes) { return patched(bytes, EI_DATA, static_cast<char>(ELFDATA2MSB)); }},
    {"another machine",
     [](QByteArray bytes) { return patched(bytes, 18, static_cast<char>(EM_AARCH64)); }},
    {"an executable, not a shared object",
     [](QByteArray bytes) { return patched(bytes, 16, static_cast<char>(ET_EXEC)); }},
};

class DamagedPlugin : public testing::TestWithParam<DamageCase>
{
};

TEST_P(DamagedPlugin, IsSkippedAndTheWholeCopyLoads)
{
    Sandbox sandbox;
    const QByteArray whole = readFile(kPlugin);
    ASSERT_GT(whole.size(), 4096);
    const QString damaged = sandbox.write(QStringLiteral("damaged.spi"), GetParam().damage(whole));
    const QString copy = sandbox.write(QStringLiteral("whole.spi"), whole);

    EXPECT_FALSE(IsLoadableSharedObjectFile(damaged));
    EXPECT_EQ(CreateSPI(damaged), nullptr);
    EXPECT_TRUE(IsLoadableSharedObjectFile(copy));
    EXPECT_NE(CreateSPI(copy), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedPlugin, testing::ValuesIn(kDamages));

TEST(DamagedPlugin, ASearchSkipsItSilentlyAndKeepsTheOthers)
{
    Sandbox sandbox;
    const QByteArray whole = readFile(kPlugin);
    sandbox.write(QStringLiteral("a-truncated.spi"), whole.left(whole.size() / 2));
    sandbox.write(QStringLiteral("b-whole.spi"), whole);

    TSPIs host;
    host.OnSearch = AcceptImportPlugins;
    host.Search(sandbox.file(QStringLiteral("*.spi")));
    ASSERT_EQ(host.Count(), 1);
    EXPECT_EQ(QFileInfo(host.Items(0)->FileName()).fileName(), QStringLiteral("b-whole.spi"));
}

} // namespace
