#pragma once

// Printing a picture on one page: as large as the printable area allows without distortion, in
// its top left corner.

#include <QRect>
#include <QSize>

class QPainter;
class TNkDIB;
class TPicture;
class TPrinter;

// The printed size of a picture of width × height on a printable area of pageWidth ×
// pageHeight device pixels (square pixels assumed): the full page width, unless the height that
// gives is taller than the page; then the full page height.
QSize FitToPage(int width, int height, int pageWidth, int pageHeight);

// Draws the whole image stretched into dest as a printer stretches device-independent bits:
// each device pixel takes the colour of the nearest picture pixel, with the image's palette
// where it has one. An empty image draws nothing.
void StretchDrawDib(QPainter &canvas, const QRect &dest, const TNkDIB &image);

// Prints the picture's graphic on one page of the printer, through a device-independent copy.
// An empty picture, or a graphic that cannot become a bitmap (an icon, a metafile), raises its
// error before any document is begun.
void PrintPicture(const TPicture &picture, TPrinter &printer);
