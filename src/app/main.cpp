// The program's start: the application object, the five windows in their order, the message loop,
// and the windows destroyed last-created first at the end, also when a signal asks to end.

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QStringList>
#include <QTimer>

#include "app/ZafMain.h"
#include "platform/Allocator.h"
#include "platform/Application.h"
#include "platform/FileNames.h"
#include "platform/FontWarmup.h"
#include "platform/Paths.h"
#include "platform/QuitSignals.h"
#include "platform/Translations.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/JpegPrefetch.h"
#include "platform/graphics/Picture.h"
#include "spi/SPIBmp.h"
#include "spi/SPIPreload.h"
#include "ui/PanelArt.h"
#include "view/CommandLine.h"
#include "view/View.h"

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

// Drawing the window icon's lettering is the program's first use of a font, and the picture
// window's first paint needs none: the icon is set once that paint is done (at the latest after a
// second), at once when the forms are made without a picture shown, and before any other window
// is shown first (a message about the command line's picture, say), so that it has the icon.
class TWindowIconAfterFirstPaint : public QObject
{
  public:
    static constexpr int AtLatestMs = 1000;

    // Before the forms are made.
    TWindowIconAfterFirstPaint()
    {
        qApp->installEventFilter(this);
        QTimer::singleShot(AtLatestMs, this, [this] { Set(); });
    }

    // Once they are made.
    void FormsMade()
    {
        if (!Form2 || !Form2->isVisible())
            Set();
    }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (done_)
            return false;
        if (event->type() == QEvent::Paint && Form2 && watched == Form2->Image1) {
            // Runs from the event loop, once the paint has been delivered.
            QTimer::singleShot(0, this, [this] { Set(); });
        } else if (event->type() == QEvent::Show && watched->isWidgetType()) {
            const auto *window = static_cast<QWidget *>(watched);
            if (window->isWindow() && window != Form1 && window != Form2)
                Set();
        }
        return false;
    }

  private:
    bool done_ = false;

    void Set()
    {
        if (done_)
            return;
        done_ = true;
        qApp->removeEventFilter(this);
        QApplication::setWindowIcon(ZafIcon());
    }
};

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
    // are written back. One that comes while the forms are made (a message box's loop runs then)
    // ends only that loop, or finds no panel yet: it is remembered, and the main loop not started.
    bool quitAsked = false;
    TQuitSignals quitSignals([&quitAsked] {
        quitAsked = true;
        if (Form1)
            Form1->ExitBtClick();
    });

    TApplication application;
    application.Title = QStringLiteral("ZAF Halcyon");
    application.HelpFile = ExeDir() + QStringLiteral("/Zaf.HLP");

    FontWarmup::Finish();
    RegisterBuiltinGraphicFormats();
    RegisterSPIBitmapClass();
    TWindowIconAfterFirstPaint windowIcon;
    CreateApplicationForms(arguments);
    windowIcon.FormsMade();
    // The command line's picture is shown by now, if it could be; a picture that is still being
    // decoded ahead for it goes. The picture window's own look-ahead at the next picture stays.
    if (!prefetched.isEmpty() && JpegPrefetch::PendingPath() == prefetched)
        JpegPrefetch::Discard();
    SPIPreload::Finish();
    int result = 0;
    if (!quitAsked)
        result = QApplication::exec();
    else if (Form1 && !Form1->Closed())
        Form1->ExitBtClick();
    DestroyApplicationForms();
    UnregisterSPIBitmapClass();
    return result;
}
