#pragma once

// Up-down arrows attached to an edit box (its buddy): they show their position there as a
// number, and the arrows and the Up and Down keys in the edit step the position within
// Min … Max, without wrapping around. A step starts from the number the buddy holds, so a
// typed number is where the arrows go on from: one outside the range counts as the nearer end,
// text that is not a whole number leaves the position as it was. OnClick runs after each step
// made by the user.

#include <functional>
#include <optional>

#include <QString>
#include <QWidget>

class QLineEdit;
class QToolButton;

class TUpDown : public QWidget
{
    Q_OBJECT
  public:
    TUpDown(QWidget *parent, int left, int top, int width, int height, int min, int max,
            int position);

    void SetAssociate(QLineEdit *edit);
    QLineEdit *Associate() const { return associate_; }
    int Min() const { return min_; }
    int Max() const { return max_; }
    int Position() const { return position_; }
    // Sets the position (brought into Min … Max) and writes it into the edit; no handler runs.
    void SetPosition(int position);
    // The user's step: +1 the upper arrow, -1 the lower one.
    void Step(int direction);

    std::function<void()> OnClick;
    QToolButton *UpButton() const { return up_; }
    QToolButton *DownButton() const { return down_; }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    QToolButton *up_;
    QToolButton *down_;
    QLineEdit *associate_ = nullptr;
    int min_;
    int max_;
    int position_;
};

// A buddy's text as a whole decimal number (blanks around it and a sign allowed), brought into
// min … max; nothing for any other text.
std::optional<int> TypedPosition(const QString &text, int min, int max);
