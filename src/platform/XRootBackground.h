#pragma once

// The X11 side of the root window's wallpaper, kept apart so that Xlib's macros (None, Bool,
// Status) meet none of our names.

#include <functional>

#include <QImage>
#include <QSize>
#include <QString>

// Opens the display (empty: $DISPLAY), asks compose for the picture at the root window's size and
// makes it the root's background pixmap, named in _XROOTPMAP_ID and ESETROOT_PMAP_ID and retained
// after the connection closes. A null picture clears the root to black and drops both properties.
// The pixmap an earlier call (or Esetroot, feh) retained is freed. False without a display.
bool SetRootBackground(const QString &displayName, const std::function<QImage(QSize)> &compose);
