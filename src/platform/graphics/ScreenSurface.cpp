#include "platform/graphics/ScreenSurface.h"

#include <cstring>

#include <QGuiApplication>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{

Display *x11Display()
{
    auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!application)
        return nullptr;
    auto *x11 = application->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

// The X protocol's coordinates and sizes are 16-bit.
constexpr int kLargestSide = 32767;

} // namespace

bool TScreenSurface::PlatformSupports()
{
    return x11Display() != nullptr;
}

TScreenSurface::TScreenSurface(std::uintptr_t window) : window_(window)
{
    Display *display = x11Display();
    if (!display || window == 0)
        return;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, Window(window), &attributes) || !attributes.visual)
        return;
    const Visual *visual = attributes.visual;
    // QImage::Format_RGB32 is 0xffRRGGBB in 32 bits; the server must keep that layout, with 32 bits
    // per pixel at this depth.
    bool thirtyTwoBits = false;
    int count = 0;
    if (XPixmapFormatValues *formats = XListPixmapFormats(display, &count)) {
        for (int i = 0; i < count; ++i)
            if (formats[i].depth == attributes.depth && formats[i].bits_per_pixel == 32)
                thirtyTwoBits = true;
        XFree(formats);
    }
    if ((attributes.depth != 24 && attributes.depth != 32) || !thirtyTwoBits ||
        visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 || visual->blue_mask != 0xff)
        return;
    XGCValues values;
    values.graphics_exposures = False;
    gc_ = XCreateGC(display, Window(window), GCGraphicsExposures, &values);
    display_ = display;
    depth_ = attributes.depth;
    usable_ = gc_ != nullptr;
}

TScreenSurface::~TScreenSurface()
{
    // At the program's end the connection may have gone before the control.
    if (!display_ || x11Display() != display_)
        return;
    Release();
    XFreeGC(static_cast<Display *>(display_), static_cast<GC>(gc_));
    XFlush(static_cast<Display *>(display_));
}

bool TScreenSurface::Prepare(const QSize &size)
{
    if (!usable_ || size.isEmpty() || size.width() > kLargestSide || size.height() > kLargestSide)
        return false;
    if (pixmap_ && size == size_)
        return true;
    Release();
    pixmap_ = XCreatePixmap(static_cast<Display *>(display_), Window(window_),
                            unsigned(size.width()), unsigned(size.height()), unsigned(depth_));
    size_ = size;
    return true;
}

void TScreenSurface::Put(std::uintptr_t drawable, const QImage &strip, int first, int rows, int top)
{
    if (!usable_ || rows <= 0 || first < 0 || first + rows > strip.height() ||
        strip.format() != QImage::Format_RGB32)
        return;
    XImage image;
    std::memset(&image, 0, sizeof image);
    image.width = strip.width();
    image.height = rows;
    image.format = ZPixmap;
    // The pixels are read in place, never freed or changed through the XImage.
    image.data = const_cast<char *>(reinterpret_cast<const char *>(strip.constScanLine(first)));
    image.byte_order = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? LSBFirst : MSBFirst;
    image.bitmap_unit = 32;
    image.bitmap_bit_order = image.byte_order;
    image.bitmap_pad = 32;
    image.depth = depth_;
    image.bytes_per_line = int(strip.bytesPerLine());
    image.bits_per_pixel = 32;
    image.red_mask = 0xff0000;
    image.green_mask = 0xff00;
    image.blue_mask = 0xff;
    if (!XInitImage(&image))
        return;
    XPutImage(static_cast<Display *>(display_), Drawable(drawable), static_cast<GC>(gc_), &image, 0,
              0, 0, top, unsigned(strip.width()), unsigned(rows));
}

void TScreenSurface::PutRows(const QImage &image, int first, int rows, int top)
{
    if (pixmap_)
        Put(pixmap_, image, first, rows, top);
}

void TScreenSurface::PutRowsOnWindow(const QImage &image, int first, int rows, int top)
{
    if (!usable_)
        return;
    Put(window_, image, first, rows, top);
    XFlush(static_cast<Display *>(display_));
}

void TScreenSurface::CopyToWindow(const QRect &rect)
{
    if (!pixmap_)
        return;
    const QRect copied = rect.intersected(QRect(QPoint(0, 0), size_));
    if (copied.isEmpty())
        return;
    auto *display = static_cast<Display *>(display_);
    XCopyArea(display, Pixmap(pixmap_), Window(window_), static_cast<GC>(gc_), copied.x(),
              copied.y(), unsigned(copied.width()), unsigned(copied.height()), copied.x(),
              copied.y());
    XFlush(display);
}

void TScreenSurface::Release()
{
    if (!pixmap_)
        return;
    XFreePixmap(static_cast<Display *>(display_), Pixmap(pixmap_));
    pixmap_ = 0;
    size_ = QSize();
    XFlush(static_cast<Display *>(display_));
}
