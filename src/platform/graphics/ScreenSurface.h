#pragma once

// A picture kept in the X server for one window: a Pixmap of the window's size that is filled in
// strips of rows from a small client buffer and then copied to the window in one request, so
// that the client holds no window-sized buffer and the window never shows a half-drawn picture.
// Only on Qt's X11 platform, for windows of the server's default 24-bit true-colour layout. Rows
// go to the server through a small MIT-SHM segment where the server shares memory with us, else
// through the connection.

#include <cstddef>
#include <cstdint>
#include <memory>

#include <QImage>
#include <QRect>
#include <QSize>

class QWidget;

class TScreenSurface
{
  public:
    // A surface for the X window window of Qt's X11 connection; Usable() is false on any other
    // platform or when the window's pixels are not laid out as QImage::Format_RGB32's.
    explicit TScreenSurface(std::uintptr_t window);
    ~TScreenSurface();
    TScreenSurface(const TScreenSurface &) = delete;
    TScreenSurface &operator=(const TScreenSurface &) = delete;

    // Whether Qt runs on X11 at all (the surface of any window may then be usable).
    static bool PlatformSupports();

    bool Usable() const { return usable_; }
    // The size of the Pixmap held, empty when none is.
    QSize Size() const { return size_; }

    // Makes the Pixmap size (keeping the one held if it has that size already); false when the
    // surface is not usable or size is empty or larger than the server's limits.
    bool Prepare(const QSize &size);
    // Rows of width pixels, at most rows of them, in the memory the server shares with us: rows
    // drawn there are put without a copy. Null when there is no such memory or a row does not
    // fit; valid until the surface goes, and overwritten by every put of another image.
    QImage SharedRows(int width, int rows);
    // Puts rows [first, first + rows) of image (QImage::Format_RGB32, at most the Pixmap's
    // width) into the Pixmap from row top on.
    void PutRows(const QImage &image, int first, int rows, int top);
    // Puts the same rows straight into the window, for pictures that are not kept.
    void PutRowsOnWindow(const QImage &image, int first, int rows, int top);
    // Copies rect of the Pixmap to the same place in the window and sends the requests.
    void CopyToWindow(const QRect &rect);
    // Gives the Pixmap back to the server.
    void Release();

    // The window's id and the Pixmap's (0 when none is held).
    std::uintptr_t WindowId() const { return window_; }
    std::uintptr_t PixmapId() const { return pixmap_; }

  private:
    struct Shared;
    void Put(std::uintptr_t drawable, const QImage &image, int first, int rows, int top);
    static std::shared_ptr<Shared> SharedSegment(void *connection);

    void *connection_ = nullptr;
    std::uintptr_t window_ = 0;
    std::uintptr_t pixmap_ = 0;
    std::uint32_t gc_ = 0;
    int depth_ = 0;
    std::size_t maximumRequestBytes_ = 0;
    std::shared_ptr<Shared> shared_; // the MIT-SHM segment puts go through, when the server has it
    bool usable_ = false;
    QSize size_;
};

// Gives widget an X window of its own, painted through X requests instead of Qt's window buffer
// (its paintEngine() must then answer null), or hands its painting back to Qt.
void SetPaintsThroughX(QWidget &widget, bool throughX);
