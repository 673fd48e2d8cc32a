// The up-down control steps from the number its edit box holds.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <QWidget>

#include "platform/UpDown.h"

namespace
{

struct TypedStepCase {
    int position;
    const char *typed;
    int direction;
    const char *shown; // the edit's text after the step
};

void PrintTo(const TypedStepCase &c, std::ostream *os)
{
    *os << "at " << c.position << ", typed \"" << c.typed << "\", "
        << (c.direction > 0 ? "up" : "down");
}

class UpDownTypedStep : public ::testing::TestWithParam<TypedStepCase>
{
};

TEST_P(UpDownTypedStep, StartsFromTheTypedNumber)
{
    QWidget form;
    QLineEdit edit(&form);
    TUpDown upDown(&form, 0, 0, 15, 20, 1, 100, GetParam().position);
    upDown.SetAssociate(&edit);
    int clicks = 0;
    upDown.OnClick = [&] { ++clicks; };

    edit.setText(QString::fromUtf8(GetParam().typed));
    if (GetParam().direction > 0)
        upDown.UpButton()->click();
    else
        upDown.DownButton()->click();

    EXPECT_EQ(edit.text(), QString::fromUtf8(GetParam().shown));
    EXPECT_EQ(upDown.Position(), edit.text().toInt());
    EXPECT_EQ(clicks, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpDownTypedStep,
    ::testing::Values(TypedStepCase{37, "90", 1, "91"}, TypedStepCase{37, "90", -1, "89"},
                      TypedStepCase{37, " 90 ", 1, "91"}, TypedStepCase{37, "37", 1, "38"},
                      // Outside the range: from the nearer end, never wrapping around.
                      TypedStepCase{37, "500", 1, "100"}, TypedStepCase{37, "500", -1, "99"},
                      TypedStepCase{37, "99999999999999", -1, "99"},
                      TypedStepCase{37, "-5", 1, "2"}, TypedStepCase{37, "0", -1, "1"},
                      // Not a whole number: from the position as it was.
                      TypedStepCase{37, "abc", 1, "38"}, TypedStepCase{37, "", 1, "38"},
                      TypedStepCase{37, "9.5", -1, "36"}, TypedStepCase{37, "-", 1, "38"}));

TEST(UpDown, ArrowKeysInTheEditStepFromTheTypedNumber)
{
    QWidget form;
    QLineEdit edit(&form);
    TUpDown upDown(&form, 0, 0, 15, 20, 0, 360, 0);
    upDown.SetAssociate(&edit);

    edit.setText(QStringLiteral("270"));
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QCoreApplication::sendEvent(&edit, &up);
    EXPECT_EQ(edit.text(), QStringLiteral("271"));
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(&edit, &down);
    QCoreApplication::sendEvent(&edit, &down);
    EXPECT_EQ(edit.text(), QStringLiteral("269"));
    EXPECT_EQ(upDown.Position(), 269);
}

} // namespace
