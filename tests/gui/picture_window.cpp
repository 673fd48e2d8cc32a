// The picture window: its pop-up menu, its place across runs, closing.

#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QScrollBar>

#include "app/ZafMain.h"
#include "platform/graphics/Image.h"
#include "support/Forms.h"
#include "view/View.h"

using testing_support::FormsTest;
using testing_support::readFile;

namespace
{

// The menu as lines: submenu items indented by two blanks, separators as "-", disabled items
// marked with a trailing " (off)".
QStringList MenuLines(const QMenu *menu, const QString &indent = {})
{
    QStringList lines;
    for (QAction *item : menu->actions()) {
        QString line = indent + (item->isSeparator() ? QStringLiteral("-") : item->text());
        if (!item->isSeparator() && !item->isEnabled())
            line += QStringLiteral(" (off)");
        lines << line;
        if (item->menu())
            lines << MenuLines(item->menu(), indent + QStringLiteral("  "));
    }
    return lines;
}

} // namespace

TEST_F(FormsTest, PopupMenuHoldsEveryItemInOrder)
{
    StartForms();
    const QStringList expected = {
        QStringLiteral("コピー(&C)"),
        QStringLiteral("貼り付け(&P) (off)"),
        QStringLiteral("保存(&S)"),
        QStringLiteral("-"),
        QStringLiteral("収縮表示(&Z)"),
        QStringLiteral("   25%"),
        QStringLiteral("   50%"),
        QStringLiteral("   75%"),
        QStringLiteral("  100%"),
        QStringLiteral("  200%"),
        QStringLiteral("  400%"),
        QStringLiteral("  AUTO"),
        QStringLiteral("画像回転(&E)"),
        QStringLiteral("  右90度"),
        QStringLiteral("  左９０度"),
        QStringLiteral("  自由回転"),
        QStringLiteral("  -"),
        QStringLiteral("  左右反転(&H)"),
        QStringLiteral("  上下反転(&V)"),
        QStringLiteral("壁紙に登録(&W)"),
        QStringLiteral("  並べて表示(&T)"),
        QStringLiteral("  中央に表示(&C)"),
        QStringLiteral("  拡大表示(&L)"),
        QStringLiteral("  なし"),
        QStringLiteral("-"),
        QStringLiteral("プリンタ設定"),
        QStringLiteral("印刷(&P)"),
        QStringLiteral("-"),
        QStringLiteral("削除(&D)"),
        QStringLiteral("-"),
        QStringLiteral("ZAF設定"),
        QStringLiteral("終了(&X)"),
    };
    EXPECT_EQ(MenuLines(Form2->PopupMenu1), expected);
}

TEST_F(FormsTest, ZoomItemsAreOneRadioGroupWithNoneCheckedAtFirst)
{
    StartForms();
    const QList<QAction *> zoom = {Form2->N251,  Form2->N501,  Form2->N751, Form2->N1001,
                                   Form2->N2001, Form2->N4001, Form2->AUTO1};
    for (QAction *item : zoom) {
        EXPECT_TRUE(item->isCheckable());
        EXPECT_FALSE(item->isChecked());
        EXPECT_EQ(item->actionGroup(), Form2->ZoomGroup);
    }
    EXPECT_EQ(Form2->ZoomMode, 0);

    Form2->N251->setChecked(true);
    Form2->AUTO1->setChecked(true);
    for (QAction *item : zoom)
        EXPECT_EQ(item->isChecked(), item == Form2->AUTO1) << item->text().toStdString();
}

TEST_F(FormsTest, PictureWindowStartsHiddenAtItsSavedPlaceAndStoresItsPlace)
{
    StartForms("[SetUp]\nForm2Left=200\nForm2Top=100\n");
    EXPECT_FALSE(Form2->isVisible());
    EXPECT_EQ(Form2->pos(), QPoint(200, 100));
    EXPECT_EQ(Form2->windowTitle(), QStringLiteral("ZAF Halycon"));
    EXPECT_TRUE(Form2->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(Form2->windowType(), Qt::Tool);

    Form2->move(300, 150);
    DestroyApplicationForms();
    const QString ini = QString::fromUtf8(readFile(IniPath()));
    EXPECT_TRUE(ini.contains(QStringLiteral("Form2Left=300\n")));
    EXPECT_TRUE(ini.contains(QStringLiteral("Form2Top=150\n")));
}

TEST_F(FormsTest, ClosingThePictureWindowOnlyHidesIt)
{
    StartForms();
    Form2->show();
    Form2->close();
    EXPECT_FALSE(Form2->isVisible());
    EXPECT_FALSE(Form1->Closed());
    Form2->show();
    EXPECT_TRUE(Form2->isVisible());
}

TEST_F(FormsTest, ScrollBarsAppearWhenThePictureIsLargerThanTheWindow)
{
    StartForms();
    Form2->show();
    Form2->Image1->SetBounds(0, 0, 1000, 200);
    Form2->SetClientWidth(300);
    Form2->SetClientHeight(250);
    EXPECT_TRUE(Form2->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(Form2->verticalScrollBar()->isVisible());
    EXPECT_EQ(Form2->ClientWidth(), 300);
    EXPECT_EQ(Form2->ClientHeight(), 250);
    EXPECT_EQ(Form2->horizontalScrollBar()->maximum(), 700);
}
