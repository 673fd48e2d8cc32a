#include "view/Rota.h"

#include <cstdint>
#include <optional>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include "platform/Application.h"
#include "platform/UpDown.h"
#include "platform/graphics/Image.h"
#include "ui/DialogButton.h"
#include "ui/PanelArt.h"
#include "view/ControlPanel.h"
#include "view/View.h"

TFormOnDemand<TForm3> Form3;

TForm3::TForm3()
{
    setWindowTitle(QStringLiteral("自由回転"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFont(PanelFont());
    setFixedSize(196, 92);

    Label1 = new QLabel(QStringLiteral("指定角度で回転します"), this);
    Label1->setGeometry(36, 6, 115, 12);
    Edit1 = new QLineEdit(this);
    Edit1->setGeometry(64, 22, 49, 20);
    UpDown1 = new TUpDown(this, 113, 22, 15, 20, 0, 360, 0);
    UpDown1->SetAssociate(Edit1);
    Label2 = new QLabel(QStringLiteral("度"), this);
    QFont unitFont = PanelFont();
    unitFont.setPixelSize(16);
    Label2->setFont(unitFont);
    Label2->setGeometry(132, 26, 16, 16);

    BitBtn1 = new TDialogButton(QStyle::SP_DialogOkButton, QStringLiteral("OK"), this);
    BitBtn1->setGeometry(14, 58, 75, 25);
    BitBtn1->setDefault(true);
    BitBtn2 = new TDialogButton(QStyle::SP_DialogCancelButton, QStringLiteral("ｷｬﾝｾﾙ"), this);
    BitBtn2->setGeometry(104, 58, 75, 25);
    // The OK kind closes the dialog also when the rotation fails.
    connect(BitBtn1, &QPushButton::clicked, this, [this] {
        Guard([this] { BitBtn1Click(); });
        accept();
    });
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
}

void TForm3::BitBtn1Click()
{
    // The up-down control's position follows what the edit holds.
    if (const std::optional<int> typed =
            TypedPosition(Edit1->text(), UpDown1->Min(), UpDown1->Max()))
        UpDown1->SetPosition(*typed);
    const auto angle = static_cast<std::int16_t>(UpDown1->Position());
    TGraphic *graphic = Form2->Image1->Picture().Graphic();
    Form2->RotatePicture(graphic, angle, graphic);
    Form2->Panel().SetCurrentExt(QStringLiteral(".BMP"));
    Form2->Panel().FitWindowToPicture();
}
