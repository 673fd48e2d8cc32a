#pragma once

// A Windows metafile (.wmf, with or without the placeable header) or an enhanced metafile (.emf)
// as a graphic: it keeps the file's bytes, plays the records with QPainter into any rectangle and
// writes the file back as it was loaded. It cannot become a bitmap.

#include <QByteArray>
#include <QSize>

#include "platform/graphics/EmfPlayer.h"
#include "platform/graphics/Graphic.h"
#include "platform/graphics/WmfPlayer.h"

class TMetafile : public TGraphic
{
  public:
    TMetafile() = default;

    // Pixels at 96 dpi: the placeable header's box, the window of a plain WMF, the EMF frame;
    // no side longer than 32767.
    int Width() const override { return size_.width(); }
    int Height() const override { return size_.height(); }
    bool Empty() const override { return kind_ == Kind::None; }

    // Maps the picture's frame onto dest; nothing outside dest is touched.
    void Draw(QPainter &painter, const QRect &dest) const override;
    void LoadFromStream(TStream &stream) override;
    void SaveToStream(TStream &stream) const override;
    void Assign(const TGraphic &source) override;
    std::unique_ptr<TGraphic> CreateNew() const override;
    QString ClassName() const override { return QStringLiteral("TMetafile"); }
    // The file's bytes under MimeType().
    void SaveToClipboardFormat(QMimeData &data) const override;

    bool Enhanced() const { return kind_ == Kind::Emf; }
    const QByteArray &FileData() const { return data_; }
    // The clipboard type of the file as it stands: "image/x-emf" or "image/x-wmf".
    QString MimeType() const;

  private:
    enum class Kind { None, Wmf, Emf };

    Kind kind_ = Kind::None;
    QByteArray data_;
    WmfLayout wmf_;
    EmfLayout emf_;
    QSize size_{0, 0};
};
