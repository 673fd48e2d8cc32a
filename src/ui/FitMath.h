#pragma once

// The arithmetic of fitting the picture window to the screen and of the fixed zoom scales, as plain
// functions over sizes and positions so that it can be worked out without a window.

#include <optional>

#include <QPoint>
#include <QSize>

namespace FitMath
{

// The nearest integer, an exact half going to the even neighbour (70.5 → 70, 71.5 → 72).
int RoundHalfEven(double value);

// Where the picture window goes so that a picture of this size stands in the middle of the screen:
// a picture too tall (or too wide) for the screen puts the window at the top (or left) edge.
QPoint CenteredWindowPosition(QSize picture, QSize screen);

struct Shrink {
    QSize imageSize;
    double scale = 1.0;
    int percent = 100; // the scale in whole percent, for the panel's label
};

// The image size that lets the picture fit between the window's top left corner and the screen's
// edges (less 30 pixels each way). picture is the picture's own size, image the image control's
// current size. Empty when the picture fits already, or when the window stands so far right or down
// that there is no room at all.
std::optional<Shrink> ShrinkToScreen(QSize picture, QSize image, QPoint windowPosition,
                                     QSize screen);

// The client size that shows the whole image when the screen allows it: each side at most the
// room between the window's corner and the screen's edge less 20 pixels. A side with no room left
// keeps the client's current length.
QSize FittedClientSize(QSize image, QSize currentClient, QPoint windowPosition, QSize screen);

// The window's size that gives a client area of this size over an image of this size: the client
// with a scroll bar across the bottom when the image is wider than the client and one down the
// side when it is taller. bars holds the vertical bar's width and the horizontal bar's height.
QSize WindowSizeForClient(QSize client, QSize image, QSize bars);

// The image size at one of the fixed scales: each side rounded half to even.
QSize ScaledSize(QSize picture, double factor);
// The image size at a whole-number enlargement (exact).
QSize EnlargedSize(QSize picture, int factor);

} // namespace FitMath
