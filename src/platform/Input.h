#pragma once

// The user's input as the windows' handlers take it: Windows virtual key codes for the keys they
// handle, wheel distances in notches of WHEEL_DELTA, and the files of a drop from the shell.

#include <QStringList>

class QMimeData;

constexpr int VK_ESCAPE = 27;
constexpr int VK_LEFT = 37;
constexpr int VK_RIGHT = 39;

// One notch of the wheel: +WHEEL_DELTA away from the user, -WHEEL_DELTA towards.
constexpr int WHEEL_DELTA = 120;

// The virtual key code of a Qt key that the windows handle (VK_ESCAPE, VK_LEFT, VK_RIGHT), or 0.
int VirtualKeyOf(int qtKey);

// The local files of a drop's text/uri-list, in their order.
QStringList DroppedLocalFiles(const QMimeData &data);
