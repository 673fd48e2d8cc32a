#include "platform/graphics/ScreenSurface.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <QWidget>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include "platform/X11Application.h"

namespace
{

xcb_connection_t *x11Connection()
{
    auto *x11 = QtX11Application();
    return x11 ? x11->connection() : nullptr;
}

// The X protocol's coordinates and sizes are 16-bit.
constexpr int kLargestSide = 32767;
// The shared segment rows go through on their way to the server: small, as its pages count
// against the program like any other, and reused for every put.
constexpr std::size_t kSegmentBytes = std::size_t(1) << 20;

const xcb_visualtype_t *findVisual(const xcb_setup_t *setup, xcb_visualid_t id, int *depth)
{
    for (auto screens = xcb_setup_roots_iterator(setup); screens.rem; xcb_screen_next(&screens))
        for (auto depths = xcb_screen_allowed_depths_iterator(screens.data); depths.rem;
             xcb_depth_next(&depths))
            for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
                 xcb_visualtype_next(&visuals))
                if (visuals.data->visual_id == id) {
                    *depth = depths.data->depth;
                    return visuals.data;
                }
    return nullptr;
}

bool thirtyTwoBitsPerPixel(const xcb_setup_t *setup, int depth)
{
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem;
         xcb_format_next(&formats))
        if (formats.data->depth == depth)
            return formats.data->bits_per_pixel == 32 && formats.data->scanline_pad == 32;
    return false;
}

} // namespace

struct TScreenSurface::Shared {
    void *connection = nullptr;
    void *memory = nullptr;
    std::uint32_t segment = 0;
};

bool TScreenSurface::PlatformSupports()
{
    return x11Connection() != nullptr;
}

TScreenSurface::TScreenSurface(std::uintptr_t window) : window_(window)
{
    xcb_connection_t *connection = x11Connection();
    if (!connection || window == 0)
        return;
    const auto windowId = xcb_window_t(window);
    xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, windowId), nullptr);
    if (!attributes)
        return;
    const xcb_visualid_t visualId = attributes->visual;
    std::free(attributes);
    const xcb_setup_t *setup = xcb_get_setup(connection);
    int depth = 0;
    const xcb_visualtype_t *visual = findVisual(setup, visualId, &depth);
    // QImage::Format_RGB32 is 0xffRRGGBB in 32 bits of this machine's byte order; the server must
    // keep that layout.
    const bool littleEndian = Q_BYTE_ORDER == Q_LITTLE_ENDIAN;
    if (!visual || (depth != 24 && depth != 32) || !thirtyTwoBitsPerPixel(setup, depth) ||
        visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 || visual->blue_mask != 0xff ||
        setup->image_byte_order !=
            (littleEndian ? XCB_IMAGE_ORDER_LSB_FIRST : XCB_IMAGE_ORDER_MSB_FIRST))
        return;
    connection_ = connection;
    depth_ = depth;
    gc_ = xcb_generate_id(connection);
    const std::uint32_t noExposures = 0;
    xcb_create_gc(connection, gc_, windowId, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
    // The largest request, less the header of a put.
    maximumRequestBytes_ = std::size_t(xcb_get_maximum_request_length(connection)) * 4 - 64;
    usable_ = true;
    shared_ = SharedSegment(connection);
}

TScreenSurface::~TScreenSurface()
{
    // At the program's end the connection may have gone before the control.
    if (!connection_ || x11Connection() != connection_)
        return;
    Release();
    auto *connection = static_cast<xcb_connection_t *>(connection_);
    xcb_free_gc(connection, gc_);
    xcb_flush(connection);
}

// One segment serves every surface of the program (they all put from the UI thread); it goes
// with the last of them.
std::shared_ptr<TScreenSurface::Shared> TScreenSurface::SharedSegment(void *connectionHandle)
{
    static std::weak_ptr<Shared> kept;
    if (std::shared_ptr<Shared> held = kept.lock(); held && held->connection == connectionHandle)
        return held;
    auto *connection = static_cast<xcb_connection_t *>(connectionHandle);
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(connection, &xcb_shm_id);
    if (!extension || !extension->present)
        return nullptr;
    const int id = shmget(IPC_PRIVATE, kSegmentBytes, IPC_CREAT | 0600);
    if (id < 0)
        return nullptr;
    void *memory = shmat(id, nullptr, 0);
    if (memory == reinterpret_cast<void *>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return nullptr;
    }
    const std::uint32_t segment = xcb_generate_id(connection);
    xcb_generic_error_t *error = xcb_request_check(
        connection, xcb_shm_attach_checked(connection, segment, std::uint32_t(id), 1));
    // Once both sides hold it, the segment goes away with the last of them.
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
        std::free(error);
        shmdt(memory);
        return nullptr;
    }
    auto shared =
        std::shared_ptr<Shared>(new Shared{connectionHandle, memory, segment}, [](Shared *gone) {
            if (x11Connection() == gone->connection) {
                auto *connection = static_cast<xcb_connection_t *>(gone->connection);
                xcb_shm_detach(connection, gone->segment);
                xcb_flush(connection);
            }
            shmdt(gone->memory);
            delete gone;
        });
    kept = shared;
    return shared;
}

