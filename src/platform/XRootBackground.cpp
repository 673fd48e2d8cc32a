#include "platform/XRootBackground.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{

int ignoreError(Display *, XErrorEvent *)
{
    return 0;
}

// The pixmap a root property names, or 0.
Pixmap rootPixmapProperty(Display *display, Window root, Atom property)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    Pixmap pixmap = 0;
    if (XGetWindowProperty(display, root, property, 0, 1, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) == Success &&
        type == XA_PIXMAP && format == 32 && count == 1 && data)
        pixmap = *reinterpret_cast<Pixmap *>(data);
    if (data)
        XFree(data);
    return pixmap;
}

// When both properties name the same pixmap, a setter like us retained it with its connection:
// freeing that connection's resources frees it. A pixmap of some running program is left alone.
void freeRetainedPixmap(Display *display, Window root, Atom rootPmap, Atom esetroot)
{
    const Pixmap old = rootPixmapProperty(display, root, rootPmap);
    if (old && old == rootPixmapProperty(display, root, esetroot)) {
        XErrorHandler previous = XSetErrorHandler(ignoreError);
        XKillClient(display, old);
        XSync(display, False);
        XSetErrorHandler(previous);
    }
}

int maskShift(unsigned long mask)
{
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

int maskBits(unsigned long mask)
{
    int bits = 0;
    for (mask >>= maskShift(mask); mask & 1; mask >>= 1)
        ++bits;
    return bits;
}

unsigned long channel(int value, unsigned long mask)
{
    const int bits = maskBits(mask);
    if (bits == 0)
        return 0;
    return (static_cast<unsigned long>(value) >> (8 - std::min(bits, 8))) << maskShift(mask) & mask;
}

// The picture's rows in the visual's pixel layout.
XImage *toXImage(Display *display, Visual *visual, int depth, const QImage &picture)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    XImage *image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                                 static_cast<unsigned>(rgb.width()),
                                 static_cast<unsigned>(rgb.height()), 32, 0);
    if (!image)
        return nullptr;
    image->data = static_cast<char *>(std::malloc(static_cast<size_t>(image->bytes_per_line) *
                                                  static_cast<size_t>(rgb.height())));
    if (!image->data) {
        XDestroyImage(image);
        return nullptr;
    }
    const bool sameLayout = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                            visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 &&
                            visual->blue_mask == 0xff;
    for (int y = 0; y < rgb.height(); ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        if (sameLayout) {
            std::memcpy(image->data + static_cast<size_t>(y) * image->bytes_per_line, row,
                        static_cast<size_t>(rgb.width()) * 4);
            continue;
        }
        for (int x = 0; x < rgb.width(); ++x)
            XPutPixel(image, x, y,
                      channel(qRed(row[x]), visual->red_mask) |
                          channel(qGreen(row[x]), visual->green_mask) |
                          channel(qBlue(row[x]), visual->blue_mask));
    }
    return image;
}

} // namespace

bool SetRootBackground(const QString &displayName, const std::function<QImage(QSize)> &compose)
{
    const QByteArray name = displayName.toLocal8Bit();
    Display *display = XOpenDisplay(displayName.isEmpty() ? nullptr : name.constData());
    if (!display)
        return false;
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const QSize size(DisplayWidth(display, screen), DisplayHeight(display, screen));
    const Atom rootPmap = XInternAtom(display, "_XROOTPMAP_ID", False);
    const Atom esetroot = XInternAtom(display, "ESETROOT_PMAP_ID", False);
    const QImage picture = compose(size);

    Pixmap pixmap = 0;
    if (!picture.isNull()) {
        const int depth = DefaultDepth(display, screen);
        XImage *image = toXImage(display, DefaultVisual(display, screen), depth, picture);
        if (!image) {
            XCloseDisplay(display);
            return false;
        }
        pixmap =
            XCreatePixmap(display, root, static_cast<unsigned>(picture.width()),
                          static_cast<unsigned>(picture.height()), static_cast<unsigned>(depth));
        GC gc = XCreateGC(display, pixmap, 0, nullptr);
        XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, static_cast<unsigned>(picture.width()),
                  static_cast<unsigned>(picture.height()));
        XFreeGC(display, gc);
        XDestroyImage(image);
    }

    freeRetainedPixmap(display, root, rootPmap, esetroot);
    if (pixmap) {
        XChangeProperty(display, root, rootPmap, XA_PIXMAP, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(&pixmap), 1);
        XChangeProperty(display, root, esetroot, XA_PIXMAP, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(&pixmap), 1);
        XSetWindowBackgroundPixmap(display, root, pixmap);
        // The pixmap outlives this connection; the next wallpaper frees it again.
        XSetCloseDownMode(display, RetainPermanent);
    } else {
        XDeleteProperty(display, root, rootPmap);
        XDeleteProperty(display, root, esetroot);
        XSetWindowBackground(display, root, BlackPixel(display, screen));
    }
    XClearWindow(display, root);
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}
