#include "view/Rota.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include "settings/SetZaf.h"
#include "ui/PanelArt.h"

TForm3 *Form3 = nullptr;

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

    BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton),
                              QStringLiteral("OK"), this);
    BitBtn1->setGeometry(14, 58, 75, 25);
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                              QStringLiteral("ｷｬﾝｾﾙ"), this);
    BitBtn2->setGeometry(104, 58, 75, 25);
    // The rotation itself joins the OK button when it is built.
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
}
