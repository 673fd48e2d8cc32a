#pragma once

// A JPEG picture over libjpeg(-turbo). Loading decodes the file once into a bitmap (24-bit
// colour, or 8-bit greys for a greyscale file) and keeps the file's bytes, which saving writes
// back unchanged: in memory, or as the file itself held open under a lease where the system
// grants one (TLeasedFile). Assigning a bitmap replaces both; saving then encodes the bitmap as a
// JFIF file with CompressionQuality and ProgressiveEncoding.

#include <memory>
#include <vector>

#include <QByteArray>

#include "platform/LeasedFile.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Graphic.h"

class TJPEGImage : public TGraphic
{
  public:
    TJPEGImage();
    ~TJPEGImage() override;

    int Width() const override;
    int Height() const override;
    bool Empty() const override;

    void Draw(QPainter &painter, const QRect &dest) const override;
    void LoadFromFile(const QString &path) override;
    void LoadFromStream(TStream &stream) override; // reads from the position to the end
    void SaveToStream(TStream &stream) const override;
    // From a JPEG image (data and picture), or from a bitmap, whose pixels become the picture to
    // be encoded at the next save.
    void Assign(const TGraphic &source) override;
    // Takes the bitmap's pixels as the picture to be encoded at the next save, without a copy;
    // bitmap is left empty.
    void AdoptBitmap(TBitmap &&bitmap);
    std::unique_ptr<TGraphic> CreateNew() const override;
    QString ClassName() const override { return QStringLiteral("TJPEGImage"); }
    void SaveToClipboardFormat(QMimeData &data) const override; // its decoded bitmap

    // The decoded picture.
    const TBitmap &Bitmap() const { return *bitmap_; }
    const TBitmap *Pixels() const override { return bitmap_.get(); }
    // A copy scaled for display made while the file was decoded ahead, if one was.
    QImage TakeScaledCopy(const QSize &size) const override;

    // 1 to 100 (values outside are clamped); 90 at first.
    int CompressionQuality() const { return quality_; }
    void SetCompressionQuality(int quality);
    bool ProgressiveEncoding() const { return progressive_; }
    void SetProgressiveEncoding(bool progressive) { progressive_ = progressive; }

    // Encodes the picture now with the current settings, replacing the kept file bytes.
    void Compress();
    // The JPEG bytes that saving writes (encoded on demand).
    QByteArray Data() const;

  private:
    void Decode(const std::uint8_t *data, std::size_t size);

    std::unique_ptr<TBitmap> bitmap_;
    const TBitmap *decoding_ = nullptr; // the rows being decoded, drawn by incremental display
    int decodedRows_ = 0;
    mutable QByteArray data_;             // the file's bytes, or the last encoding
    mutable QImage scaledCopy_;           // of bitmap_, until it is drawn or the bitmap is replaced
    std::shared_ptr<TLeasedFile> source_; // the file's bytes, when data_ does not hold them
    int quality_ = 90;
    bool progressive_ = false;
};
