#pragma once

// The JPEG quality dialog TForm4: the quality group and an OK button, shown before a JPEG save.
// It shows the Quality setting each time it opens; OK stores the bar's position back into it.

#include <QDialog>

#include "platform/FormOnDemand.h"
#include "platform/UpDown.h"
#include "settings/SetZaf.h"

class QPushButton;

class TForm4;

// Made when it is first opened (CreateApplicationForms gives the maker).
extern TFormOnDemand<TForm4> Form4;

class TForm4 : public QDialog
{
    Q_OBJECT
  public:
    TForm4();

    QGroupBox *GroupBox1 = nullptr;
    QLabel *Label10 = nullptr;
    QLabel *Label9 = nullptr;
    QLabel *Label11 = nullptr;
    QSlider *JpgBar = nullptr;
    QLineEdit *Edit2 = nullptr;
    TUpDown *UpDown2 = nullptr;
    QPushButton *BitBtn1 = nullptr; // OK

    void FormShow();
    void JpgBarChange();
    void UpDown2Click();
    void BitBtn1Click();

  protected:
    void showEvent(QShowEvent *event) override;
};
