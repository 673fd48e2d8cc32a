/*
 * Carries out plug-in calls in a helper process by writing a framed request and reading back a
 * framed reply. A call fills a TRequest, send puts the kind and length in front, receiveReply
 * answers progress messages until the reply header arrives, and a TFrame then takes the fields in
 * their fixed order and must end exactly at the frame's end. Large inputs and pictures can go
 * through shared files instead of the stream. Nothing here locks, so calls on one client must not
 * overlap, and after ESpi32Broken the position in the stream is unknown.
 */
#include "spi/Spi32Client.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include <QFile>
#include <QFileInfo>

#include "spi/InPieces.h"
#include "spi/LocalMemory.h"
#include "spi32/Protocol.h"

namespace
{

// Texts and small blocks an answer may carry: paths, a picture's text, an info header.
constexpr uint32_t kLargestText = 1U << 20;
constexpr uint32_t kLargestInfoBlock = 16U << 20;
// These limits are compared with the length an answer states before a block is allocated, so a
// wrong length cannot make the host ask for more than this.
constexpr uint32_t kLargestArchiveBlock = 256U << 20;

QString brokenAnswer(const QString &what)
{
    return QStringLiteral("Windows プラグインの補助プログラムの応答が壊れています（%1）").arg(what);
}

uint32_t decodeU32(const unsigned char *bytes)
{
    // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not
    // fit a signed int. The bytes 01 02 00 00 give 513.
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
}

void encodeU32(std::string &out, uint32_t value)
{
    const char bytes[4] = {char(value & 0xff), char(value >> 8 & 0xff), char(value >> 16 & 0xff),
                           char(value >> 24 & 0xff)};
    out.append(bytes, 4);
}

// Frees a block on every path unless it is taken.
struct THandle {
    HLOCAL handle = 0;
    THandle() = default;
    THandle(const THandle &) = delete;
    THandle &operator=(const THandle &) = delete;
    ~THandle() { LocalMemory::Release(handle); }
    // Leaves 0 behind, so the destructor does not release the block the caller now owns.
    HLOCAL Take() { return std::exchange(handle, 0); }
};

} // namespace

// Builds only the payload of a request; send adds the header. Fields carry no type marks, so their
// order in each call is the protocol itself and has to match what the helper reads.
class TSpi32Client::TRequest
{
  public:
    void U32(uint32_t value) { encodeU32(bytes, value); }
    // A negative number travels as its two's complement, -1 as ff ff ff ff, and TFrame::I32 turns
    // it back.
    void I32(int32_t value) { encodeU32(bytes, uint32_t(value)); }
    void Bytes(const void *data, std::size_t size)
    {
        // The length goes first, so the text "ab" becomes 02 00 00 00 61 62 and an empty one is
        // four zero bytes.
        encodeU32(bytes, uint32_t(size));
        bytes.append(static_cast<const char *>(data), size);
    }
    void Text(const QByteArray &text) { Bytes(text.constData(), std::size_t(text.size())); }

    std::string bytes;
};

// A file in the shared folder for one call, removed when the call ends.
namespace
{

// Closes a picture's shared file on a thread of its own: freeing the pages of the last reference
// to tens of megabytes of an unlinked shared file takes longer than reading them, and the caller
// waits for its picture.
void closeLater(int fd, std::size_t size)
{
    constexpr std::size_t kCloseLaterMinimum = std::size_t(4) << 20;
    // Below 4 MiB the file is closed on the spot, without starting a thread.
    if (size >= kCloseLaterMinimum) {
        try {
            // The thread holds its own copy of the descriptor and nothing else, so it may outlive
            // the caller. When no thread can be started, the exception is swallowed and the close
            // below runs instead.
            std::thread([fd] { ::close(fd); }).detach();
            return;
        } catch (const std::system_error &) {
        }
    }
    ::close(fd);
}

} // namespace

