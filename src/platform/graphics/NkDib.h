#pragma once

// A device-independent bitmap of 1, 4, 8 or 24 bits per pixel with per-pixel access, drawn
// stretched into any rectangle. It reads and writes .dib files (the BMP file format; a packed DIB
// without a file header is read too) and goes onto the clipboard as a DIB (image/bmp).

#include <cstdint>
#include <memory>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Graphic.h"

class TNkDIB : public TGraphic
{
  public:
    TNkDIB();
    ~TNkDIB() override;

    int Width() const override { return bitmap_.Width(); }
    int Height() const override { return bitmap_.Height(); }
    bool Empty() const override { return bitmap_.Empty(); }
    int BitCount() const { return bitmap_.BitCount(); }

    // The pixel at (x, y), y = 0 the top row: the palette index of a 1-, 4- or 8-bit image, the
    // colour 0x00RRGGBB of a 24-bit image. Outside the image reads 0 and writes nothing.
    std::uint32_t Pixels(int x, int y) const;
    void SetPixels(int x, int y, std::uint32_t value);

    const std::vector<QRgb> &Palette() const { return bitmap_.Palette(); }
    const TBitmap &Bitmap() const { return bitmap_; }
    const TBitmap *Pixels() const override { return &bitmap_; }

    // Draws the whole image stretched into dest; an empty image draws nothing.
    void Draw(QPainter &painter, const QRect &dest) const override;
    void LoadFromStream(TStream &stream) override;
    void SaveToStream(TStream &stream) const override;
    // From a bitmap (16- and 32-bit ones become 24-bit, the others keep depth and palette), an
    // NkDIB image, or anything a bitmap takes (a JPEG image).
    void Assign(const TGraphic &source) override;
    // Takes the bitmap's pixels without a copy (16- and 32-bit ones converted to 24 bits);
    // source is left empty.
    void AdoptBitmap(TBitmap &&source);
    std::unique_ptr<TGraphic> CreateNew() const override;
    QString ClassName() const override { return QStringLiteral("TNkDIB"); }
    void SaveToClipboardFormat(QMimeData &data) const override;

  private:
    void TakeBitmap(const TBitmap &source);

    TBitmap bitmap_;
};
