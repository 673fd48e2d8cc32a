#pragma once

// The image control: a widget that shows the graphic of its picture, at its natural size from
// the top left corner or stretched into the whole control. A stretched picture is scaled
// smoothly; the scaled copy of a small picture is kept until the picture or the control's size
// changes, while a large one is shrunk afresh, straight into the window, at every paint (a copy
// made ahead by the picture's loader is drawn once instead).

#include <functional>

#include <QImage>
#include <QPointer>
#include <QWidget>

#include "platform/graphics/Picture.h"

class TImage : public QWidget
{
    Q_OBJECT
  public:
    explicit TImage(QWidget *parent = nullptr);
    ~TImage() override;

    TPicture &Picture() { return picture_; }
    const TPicture &Picture() const { return picture_; }

    // The control takes the picture's size whenever the picture changes (and now, when set).
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool autoSize);
    bool Stretch() const { return stretch_; }
    void SetStretch(bool stretch);
    // Repaints while a load reports progress, showing the rows decoded so far.
    bool IncrementalDisplay() const { return incrementalDisplay_; }
    void SetIncrementalDisplay(bool incremental) { incrementalDisplay_ = incremental; }

    int Left() const { return x(); }
    int Top() const { return y(); }
    int Width() const { return width(); }
    int Height() const { return height(); }
    void SetLeft(int left);
    void SetTop(int top);
    void SetWidth(int width);
    void SetHeight(int height);
    void SetBounds(int left, int top, int width, int height);

    // Passed through from the picture's loads.
    TProgressEvent OnProgress;

    // How often the picture was scaled for a paint (a kept copy's misses, and every paint of a
    // large picture that had no copy made ahead).
    int ScaleCount() const { return scaleCount_; }

    // Has call run from the event loop once the control's next paint is done, unless context has
    // gone by then. A later request replaces an earlier one not yet run.
    void CallAfterNextPaint(QObject *context, std::function<void()> call);

  protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

  private:
    void PictureChanged();
    void PictureProgress(TGraphic *sender, TProgressStage stage, int percentDone, bool redrawNow,
                         const QRect &changed, const QString &message);
    void DrawGraphic(QPainter &painter, const TGraphic &graphic, const QRect &region);
    const QImage &ScaledCopy(const TGraphic &graphic, const QSize &size);

    TPicture picture_;
    bool autoSize_ = false;
    bool stretch_ = false;
    bool incrementalDisplay_ = false;
    const TGraphic *loading_ = nullptr; // the graphic a load is filling in, while it reports
    QImage scaled_;
    bool scaledValid_ = false;
    int scaleCount_ = 0;
    QPointer<QObject> afterPaintContext_;
    std::function<void()> afterPaint_;
};
