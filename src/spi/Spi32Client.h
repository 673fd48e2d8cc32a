#pragma once

// The host's side of the protocol of zaf-spi32.exe (spi32/Protocol.h): requests written and
// answers read over a transport, whatever runs the helper. Every answer is read as untrusted
// input: a frame of the wrong kind or size, a field that runs past its frame or a block larger
// than it may be ends the conversation with ESpi32Broken, never a read out of bounds.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include <QString>

#include "spi.h"

// The byte stream to and from the helper.
class TSpi32Transport
{
  public:
    virtual ~TSpi32Transport() = default;
    // Writes every byte; false when the helper has gone or took none for the time-out.
    virtual bool Write(const void *bytes, std::size_t size) = 0;
    // Reads at least one and at most size bytes: their count, 0 when the helper has gone,
    // -1 when nothing came for the time-out. A negative timeoutMs waits without a limit.
    virtual long Read(void *bytes, std::size_t size, int timeoutMs) = 0;
};

// The helper cannot be talked to any more: it has gone, stopped answering, or answered
// something that is not the protocol. The message says which, in the program's words.
class ESpi32Broken : public std::runtime_error
{
  public:
    explicit ESpi32Broken(const QString &message)
        : std::runtime_error(message.toStdString()), message_(message)
    {
    }
    const QString &Message() const { return message_; }

  private:
    QString message_;
};

struct TSpi32Loaded {
    bool ok = false;
    uint32_t id = 0;
    uint32_t exports = 0; // bit n: export n of TSPIExport
    QString modulePath;   // as Windows reports it, "Z:\..." for a host path
};

// Where the data of a picture call is: in memory (sent, or put in a shared file) or, in the
// plug-ins' file mode, in a file (then length is the offset of the data in it).
struct TSpi32Input {
    uint32_t flag = 0;
    int32_t length = 0;
    const char *data = nullptr; // memory mode: length bytes; file mode: a NUL-terminated path
    // The caller's word: flag, length and data are those of its last call of this plug-in, in
    // memory mode, and not a byte of the data has changed since. The shared file is then not
    // written again when nothing else was asked of the helper in between.
    bool sameAsLastCall = false;
};

class TSpi32Client
{
  public:
    // timeoutMs: how long an answer or a progress message may take; the helper is taken as hung
    // after that. Progress answers and configuration dialogs wait without a limit.
    TSpi32Client(TSpi32Transport &transport, int timeoutMs);
    ~TSpi32Client();

    // Reads the helper's greeting: its process id. Waits at most startTimeoutMs.
    uint32_t ReadHello(int startTimeoutMs);

    TSpi32Loaded Load(const QString &path);
    void Free(uint32_t id);
    int32_t GetPluginInfo(uint32_t id, int32_t infoNumber, char *buffer, int32_t bufferLength);
    // data: 2048 readable bytes.
    int32_t IsSupported(uint32_t id, const char *fileName, const void *data);
    int32_t GetPictureInfo(uint32_t id, const TSpi32Input &input, PictureInfo *info);
    // preview: GetPreview instead of GetPicture.
    int32_t GetPicture(bool preview, uint32_t id, const TSpi32Input &input, HLOCAL *bitmapInfo,
                       HLOCAL *bits, SPI_PROGRESS progress, intptr_t progressData);
    int32_t GetArchiveInfo(uint32_t id, const TSpi32Input &input, HLOCAL *info);
    int32_t GetFileInfo(uint32_t id, const TSpi32Input &input, const char *name, void *info);
    int32_t GetFile(uint32_t id, const TSpi32Input &input, uint32_t outputFlag, char *destination,
                    SPI_PROGRESS progress, intptr_t progressData);
    int32_t ConfigurationDlg(uint32_t id, int32_t function);

    // The time the last GetPicture or GetPreview took inside the helper, in microseconds.
    uint32_t LastPluginMicros() const { return lastPluginMicros_; }

    // Memory-mode data at least this long goes through a shared file when there is a folder for
    // them; so does a picture the helper hands back.
    static constexpr int32_t kSharedInputMinimum = 64 * 1024;
    // A folder of this host (as /dev/shm) where both sides may make files; empty: everything
    // goes through the pipe.
    void SetSharedFolder(const QString &folder) { sharedFolder_ = folder; }

  private:
    class TFrame;
    class TRequest;

    void send(uint32_t kind, const std::string &payload, const void *tail = nullptr,
              std::size_t tailSize = 0);
    void receiveExactly(void *bytes, std::size_t size, int timeoutMs);
    // Reads frames until the reply, answering progress messages with progress (which may be
    // null: they are then answered with 0).
    uint32_t receiveReply(SPI_PROGRESS progress, intptr_t progressData, int timeoutMs);
    class TSharedFile;
    class TSharedLeftovers;
    void putInput(TRequest &request, uint32_t id, const TSpi32Input &input);
    bool putShared(const char *data, std::size_t size);
    HLOCAL mapSharedBits(const QString &base, const QByteArray &path, uint32_t size);
    QString sharedFileName();

    TSpi32Transport &transport_;
    int timeoutMs_;
    uint32_t remaining_ = 0; // bytes of the reply frame not yet read
    uint32_t lastPluginMicros_ = 0;
    QString sharedFolder_;
    uint32_t sharedSerial_ = 0;
    std::unique_ptr<TSharedFile> sharedInput_; // memory-mode data for the helper to map
    std::size_t sharedInputSize_ = 0;
    uint64_t requests_ = 0; // requests sent (progress answers not counted)
    // Whose data the shared file holds: the call that wrote it (or used it as it was), known by
    // the request it went with. Any later request, another plug-in or other data makes it stale.
    struct TSharedInputSource {
        uint64_t request = 0;
        uint32_t id = 0;
        const char *data = nullptr;
        std::size_t size = 0;
        uint32_t flag = 0;
        bool operator==(const TSharedInputSource &) const = default;
    };
    TSharedInputSource sharedInputSource_;

    friend class TFrame;
};
