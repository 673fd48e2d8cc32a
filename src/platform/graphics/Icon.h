#pragma once

// An icon file as a graphic: it shows its best entry with that entry's transparency and keeps the
// file's bytes, which it writes back unchanged when saved. It cannot become a bitmap and has no
// clipboard form (the base class refuses it).

#include <QByteArray>
#include <QImage>

#include "platform/graphics/Graphic.h"

class TIcon : public TGraphic
{
  public:
    TIcon() = default;

    int Width() const override { return image_.width(); }
    int Height() const override { return image_.height(); }
    bool Empty() const override { return image_.isNull(); }

    void Draw(QPainter &painter, const QRect &dest) const override;
    void LoadFromStream(TStream &stream) override;
    void SaveToStream(TStream &stream) const override;
    void Assign(const TGraphic &source) override;
    std::unique_ptr<TGraphic> CreateNew() const override;
    QString ClassName() const override { return QStringLiteral("TIcon"); }

    // The entry shown, ARGB32 with its transparency.
    const QImage &Image() const { return image_; }
    const QByteArray &FileData() const { return data_; }

  private:
    QByteArray data_;
    QImage image_;
};
