#pragma once

// A device-independent bitmap: 1, 4, 8, 16, 24 or 32 bits per pixel, a colour table for the
// palette formats and rows that the caller reads and writes directly (row 0 is the top row).
// Rows are laid out as in a DIB: BGR(X) pixels, each row padded to a multiple of 4 bytes, so a
// BMP file's rows are copied in and out unchanged and Qt can wrap them without a copy.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <QImage>
#include <QRgb>

#include "platform/graphics/Graphic.h"

class QMimeData;

enum class TPixelFormat { pf1bit, pf4bit, pf8bit, pf16bit, pf24bit, pf32bit };

// Bits per pixel of a format, and the format of a bit count (1, 4, 8, 16, 24, 32).
int BitsPerPixel(TPixelFormat format);
TPixelFormat PixelFormatOfBits(int bitCount);

// Frees a bitmap's pixel buffer. Large buffers are mappings of their own, and the last one freed
// is kept for the next picture of about its size.
struct BitmapPixelRelease {
    std::size_t mappedBytes = 0; // 0: allocated with new[]
    void operator()(std::uint8_t *pixels) const;
};

class TBitmap : public TGraphic
{
  public:
    TBitmap();
    ~TBitmap() override;
    // Moving hands the pixels over; the event handlers stay with their object.
    TBitmap(TBitmap &&other) noexcept;
    TBitmap &operator=(TBitmap &&other) noexcept;

    int Width() const override { return width_; }
    int Height() const override { return height_; }
    bool Empty() const override { return width_ == 0 || height_ == 0; }

    // Resizing keeps the pixels that stay inside the new size; new pixels are black (index 0).
    void SetWidth(int width);
    void SetHeight(int height);
    void SetSize(int width, int height);

    TPixelFormat PixelFormat() const { return format_; }
    // Converts the pixels to the new format. Going down to a palette format maps each colour to
    // the nearest entry of a standard palette (greys for 8-bit pictures without one).
    void SetPixelFormat(TPixelFormat format);
    int BitCount() const { return BitsPerPixel(format_); }

    // 16-bit pixels are 5-6-5 (the default) or 5-5-5, as the file gave them.
    bool Is555() const { return is555_; }

    std::uint8_t *ScanLine(int y);
    const std::uint8_t *ScanLine(int y) const;
    std::size_t RowBytes() const { return rowBytes_; }

    // The colour table of a 1-, 4- or 8-bit bitmap (2, 16 or 256 entries at most); empty for the
    // others. Setting a palette on a direct-colour bitmap keeps it for the clipboard but does not
    // change the pixels.
    const std::vector<QRgb> &Palette() const { return palette_; }
    void SetPalette(std::vector<QRgb> palette);
    bool HasPalette() const { return !palette_.empty(); }

    // The colour of one pixel, whatever the format (for tests and slow paths).
    QRgb PixelColor(int x, int y) const;

    // The pixels as a QImage that shares the rows where Qt has a matching format (1, 8, 24 and
    // 32 bits) and is a converted copy otherwise (4 and 16 bits). The shared image is valid while
    // the bitmap is neither resized, converted nor destroyed.
    QImage ToImage() const;
    // The picture scaled to size, smoothly: each target pixel is the average of the source
    // pixels it covers when the picture shrinks to half or less, Qt's smooth scaling otherwise.
    // Shrinking reads the rows directly, with no converted copy of the whole picture.
    QImage SmoothScaled(const QSize &size) const;
    // A bitmap of the image's pixels: 32-bit, or 8-bit with its colour table for an indexed image.
    void AssignImage(const QImage &image);

    void Draw(QPainter &painter, const QRect &dest) const override;
    const TBitmap *Pixels() const override { return this; }

    // Reads a BMP file; uncompressed rows go from the file straight into the bitmap's rows.
    void LoadFromFile(const QString &path) override;
    // Reads a BMP file image starting at the stream's position. Raises EInvalidGraphic for a
    // truncated or inconsistent file; the bitmap stays as it was then.
    void LoadFromStream(TStream &stream) override;
    // Writes file header, information header, colour table (where there is one) and rows. An
    // empty bitmap writes nothing.
    void SaveToStream(TStream &stream) const override;

    // From a bitmap (also a plug-in bitmap), a JPEG image (its decoded picture) or an NkDIB
    // image; an empty graphic gives an empty bitmap; icons and metafiles raise EConvertError.
    void Assign(const TGraphic &source) override;
    std::unique_ptr<TGraphic> CreateNew() const override;
    QString ClassName() const override { return QStringLiteral("TBitmap"); }

    // Copy as image/png together with Qt's own image type.
    void SaveToClipboardFormat(QMimeData &data) const override;

    // Makes the bitmap empty (0 × 0, its format kept).
    void Clear();
    // Takes the pixels of another bitmap (same format, size, palette).
    void CopyFrom(const TBitmap &source);
    // Gives its pixels to target and becomes empty.
    void MoveTo(TBitmap &target) noexcept;

    // Makes a bitmap of this size and format whose rows are not yet filled in (for decoders that
    // write every row). Raises EInvalidGraphic when the size is past the limits of SizeMath.h.
    void Allocate(int width, int height, TPixelFormat format, bool is555 = false);

    // The changed notification after a decoder or a caller wrote rows directly.
    void NotifyChanged() { Changed(); }

  private:
    void ConvertTo(TPixelFormat format, bool is555);

    int width_ = 0;
    int height_ = 0;
    TPixelFormat format_ = TPixelFormat::pf24bit;
    bool is555_ = false;
    std::size_t rowBytes_ = 0;
    using PixelBuffer = std::unique_ptr<std::uint8_t[], BitmapPixelRelease>;
    static PixelBuffer AllocateRows(std::size_t bytes);

    PixelBuffer pixels_;
    std::vector<QRgb> palette_;
};
