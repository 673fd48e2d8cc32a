// Loads outside bytes as a metafile, then draws what loaded into a small picture.

#include <cstddef>
#include <cstdint>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "platform/graphics/Metafile.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's warnings about odd pens and fonts are expected here and only slow the run down.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    static QGuiApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    TMemoryStream stream(data, size);
    TMetafile graphic;
    try {
        graphic.LoadFromStream(stream);
    } catch (const Exception &) {
        return 0;
    }
    QImage picture(64, 48, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    graphic.Draw(painter, picture.rect());
    return 0;
}
