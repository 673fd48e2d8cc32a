// The program's start: the application object, the five windows in their order, the message loop,
// and the windows destroyed last-created first at the end.

#include <QApplication>
#include <QStringList>

#include "app/PanelArt.h"
#include "app/ZafMain.h"
#include "platform/Application.h"
#include "platform/Paths.h"
#include "platform/graphics/Picture.h"
#include "spi/SPIBmp.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // The control panel ends the program itself; closing the other windows only hides them.
    QApplication::setQuitOnLastWindowClosed(false);

    TApplication application;
    application.Title = QStringLiteral("ZAF Halcyon");
    application.HelpFile = ExeDir() + QStringLiteral("/Zaf.HLP");

    QApplication::setWindowIcon(ZafIcon());
    RegisterBuiltinGraphicFormats();
    RegisterSPIBitmapClass();
    CreateApplicationForms(QApplication::arguments().mid(1));
    const int result = QApplication::exec();
    DestroyApplicationForms();
    UnregisterSPIBitmapClass();
    return result;
}
