#include "platform/graphics/PrinterPage.h"

#include <cmath>

#include <QPainter>

#include "platform/Exceptions.h"
#include "platform/Printer.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/NkDib.h"
#include "platform/graphics/Picture.h"

namespace
{

// Rounds to the nearest integer, an exact half to the even neighbour.
int RoundHalfEven(long double value)
{
    return int(std::nearbyint(value));
}

} // namespace

QSize FitToPage(int width, int height, int pageWidth, int pageHeight)
{
    // The ratio is kept as a double; the product and the quotient are taken at the floating
    // unit's full precision, as the x87 takes them.
    const double ratio = double(height) / double(width);
    const long double fullWidthHeight = static_cast<long double>(pageWidth) * ratio;
    // Only a value below PH + 1 can round to PH or less; larger ones never become an int here.
    if (fullWidthHeight < static_cast<long double>(pageHeight) + 1.0L) {
        const int printedHeight = RoundHalfEven(fullWidthHeight);
        if (printedHeight <= pageHeight)
            return QSize(pageWidth, printedHeight);
    }
    const long double quotient = static_cast<long double>(width) / static_cast<long double>(height);
    return QSize(RoundHalfEven(quotient * pageHeight), pageHeight);
}

void StretchDrawDib(QPainter &canvas, const QRect &dest, const TNkDIB &image)
{
    if (image.Empty() || dest.isEmpty())
        return;
    canvas.save();
    canvas.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // The pixels go to the printer as they are, not recompressed as a JPEG.
    canvas.setRenderHint(QPainter::LosslessImageRendering, true);
    canvas.drawImage(dest, image.Bitmap().ToImage());
    canvas.restore();
}

void PrintPicture(const TPicture &picture, TPrinter &printer)
{
    const int width = picture.Width();
    const int height = picture.Height();
    if (width <= 0 || height <= 0 || !picture.Graphic())
        throw EInvalidGraphicOperation(QStringLiteral("印刷する画像がありません"));
    const QSize printed = FitToPage(width, height, printer.PageWidth(), printer.PageHeight());

    TNkDIB image;
    TBitmap bitmap;
    bitmap.Assign(*picture.Graphic());
    image.Assign(bitmap);

    printer.BeginDoc();
    try {
        StretchDrawDib(printer.Canvas(), QRect(QPoint(0, 0), printed), image);
        printer.EndDoc();
    } catch (...) {
        printer.Abort();
        throw;
    }
}
