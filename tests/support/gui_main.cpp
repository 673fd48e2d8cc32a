// The main of every offscreen GUI test program: a QApplication on the offscreen platform unless
// the environment names another one.

#include <gtest/gtest.h>

#include <QApplication>

#include "platform/PrintModule.h"
#include "platform/Printer.h"

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The test programs live elsewhere than the program folder the printing module is built in.
    SetPrintModulePathForTesting(QStringLiteral(ZAF_PROGRAM_DIR "/" ZAF_PRINT_MODULE_FILE));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
