// The host's side of the helper's protocol against hostile answers: each ends the conversation
// with a message that says what was wrong, and no block made from it is left behind.

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "platform/graphics/Bitmap.h"
#include "spi/LocalMemory.h"
#include "spi/SPIDib.h"
#include "spi/Spi32Client.h"
#include "spi32/Protocol.h"
#include "support/TestSupport.h"

namespace
{

std::string u32(uint32_t value)
{
    return std::string{char(value & 0xff), char(value >> 8 & 0xff), char(value >> 16 & 0xff),
                       char(value >> 24 & 0xff)};
}

std::string frame(uint32_t kind, const std::string &payload)
{
    return u32(kind) + u32(uint32_t(payload.size())) + payload;
}

// Answers with the scripted bytes, then says the helper has gone (or is silent).
class TScriptedHelper : public TSpi32Transport
{
  public:
    TScriptedHelper(std::string answers, bool silentAtEnd)
        : answers_(std::move(answers)), silentAtEnd_(silentAtEnd)
    {
    }
    bool Write(const void *bytes, std::size_t size) override
    {
        written.append(static_cast<const char *>(bytes), size);
        return true;
    }
    long Read(void *bytes, std::size_t size, int) override
    {
        if (at_ == answers_.size())
            return silentAtEnd_ ? -1 : 0;
        const std::size_t count = std::min(size, answers_.size() - at_);
        std::memcpy(bytes, answers_.data() + at_, count);
        at_ += count;
        return long(count);
    }

    std::string written; // every request