// Holds the descriptor, path and mapping of the file that carries input to the helper; the client
// keeps it in sharedInput_ from call to call. It is either a sealed memory file, written through
// its mapping, or a named file in the shared folder, written with pwrite and never mapped. Create
// or CreateSealed must succeed before Resize is called.
class TSpi32Client::TSharedFile
{
  public:
    TSharedFile() = default;
    TSharedFile(const TSharedFile &) = delete;
    TSharedFile &operator=(const TSharedFile &) = delete;
    ~TSharedFile()
    {
        if (mapped)
            ::munmap(mapped, mappedSize);
        if (fd >= 0)
            ::close(fd);
        // A sealed file has no name of its own to remove: its path only points into /proc, and its
        // memory goes when the last reference does.
        if (!path.isEmpty() && !sealed)
            ::unlink(QFile::encodeName(path).constData());
    }

    // Makes a new file of this user's only; false when the folder does not take one.
    bool Create(const QString &name)
    {
        const QByteArray encoded = QFile::encodeName(name);
        // O_EXCL makes the call fail when the name is already there, rather than open and
        // overwrite that file.
        fd = ::open(encoded.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        // Set only after the open has succeeded, so the destructor cannot remove a file that this
        // object did not make.
        path = name;
        return true;
    }

    // Makes a file of memory without a name, sealed so that nobody can shorten it (or seal it
    // otherwise): this process may then map it without the risk of a fault, and the helper opens
    // it through this process's table of files. False where the system has no such files.
    bool CreateSealed()
    {
        fd = ::memfd_create("zaf-spi32-input", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (fd < 0)
            return false;
        // Growing stays allowed, which Resize relies on. F_SEAL_SEAL bars further seals, so nobody
        // can later forbid growing or writing.
        if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
            ::close(fd);
            // putShared goes on to call Create on this same object, and the destructor must not
            // close the old number a second time.
            fd = -1;
            return false;
        }
        sealed = true;
        // For process 41 and descriptor 9 this is /proc/41/fd/9, which works only while this
        // process keeps the descriptor open.
        path = QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(fd);
        return true;
    }

    // Makes the file size bytes long and, when sealed, maps all of it; false when it cannot.
    bool Resize(std::size_t size)
    {
        // On a sealed file this can only grow it, as the seal makes a shorter length fail;
        // putShared makes a new file in that case.
        if (::ftruncate(fd, off_t(size)) != 0)
            return false;
        if (!sealed)
            return true;
        if (mapped)
            ::munmap(mapped, mappedSize);
        // Cleared before the new mapping is tried, so that a failure leaves no stale pointer for
        // the destructor to unmap again.
        mapped = nullptr;
        mappedSize = 0;
        // mmap refuses a length of zero, so an empty file counts as a failure without asking.
        void *view = size == 0 ? MAP_FAILED
                               : ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (view == MAP_FAILED)
            return false;
        mapped = static_cast<char *>(view);
        mappedSize = size;
        return true;
    }

    QString path;
    int fd = -1;
    bool sealed = false;
    char *mapped = nullptr; // a sealed file's bytes
    std::size_t mappedSize = 0;
};

// Removes the files of a call's shared blocks that are still there when it ends.
class TSpi32Client::TSharedLeftovers
{
  public:
    explicit TSharedLeftovers(const QString &base) : base_(base) {}
    TSharedLeftovers(const TSharedLeftovers &) = delete;
    TSharedLeftovers &operator=(const TSharedLeftovers &) = delete;
    ~TSharedLeftovers()
    {
        // Without a shared folder the call has no base name, and there is nothing to look for.
        if (base_.isEmpty())
            return;
        const QFileInfo info(base_);
        // The dash ends the serial number: without it the files of call 7 would also match those
        // of call 70.
        const QByteArray prefix = QFile::encodeName(info.fileName()) + '-';
        const QByteArray folder = QFile::encodeName(info.path());
        DIR *listing = ::opendir(folder.constData());
        if (!listing)
            return;
        // Entries are removed relative to the open folder, so no full paths are built. Failures
        // are ignored, since this runs in a destructor.
        while (const dirent *entry = ::readdir(listing))
            if (std::strncmp(entry->d_name, prefix.constData(), std::size_t(prefix.size())) == 0)
                ::unlinkat(::dirfd(listing), entry->d_name, 0);
        ::closedir(listing);
    }

