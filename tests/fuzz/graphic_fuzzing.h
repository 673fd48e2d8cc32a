// What the fuzz targets for drawn graphics share: an offscreen Qt, and loading outside bytes into
// a graphic that is then drawn into a small picture.

#pragma once

#include <cstddef>
#include <cstdint>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "platform/Exceptions.h"
#include "platform/Streams.h"

inline void StartOffscreenQt(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's warnings about odd pens and fonts are expected here and only slow the run down.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    static QGuiApplication application(*argc, *argv);
}

template <class Graphic> int LoadAndDraw(const std::uint8_t *data, std::size_t size)
{
    TMemoryStream stream(data, size);
    Graphic graphic;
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
