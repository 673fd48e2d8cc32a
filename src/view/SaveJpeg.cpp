#include "view/SaveJpeg.h"

#include <cstdint>

#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>

#include "platform/Application.h"
#include "ui/DialogButton.h"
#include "ui/PanelArt.h"
#include "view/ControlPanel.h"
#include "view/View.h"

TFormOnDemand<TForm4> Form4;

TForm4::TForm4()
{
    setWindowTitle(QStringLiteral("JPEG 保存"));
    setFont(PanelFont());
    resize(351, 119);
    move(424, 173);

    const TJpegQualityGroup group = CreateJpegQualityGroup(this, 6, 6);
    GroupBox1 = group.GroupBox1;
    Label10 = group.Label10;
    Label9 = group.Label9;
    Label11 = group.Label11;
    JpgBar = group.JpgBar;
    Edit2 = group.Edit2;
    UpDown2 = group.UpDown2;

    BitBtn1 = new TDialogButton(QStyle::SP_DialogOkButton, QStringLiteral("OK"), GroupBox1);
    BitBtn1->setGeometry(252, 56, 75, 25);
    BitBtn1->setDefault(true);
    connect(BitBtn1, &QPushButton::clicked, this, [this] { Guard([this] { BitBtn1Click(); }); });

    connect(JpgBar, &QSlider::valueChanged, this, [this] { Guard([this] { JpgBarChange(); }); });
    UpDown2->OnClick = [this] { UpDown2Click(); };
}

void TForm4::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    Guard([this] { FormShow(); });
}

void TForm4::FormShow()
{
    const int quality = Form2->Panel().Settings().Quality;
    {
        // The bar brings the value into its range by itself.
        const QSignalBlocker quiet(JpgBar);
        JpgBar->setValue(quality);
    }
    // The arrows keep a 16-bit position.
    UpDown2->SetPosition(static_cast<int16_t>(quality));
}

void TForm4::JpgBarChange()
{
    UpDown2->SetPosition(JpgBar->value());
}

void TForm4::UpDown2Click()
{
    const QSignalBlocker quiet(JpgBar);
    JpgBar->setValue(UpDown2->Position());
}

void TForm4::BitBtn1Click()
{
    Form2->Panel().Settings().Quality = JpgBar->value();
    accept();
}