  private:
    QString base_;
};

// The transport is kept by reference and must outlive the client.
TSpi32Client::TSpi32Client(TSpi32Transport &transport, int timeoutMs)
    : transport_(transport), timeoutMs_(timeoutMs)
{
}

// Defined here because TSharedFile is incomplete in the header, and the unique_ptr that holds one
// needs the whole type to delete it.
TSpi32Client::~TSpi32Client() = default;

QString TSpi32Client::sharedFileName()
{
    // With folder /dev/shm and process 41 the first name is /dev/shm/zaf-spi32-41-1. The serial
    // rises with each name, so input files and the picture files of successive calls stay apart.
    return QStringLiteral("%1/zaf-spi32-%2-%3")
        .arg(sharedFolder_)
        .arg(::getpid())
        .arg(++sharedSerial_);
}

void TSpi32Client::send(uint32_t kind, const std::string &payload, const void *tail,
                        std::size_t tailSize)
{
    // A progress answer belongs to a request already under way. Counting it would make the number
    // noted in putInput look outdated and force the same picture to be written again.
    if (kind != ZAF_SPI32_PROGRESS_ANSWER)
        ++requests_;
    std::string header;
    encodeU32(header, kind);
    // The length leaves out the header itself: Free sends its kind, then 4, then the four bytes of
    // the id.
    encodeU32(header, uint32_t(payload.size() + tailSize));
    if (!transport_.Write(header.data(), header.size()) ||
        !transport_.Write(payload.data(), payload.size()) ||
        (tailSize > 0 && !transport_.Write(tail, tailSize)))
        throw ESpi32Broken(
            QStringLiteral("Windows プラグインの補助プログラムが要求を受け取りません"));
}

void TSpi32Client::receiveExactly(void *bytes, std::size_t size, int timeoutMs)
{
    auto *at = static_cast<char *>(bytes);
    while (size > 0) {
        // One read may bring only part of what is wanted, so the loop goes on from where it
        // stopped. The time-out starts afresh with each read, so it limits a silence and not the
        // whole transfer.
        const long got = transport_.Read(at, size, timeoutMs);
        if (got == 0)
            throw ESpi32Broken(QStringLiteral("Windows プラグインの補助プログラムが終了しました"));
        if (got < 0)
            throw ESpi32Broken(
                QStringLiteral("Windows プラグインの補助プログラムが %1 秒間応答しません")
                    .arg(timeoutMs / 1000.0));
        // A count above what was asked for would make size wrap around below, and the loop would
        // run past the buffer.
        if (std::size_t(got) > size)
            throw ESpi32Broken(brokenAnswer(QStringLiteral("読み取りが長すぎます")));
        at += got;
        size -= std::size_t(got);
    }
}

// The fields of the reply frame being read; each read stays within the frame.
class TSpi32Client::TFrame
{
  public:
    // Reads from the stream as fields are asked for and keeps its count in the client's
    // remaining_, which receiveReply sets. Make one only after receiveReply has returned, and read
    // the fields in the order they were sent.
    TFrame(TSpi32Client &client, int timeoutMs) : client_(client), timeoutMs_(timeoutMs) {}

    uint32_t U32()
    {
        need(4);
        unsigned char bytes[4];
        client_.receiveExactly(bytes, 4, timeoutMs_);
        client_.remaining_ -= 4;
        return decodeU32(bytes);
    }
    int32_t I32() { return int32_t(U32()); }

