// The remembered answers of Windows plug-ins: what the cache file holds reads back as it was
// written, and an entry that does not read back whole is left out with a message.

#include <gtest/gtest.h>

#include "spi/SPIAnswerCache.h"

namespace
{

TSPIAnswers sample(const QString &path)
{
    TSPIAnswers answers;
    answers.identity = {path, 12345, 1700000000123456789};
    answers.loadedPath = path;
    answers.exports = (1u << static_cast<unsigned>(TSPIExport::GetPluginInfo)) |
                      (1u << static_cast<unsigned>(TSPIExport::GetPicture));
    // Texts as plug-ins give them: Shift-JIS bytes, blanks at the ends, INI punctuation.
    answers.info[0] = {4, 255, "00IN"};
    answers.info[1] = {20, 255, QByteArray(" \x83\x65\x83\x58\x83\x67 = [x]; %41 ")};
    answers.info[2] = {5, 255, "*.wpm"};
    answers.info[3] = {0, 255, ""};
    return answers;
}

TEST(SPIAnswerCache, ReadsBackWhatItWrote)
{
    TSPIAnswerCache cache;
    cache.Put(sample(QStringLiteral("/plug-ins/a b=c.spi")));
    cache.Put(sample(QStringLiteral("/plug-ins/\u65e5\u672c.spi")));
    TSPIAnswers replaced = sample(QStringLiteral("/plug-ins/a b=c.spi"));
    replaced.identity.size = 99;
    cache.Put(replaced); // same path: replaces the entry

    QStringList rejected;
    const TSPIAnswerCache reread = TSPIAnswerCache::Parse(cache.Serialize(), &rejected);
    EXPECT_TRUE(rejected.isEmpty()) << rejected.join(u'\n').toStdString();
    ASSERT_EQ(reread.Entries().size(), 2u);
    EXPECT_EQ(reread.Entries()[0], replaced);
    EXPECT_EQ(reread.Entries()[1], sample(QStringLiteral("/plug-ins/\u65e5\u672c.spi")));
    EXPECT_NE(reread.Find(replaced.identity), nullptr);
    EXPECT_EQ(reread.Find(sample(QStringLiteral("/plug-ins/a b=c.spi")).identity), nullptr)
        << "another size is another file";
}

struct DamageCase {
    const char *name;
    const char *key;
    const char *value;
    const char *message;
};

void PrintTo(const DamageCase &c, std::ostream *out)
{
    *out << c.name;
}

const DamageCase kDamages[] = {
    {"relative path", "Path", "plugins%2Fa.spi",
     "プラグイン情報のキャッシュの[Plugin0]のPathが読めません"},
    {"path not encoded", "Path", "/a b.spi",
     "プラグイン情報のキャッシュの[Plugin0]のPathが読めません"},
    {"negative size", "Size", "-1", "プラグイン情報のキャッシュの[Plugin0]のSizeが読めません"},
    {"size not a number", "Size", "12x", "プラグイン情報のキャッシュの[Plugin0]のSizeが読めません"},
    {"unknown export bits", "Exports", "1024",
     "プラグイン情報のキャッシュの[Plugin0]のExportsが読めません"},
    {"text longer than its buffer", "Info0", "4,2,00IN",
     "プラグイン情報のキャッシュの[Plugin0]のInfo0が読めません"},
    {"broken escape", "Info0", "4,255,00%4",
     "プラグイン情報のキャッシュの[Plugin0]のInfo0が読めません"},
    {"text with a NUL", "Info0", "4,255,00%00N",
     "プラグイン情報のキャッシュの[Plugin0]のInfo0が読めません"},
    {"missing field", "Info0", "4,255", "プラグイン情報のキャッシュの[Plugin0]のInfo0が読めません"},
    {"negative number", "Info-1", "4,255,00IN",
     "プラグイン情報のキャッシュの[Plugin0]のInfo-1が読めません"},
};

class DamagedEntry : public testing::TestWithParam<DamageCase>
{
};

TEST_P(DamagedEntry, IsLeftOutAndTheOthersKept)
{
    const DamageCase &c = GetParam();
    TSPIAnswerCache cache;
    cache.Put(sample(QStringLiteral("/p/damaged.spi")));
    cache.Put(sample(QStringLiteral("/p/good.spi")));
    QByteArray bytes = cache.Serialize();
    // Replace the key's line in the first entry (or add the key there).
    const qsizetype second = bytes.indexOf("[Plugin1]");
    QByteArray first = bytes.left(second), rest = bytes.mid(second);
    const QByteArray line = QByteArray(c.key) + '=';
    const qsizetype at = first.indexOf('\n' + line);
    if (at >= 0) {
        const qsizetype end = first.indexOf('\n', at + 1);
        first = first.left(at + 1) + line + c.value + first.mid(end);
    } else {
        first += line + c.value + '\n';
    }
    QStringList rejected;
    const TSPIAnswerCache reread = TSPIAnswerCache::Parse(first + rest, &rejected);
    ASSERT_EQ(reread.Entries().size(), 1u);
    EXPECT_EQ(reread.Entries()[0], sample(QStringLiteral("/p/good.spi")));
    EXPECT_EQ(rejected.join(u'\n').toStdString(), c.message);
}

INSTANTIATE_TEST_SUITE_P(Entries, DamagedEntry, testing::ValuesIn(kDamages));

TEST(SPIAnswerCache, AFileOfAnotherFormatGivesNothing)
{
    QStringList rejected;
    EXPECT_TRUE(
        TSPIAnswerCache::Parse("[Plugin0]\nPath=%2Fa.spi\nSize=1\n", &rejected).Entries().empty());
    EXPECT_EQ(rejected.join(u'\n').toStdString(), "プラグイン情報のキャッシュの形式が違います");
    rejected.clear();
    EXPECT_TRUE(TSPIAnswerCache::Parse("", &rejected).Entries().empty());
    EXPECT_TRUE(rejected.isEmpty()) << "no file yet is no fault";
}

} // namespace
