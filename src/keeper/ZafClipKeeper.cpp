// zaf-clipkeeper FILE: serves the clipboard data that the viewer left in FILE (which it removes)
// until another program takes the clipboard, then ends.

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>

#include "platform/Clipboard.h"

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
    QObject::connect(clipboard, &QClipboard::changed, &application, [&](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard && !clipboard->ownsClipboard())
            application.quit();
    });
    if (!clipboard->ownsClipboard())
        return 0;
    return application.exec();
}