bool TScreenSurface::Prepare(const QSize &size)
{
    if (!usable_ || size.isEmpty() || size.width() > kLargestSide || size.height() > kLargestSide)
        return false;
    if (pixmap_ && size == size_)
        return true;
    Release();
    auto *connection = static_cast<xcb_connection_t *>(connection_);
    const xcb_pixmap_t pixmap = xcb_generate_id(connection);
    // Checked: a server short of memory refuses a large one, and the picture then goes
    // straight to the window.
    if (xcb_generic_error_t *error = xcb_request_check(
            connection, xcb_create_pixmap_checked(
                            connection, std::uint8_t(depth_), pixmap, xcb_window_t(window_),
                            std::uint16_t(size.width()), std::uint16_t(size.height())))) {
        std::free(error);
        return false;
    }
    pixmap_ = pixmap;
    size_ = size;
    return true;
}

void TScreenSurface::Put(std::uintptr_t drawable, const QImage &image, int first, int rows, int top)
{
    if (!usable_ || rows <= 0 || first < 0 || first + rows > image.height() ||
        image.format() != QImage::Format_RGB32)
        return;
    auto *connection = static_cast<xcb_connection_t *>(connection_);
    const int width = image.width();
    const std::size_t rowBytes = std::size_t(width) * 4;
    if (shared_ && rowBytes <= kSegmentBytes) {
        // Through the shared segment, a part at a time (rows already there are put where they
        // are); the server has read each part once it answers the round trip after it.
        auto *memory = static_cast<std::uint8_t *>(shared_->memory);
        const std::uint8_t *from = image.constScanLine(first);
        const bool inPlace = from >= memory && from < memory + kSegmentBytes &&
                             image.bytesPerLine() == qsizetype(rowBytes);
        const int partRows =
            int(std::min<std::size_t>(kSegmentBytes / rowBytes, std::size_t(rows)));
        for (int done = 0; done < rows; done += partRows) {
            const int count = std::min(partRows, rows - done);
            std::size_t offset = 0;
            if (inPlace) {
                offset = std::size_t(from - memory) + std::size_t(done) * rowBytes;
            } else {
                for (int row = 0; row < count; ++row)
                    std::memcpy(memory + std::size_t(row) * rowBytes,
                                image.constScanLine(first + done + row), rowBytes);
            }
            xcb_shm_put_image(connection, xcb_drawable_t(drawable), gc_, std::uint16_t(width),
                              std::uint16_t(count), 0, 0, std::uint16_t(width),
                              std::uint16_t(count), std::int16_t(0), std::int16_t(top + done),
                              std::uint8_t(depth_), XCB_IMAGE_FORMAT_Z_PIXMAP, 0, shared_->segment,
                              std::uint32_t(offset));
            std::free(
                xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        }
        return;
    }
    // Through the connection, in requests the server takes.
    const int partRows =
        std::max(1, int(std::min<std::size_t>(maximumRequestBytes_ / rowBytes, std::size_t(rows))));
    for (int done = 0; done < rows; done += partRows) {
        const int count = std::min(partRows, rows - done);
        if (image.bytesPerLine() == qsizetype(rowBytes)) {
            xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, xcb_drawable_t(drawable), gc_,
                          std::uint16_t(width), std::uint16_t(count), 0, std::int16_t(top + done),
                          0, std::uint8_t(depth_), std::uint32_t(rowBytes * std::size_t(count)),
                          image.constScanLine(first + done));
        } else {
            for (int row = 0; row < count; ++row)
                xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, xcb_drawable_t(drawable), gc_,
                              std::uint16_t(width), 1, 0, std::int16_t(top + done + row), 0,
                              std::uint8_t(depth_), std::uint32_t(rowBytes),
                              image.constScanLine(first + done + row));
        }
    }
}

QImage TScreenSurface::SharedRows(int width, int rows)
{
    if (!shared_ || width <= 0 || rows <= 0)
        return {};
    const std::size_t rowBytes = std::size_t(width) * 4;
    const int fitting = int(std::min<std::size_t>(kSegmentBytes / rowBytes, std::size_t(rows)));
    if (fitting <= 0)
        return {};
    return QImage(static_cast<uchar *>(shared_->memory), width, fitting, qsizetype(rowBytes),
                  QImage::Format_RGB32);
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
    xcb_flush(static_cast<xcb_connection_t *>(connection_));
}

void TScreenSurface::CopyToWindow(const QRect &rect)
{
    if (!pixmap_)
        return;
    const QRect copied = rect.intersected(QRect(QPoint(0, 0), size_));
    if (copied.isEmpty())
        return;
    auto *connection = static_cast<xcb_connection_t *>(connection_);
    xcb_copy_area(connection, xcb_drawable_t(pixmap_), xcb_drawable_t(window_), gc_,
                  std::int16_t(copied.x()), std::int16_t(copied.y()), std::int16_t(copied.x()),
                  std::int16_t(copied.y()), std::uint16_t(copied.width()),
                  std::uint16_t(copied.height()));
    xcb_flush(connection);
}

void TScreenSurface::Release()
{
    if (!pixmap_)
        return;
    auto *connection = static_cast<xcb_connection_t *>(connection_);
    xcb_free_pixmap(connection, xcb_pixmap_t(pixmap_));
    pixmap_ = 0;
    size_ = QSize();
    xcb_flush(connection);
}

void SetPaintsThroughX(QWidget &widget, bool throughX)
{
    if (throughX) {
        // The control's own X window, the window around it keeping its own.
        widget.setAttribute(Qt::WA_DontCreateNativeAncestors);
        widget.setAttribute(Qt::WA_NativeWindow);
    }
    widget.setAttribute(Qt::WA_PaintOnScreen, throughX);
    widget.setAttribute(Qt::WA_OpaquePaintEvent, throughX);
    widget.setAttribute(Qt::WA_NoSystemBackground, throughX);
    widget.update();
}
