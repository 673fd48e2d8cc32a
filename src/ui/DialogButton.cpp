#include "ui/DialogButton.h"

TDialogButton::TDialogButton(QStyle::StandardPixmap icon, const QString &text, QWidget *parent)
    : QPushButton(text, parent), standardIcon_(icon)
{
}

void TDialogButton::showEvent(QShowEvent *event)
{
    if (!iconSet_) {
        iconSet_ = true;
        setIcon(style()->standardIcon(standardIcon_, nullptr, this));
    }
    QPushButton::showEvent(event);
}
