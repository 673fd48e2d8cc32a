// File names as texts that keep their bytes.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include "platform/FileNames.h"

namespace
{

struct NameCase {
    const char *label;
    QByteArray bytes;
    const char16_t *shown;
};

void PrintTo(const NameCase &c, std::ostream *out)
{
    *out << c.label;
}

class FileNameBytesTest : public testing::TestWithParam<NameCase>
{
};

TEST_P(FileNameBytesTest, ComeBackUnchangedAndShowReplacementCharacters)
{
    const QString name = FileNameFromBytes(GetParam().bytes.constData(),
                                           static_cast<std::size_t>(GetParam().bytes.size()));
    EXPECT_EQ(FileNameBytes(name), GetParam().bytes);
    EXPECT_EQ(DisplayName(name), QString::fromUtf16(GetParam().shown));
}

INSTANTIATE_TEST_SUITE_P(
    Names, FileNameBytesTest,
    testing::Values(NameCase{"ascii", "a.jpg", u"a.jpg"},
                    NameCase{"japanese", "\xE5\x86\x99\xE7\x9C\x9F.jpg", u"写真.jpg"},
                    // U+1F480, whose second half is a unit of the escape range.
                    NameCase{"pair ending in DC80", "\xF0\x9F\x92\x80.png", u"\U0001F480.png"},
                    NameCase{"latin-1", "caf\xE9.bmp", u"caf\uFFFD.bmp"},
                    NameCase{"shift-jis", "\x8E\xCA\x90\x5E.jpg", u"\uFFFD\u0290^.jpg"},
                    NameCase{"cut sequence", "a\xE5\x86.jpg", u"a\uFFFD\uFFFD.jpg"},
                    NameCase{"overlong slash", "a\xC0\xAF.jpg", u"a\uFFFD\uFFFD.jpg"},
                    NameCase{"encoded surrogate", "\xED\xB3\xA9.jpg", u"\uFFFD\uFFFD\uFFFD.jpg"},
                    NameCase{"last byte", "x\xFF", u"x\uFFFD"}));

} // namespace
