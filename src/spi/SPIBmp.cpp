/*
 * Decodes an image by offering its bytes to plug-ins and to the built-in bitmap reader, and takes
 * over the first result that works. A bitmap's load methods copy its settings to the companion,
 * whose StreamLoad puts the whole input in memory and picks the order of attempts. Each plug-in
 * goes through TrySPI and TryBuffer, which call it and pass the returned DIB back to the bitmap's
 * SetDIB through a stored function. Input, current plug-in and pending progress failure sit in
 * companion fields during a load, so one companion serves one load at a time.
 */
#include "spi/SPIBmp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/AsciiCase.h"
#include "platform/FileNames.h"
#include "platform/graphics/Picture.h"
#include "spi/LocalMemory.h"
#include "spi/SPIDib.h"

namespace
{

// A plug-in may always read this many bytes at the data's address.
constexpr std::size_t kReadableBytes = 2048;
// What a file may carry in front of the picture data that a plug-in knows.
constexpr std::size_t kHeaderBytes = 128;
constexpr uint32_t kDataInMemory = 1;

// done × 98 / total rounded half away from zero, -1 for a total of 0 or a result past 32 bits.
int32_t mulDiv(int32_t number, int32_t numerator, int32_t denominator)
{
    // The callback's total comes from the plug-in, so zero has to be expected; -1 then becomes 0
    // percent once ProgressCallback adds 1.
    if (denominator == 0)
        return -1;
    // Computed in floating point because done × 98 can exceed 32 bits. For 50 of 200 the exact
    // value is 24.5, which rounds to 25.
    const long double exact = static_cast<long double>(number) * numerator / denominator;
    const long double rounded = std::round(exact);
    if (rounded > std::numeric_limits<int32_t>::max() ||
        rounded < std::numeric_limits<int32_t>::min())
        return -1;
    return static_cast<int32_t>(rounded);
}

// Clears the companion's names when a named load ends, however it ends.
class NamedLoad
{
  public:
    NamedLoad(TInSPIAble &companion, const QString &fileName) : companion_(companion)
    {
        // The names are set on the companion rather than passed along, because StreamLoad, TrySPIs
        // and TryBuffer read them from there.
        companion_.FileExt = SPIFileExt(fileName);
        companion_.FileName = fileName;
    }
    ~NamedLoad()
    {
        companion_.FileExt.clear();
        companion_.FileName.clear();
    }
    NamedLoad(const NamedLoad &) = delete;
    NamedLoad &operator=(const NamedLoad &) = delete;