  private:
    std::string answers_;
    bool silentAtEnd_;
    std::size_t at_ = 0;
};

enum class TCall { PluginInfo, Picture };

struct THostileCase {
    const char *name;
    TCall call;
    std::string answers;
    bool silentAtEnd;
    const char *message; // a part of the message
    friend void PrintTo(const THostileCase &c, std::ostream *out) { *out << c.name; }
};

class HostileAnswer : public ::testing::TestWithParam<THostileCase>
{
};

TEST_P(HostileAnswer, EndsTheConversationWithAClearMessage)
{
    const THostileCase &c = GetParam();
    TScriptedHelper helper(c.answers, c.silentAtEnd);
    TSpi32Client client(helper, 1000);
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    QString message;
    try {
        if (c.call == TCall::PluginInfo) {
            client.GetPluginInfo(1, 0, buffer, 4);
        } else {
            HLOCAL info = 0, bits = 0;
            client.GetPicture(false, 1, {0, 0, "/p.wpm"}, &info, &bits, nullptr, 0);
        }
    } catch (const ESpi32Broken &broken) {
        message = broken.Message();
    }
    EXPECT_TRUE(message.contains(QString::fromUtf8(c.message))) << message.toStdString();
    EXPECT_EQ(std::string(buffer + 4, 4), "xxxx") << "written past the buffer";
    EXPECT_EQ(LocalMemory::LiveBlocks(), 0u);
}

// A GetPicture reply through the pipe: result, time, sizes, where, then the two blocks.
std::string pictureReply(uint32_t infoSize, uint32_t bitsSize, const std::string &blocks)
{
    return u32(0) + u32(5) + u32(infoSize) + u32(bitsSize) + u32(ZAF_SPI32_OUTPUT_PIPE) + blocks;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileAnswer,
    ::testing::Values(
        THostileCase{"HelperGone", TCall::PluginInfo, "", false, "終了しました"},
        THostileCase{"HelperSilent", TCall::PluginInfo, "", true, "応答しません"},
        THostileCase{"FrameTooLarge", TCall::PluginInfo,
                     u32(ZAF_SPI32_REPLY) + u32(ZAF_SPI32_LARGEST_FRAME + 1), false,
                     "大きすぎます"},
        THostileCase{"UnknownKind", TCall::PluginInfo, frame(0x777, u32(0)), false, "知りません"},
        THostileCase{"TextLongerThanTheBuffer", TCall::PluginInfo,
                     frame(ZAF_SPI32_REPLY, u32(4) + u32(8) + "00INxxxx"), false, "大きすぎます"},
        THostileCase{"BytesLeftOver", TCall::PluginInfo,
                     frame(ZAF_SPI32_REPLY, u32(4) + u32(0) + "tail"), false, "余分な"},
        THostileCase{
            "BitsPastTheFrame", TCall::Picture,
            frame(ZAF_SPI32_REPLY, pictureReply(4, 64, u32(4) + "head" + u32(64) + "short")), false,
            "はみ出し"},
        THostileCase{"BitsShorterThanSaid", TCall::Picture,
                     frame(ZAF_SPI32_REPLY, pictureReply(4, 64, u32(4) + "head" + u32(3) + "abc")),
                     false, "長さが違います"},
        THostileCase{"AFileNotOfTheCall", TCall::Picture,
                     frame(ZAF_SPI32_REPLY, u32(0) + u32(5) + u32(4) + u32(4) +
                                                u32(ZAF_SPI32_OUTPUT_FILE) + u32(4) + "head" +
                                                u32(11) + "/etc/passwd"),
                     false, "ファイル名が違います"},
        THostileCase{
            "UnknownWayOfHandingOver", TCall::Picture,
            frame(ZAF_SPI32_REPLY, u32(0) + u32(5) + u32(4) + u32(4) + u32(7) + u32(4) + "head"),
            false, "渡し方"},
        THostileCase{"ProgressOfTheWrongSize", TCall::Picture, frame(ZAF_SPI32_PROGRESS, u32(1)),
                     false, "知りません"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(HostileAnswer, AWellFormedPictureArrivesInTheHostsBlocks)
{
    TScriptedHelper helper(
        frame(ZAF_SPI32_PROGRESS, u32(0) + u32(2)) +
            frame(ZAF_SPI32_REPLY, pictureReply(4, 6, u32(4) + "head" + u32(6) + "pixels")),
        false);
    TSpi32Client client(helper, 1000);
    HLOCAL info = 0, bits = 0;
    ASSERT_EQ(client.GetPicture(false, 1, {0, 0, "/p.wpm"}, &info, &bits, nullptr, 0), 0);
    TLocalBlock infoBlock(info), bitsBlock(bits);
    ASSERT_EQ(LocalSize(bits), 6u);
    EXPECT_EQ(std::string(static_cast<const char *>(LocalLock(bits)), 6), "pixels");
    LocalUnlock(bits);
    EXPECT_EQ(LocalSize(info), 4u);
    EXPECT_EQ(client.LastPluginMicros(), 5u);
}

// Rows handed over in a shared file, which the helper can still shorten after its answer: they
// arrive when the file holds them all; a file shorter than said, when the answer comes or later,
// gives no picture and never a fault; no block and no file is left.
struct TSharedRowsCase {
    const char *name;
    off_t bytesAtAnswer;
    off_t bytesWhenRead;
    bool arrives;
    const char *message; // a part of the message of a broken answer; "" for none
    friend void PrintTo(const TSharedRowsCase &c, std::ostream *out) { *out << c.name; }
};

class SharedRows : public ::testing::TestWithParam<TSharedRowsCase>
{
};

TEST_P(SharedRows, ArriveOnlyWhenTheFileHoldsThem)
{
    const TSharedRowsCase &c = GetParam();
    const testing_support::Sandbox sandbox;
    // 2 × 2, 24-bit, bottom-up: two rows of 8 bytes (two pixels and two of padding).
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = 2;
    header.biHeight = 2;
    header.biPlanes = 1;
    header.biBitCount = 24;
    const std::string headerBytes(reinterpret_cast<const char *>(&header), sizeof header);
    const std::string rows = std::string("\x01\x02\x03\x04\x05\x06\0\0", 8) +
                             std::string("\x11\x12\x13\x14\x15\x16\0\0", 8);
    const QByteArray path =
        QFile::encodeName(sandbox.file(QStringLiteral("zaf-spi32-%1-1-1").arg(getpid())));
    const int file = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::pwrite(file, rows.data(), rows.size(), 0), ssize_t(rows.size()));
    ASSERT_EQ(::ftruncate(file, c.bytesAtAnswer), 0);

    TScriptedHelper helper(
        frame(ZAF_SPI32_REPLY, u32(0) + u32(5) + u32(sizeof header) + u32(uint32_t(rows.size())) +
                                   u32(ZAF_SPI32_OUTPUT_FILE) + u32(sizeof header) + headerBytes +
                                   u32(uint32_t(path.size())) + path.toStdString()),
        false);
    TSpi32Client client(helper, 1000);
    client.SetSharedFolder(sandbox.path());
    HLOCAL info = 0, bits = 0;
    QString message;
    try {
        EXPECT_EQ(client.GetPicture(false, 1, {0, 0, "/p.wpm"}, &info, &bits, nullptr, 0), 0);
    } catch (const ESpi32Broken &broken) {
        message = broken.Message();
    }
    ASSERT_EQ(::ftruncate(file, c.bytesWhenRead), 0);
    ::close(file);
    if (*c.message) {
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.message))) << message.toStdString();
    } else {
        ASSERT_TRUE(message.isEmpty()) << message.toStdString();
        TLocalBlock infoBlock(info), bitsBlock(bits);
        TBitmap bitmap;
        const bool read = ReadPluginDib(LocalLock(info), LocalSize(info),
                                        TDibBits{nullptr, bits, LocalSize(bits)}, bitmap);
        LocalUnlock(info);
        EXPECT_EQ(read, c.arrives);
        if (c.arrives) {
            ASSERT_EQ(bitmap.Width(), 2);
            EXPECT_EQ(bitmap.PixelColor(1, 0), qRgb(0x16, 0x15, 0x14)); // the top row is last
            EXPECT_EQ(bitmap.PixelColor(0, 1), qRgb(0x03, 0x02, 0x01));
        } else {
            EXPECT_EQ(bitmap.Width(), 0);
        }
        // Locked, the block reads the file into memory: the same bytes, or none.
        const auto *locked = static_cast<const char *>(LocalLock(bits));
        if (c.arrives) {
            ASSERT_NE(locked, nullptr);
            EXPECT_EQ(std::string(locked, LocalSize(bits)), rows);
            LocalUnlock(bits);
        } else {
            EXPECT_EQ(locked, nullptr);
        }
    }
    EXPECT_EQ(LocalMemory::LiveBlocks(), 0u);
    EXPECT_TRUE(QDir(sandbox.path()).isEmpty()) << "a shared file was left";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedRows,
    ::testing::Values(TSharedRowsCase{"FileHoldsThem", 16, 16, true, ""},
                      TSharedRowsCase{"ShorterAtTheAnswer", 10, 10, false, "短すぎます"},
                      TSharedRowsCase{"ShortenedAfterTheAnswer", 16, 10, false, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// The shared file that carries a plug-in's data in memory, over a run of calls: after each one
// it holds the bytes that call was given, also when a call says its data is that of the
// plug-in's last call and another call came in between.
enum class TInputCall { PictureInfo, PictureOfSameData };

struct TInputStep {
    uint32_t plugin;
    int buffer; // which of two buffers
    char fill;  // its bytes before the call; 0: as they were
    TInputCall call;
};

struct TSharedInputCase {
    const char *name;
    std::vector<TInputStep> steps;
    friend void PrintTo(const TSharedInputCase &c, std::ostream *out) { *out << c.name; }
};

class SharedInput : public ::testing::TestWithParam<TSharedInputCase>
{
};

TEST_P(SharedInput, HoldsTheBytesOfEachCall)
{
    const TSharedInputCase &c = GetParam();
    const testing_support::Sandbox sandbox;
    std::string answers;
    for (const TInputStep &step : c.steps)
        answers += step.call == TInputCall::PictureInfo
                       ? frame(ZAF_SPI32_REPLY, std::string(10 * 4, '\0'))
                       : frame(ZAF_SPI32_REPLY, pictureReply(0, 0, u32(0) + u32(0)));
    TScriptedHelper helper(answers, false);
    TSpi32Client client(helper, 1000);
    client.SetSharedFolder(sandbox.path());
    constexpr std::size_t kSize = std::size_t(1) << 20;
    std::vector<std::string> buffers(2, std::string(kSize, '\0'));
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const TInputStep &step = c.steps[i];
        std::string &buffer = buffers[std::size_t(step.buffer)];
        if (step.fill)
            for (std::size_t at = 0; at < kSize; ++at)
                buffer[at] = char(step.fill + at % 251);
        TSpi32Input input{1, int32_t(kSize), buffer.data()};
        const std::size_t requestAt = helper.written.size();
        if (step.call == TInputCall::PictureInfo) {
            PictureInfo info{};
            ASSERT_EQ(client.GetPictureInfo(step.plugin, input, &info), 0);
        } else {
            input.sameAsLastCall = true;
            HLOCAL bitmapInfo = 0, bits = 0;
            ASSERT_EQ(client.GetPicture(false, step.plugin, input, &bitmapInfo, &bits, nullptr, 0),
                      0);
            LocalMemory::Release(bitmapInfo);
            LocalMemory::Release(bits);
        }
        // The request: its header, the plug-in, flag and length, the way of handing over and
        // the shared file's name.
        const std::string request = helper.written.substr(requestAt);
        ASSERT_GT(request.size(), 28u);
        ASSERT_EQ(request.substr(20, 4), u32(ZAF_SPI32_INPUT_SHARED)) << "step " << i;
        const auto nameSize = std::size_t(uint8_t(request[24])) | std::size_t(uint8_t(request[25]))
                                                                      << 8;
        const QByteArray held =
            testing_support::readFile(QString::fromStdString(request.substr(28, nameSize)));
        ASSERT_EQ(std::size_t(held.size()), kSize) << "step " << i;
        EXPECT_EQ(std::memcmp(held.constData(), buffer.data(), kSize), 0) << "step " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedInput,
    ::testing::Values(TSharedInputCase{"SameDataOfTheSamePlugin",
                                       {{1, 0, 'a', TInputCall::PictureInfo},
                                        {1, 0, 0, TInputCall::PictureOfSameData}}},
                      TSharedInputCase{"AnotherPluginInBetween",
                                       {{1, 0, 'a', TInputCall::PictureInfo},
                                        {2, 1, 'c', TInputCall::PictureInfo},
                                        {1, 0, 0, TInputCall::PictureOfSameData}}},
                      TSharedInputCase{"NewBytesAtTheSameAddress",
                                       {{1, 0, 'a', TInputCall::PictureInfo},
                                        {1, 0, 0, TInputCall::PictureOfSameData},
                                        {1, 0, 'e', TInputCall::PictureInfo},
                                        {1, 0, 0, TInputCall::PictureOfSameData}}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
