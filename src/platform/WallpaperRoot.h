#pragma once

// The wallpaper of a bare X session: a pixmap of the screen's size, painted with the picture,
// made the root window's background and named in _XROOTPMAP_ID and ESETROOT_PMAP_ID, the way
// xsetroot, Esetroot and feh leave it for terminals and panels that draw the desktop behind them.
// The pixmap belongs to a connection closed in RetainPermanent mode, so it stays after the
// program ends; the next wallpaper frees the one before it.

#include <QImage>
#include <QSize>
#include <QString>

#include "platform/Desktop.h"

// The desktop's picture at screen size: tiled from the top left corner, centred at its natural
// size, or stretched over the screen; black where the picture does not reach (and for None).
QImage ComposeRootPicture(const QImage &picture, QSize screen, TWallpaperStyle style);

// Sets the root window of the display (empty: $DISPLAY). False when no X display can be opened.
// A null picture with None clears the wallpaper to black and drops the properties.
bool PaintRootWindow(const QString &displayName, const QImage &picture, TWallpaperStyle style);
