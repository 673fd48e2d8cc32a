// The launch comparison's reference Qt program: the least a Qt 6 Widgets program does to show a
// picture named on the command line, a QLabel holding it in a window of its size.

#include <QApplication>
#include <QLabel>
#include <QPixmap>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QLabel label;
    label.setPixmap(QPixmap(QString::fromLocal8Bit(argv[1])));
    label.setWindowTitle(QStringLiteral("launch_qt"));
    label.show();
    return QApplication::exec();
}
