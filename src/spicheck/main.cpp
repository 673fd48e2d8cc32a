// zaf-spi-check: tries one format plug-in the way ZAF uses it, without the viewer.

#include <cstdio>

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

#include "spicheck/SpiCheck.h"

namespace
{

const char kUsage[] =
    "usage: zaf-spi-check [-o FOLDER] [--bmp] [--stop N] PLUGIN.spi [PICTURE...]\n"
    "Loads PLUGIN.spi with ZAF's plug-in host, prints what ZAF reads of it, and decodes each\n"
    "PICTURE with it as ZAF does: what ZAF would refuse, and the blocks left unfreed.\n"
    "  -o FOLDER  write each picture into FOLDER as a PNG (with --bmp: as a BMP)\n"
    "  --stop N   answer the N-th progress call with \"stop\" (the plug-in must then return 1)\n"
    "Exit status: 0 when the plug-in loads and every picture is shown with nothing left\n"
    "unfreed, 1 when a picture is not, 2 when the plug-in is not taken.\n";

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QTextStream out(stdout);
    TSpiCheck check(out);
    QStringList files;
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == "-o" && i + 1 < arguments.size()) {
            check.OutputFolder = arguments.at(++i);
        } else if (argument == "--bmp") {
            check.WriteBmp = true;
        } else if (argument == "--stop" && i + 1 < arguments.size()) {
            check.StopAt = arguments.at(++i).toInt();
        } else if (argument == "-h" || argument == "--help" ||
                   (argument.startsWith('-') && argument.size() > 1)) {
            std::fputs(kUsage, argument.startsWith("-h") || argument == "--help" ? stdout : stderr);
            return argument == "-h" || argument == "--help" ? 0 : 2;
        } else {
            files << argument;
        }
    }
    if (files.isEmpty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (!check.Load(files.takeFirst()))
        return 2;
    bool allShown = true;
    for (const QString &file : files)
        allShown = check.Check(file) && allShown;
    return allShown ? 0 : 1;
}