    // The length of a byte string that follows, at most largest.
    uint32_t Length(uint32_t largest)
    {
        const uint32_t length = U32();
        if (length > largest)
            throw ESpi32Broken(
                brokenAnswer(QStringLiteral("%1 バイトの項目は大きすぎます").arg(length)));
        // Checked here as well as in Bytes, so that a length beyond the frame is refused before
        // anyone allocates a buffer of that size.
        need(length);
        return length;
    }
    void Bytes(void *bytes, uint32_t size)
    {
        need(size);
        client_.receiveExactly(bytes, size, timeoutMs_);
        client_.remaining_ -= size;
    }
    void Skip(uint32_t size)
    {
        char scratch[4096];
        while (size > 0) {
            // Skipping 10000 bytes takes chunks of 4096, 4096 and 1808.
            const uint32_t chunk = size < sizeof scratch ? size : uint32_t(sizeof scratch);
            Bytes(scratch, chunk);
            size -= chunk;
        }
    }
    QByteArray Text(uint32_t largest)
    {
        const uint32_t length = Length(largest);
        QByteArray text(qsizetype(length), Qt::Uninitialized);
        Bytes(text.data(), length);
        return text;
    }
    // A block of the host's table holding the byte string that follows (of exactly largest
    // bytes when exact); 0 (with the bytes read past) when the table has no room for it.
    HLOCAL Block(uint32_t largest, bool exact)
    {
        const uint32_t length = Length(largest);
        if (exact && length != largest)
            throw ESpi32Broken(brokenAnswer(QStringLiteral("ブロックの長さが違います")));
        HLOCAL handle = LocalAlloc(LMEM_MOVEABLE, length);
        void *bytes = handle ? LocalLock(handle) : nullptr;
        if (!bytes) {
            LocalMemory::Release(handle);
            // The bytes are still in the stream when memory runs out. Reading past them keeps the
            // following fields in step, so the call can end normally and the conversation goes on.
            Skip(length);
            return 0;
        }
        try {
            Bytes(bytes, length);
        } catch (...) {
            // The block has no owner yet while it is being filled, so a broken stream has to
            // unlock and release it here.
            LocalUnlock(handle);
            LocalMemory::Release(handle);
            throw;
        }
        LocalUnlock(handle);
        return handle;
    }
    void End()
    {
        // Bytes left over would be taken for the header of the next frame.
        if (client_.remaining_ != 0)
            throw ESpi32Broken(
                brokenAnswer(QStringLiteral("余分な %1 バイトがあります").arg(client_.remaining_)));
    }

  private:
    void need(uint32_t size)
    {
        // With 6 bytes left, a field of 8 is refused; reading it would eat into the next frame, or
        // wait for bytes that never come.
        if (size > client_.remaining_)
            throw ESpi32Broken(brokenAnswer(QStringLiteral("項目が応答の外にはみ出しています")));
    }

