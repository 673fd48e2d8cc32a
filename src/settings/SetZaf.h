#pragma once

// The settings dialog TZafSet: four tabbed pages that edit the settings record, applied on OK.

#include <functional>

#include <QDialog>
#include <QGroupBox>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "platform/FormOnDemand.h"
#include "platform/UpDown.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTabWidget;
class QToolButton;
class TSettingsHost;
class TZafSet;

// Made when the settings are first opened (CreateApplicationForms gives the maker).
extern TFormOnDemand<TZafSet> ZafSet;

// A radio group: a captioned box of radio buttons in columns; ItemIndex is -1 for none.
class TRadioGroup : public QGroupBox
{
    Q_OBJECT
  public:
    TRadioGroup(QWidget *parent, const QString &caption, const QStringList &items, int columns);

    int ItemIndex() const;
    // Values below -1 become -1 (nothing selected), values past the last item the last item.
    void SetItemIndex(int index);
    QAbstractButton *Button(int index) const;
    int Count() const;

  private:
    QButtonGroup *buttons_;
};

class TZafSet : public QDialog
{
    Q_OBJECT
  public:
    // The dialog edits the host's settings record and applies the corner and the interval there.
    explicit TZafSet(TSettingsHost &host);

    QTabWidget *PageControl1 = nullptr;
    QWidget *TabSheet1 = nullptr;
    QWidget *TabSheet2 = nullptr;
    QWidget *TabSheet3 = nullptr;
    QWidget *TabSheet4 = nullptr;
    QFrame *Panel1 = nullptr;
    QPushButton *BitBtn1 = nullptr; // OK
    QPushButton *BitBtn2 = nullptr; // Cancel
    QPushButton *BitBtn3 = nullptr; // Help

    // "表示設定"
    QCheckBox *ZoomChk = nullptr;
    QCheckBox *CenterChk = nullptr;
    QLabel *Label6 = nullptr;
    QSlider *TimeBar = nullptr;
    QLineEdit *Edit1 = nullptr;
    TUpDown *UpDown1 = nullptr;
    QLabel *Label7 = nullptr;
    TRadioGroup *RadioGroup1 = nullptr;

    // "Ｊｐｅｇ設定"
    QGroupBox *GroupBox1 = nullptr;
    QLabel *Label10 = nullptr;
    QLabel *Label9 = nullptr;
    QLabel *Label11 = nullptr;
    QSlider *JpgBar = nullptr;
    QLineEdit *Edit2 = nullptr;
    TUpDown *UpDown2 = nullptr;
    QCheckBox *ProgChk = nullptr;
    QCheckBox *JpgChk = nullptr;

    // "その他設定"
    QCheckBox *DelChk = nullptr;
    QCheckBox *EscChk = nullptr;

    // "ﾊﾞｰｼﾞｮﾝ情報"
    QLabel *Image1 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label5 = nullptr;

    void FormCreate();
    void FormShow();
    void TimeBarChange();
    void UpDown1Click();
    void JpgBarChange();
    void UpDown2Click();
    void BitBtn1Click();
    void BitBtn3Click();
    // Writes the interval the bar holds, in seconds with one decimal, into Edit1.
    void ShowIntervalText();

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    TSettingsHost &host_;

    void CreateDisplayPage();
    void CreateJpegPage();
    void CreateOtherPage();
    void CreateVersionPage();
};

// The JPEG quality group shared by the settings dialog and the JPEG quality dialog: the group box
// "ＪＰＥＧ　圧縮率設定" with its labels, the bar, the edit and the arrows, kept in step.
struct TJpegQualityGroup {
    QGroupBox *GroupBox1 = nullptr;
    QLabel *Label10 = nullptr;
    QLabel *Label9 = nullptr;
    QLabel *Label11 = nullptr;
    QSlider *JpgBar = nullptr;
    QLineEdit *Edit2 = nullptr;
    TUpDown *UpDown2 = nullptr;
};
TJpegQualityGroup CreateJpegQualityGroup(QWidget *parent, int left, int top);
