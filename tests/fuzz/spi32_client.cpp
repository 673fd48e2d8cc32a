// Fuzz target: the host's side of the helper's protocol, fed hostile answers. Whatever the
// helper says, the host reads only within what it was sent and frees every block it made. The
// same bytes then make a picture's answer whose rows are in a shared file, with the header, the
// sizes and the file's length (when the answer comes and when the rows are read) hostile.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <QDir>
#include <QFile>

#include "platform/Exceptions.h"
#include "platform/graphics/Bitmap.h"
#include "spi/LocalMemory.h"
#include "spi/SPIDib.h"
#include "spi/Spi32Client.h"
#include "spi32/Protocol.h"

namespace
{

class TScriptedHelper : public TSpi32Transport
{
  public:
    TScriptedHelper(const uint8_t *data, std::size_t size) : data_(data), left_(size) {}
    bool Write(const void *, std::size_t) override { return true; }
    long Read(void *bytes, std::size_t size, int) override
    {
        if (left_ == 0)
            return 0;
        // Answers arrive in pieces of varying size, as from a pipe.
        std::size_t count = std::min({size, left_, std::size_t(1) + data_[0] % 61});
        std::memcpy(bytes, data_, count);
        data_ += count;
        left_ -= count;
        return long(count);
    }

  private:
    const uint8_t *data_;
    std::size_t left_;
};

int32_t answerProgress(int32_t done, int32_t, intptr_t)
{
    return done & 1;
}

// A folder of this process's for the shared files, removed at its end.
const QString &sharedFolder()
{
    static const struct TFolder {
        QString path;
        TFolder()
        {
            char name[] = "/tmp/zaf-fuzz-spi32-XXXXXX";
            if (::mkdtemp(name))
                path = QString::fromLocal8Bit(name);
        }
        ~TFolder()
        {
            if (!path.isEmpty())
                QDir(path).removeRecursively();
        }
    } folder;
    return folder.path;
}

// Answers with the bytes given, once.
class TOneAnswer : public TSpi32Transport
{
  public:
    explicit TOneAnswer(std::string bytes) : bytes_(std::move(bytes)) {}
    bool Write(const void *, std::size_t) override { return true; }
    long Read(void *bytes, std::size_t size, int) override
    {
        const std::size_t count = std::min(size, bytes_.size() - at_);
        std::memcpy(bytes, bytes_.data() + at_, count);
        at_ += count;
        return long(count);
    }

  private:
    std::string bytes_;
    std::size_t at_ = 0;
};

void putU32(std::string &out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(char(value >> (8 * i) & 0xff));
}

uint32_t takeU32(const uint8_t *&data, std::size_t &size)
{
    uint32_t value = 0;
    for (int i = 0; i < 4 && size > 0; ++i, ++data, --size)
        value |= uint32_t(*data) << (8 * i);
    return value;
}

// A picture's answer naming a shared file of the call: info block and sizes from the bytes,
// then the rows read from the file (which may be shortened first) as the viewer reads them.
void sharedRows(const uint8_t *data, std::size_t size)
{
    if (sharedFolder().isEmpty())
        return;
    const uint32_t bitsSize = takeU32(data, size) % (1U << 20);
    const uint32_t atAnswer = takeU32(data, size) % (bitsSize + 2);
    const uint32_t whenRead = takeU32(data, size) % (bitsSize + 2);
    const std::size_t infoSize = size == 0 ? 0 : std::min<std::size_t>(size, 40 + data[0] % 64);
    const std::string info(reinterpret_cast<const char *>(data), infoSize);

    // The client's first call of its first name: the base and the file of the rows.
    const QByteArray path = QFile::encodeName(
        QStringLiteral("%1/zaf-spi32-%2-1-1").arg(sharedFolder()).arg(::getpid()));
    const int file = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0)
        return;
    std::string rows(atAnswer, '\0');
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = char(i * 131);
    if (::write(file, rows.data(), rows.size()) != ssize_t(rows.size())) {
        ::close(file);
        return;
    }
    std::string reply;
    putU32(reply, 0);
    putU32(reply, 1);
    putU32(reply, uint32_t(infoSize));
    putU32(reply, bitsSize);
    putU32(reply, ZAF_SPI32_OUTPUT_FILE);
    putU32(reply, uint32_t(infoSize));
    reply += info;
    putU32(reply, uint32_t(path.size()));
    reply += path.toStdString();
    std::string answer;
    putU32(answer, ZAF_SPI32_REPLY);
    putU32(answer, uint32_t(reply.size()));
    answer += reply;

    TOneAnswer helper(answer);
    TSpi32Client client(helper, 1000);
    client.SetSharedFolder(sharedFolder());
    HLOCAL bitmapInfo = 0, bits = 0;
    try {
        client.GetPicture(false, 1, {0, 0, "/nowhere/picture.wpm"}, &bitmapInfo, &bits, nullptr, 0);
    } catch (const ESpi32Broken &) {
    }
    if (::ftruncate(file, off_t(whenRead)) != 0)
        std::abort();
    ::close(file);
    if (bits) {
        try {
            TBitmap bitmap;
            ReadPluginDib(LocalLock(bitmapInfo), LocalSize(bitmapInfo),
                          TDibBits{nullptr, bits, LocalSize(bits)}, bitmap);
        } catch (const Exception &) {
        }
        LocalUnlock(bitmapInfo);
        if (LocalLock(bits))
            LocalUnlock(bits);
    }
    LocalMemory::Release(bitmapInfo);
    LocalMemory::Release(bits);
    if (!QDir(sharedFolder()).isEmpty())
        std::abort(); // a shared file was left
}

void conversation(TSpi32Client &client)
{
    static const char probe[2048] = "P6\n";
    // Past the size that goes through the shared file, so that the second call may use it.
    static const std::string large(TSpi32Client::kSharedInputMinimum, 'P');
    const TSpi32Input memory{1, 16, probe};
    const TSpi32Input shared{1, int32_t(large.size()), large.data()};
    TSpi32Input sameShared = shared;
    sameShared.sameAsLastCall = true;
    try {
        client.ReadHello(1000);
        client.Load(QStringLiteral("/nowhere/plugin.spi"));
        char text[256];
        client.GetPluginInfo(1, 0, text, 255);
        client.IsSupported(1, "/nowhere/picture.wpm", probe);
        PictureInfo info{};
        client.GetPictureInfo(1, shared, &info);
        HLOCAL text_block = info.hInfo;
        LocalMemory::Release(text_block);
        HLOCAL bitmapInfo = 0, bits = 0;
        client.GetPicture(false, 1, sameShared, &bitmapInfo, &bits, answerProgress, 1);
        LocalMemory::Release(bitmapInfo);
        LocalMemory::Release(bits);
        HLOCAL archive = 0;
        client.GetArchiveInfo(1, memory, &archive);
        LocalMemory::Release(archive);
        unsigned char entry[196];
        client.GetFileInfo(1, memory, "entry.wpm", entry);
        HLOCAL extracted = 0;
        client.GetFile(1, memory, 0x100, reinterpret_cast<char *>(&extracted), answerProgress, 1);
        LocalMemory::Release(extracted);
        client.ConfigurationDlg(1, 1);
        client.Free(1);
    } catch (const ESpi32Broken &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TScriptedHelper helper(data, size);
    {
        TSpi32Client client(helper, 1000);
        client.SetSharedFolder(sharedFolder());
        conversation(client);
    }
    if (LocalMemory::LiveBlocks() != 0)
        std::abort(); // a block made from an answer was lost
    sharedRows(data, size);
    if (LocalMemory::LiveBlocks() != 0)
        std::abort();
    return 0;
}