  private:
    TInSPIAble &companion_;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// TInSPIAble

void TInSPIAble::LoadFromFile(const QString &fileName)
{
    // The names stay set for the whole call, so a stream load that leads back to this companion
    // still sees the extension and file name.
    NamedLoad named(*this, fileName);
    NativeLoadFromFile(Graphic, fileName);
}

void TInSPIAble::LoadFromStream(TStream &stream)
{
    StreamLoad(stream);
}

void TInSPIAble::LoadFromStreamWithName(TStream &stream, const QString &fileName)
{
    NamedLoad named(*this, fileName);
    StreamLoad(stream);
}

// Runs both kinds of attempt over the same bytes and throws EInvalidGraphic when neither takes
// them. The position the caller left the stream at does not matter.
void TInSPIAble::StreamLoad(TStream &stream)
{
    // A memory stream is read in place, all of it; any other stream is read once into memory.
    TMemoryStream copy;
    auto *memory = dynamic_cast<TMemoryStream *>(&stream);
    if (!memory) {
        stream.SetPosition(0);
        copy.CopyFrom(stream, 0);
        memory = &copy;
    }
    // A borrowed pointer, to the caller's stream or to the local copy. It is reset on both ways
    // out because the copy ends with this function.
    memory_ = memory;
    data_ = memory->Memory();
    size_ = static_cast<std::size_t>(memory->Size());

    const QString extension = FileExt.startsWith(u'.') ? FileExt.mid(1) : FileExt;
    // The built-in reader goes first when there is no extension or it is BMP in any case: "" and
    // ".bmp" start natively, ".jpg" starts with the plug-ins. The other kind remains as fallback.
    const bool pluginsFirst = !FileExt.isEmpty() && !SameIgnoringAsciiCase(extension, NativeExt);
    bool loaded = false;
    try {
        loaded = pluginsFirst ? (TrySPIs() || TryNative()) : (TryNative() || TrySPIs());
    } catch (...) {
        memory_ = nullptr;
        throw;
    }
    memory_ = nullptr;
    if (!loaded)
        throw EInvalidGraphic(QStringLiteral("認識できない画像形式です"));
}

bool TInSPIAble::TryNative()
{
    // An earlier reader may have moved the position, so each native attempt starts again at the
    // first byte.
    memory_->SetPosition(0);
    try {
        NativeLoadFromStream(Graphic, *memory_);
        return true;
    } catch (const std::exception &) {
        // A standard exception only means that this reader does not take the data; the caller then
        // moves on to the next attempt.
        return false;
    }
}

bool TInSPIAble::TrySPIs()
{
    // A forced plug-in replaces the search altogether: if it fails, no other plug-in is asked, and
    // no TSPIs instance is needed.
    if (ForcedSPI)
        return TrySPI(*ForcedSPI);
    TSPIs *host = TSPIs::Instance();
    if (!host)
        return false;
    for (TSPI *spi : host->GetSPIs({SPIClassOf<TInSPI>()}, FileExt))
        if (TrySPI(static_cast<TInSPI &>(*spi)))
            return true;
    return false;
}

void TInSPIAble::Progress(TProgressStage stage, int percentDone, bool redrawNow)
{
    if (ProgressHandler)
        ProgressHandler(stage, percentDone, redrawNow,
                        QRect(0, 0, Graphic.Width(), Graphic.Height()), QString());
}

// Makes up to two attempts with one plug-in between a starting and an ending notification. An
// exception from an attempt still sends the ending one, then ends the whole load without a retry
// or another plug-in.
bool TInSPIAble::TrySPI(TInSPI &spi)
{
    current_ = &spi;
    Progress(TProgressStage::psStarting, 0, false);
    bool ok = false;
    try {
        ok = TryBuffer(data_, size_);
        // The retry needs at least one byte behind the skipped part: 129 bytes leave 1 to try, 128
        // leave none.
        if (!ok && HeaderRetry && size_ > kHeaderBytes)
            ok = TryBuffer(data_ + kHeaderBytes, size_ - kHeaderBytes);
    } catch (...) {
        current_ = nullptr;
        Progress(TProgressStage::psEnding, 100, true);
        throw;
    }
    current_ = nullptr;
    Progress(TProgressStage::psEnding, 100, true);
    return ok;
}

// Needs current_ to be set. A plug-in that gives no information yields a record with Valid false,
// and TryBuffer asks for the picture all the same.
TPictureInfoRec TInSPIAble::ReadPictureInfo(const char *data, int32_t length)
{
    TPictureInfoRec record;
    PictureInfo info{};
    if (current_->GetPictureInfo(data, length, kDataInMemory, &info) != 0)
        return record;
    record.Left = info.left;
    record.Top = info.top;
    record.Width = info.width;
    record.Height = info.height;
    record.XDensity = info.x_density;
    record.YDensity = info.y_density;
    record.ColorDepth = info.colorDepth;
    if (info.hInfo != 0) {
        TLocalBlock text(info.hInfo);
        if (const auto *bytes = static_cast<const char *>(LocalLock(text.Get()))) {
            const std::size_t size = LocalSize(text.Get());
            // The text may fill its block without a terminating NUL, so the search stops at the
            // block's size and the whole block then counts as text.
            const void *end = std::memchr(bytes, '\0', size);
            const std::size_t length = end ? static_cast<const char *>(end) - bytes : size;
            record.Info = QString::fromUtf8(bytes, static_cast<qsizetype>(length));
            LocalUnlock(text.Get());
        }
    }
    record.Valid = true;
    return record;
}

// Runs one full exchange with current_: support check, information, picture, then SetDIB. False
// means that the next attempt may follow.
bool TInSPIAble::TryBuffer(const std::uint8_t *data, std::size_t length)
{
    // The plug-in interface carries lengths as 32-bit numbers.
    if (length > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
        return false;
    std::vector<std::uint8_t> padded;
    if (length < kReadableBytes) {
        // Short input is copied into a zero-filled buffer, while the plug-in is still told the
        // real length: a 100-byte file gets 1948 zero bytes behind it and length 100.
        padded.assign(kReadableBytes, 0);
        if (length > 0)
            std::memcpy(padded.data(), data, length);
        data = padded.data();
    }
    const auto *bytes = reinterpret_cast<const char *>(data);
    const auto length32 = static_cast<int32_t>(length);
    const QByteArray name = FileNameBytes(FileName);

    if (current_->IsSupported(name.constData(), data) == 0)
        return false;
    const TPictureInfoRec info = ReadPictureInfo(bytes, length32);

    TLocalBlock infoBlock, bitsBlock;
    progressFailure_ = nullptr;
    // The plug-in's last call was GetPictureInfo of these very bytes, which nobody has changed.
    const int32_t result = current_->GetPictureOfSameData(
        bytes, length32, kDataInMemory, infoBlock.Out(), bitsBlock.Out(),
        &TInSPIAble::ProgressCallback, reinterpret_cast<intptr_t>(this));
    // Checked before the result, since a plug-in stopped by the callback may simply report failure
    // and the original exception would be lost.
    if (progressFailure_)
        std::rethrow_exception(std::exchange(progressFailure_, nullptr));
    if (result != 0)
        return false;

    bool success = false;
    // Rows still in their file (a Windows plug-in's shared block) are read from there straight
    // into the picture rather than locked into memory first.
    const bool rowsInFile = LocalMemory::InFile(bitsBlock.Get());
    void *bits = rowsInFile ? nullptr : LocalLock(bitsBlock.Get());
    void *bitmapInfo = LocalLock(infoBlock.Get());
    // Exactly one source is filled in: the locked address, or the block handle when the rows are
    // still in their file.
    const TDibBits rows{bits, rowsInFile ? bitsBlock.Get() : 0, LocalSize(bitsBlock.Get())};
    const auto unlock = [&] {
        LocalUnlock(infoBlock.Get());
        if (bits)
            LocalUnlock(bitsBlock.Get());
    };
    try {
        if ((bits || rowsInFile) && bitmapInfo)
            SetDIB(bitmapInfo, LocalSize(infoBlock.Get()), rows, info, success);
    } catch (...) {
        // SetDIB can throw when the bitmap's reader rejects the image, and the blocks must be
        // unlocked on that way out too.
        unlock();
        throw;
    }
    unlock();
    return success;
}

// The plug-in hands back the companion's address as data; a return of 0 lets it go on and 1 asks
// it to stop.
int32_t TInSPIAble::ProgressCallback(int32_t done, int32_t total, intptr_t data)
{
    if (data == 0)
        return 0;
    auto *companion = reinterpret_cast<TInSPIAble *>(data);
    // Nothing may leave this function: it returns into the plug-in's C code.
    try {
        // Running values stay between the 0 of the start and the 100 of the end: 0 of 200 gives 1
        // and 200 of 200 gives 99.
        const int percent = mulDiv(done, 98, total) + 1;
        companion->Progress(TProgressStage::psRunning, percent, false);
        return 0;
    } catch (const EAbort &) {
        // An abort is not stored, so TryBuffer goes by the plug-in's result alone.
        return 1;
    } catch (...) {
        companion->progressFailure_ = std::current_exception();
        return 1;
    }
}

// ---------------------------------------------------------------------------------------------
// TSPIBitmap

TSPIBitmap::TSPIBitmap() : companion_(std::make_unique<TInSPIAble>(*this))
{
    // These functions hold this bitmap's address or receive it through Graphic, so the companion
    // must not outlive the bitmap or serve another one.
    companion_->NativeLoadFromFile = [](TSPIBitmap &graphic, const QString &fileName) {
        graphic.TGraphic::LoadFromFile(fileName);
    };
    companion_->NativeLoadFromStream = [](TSPIBitmap &graphic, TStream &stream) {
        // The qualified call bypasses the override, which would enter the companion again and
        // recurse without end.
        graphic.TBitmap::LoadFromStream(stream);
    };
    companion_->SetDIB = [this](const void *bitmapInfo, std::size_t infoSize, const TDibBits &bits,
                                const TPictureInfoRec &info, bool &success) {
        SetDIB(bitmapInfo, infoSize, bits, info, success);
    };
    companion_->ProgressHandler = [this](TProgressStage stage, int percentDone, bool redrawNow,
                                         const QRect &changed, const QString &message) {
        Progress(stage, percentDone, redrawNow, changed, message);
    };
}

TSPIBitmap::~TSPIBitmap() = default;

void TSPIBitmap::Assign(const TGraphic &source)
{
    if (const auto *other = dynamic_cast<const TSPIBitmap *>(&source)) {
        HeaderRetry = other->HeaderRetry;
        ForcedSPI = other->ForcedSPI;
    }
    TBitmap::Assign(source);
}

void TSPIBitmap::PrepareCompanion()
{
    // Copied before each load, so changes made to the bitmap's public settings after construction
    // take effect.
    companion_->HeaderRetry = HeaderRetry;
    companion_->ForcedSPI = ForcedSPI;
}

void TSPIBitmap::LoadFromFile(const QString &path)
{
    PrepareCompanion();
    companion_->LoadFromFile(path);
}

void TSPIBitmap::LoadFromStream(TStream &stream)
{
    PrepareCompanion();
    companion_->LoadFromStream(stream);
}

void TSPIBitmap::LoadFromStreamWithName(TStream &stream, const QString &fileName)
{
    PrepareCompanion();
    companion_->LoadFromStreamWithName(stream, fileName);
}

TSPILoadFromStreamWithNameEvent TSPIBitmap::OnLoadFromStreamWithName()
{
    // The returned function holds this bitmap's address and must not be called after the bitmap is
    // gone. It calls the virtual method, so an override is honoured.
    return [this](TStream &stream, const QString &fileName) {
        LoadFromStreamWithName(stream, fileName);
    };
}

std::unique_ptr<TGraphic> TSPIBitmap::CreateNew() const
{
    return std::make_unique<TSPIBitmap>();
}

void TSPIBitmap::SetDIB(const void *bitmapInfo, std::size_t infoSize, const TDibBits &bits,
                        const TPictureInfoRec &info, bool &success)
{
    // A DIB whose blocks do not hold what its header says is no picture: the attempt fails.
    const std::optional<TPluginDibLayout> layout = CheckPluginDib(bitmapInfo, infoSize, bits.size);
    // Returning early leaves success as the caller set it, which is false, and keeps the earlier
    // picture information.
    if (!layout || !ReadPluginDib(bitmapInfo, infoSize, bits, *this))
        return;

    if (layout->bitCount == 4 && layout->colourCount > 0) {
        std::vector<QRgb> palette;
        // Colour table entries are four bytes in the order blue, green, red, reserved.
        // CheckPluginDib has already confirmed that the table lies within infoSize.
        const auto *entry = static_cast<const std::uint8_t *>(bitmapInfo) + layout->headerBytes;
        for (std::uint32_t i = 0; i < layout->colourCount; ++i, entry += 4)
            palette.push_back(qRgb(entry[2], entry[1], entry[0]));
        SetPalette(std::move(palette));
    }
    pictureInfo_ = info;
    success = true;
}

// ---------------------------------------------------------------------------------------------

void RegisterSPIBitmapClass()
{
    // Sets the class that TSPIs uses, whereas UnregisterSPIBitmapClass removes registrations from
    // TPicture.
    TSPIs::SetDefaultGraphicClass(GraphicClassOf<TSPIBitmap>());
}

void UnregisterSPIBitmapClass()
{
    TPicture::UnregisterGraphicClass(GraphicClassOf<TSPIBitmap>());
}
