#pragma once

// The image control: a widget that shows the graphic of its picture, at its natural size from
// the top left corner or stretched into the whole control. A stretched picture is scaled
// smoothly; the scaled copy of a small picture is kept until the picture or the control's size
// changes, while a large one is shrunk afresh, straight into the window, at every paint (a copy
// made ahead by the picture's loader is drawn once instead). On X11 a stretched picture is kept
// in the X server (TScreenSurface) instead of in the window's client-side buffer: it is scaled
// in strips into a Pixmap, copied to the control's own X window in one request, and copied
// again from there for exposes and repaints until the picture or the size changes. The copy
// made ahead for the next picture may be put into a second Pixmap before that picture is shown
// (PrepareNextPicture), so that showing it is one copy in the server.

#include <functional>
#include <memory>

#include <QImage>
#include <QPointer>
#include <QWidget>

#include "platform/graphics/Picture.h"

class TScreenSurface;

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

    // Puts ready, the copy scaled for display that the next picture's loader made ahead (and will
    // hand out from TakeScaledCopy), into a second Pixmap of the server, a part at each turn of
    // the event loop, while the control paints through the X server. The next paint of a new
    // picture uses it when that picture hands out this very copy at the control's size, and
    // drops it otherwise.
    void PrepareNextPicture(const QImage &ready);
    // Gives that second Pixmap back (the picture it was made for will not come).
    void DropNextPicture();
    // The second Pixmap's surface, while one is held (tests read it).
    const TScreenSurface *PreparedSurface() const { return spare_.get(); }

    // Whether the control now paints through the X server rather than Qt's window buffer.
    bool PaintsOnScreen() const { return onScreen_; }
    // The X server's copy of the shown picture, while one is held (tests read it back).
    const TScreenSurface *ScreenSurface() const { return surface_.get(); }

    QPaintEngine *paintEngine() const override;

  protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

  private:
    void PictureChanged();
    void PictureProgress(TGraphic *sender, TProgressStage stage, int percentDone, bool redrawNow,
                         const QRect &changed, const QString &message);
    void DrawGraphic(QPainter &painter, const TGraphic &graphic, const QRect &region);
    const QImage &ScaledCopy(const TGraphic &graphic, const QSize &size);
    void UpdatePaintMode();
    bool WantsScreenPainting() const;
    void PaintOnScreen(const QRect &region);
    const TBitmap *ShrunkPixels(const TGraphic *graphic) const;
    QImage TakeReadyCopy(const TGraphic *graphic);
    void FillSurface(const TGraphic *graphic, bool keep, QImage ready);
    bool ShowPreparedPicture(const QImage &ready);
    void PutNextPicturePart(unsigned turn);
    void DropSurfacePicture();

    TPicture picture_;
    bool autoSize_ = false;
    bool stretch_ = false;
    bool incrementalDisplay_ = false;
    const TGraphic *loading_ = nullptr; // the graphic a load is filling in, while it reports
    QImage scaled_;
    bool scaledValid_ = false;
    int scaleCount_ = 0;
    bool onScreen_ = false;
    std::unique_ptr<TScreenSurface> surface_;
    bool surfaceValid_ = false; // the Pixmap holds the shown picture at the control's size
    std::unique_ptr<TScreenSurface> spare_; // the next picture's Pixmap, while one is prepared
    qint64 spareKey_ = 0;                   // the cacheKey of the copy it was made from
    QImage spareSource_;                    // that copy, until all of its rows are put
    int spareRows_ = 0;                     // rows put so far
    unsigned spareTurn_ = 0;                // counts preparations, so a stale part is not put
    QPointer<QObject> afterPaintContext_;
    std::function<void()> afterPaint_;
};
