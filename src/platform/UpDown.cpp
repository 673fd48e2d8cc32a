#include "platform/UpDown.h"

#include <algorithm>

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

#include "platform/Application.h"

std::optional<int> TypedPosition(const QString &text, int min, int max)
{
    const QString number = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < number.size() && (number[i] == u'-' || number[i] == u'+')) {
        negative = number[i] == u'-';
        ++i;
    }
    if (i >= number.size())
        return std::nullopt;
    // Digits past what an int holds still make a number, one beyond either end of the range.
    long long magnitude = 0;
    for (; i < number.size(); ++i) {
        const char16_t c = number[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        magnitude = std::min(magnitude * 10 + (c - u'0'), 1LL << 40);
    }
    const long long value = negative ? -magnitude : magnitude;
    return static_cast<int>(std::clamp<long long>(value, min, max));
}

TUpDown::TUpDown(QWidget *parent, int left, int top, int width, int height, int min, int max,
                 int position)
    : QWidget(parent), min_(min), max_(max), position_(std::clamp(position, min, max))
{
    setGeometry(left, top, width, height);
    up_ = new QToolButton(this);
    up_->setArrowType(Qt::UpArrow);
    up_->setGeometry(0, 0, width, height / 2);
    down_ = new QToolButton(this);
    down_->setArrowType(Qt::DownArrow);
    down_->setGeometry(0, height / 2, width, height - height / 2);
    for (QToolButton *arrow : {up_, down_}) {
        arrow->setFocusPolicy(Qt::NoFocus);
        arrow->setAutoRepeat(true);
    }
    connect(up_, &QToolButton::clicked, this, [this] { Step(1); });
    connect(down_, &QToolButton::clicked, this, [this] { Step(-1); });
}

void TUpDown::SetAssociate(QLineEdit *edit)
{
    associate_ = edit;
    edit->installEventFilter(this);
    SetPosition(position_);
}

void TUpDown::SetPosition(int position)
{
    position_ = std::clamp(position, min_, max_);
    if (associate_)
        associate_->setText(QString::number(position_));
}

void TUpDown::Step(int direction)
{
    int from = position_;
    if (associate_)
        from = TypedPosition(associate_->text(), min_, max_).value_or(position_);
    SetPosition(from + direction);
    if (OnClick)
        Guard(OnClick);
}

bool TUpDown::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == associate_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            Step(key == Qt::Key_Up ? 1 : -1);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
