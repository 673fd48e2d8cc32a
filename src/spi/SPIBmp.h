#pragma once

// TSPIBitmap: the bitmap class the picture framework creates for every extension an import
// plug-in declares. It hands the file's bytes to the host's import plug-ins and to the bitmap
// class's own BMP reader, in the order the extension decides, and takes the DIB a plug-in
// returns as its picture. The plug-in logic lives in its companion TInSPIAble.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include <QString>

#include "platform/graphics/Bitmap.h"
#include "spi/SPIDib.h"
#include "spi/SPIs.h"

// The host's copy of a plug-in's picture information.
struct TPictureInfoRec {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    uint16_t XDensity = 0;
    uint16_t YDensity = 0;
    int16_t ColorDepth = 0;
    QString Info;
    bool Valid = false;
};

using TSPILoadFromStreamWithNameEvent =
    std::function<void(TStream &stream, const QString &fileName)>;

class TSPIBitmap;

class TInSPIAble
{
  public:
    // The owner's own readers and notifications.
    using NativeLoadFromFileProc =
        std::function<void(TSPIBitmap &graphic, const QString &fileName)>;
    using NativeLoadFromStreamProc = std::function<void(TSPIBitmap &graphic, TStream &stream)>;
    // The DIB a plug-in returned: its BITMAPINFO block with its size, and its rows (in memory,
    // or in their block's file).
    using SetDIBProc =
        std::function<void(const void *bitmapInfo, std::size_t infoSize, const TDibBits &bits,
                           const TPictureInfoRec &info, bool &success)>;
    using ProgressProc = std::function<void(TProgressStage stage, int percentDone, bool redrawNow,
                                            const QRect &changed, const QString &message)>;

    explicit TInSPIAble(TSPIBitmap &graphic) : Graphic(graphic) {}

    TSPIBitmap &Graphic;
    QString FileExt;
    QString FileName;
    QString NativeExt = QStringLiteral("BMP");
    NativeLoadFromFileProc NativeLoadFromFile;
    NativeLoadFromStreamProc NativeLoadFromStream;
    SetDIBProc SetDIB;
    TInSPI *ForcedSPI = nullptr;
    ProgressProc ProgressHandler;
    bool HeaderRetry = true;

    void LoadFromFile(const QString &fileName);
    void LoadFromStream(TStream &stream);
    void LoadFromStreamWithName(TStream &stream, const QString &fileName);

  private:
    // The bytes of the load in progress and where they came from.
    const std::uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
    TMemoryStream *memory_ = nullptr;
    TInSPI *current_ = nullptr;
    // A failure of the progress notification, carried past the plug-in's C code.
    std::exception_ptr progressFailure_;

    void StreamLoad(TStream &stream);
    bool TryNative();
    bool TrySPIs();
    bool TrySPI(TInSPI &spi);
    bool TryBuffer(const std::uint8_t *data, std::size_t length);
    TPictureInfoRec ReadPictureInfo(const char *data, int32_t length);
    void Progress(TProgressStage stage, int percentDone, bool redrawNow);

    static int32_t ProgressCallback(int32_t done, int32_t total, intptr_t data);
};

class TSPIBitmap : public TBitmap
{
  public:
    TSPIBitmap();
    ~TSPIBitmap() override;

    // When set, the only plug-in that is tried.
    TInSPI *ForcedSPI = nullptr;
    // When a plug-in fails on the data, try it once more without the data's first 128 bytes.
    bool HeaderRetry = true;

    void Assign(const TGraphic &source) override;
    void LoadFromFile(const QString &path) override;
    void LoadFromStream(TStream &stream) override;
    virtual void LoadFromStreamWithName(TStream &stream, const QString &fileName);
    // Always this bitmap's LoadFromStreamWithName.
    TSPILoadFromStreamWithNameEvent OnLoadFromStreamWithName();

    std::unique_ptr<TGraphic> CreateNew() const override;
    QString ClassName() const override { return QStringLiteral("TSPIBitmap"); }

    // The picture information of the plug-in that read the picture last.
    const TPictureInfoRec &PictureInfo() const { return pictureInfo_; }

  private:
    std::unique_ptr<TInSPIAble> companion_;
    TPictureInfoRec pictureInfo_;

    void SetDIB(const void *bitmapInfo, std::size_t infoSize, const TDibBits &bits,
                const TPictureInfoRec &info, bool &success);
    void PrepareCompanion();
};

// Called by main() before any form exists: plug-in formats are then registered with TSPIBitmap.
void RegisterSPIBitmapClass();
// Called by main() at exit: drops every registration made with TSPIBitmap.
void UnregisterSPIBitmapClass();
