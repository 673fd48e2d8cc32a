#pragma once

// A scroll bar that, on X11, draws itself straight into an X window of its own: beside a picture
// painted through the X server (TImage), the window's client-side buffer would otherwise be
// touched in every row just for the bar's few columns at the right edge.

#include <memory>

#include <QScrollBar>
#include <QStyle>

class TScreenSurface;

class TScreenScrollBar : public QScrollBar
{
    Q_OBJECT
  public:
    explicit TScreenScrollBar(Qt::Orientation orientation, QWidget *parent = nullptr);
    ~TScreenScrollBar() override;

    bool PaintsOnScreen() const { return onScreen_; }
    QPaintEngine *paintEngine() const override;

  protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

  private:
    void UpdatePaintMode();
    QStyle::SubControl ControlAt(const QPoint &position) const;

    bool onScreen_ = false;
    bool unusable_ = false;
    QStyle::SubControl pressed_ = QStyle::SC_None;
    QStyle::SubControl hovered_ = QStyle::SC_None;
    bool pointerOutsidePressed_ = false;
    std::unique_ptr<TScreenSurface> surface_;
};
