// The program's start: the application object, the five windows in their order, the message loop,
// and the windows destroyed last-created first at the end, also when a signal asks to end.

#include <QApplication>
#include <QDir>
#include <QStringList>

#include "app/ZafMain.h"
#include "platform/Allocator.h"
#include "platform/Application.h"
#include "platform/FileNames.h"
#include "platform/FontWarmup.h"
#include "platform/Paths.h"
#include "platform/QuitSignals.h"
#include "platform/Translations.h"
#include "platform/graphics/JpegPrefetch.h"
#include "platform/graphics/Picture.h"
#include "spi/SPIBmp.h"
#include "spi/SPIPreload.h"
#include "ui/PanelArt.h"
#include "view/CommandLine.h"

namespace
{

// The arguments as texts that keep their bytes, so a file name that is not UTF-8 still opens.
QStringList ProgramArguments(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << FileNameFromBytes(argv[i]);
    return arguments;
}

// The picture window opens the command line's picture while the forms are made; a JPEG one is
// decoded meanwhile, from before Qt starts. The path is worked out as the picture window does.
// Returns the path being decoded ahead, or empty.
QString PrefetchCommandLinePicture(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return {};
    const QString argument = JoinCommandLineArguments(arguments);
    if (!JpegPrefetch::IsJpegPath(argument))
        return {};
    const QString path = ExpandLongPath(ResolveAgainstFolder(argument, QDir::currentPath()));
    JpegPrefetch::Start(path);
    return QDir::cleanPath(path);
}

} // namespace

int main(int argc, char *argv[])
{
    TuneAllocatorForPictures();
    const QStringList arguments = ProgramArguments(argc, argv);
    const QString prefetched = PrefetchCommandLinePicture(arguments);
    FontWarmup::Start();
    QApplication app(argc, argv);
    // The shipped plug-ins and their libraries are loaded ahead while the forms are made; loading
    // them while Qt starts only holds Qt's own plug-ins up.
    SPIPreload::Start(ExeDir());
    // The control panel ends the program itself; closing the other windows only hides them.
    QApplication::setQuitOnLastWindowClosed(false);
    InstallQtTranslations();
    // A logout, a shutdown or Ctrl+C ends the program as the exit button does, so the settings
    // are written back.
    TQuitSignals quitSignals([] {
        if (Form1)
            Form1->ExitBtClick();
    });

    TApplication application;
    application.Title = QStringLiteral("ZAF Halcyon");
    application.HelpFile = ExeDir() + QStringLiteral("/Zaf.HLP");

    FontWarmup::Finish();
    QApplication::setWindowIcon(ZafIcon());
    RegisterBuiltinGraphicFormats();
    RegisterSPIBitmapClass();
    CreateApplicationForms(arguments);
    // The command line's picture is shown by now, if it could be; a picture that is still being
    // decoded ahead for it goes. The picture window's own look-ahead at the next picture stays.
    if (!prefetched.isEmpty() && JpegPrefetch::PendingPath() == prefetched)
        JpegPrefetch::Discard();
    SPIPreload::Finish();
    const int result = QApplication::exec();
    DestroyApplicationForms();
    UnregisterSPIBitmapClass();
    return result;
}
