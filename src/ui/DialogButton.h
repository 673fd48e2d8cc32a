#pragma once

// A dialog's push button with one of the style's standard icons (OK, Cancel, Help). The icon is
// looked up when the button is first shown: finding it reads the icon theme and loads Qt's image
// format plug-ins, which a dialog that is made at start but seldom opened should not cost.

#include <QPushButton>
#include <QStyle>

class TDialogButton : public QPushButton
{
  public:
    TDialogButton(QStyle::StandardPixmap icon, const QString &text, QWidget *parent);

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    QStyle::StandardPixmap standardIcon_;
    bool iconSet_ = false;
};
