// Fuzz target: the host's side of the helper's protocol, fed hostile answers. Whatever the
// helper says, the host reads only within what it was sent and frees every block it made.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "spi/LocalMemory.h"
#include "spi/Spi32Client.h"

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TScriptedHelper helper(data, size);
    TSpi32Client client(helper, 1000);
    static const char probe[2048] = "P6\n";
    const TSpi32Input memory{1, 16, probe};
    const TSpi32Input file{0, 0, "/nowhere/picture.wpm"};
    try {
        client.ReadHello(1000);
        client.Load(QStringLiteral("/nowhere/plugin.spi"));
        char text[256];
        client.GetPluginInfo(1, 0, text, 255);
        client.IsSupported(1, "/nowhere/picture.wpm", probe);
        PictureInfo info{};
        client.GetPictureInfo(1, memory, &info);
        HLOCAL text_block = info.hInfo;
        LocalMemory::Release(text_block);
        HLOCAL bitmapInfo = 0, bits = 0;
        client.GetPicture(false, 1, file, &bitmapInfo, &bits, answerProgress, 1);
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
    if (LocalMemory::LiveBlocks() != 0)
        std::abort(); // a block made from an answer was lost
    return 0;
}