    TSpi32Client &client_;
    int timeoutMs_;
};

uint32_t TSpi32Client::receiveReply(SPI_PROGRESS progress, intptr_t progressData, int timeoutMs)
{
    for (;;) {
        unsigned char header[ZAF_SPI32_HEADER_SIZE];
        receiveExactly(header, sizeof header, timeoutMs);
        const uint32_t kind = decodeU32(header);
        const uint32_t size = decodeU32(header + 4);
        // Checked before the kind, so it holds for progress messages too.
        if (size > ZAF_SPI32_LARGEST_FRAME)
            throw ESpi32Broken(
                brokenAnswer(QStringLiteral("%1 バイトの応答は大きすぎます").arg(size)));
        if (kind == ZAF_SPI32_REPLY) {
            // From here on the payload is left in the stream for a TFrame to read.
            remaining_ = size;
            return size;
        }
        if (kind != ZAF_SPI32_PROGRESS || size != 8)
            throw ESpi32Broken(
                brokenAnswer(QStringLiteral("種類 %1 の応答は知りません").arg(kind)));
        unsigned char counts[8];
        receiveExactly(counts, sizeof counts, timeoutMs);
        // Without a callback the answer is 0. The reply is sent in either case, since a progress
        // message is a question the helper has put to the host.
        const int32_t answer = progress ? progress(int32_t(decodeU32(counts)),
                                                   int32_t(decodeU32(counts + 4)), progressData)
                                        : 0;
        TRequest request;
        request.I32(answer);
        send(ZAF_SPI32_PROGRESS_ANSWER, request.bytes);
    }
}

// Has to run before the first request, or the greeting would be taken for the header of that
// request's reply. The magic is compared before the version, so something that is not the helper
// is not reported as a helper of the wrong version.
uint32_t TSpi32Client::ReadHello(int startTimeoutMs)
{
    unsigned char header[ZAF_SPI32_HEADER_SIZE];
    receiveExactly(header, sizeof header, startTimeoutMs);
    if (decodeU32(header) != ZAF_SPI32_HELLO || decodeU32(header + 4) != 12)
        throw ESpi32Broken(brokenAnswer(QStringLiteral("挨拶がありません")));
    unsigned char hello[12];
    receiveExactly(hello, sizeof hello, startTimeoutMs);
    if (decodeU32(hello) != ZAF_SPI32_MAGIC)
        throw ESpi32Broken(brokenAnswer(QStringLiteral("挨拶がありません")));
    if (decodeU32(hello + 4) != ZAF_SPI32_VERSION)
        throw ESpi32Broken(
            QStringLiteral("Windows プラグインの補助プログラムの版 %1 はこの版と合いません")
                .arg(decodeU32(hello + 4)));
    return decodeU32(hello + 8);
}

TSpi32Loaded TSpi32Client::Load(const QString &path)
{
    TRequest request;
    request.Text(path.toUtf8());
    send(ZAF_SPI32_LOAD, request.bytes);
    receiveReply(nullptr, 0, timeoutMs_);
    TFrame frame(*this, timeoutMs_);
    TSpi32Loaded loaded;
    loaded.ok = frame.U32() != 0;
    loaded.id = frame.U32();
    loaded.exports = frame.U32();
    loaded.modulePath = QString::fromUtf8(frame.Text(kLargestText));
    frame.End();
    // An id of 0 is accepted only together with a failed load.
    if (loaded.ok && loaded.id == 0)
        throw ESpi32Broken(brokenAnswer(QStringLiteral("プラグインの番号が 0 です")));
    return loaded;
}

void TSpi32Client::Free(uint32_t id)
{
    TRequest request;
    request.U32(id);
    send(ZAF_SPI32_FREE, request.bytes);
    receiveReply(nullptr, 0, timeoutMs_);
    TFrame frame(*this, timeoutMs_);
    // The value is of no use to the caller, but has to be read for End to find the frame used up.
    frame.U32();
    frame.End();
}

int32_t TSpi32Client::GetPluginInfo(uint32_t id, int32_t infoNumber, char *buffer,
                                    int32_t bufferLength)
{
    // A negative length asks for 0 bytes, and one above the protocol's limit is cut to it. The
    // answer is held to this same number, so buffer may be null when the length is 0 or less.
    const int32_t length =
        bufferLength < 0 ? 0 : std::min<int32_t>(bufferLength, ZAF_SPI32_LARGEST_INFO_BUFFER);
    TRequest request;
    request.U32(id);
    request.I32(infoNumber);
    request.I32(length);
    send(ZAF_SPI32_PLUGIN_INFO, request.bytes);
    receiveReply(nullptr, 0, timeoutMs_);
    TFrame frame(*this, timeoutMs_);
    const int32_t result = frame.I32();
    const uint32_t written = frame.Length(uint32_t(length)); // never more than the buffer holds
    if (written > 0)
        frame.Bytes(buffer, written);
    frame.End();
    return result;
}

int32_t TSpi32Client::IsSupported(uint32_t id, const char *fileName, const void *data)
{
    TRequest request;
    request.U32(id);
    request.Text(QByteArray(fileName ? fileName : ""));
    // The full probe size is read from data whatever the file's length, so a caller with a shorter
    // file has to fill up the buffer first.
    request.Bytes(data, ZAF_SPI32_PROBE_SIZE);
    send(ZAF_SPI32_IS_SUPPORTED, request.bytes);
    receiveReply(nullptr, 0, timeoutMs_);
    TFrame frame(*this, timeoutMs_);
    const int32_t result = frame.I32();
    frame.End();
    return result;
}

// Writes the flag, the length, a marker for the way the data travels, and then a path or the
// bytes. Call it before send of the same request, with no other request in between, because it
// notes the number that request will get.
void TSpi32Client::putInput(TRequest &request, uint32_t id, const TSpi32Input &input)
{
    request.U32(input.flag);
    request.I32(input.length);
    // The lowest three bits at 0 mean file mode, where data is a path and length an offset; other
    // values are memory mode.
    if ((input.flag & 7) == 0) {
        request.U32(ZAF_SPI32_INPUT_PATH);
        request.Text(QByteArray(input.data ? input.data : ""));
        return;
    }
    const std::size_t size = input.length > 0 && input.data ? std::size_t(input.length) : 0;
    // The request this input goes with is the next one sent.
    const TSharedInputSource source{requests_ + 1, id, input.data, size, input.flag};
    // If a picture info call was request 5, the file is noted under 5. A picture call straight
    // after it still finds requests_ at 5 and uses the file as it is; one more request in between
    // makes it 6, and the data is copied again.
    const TSharedInputSource stillThere{requests_, id, input.data, size, input.flag};
    const bool holds = input.sameAsLastCall && sharedInput_ && sharedInputSource_ == stillThere;
    // Forgotten before anything is written, so a failed copy or a call that goes through the pipe
    // cannot leave a note about data the file no longer holds.
    sharedInputSource_ = {};
    if (size >= std::size_t(kSharedInputMinimum) && !sharedFolder_.isEmpty() &&
        (holds || putShared(input.data, size))) {
        sharedInputSource_ = source;
        request.U32(ZAF_SPI32_INPUT_SHARED);
        request.Text(QFile::encodeName(sharedInput_->path));
        return;
    }
    // Leaves 4096 bytes of the largest frame for the other fields of the request.
    if (size > ZAF_SPI32_LARGEST_FRAME - 4096)
        throw std::bad_alloc();
    request.U32(ZAF_SPI32_INPUT_BYTES);
    request.Bytes(input.data, size);
}

bool TSpi32Client::putShared(const char *data, std::size_t size)
{
    // One file serves every call: its pages, once there, are written over rather than made anew.
    if (!sharedInput_) {
        auto file = std::make_unique<TSharedFile>();
        // The sealed file is tried first; the named one in the shared folder is the fallback.
        if (!file->CreateSealed() && !file->Create(sharedFileName()))
            return false;
        sharedInput_ = std::move(file);
        sharedInputSize_ = 0;
    }
    // A much smaller picture gives the pages of a large one back (a sealed file cannot be
    // shortened: a new one is made).
    if (size < sharedInputSize_ / 2 && sharedInput_->sealed) {
        // The second pass finds no file and makes one with a recorded size of 0, so this goes only
        // one level deep.
        sharedInput_.reset();
        return putShared(data, size);
    }
    // After 10 MiB, a picture of 6 MiB reuses the file at its old size, while one of 4 MiB is
    // under half and gives pages back. The file may therefore be longer than the data; the request
    // states the length separately.
    if (size > sharedInputSize_ || size < sharedInputSize_ / 2) {
        if (!sharedInput_->Resize(size)) {
            sharedInput_.reset();
            return false;
        }
        sharedInputSize_ = size;
    }
    if (sharedInput_->sealed) {
        // Mapped: the pieces are copied side by side (writes to the file would take its lock in
        // turn).
        char *const to = sharedInput_->mapped;
        return InPieces::Run(size, InPieces::For(size), [&](std::size_t first, std::size_t last) {
            std::memcpy(to + first, data + first, last - first);
            return true;
        });
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written = ::pwrite(sharedInput_->fd, data + done, size - done, off_t(done));
        if (written < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as a failure too, or the loop would never end. The file is
        // dropped, and putInput sends the data through the pipe instead.
        if (written <= 0) {
            sharedInput_.reset();
            return false;
        }
        done += std::size_t(written);
    }
    return true;
}

int32_t TSpi32Client::GetPictureInfo(uint32_t id, const TSpi32Input &input, PictureInfo *info)
{
    TRequest request;
    request.U32(id);
    putInput(request, id, input);
    send(ZAF_SPI32_PICTURE_INFO, request.bytes);
    receiveReply(nullptr, 0, timeoutMs_);
    TFrame frame(*this, timeoutMs_);
    const int32_t result = frame.I32();
    PictureInfo answer{};
    answer.left = frame.I32();
    answer.top = frame.I32();
    answer.width = frame.I32();
    answer.height = frame.I32();
    answer.x_density = uint16_t(frame.U32());
    answer.y_density = uint16_t(frame.U32());
    answer.colorDepth = int16_t(frame.U32());
    const bool hasText = frame.U32() != 0;
    HLOCAL text = 0;
    // The text is kept only with a result of 0. Otherwise its length and bytes are still read
    // past, so that End finds the frame used up.
    if (hasText && result == 0)
        text = frame.Block(kLargestText, false);
    else
        frame.Skip(frame.Length(kLargestText));
    try {
        frame.End();
    } catch (...) {
        // The text is held by a plain handle here, so it has to be released by hand if the frame
        // turns out to be too long.
        LocalMemory::Release(text);
        throw;
    }
    // The block passes to the caller with the structure; when info is null nobody can take it, and
    // it is released below.
    answer.hInfo = text;
    if (info)
        *info = answer;
    else
        LocalMemory::Release(text);
    return result;
}

int32_t TSpi32Client::GetPicture(bool preview, uint32_t id, const TSpi32Input &input,
                                 HLOCAL *bitmapInfo, HLOCAL *bits, SPI_PROGRESS progress,
                                 intptr_t progressData)
{
    *bitmapInfo = 0;
    *bits = 0;
    TRequest request;
    request.U32(id);
    putInput(request, id, input);
    request.U32(progress ? 1 : 0);
    // The plug-in's large blocks become files of this name and a number; any the plug-in keeps
    // are removed when the call is over, whatever happens.
    const QString base = sharedFolder_.isEmpty() ? QString() : sharedFileName();
    // Made before the request is sent, so its destructor also cleans up when the helper breaks off
    // or an answer is refused.
    TSharedLeftovers leftovers(base);
    request.Text(QFile::encodeName(base));
    send(preview ? ZAF_SPI32_PREVIEW : ZAF_SPI32_PICTURE, request.bytes);
    receiveReply(progress, progressData, timeoutMs_);

    TFrame frame(*this, timeoutMs_);
    int32_t result = frame.I32();
    lastPluginMicros_ = frame.U32();
    const uint32_t infoSize = frame.U32();
    const uint32_t bitsSize = frame.U32();
    const uint32_t where = frame.U32();
    if (infoSize > kLargestInfoBlock)
        throw ESpi32Broken(
            brokenAnswer(QStringLiteral("%1 バイトの情報ブロックは大きすぎます").arg(infoSize)));
    THandle info, pixels;
    // The length is stated twice, in infoSize and in front of the block, and the two have to
    // agree.
    info.handle = frame.Block(infoSize, true);
    if (where == ZAF_SPI32_OUTPUT_PIPE) {
        pixels.handle = frame.Block(bitsSize, true);
        frame.End();
    } else if (where == ZAF_SPI32_OUTPUT_FILE) {
        const QByteArray path = frame.Text(kLargestText);
        // The frame is checked to its end before the file it names is opened.
        frame.End();
        pixels.handle = mapSharedBits(base, path, bitsSize);
    } else {
        throw ESpi32Broken(brokenAnswer(QStringLiteral("画素の渡し方 %1 は知りません").arg(where)));
    }
    // A success whose blocks could not be allocated becomes an out-of-memory result, so the caller
    // never sees 0 with only one of them.
    if (result == 0 && (infoSize > 0 || bitsSize > 0) && (!info.handle || !pixels.handle))
        result = SPI_NO_MEMORY;
    // Both blocks are handed over or neither; whatever is not taken is released when info and
    // pixels go out of scope.
    if (result == 0 && info.handle && pixels.handle) {
        *bitmapInfo = info.Take();
        *bits = pixels.Take();
    }
    return result;
}

HLOCAL TSpi32Client::mapSharedBits(const QString &base, const QByteArray &path, uint32_t size)
{
    // Only a file of this call's own name: an answer never makes the host touch another.
    const QByteArray prefix = QFile::encodeName(base) + '-';
    const QByteArray number = path.mid(prefix.size());
    // For the base /dev/shm/zaf-spi32-41-7 the path /dev/shm/zaf-spi32-41-7-2 passes with the
    // number 2. A rest such as "2/x" or an empty one is refused, so the path cannot lead to
    // another folder.
    bool isNumber = !base.isEmpty() && path.startsWith(prefix) && !number.isEmpty();
    for (const char c : number)
        isNumber = isNumber && c >= '0' && c <= '9';
    if (!isNumber)
        throw ESpi32Broken(brokenAnswer(QStringLiteral("画素のファイル名が違います")));
    // O_NOFOLLOW refuses a symbolic link in place of the file.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        throw ESpi32Broken(brokenAnswer(QStringLiteral("画素のファイルがありません")));
    // Nobody else may open it after this; the helper itself can still shorten it, so its rows
    // are read, never mapped: a shortened file gives a failed read rather than a fault.
    ::unlink(path.constData());
    struct stat status {
    };
    // A file longer than size is accepted. The name is already gone by now, so on failure closing
    // the descriptor is all that is left to do.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || uint64_t(status.st_size) < size) {
        ::close(fd);
        throw ESpi32Broken(brokenAnswer(QStringLiteral("画素のファイルが短すぎます")));
    }
    // Closing the descriptor is left to the callback from here on.
    return LocalMemory::AdoptFile(fd, size, [fd, size] { closeLater(fd, size); });
}

int32_t TSpi32Client::GetArchiveInfo(uint32_t id, const TSpi32Input &input, HLOCAL *info)
{
    *info = 0;
    TRequest request;
    request.U32(id);
    putInput(request, id, input);
    send(ZAF_SPI32_ARCHIVE_INFO, request.bytes);
    receiveReply(nullptr, 0, timeoutMs_);
    TFrame frame(*this, timeoutMs_);
    const int32_t result = frame.I32();
    const bool hasBlock = frame.U32() != 0;
    THandle block;
    // The block field is present even when hasBlock is false, so it is read in any case and
    // released unless it is taken below.
    block.handle = frame.Block(kLargestArchiveBlock, false);
    frame.End();
    if (result == 0 && hasBlock)
        *info = block.Take();
    return result;
}

int32_t TSpi32Client::GetFileInfo(uint32_t id, const TSpi32Input &input, const char *name,
                                  void *info)
{
    TRequest request;
    request.U32(id);
    putInput(request, id, input);
    request.Text(QByteArray(name ? name : ""));
    send(ZAF_SPI32_FILE_INFO, request.bytes);
    receiveReply(nullptr, 0, timeoutMs_);
    TFrame frame(*this, timeoutMs_);
    const int32_t result = frame.I32();
    // The length has to be exact: Length alone would let a shorter entry through.
    if (frame.Length(ZAF_SPI32_FILE_INFO_SIZE) != ZAF_SPI32_FILE_INFO_SIZE)
        throw ESpi32Broken(brokenAnswer(QStringLiteral("書庫の項目の長さが違います")));
    unsigned char entry[ZAF_SPI32_FILE_INFO_SIZE];
    frame.Bytes(entry, sizeof entry);
    frame.End();
    // The entry is copied only once the whole frame has proved sound, so a broken answer leaves
    // the caller's structure untouched.
    if (info)
        std::memcpy(info, entry, sizeof entry);
    return result;
}

int32_t TSpi32Client::GetFile(uint32_t id, const TSpi32Input &input, uint32_t outputFlag,
                              char *destination, SPI_PROGRESS progress, intptr_t progressData)
{
    // The output bits decide what destination is: with 0x100 it is really the address of an HLOCAL
    // and must not be null, otherwise it is a path. A flag of 0x101 means memory, since only the
    // bits of 0x700 count.
    const bool toMemory = (outputFlag & 0x700) == 0x100;
    if (toMemory)
        *reinterpret_cast<HLOCAL *>(destination) = 0;
    TRequest request;
    request.U32(id);
    putInput(request, id, input);
    request.U32(outputFlag);
    // In memory mode destination is not text, so an empty path is sent in its place.
    request.Text(toMemory ? QByteArray() : QByteArray(destination ? destination : ""));
    request.U32(progress ? 1 : 0);
    send(ZAF_SPI32_GET_FILE, request.bytes);
    receiveReply(progress, progressData, timeoutMs_);
    TFrame frame(*this, timeoutMs_);
    const int32_t result = frame.I32();
    const bool hasBlock = frame.U32() != 0;
    THandle block;
    block.handle = frame.Block(ZAF_SPI32_LARGEST_FRAME, false);
    frame.End();
    // Without toMemory destination is the caller's path, and writing a handle there would
    // overwrite its characters.
    if (result == 0 && hasBlock && toMemory)
        *reinterpret_cast<HLOCAL *>(destination) = block.Take();
    return result;
}

int32_t TSpi32Client::ConfigurationDlg(uint32_t id, int32_t function)
{
    TRequest request;
    request.U32(id);
    request.I32(function);
    send(ZAF_SPI32_CONFIGURATION, request.bytes);
    // The plug-in's own window is up until the user closes it.
    receiveReply(nullptr, 0, -1);
    // Only the wait for the dialog has no limit; once the reply has begun, its fields have to
    // arrive within the usual time-out.
    TFrame frame(*this, timeoutMs_);
    const int32_t result = frame.I32();
    frame.End();
    return result;
}
