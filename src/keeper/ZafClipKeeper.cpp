// zaf-clipkeeper FILE: serves the clipboard data that the viewer left in FILE (which it removes)
// until another program takes the clipboard, then ends.

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

#include "platform/X11Selection.h"
#include "platform/graphics/Clipboard.h"

namespace
{
constexpr int kPollMs = 1000;
}

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2)
        return 2;
    QFile file(arguments[1]);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray bytes = file.readAll();
    file.close();
    file.remove();
    QMimeData *data = DecodeClipboardData(bytes);
    if (!data)
        return 1;
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setMimeData(data);
    // Ends when another program has taken the clipboard. Qt's notice of a new owner does not
    // always come (it is dropped when the new owner's timestamp is older than ours), so the X
    // server is asked as well, once a second.
    const unsigned long ours = X11SelectionOwner("CLIPBOARD");
    const auto quitWhenTaken = [&] {
        if (!clipboard->ownsClipboard() || X11SelectionOwner("CLIPBOARD") != ours)
            application.quit();
    };
    QObject::connect(clipboard, &QClipboard::changed, &application, quitWhenTaken);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &application, quitWhenTaken);
    poll.start(kPollMs);
    if (!clipboard->ownsClipboard())
        return 0;
    return application.exec();
}
