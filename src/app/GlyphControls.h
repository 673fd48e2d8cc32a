#pragma once

// The control panel's small controls: glyph speed buttons, labels with a font colour, the
// progress bar and the borderless sub-panels that hold the buttons.

#include <functional>

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QWidget>

#include "platform/FileNames.h"

// What a glyph button shows, in the order of the states in a four-state glyph strip.
enum class TGlyphState { Normal = 0, Disabled = 1, Pressed = 2, Down = 3 };

// A flat speed button that draws one state of its glyph strip centred on a transparent ground.
// Buttons of one parent with the same nonzero GroupIndex form a group of which at most one is
// down; AllowAllUp lets a click on the down one release it.
class TSpeedButton : public QWidget
{
    Q_OBJECT
  public:
    TSpeedButton(QWidget *parent, int left, int top, int width, int height);

    // A strip of numGlyphs images side by side, each glyph.width() / numGlyphs wide. With one
    // glyph every state shows it (a disabled button draws it greyed).
    void SetGlyph(const QImage &glyph, int numGlyphs);
    int NumGlyphs() const { return numGlyphs_; }

    bool Enabled() const { return isEnabled(); }
    void SetEnabled(bool enabled);
    bool Down() const { return down_; }
    // Putting a grouped button down releases the others of its group; no handler runs.
    void SetDown(bool down);

    int GroupIndex = 0;
    bool AllowAllUp = false;

    // What the user's click does: nothing when disabled; a grouped button goes down (or, with
    // AllowAllUp, up when it was down); then OnClick runs through Guard.
    void Click();
    std::function<void()> OnClick;

    TGlyphState State() const;

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

  private:
    QImage glyph_;
    int numGlyphs_ = 1;
    bool down_ = false;
    bool pressed_ = false; // the mouse is held on the button

    QImage StateImage(TGlyphState state) const;
};

// A label with a fixed place, a black background and a font colour of its own.
class TLabel : public QLabel
{
    Q_OBJECT
  public:
    TLabel(QWidget *parent, int left, int top, int width, int height, const QString &caption,
           const QColor &fontColor);

    QString Caption() const { return text(); }
    // A file name's bytes that are not UTF-8 show as replacement characters.
    void SetCaption(const QString &caption) { setText(DisplayName(caption)); }
    QColor FontColor() const { return fontColor_; }
    void SetFontColor(const QColor &color);
    // Whether a text wider than the label is narrowed to fit (headings, the counter) rather
    // than cut at the right edge (the folder and the file name).
    void SetFitWidth(bool fit);

  protected:
    // The text with a pixel size and baseline chosen so that it fits the label's height.
    void paintEvent(QPaintEvent *event) override;

  private:
    QColor fontColor_;
    bool fitWidth_ = false;
};

// A picture label whose picture is made the first time it is painted rather than when the label
// is built: the panel's background, whose lettering is drawn from a font that the picture
// window's first paint does not need.
class TPaintedPicture : public QLabel
{
    Q_OBJECT
  public:
    TPaintedPicture(QWidget *parent, std::function<QImage()> make);

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    std::function<QImage()> make_;
    QPixmap picture_;
};

// A horizontal progress bar with a red fill and no text. The position is kept within Min … Max.
class TProgressBar : public QWidget
{
    Q_OBJECT
  public:
    TProgressBar(QWidget *parent, int left, int top, int width, int height);

    int Min() const { return min_; }
    void SetMin(int min);
    int Max() const { return max_; }
    void SetMax(int max);
    int Position() const { return position_; }
    void SetPosition(int position);
    // The width in pixels of the filled part.
    int FilledWidth() const;

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    int min_ = 0;
    int max_ = 100;
    int position_ = 0;
};

// A borderless sub-panel: its own child window, so a press on it never drags the control panel.
class TSubPanel : public QWidget
{
    Q_OBJECT
  public:
    TSubPanel(QWidget *parent, int left, int top, int width, int height);

  protected:
    void mousePressEvent(QMouseEvent *event) override;
};

// The glyphs of the control panel's buttons.
namespace glyphs
{
// Four-state strips (normal, disabled, pressed, down): 32 × 16 per state for the previous and
// next buttons, 16 × 16 for first, backward, forward and last.
QImage PreviousStrip();
QImage NextStrip();
QImage FirstStrip();
QImage BackwardStrip();
QImage ForwardStrip();
QImage LastStrip();
// One-glyph buttons: 16 × 16, except exit 43 × 15 and open 42 × 15.
QImage Settings();
QImage Help();
QImage Stop();
QImage Save();
QImage Exit();
QImage Open();
} // namespace glyphs
