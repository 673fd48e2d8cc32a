#include "view/SaveJpeg.h"

#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>

#include "platform/Application.h"
#include "ui/PanelArt.h"

TForm4 *Form4 = nullptr;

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

    BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton),
                              QStringLiteral("OK"), GroupBox1);
    BitBtn1->setGeometry(252, 56, 75, 25);
    BitBtn1->setDefault(true);
    // Storing the quality joins the OK button when saving is built.
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);

    connect(JpgBar, &QSlider::valueChanged, this, [this] { Guard([this] { JpgBarChange(); }); });
    UpDown2->OnClick = [this] { UpDown2Click(); };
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
