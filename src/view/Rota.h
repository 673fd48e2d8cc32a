#pragma once

// The free rotation dialog TForm3: an angle from 0 to 360 degrees, typed or stepped by arrows.

#include <QDialog>

#include "platform/FormOnDemand.h"

class QLabel;
class QLineEdit;
class QPushButton;
class TUpDown;

class TForm3;

// Made when it is first opened (CreateApplicationForms gives the maker).
extern TFormOnDemand<TForm3> Form3;

class TForm3 : public QDialog
{
    Q_OBJECT
  public:
    TForm3();

    // OK: turns the shown picture by the angle, marks it as a bitmap and refits the window.
    void BitBtn1Click();

    QLabel *Label1 = nullptr;
    QLineEdit *Edit1 = nullptr;
    TUpDown *UpDown1 = nullptr;
    QLabel *Label2 = nullptr;
    QPushButton *BitBtn1 = nullptr; // OK
    QPushButton *BitBtn2 = nullptr; // Cancel
};
