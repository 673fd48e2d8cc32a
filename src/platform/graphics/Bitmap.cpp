#include "platform/graphics/Bitmap.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include <sys/mman.h>
#include <sys/uio.h>

#include <QBuffer>
#include <QMimeData>
#include <QPainter>

#include "platform/graphics/BmpReader.h"
#include "platform/graphics/BmpWriter.h"
#include "platform/graphics/SizeMath.h"

int BitsPerPixel(TPixelFormat format)
{
    switch (format) {
    case TPixelFormat::pf1bit:
        return 1;
    case TPixelFormat::pf4bit:
        return 4;
    case TPixelFormat::pf8bit:
        return 8;
    case TPixelFormat::pf16bit:
        return 16;
    case TPixelFormat::pf24bit:
        return 24;
    case TPixelFormat::pf32bit:
        return 32;
    }
    return 24;
}

TPixelFormat PixelFormatOfBits(int bitCount)
{
    switch (bitCount) {
    case 1:
        return TPixelFormat::pf1bit;
    case 4:
        return TPixelFormat::pf4bit;
    case 8:
        return TPixelFormat::pf8bit;
    case 16:
        return TPixelFormat::pf16bit;
    case 32:
        return TPixelFormat::pf32bit;
    default:
        return TPixelFormat::pf24bit;
    }
}

namespace
{

bool IsPaletteFormat(TPixelFormat format)
{
    return format == TPixelFormat::pf1bit || format == TPixelFormat::pf4bit ||
           format == TPixelFormat::pf8bit;
}

int PaletteCapacity(TPixelFormat format)
{
    return IsPaletteFormat(format) ? 1 << BitsPerPixel(format) : 0;
}

// A 5- or 6-bit channel scaled to 8 bits, rounded to the nearest value (as BMP renderers do).
std::uint8_t Expand5(unsigned v)
{
    return std::uint8_t((v * 255 + 15) / 31);
}
std::uint8_t Expand6(unsigned v)
{
    return std::uint8_t((v * 255 + 31) / 63);
}

// The palette of a picture of up to 8 bits without its own one: greys.
std::vector<QRgb> GreyPalette(int entries)
{
    std::vector<QRgb> palette(entries);
    for (int i = 0; i < entries; ++i) {
        int level = entries == 1 ? 0 : i * 255 / (entries - 1);
        palette[i] = qRgb(level, level, level);
    }
    return palette;
}

// The standard palettes a picture is mapped to when it goes down to a palette format.
std::vector<QRgb> StandardPalette(TPixelFormat format)
{
    if (format == TPixelFormat::pf1bit)
        return {qRgb(0, 0, 0), qRgb(255, 255, 255)};
    if (format == TPixelFormat::pf4bit) {
        return {qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
                qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(128, 128, 128),
                qRgb(192, 192, 192), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
                qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
    }
    std::vector<QRgb> palette(256);
    for (int i = 0; i < 256; ++i) // 3-3-2
        palette[i] = qRgb((i >> 5) * 255 / 7, ((i >> 2) & 7) * 255 / 7, (i & 3) * 255 / 3);
    return palette;
}

int NearestEntry(const std::vector<QRgb> &palette, QRgb color)
{
    int best = 0;
    int bestDistance = INT32_MAX;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        int dr = qRed(palette[i]) - qRed(color);
        int dg = qGreen(palette[i]) - qGreen(color);
        int db = qBlue(palette[i]) - qBlue(color);
        int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = int(i);
        }
    }
    return best;
}

unsigned ReadIndex(const std::uint8_t *row, int x, int bits)
{
    switch (bits) {
    case 1:
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
        return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
    default:
        return row[x];
    }
}

void WriteIndex(std::uint8_t *row, int x, int bits, unsigned index)
{
    switch (bits) {
    case 1: {
        std::uint8_t mask = std::uint8_t(0x80 >> (x & 7));
        row[x >> 3] = std::uint8_t(index & 1 ? row[x >> 3] | mask : row[x >> 3] & ~mask);
        break;
    }
    case 4:
        if (x & 1)
            row[x >> 1] = std::uint8_t((row[x >> 1] & 0xF0) | (index & 15));
        else
            row[x >> 1] = std::uint8_t((row[x >> 1] & 0x0F) | ((index & 15) << 4));
        break;
    default:
        row[x] = std::uint8_t(index);
    }
}

QRgb ReadColor(const std::uint8_t *row, int x, TPixelFormat format, bool is555,
               const std::vector<QRgb> &palette)
{
    switch (format) {
    case TPixelFormat::pf1bit:
    case TPixelFormat::pf4bit:
    case TPixelFormat::pf8bit: {
        unsigned index = ReadIndex(row, x, BitsPerPixel(format));
        return index < palette.size() ? palette[index] | 0xFF000000u : qRgb(0, 0, 0);
    }
    case TPixelFormat::pf16bit: {
        unsigned v = unsigned(row[2 * x]) | unsigned(row[2 * x + 1]) << 8;
        if (is555)
            return qRgb(Expand5((v >> 10) & 31), Expand5((v >> 5) & 31), Expand5(v & 31));
        return qRgb(Expand5((v >> 11) & 31), Expand6((v >> 5) & 63), Expand5(v & 31));
    }
    case TPixelFormat::pf24bit:
        return qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    case TPixelFormat::pf32bit:
        return qRgb(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
    }
    return 0;
}

void WriteColor(std::uint8_t *row, int x, TPixelFormat format, bool is555, QRgb color)
{
    switch (format) {
    case TPixelFormat::pf16bit: {
        unsigned v = is555 ? (unsigned(qRed(color)) >> 3) << 10 |
                                 (unsigned(qGreen(color)) >> 3) << 5 | unsigned(qBlue(color)) >> 3
                           : (unsigned(qRed(color)) >> 3) << 11 |
                                 (unsigned(qGreen(color)) >> 2) << 5 | unsigned(qBlue(color)) >> 3;
        row[2 * x] = std::uint8_t(v);
        row[2 * x + 1] = std::uint8_t(v >> 8);
        break;
    }
    case TPixelFormat::pf24bit:
        row[3 * x] = std::uint8_t(qBlue(color));
        row[3 * x + 1] = std::uint8_t(qGreen(color));
        row[3 * x + 2] = std::uint8_t(qRed(color));
        break;
    case TPixelFormat::pf32bit:
        row[4 * x] = std::uint8_t(qBlue(color));
        row[4 * x + 1] = std::uint8_t(qGreen(color));
        row[4 * x + 2] = std::uint8_t(qRed(color));
        row[4 * x + 3] = 0;
        break;
    default:
        break;
    }
}

} // namespace

namespace
{

// The rows of the large bitmap freed last, kept for the next picture of about its size: a viewer
// goes from one picture to the next of the same camera, and rows already in memory are written at
// once where a fresh block first takes a page fault (and the zeroing of a page) for every page.
// Like a block of new[], a kept block holds whatever it held before.
//
// A freed block is put aside on a thread of its own, which unmaps the block it replaces (that
// takes milliseconds for a large picture, which a step from one picture to the next should not
// wait for) and, once the block has been kept unused for a while, lets the system take its pages
// when it runs short. Marking them so takes a millisecond or more too, and is spared for a block
// that the next picture takes at once.
class TSpareRows
{
  public:
    static constexpr std::size_t kLargest = std::size_t(128) << 20;

    // A kept block of at least length bytes and at most a quarter more, or nullptr. A block still
    // being put aside is waited for, which is sooner than a fresh block's page faults. A kept
    // block of another size is given back: it would otherwise stay in memory beside the fresh
    // one, a picture's worth more at the peak of a turn or a conversion.
    std::uint8_t *Take(std::size_t length, std::size_t &taken)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        settled_.wait(lock, [this] { return freed_.empty(); });
        const TBlock spare = std::exchange(spare_, {});
        if (spare.rows && length <= spare.length && spare.length - length <= length / 4) {
            taken = spare.length;
            return spare.rows;
        }
        lock.unlock();
        Unmap(spare);
        return nullptr;
    }

    // Keeps this block in place of the one kept before, which is given back.
    void Keep(std::uint8_t *rows, std::size_t length)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (HasItsThread()) {
                freed_.push_back({rows, length});
                changed_.notify_one();
                return;
            }
        }
        // Without a thread of its own the block is put aside by whoever frees it, and its pages
        // are marked at once.
        if (length <= kLargest)
            ::madvise(rows, length, MADV_FREE);
        std::unique_lock<std::mutex> lock(mutex_);
        const TBlock unneeded = PutAside({rows, length});
        lock.unlock();
        Unmap(unneeded);
    }

  private:
    struct TBlock {
        std::uint8_t *rows = nullptr;
        std::size_t length = 0;
    };

    static constexpr std::chrono::milliseconds kUnusedFor{1000};

    // Started at the first block freed; called with the lock held.
    bool HasItsThread()
    {
        if (!threadTried_) {
            threadTried_ = true;
            try {
                std::thread([this] { PutAsideFreedBlocks(); }).detach();
                hasThread_ = true;
            } catch (const std::system_error &) {
            }
        }
        return hasThread_;
    }

    void PutAsideFreedBlocks()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            const auto blockFreed = [this] { return !freed_.empty(); };
            if (spare_.rows && !spareMarked_) {
                if (!changed_.wait_for(lock, kUnusedFor, blockFreed)) {
                    // Unused all that while (or taken meanwhile, and then there is none).
                    if (spare_.rows)
                        ::madvise(spare_.rows, spare_.length, MADV_FREE);
                    spareMarked_ = true;
                    continue;
                }
            } else {
                changed_.wait(lock, blockFreed);
            }
            const TBlock block = freed_.front();
            freed_.pop_front();
            const TBlock unneeded = PutAside(block);
            settled_.notify_all();
            lock.unlock();
            Unmap(unneeded);
            lock.lock();
        }
    }

    // Makes the block the spare one, called with the lock held; returns the block to unmap: the
    // spare one it replaces, or itself when it is too large to keep.
    TBlock PutAside(TBlock block)
    {
        if (block.length > kLargest)
            return block;
        spareMarked_ = false;
        return std::exchange(spare_, block);
    }

    static void Unmap(TBlock block)
    {
        if (block.rows)
            ::munmap(block.rows, block.length);
    }

    std::mutex mutex_;
    std::condition_variable changed_; // a block was freed
    std::condition_variable settled_; // every freed block is put aside
    std::deque<TBlock> freed_;
    TBlock spare_;
    bool spareMarked_ = false; // its pages may be taken by the system (read by the thread only)
    bool threadTried_ = false;
    bool hasThread_ = false;
};

TSpareRows &spareRows()
{
    // Never destroyed: a bitmap may still be freed while the program ends.
    static TSpareRows *spare = new TSpareRows;
    return *spare;
}

} // namespace

void BitmapPixelRelease::operator()(std::uint8_t *pixels) const
{
    if (mappedBytes > 0)
        spareRows().Keep(pixels, mappedBytes);
    else
        delete[] pixels;
}

TBitmap::PixelBuffer TBitmap::AllocateRows(std::size_t bytes)
{
    constexpr std::size_t kHugePage = std::size_t(2) << 20;
    if (bytes >= 4 * kHugePage) {
        std::size_t length = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        std::size_t kept = 0;
        if (std::uint8_t *rows = spareRows().Take(length, kept))
            return PixelBuffer(rows, BitmapPixelRelease{kept});
        void *mapped = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapped != MAP_FAILED) {
            // Keep a huge-page-aligned stretch and give back the rest, so that a system that
            // hands out huge pages unasked can map the rows in them. They are not asked for: a
            // fault that must first free a huge page (by compacting memory or, in a virtual
            // machine, from the host) stalls the decoding for far longer than the small pages'
            // faults take.
            auto start = reinterpret_cast<std::uintptr_t>(mapped);
            std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
            if (aligned > start)
                ::munmap(mapped, aligned - start);
            std::size_t tail = start + length + kHugePage - (aligned + length);
            if (tail > 0)
                ::munmap(reinterpret_cast<void *>(aligned + length), tail);
            // A last huge page that the rows only partly fill would be faulted in whole, up to
            // 2 MiB that the picture never uses.
            const std::size_t filled = bytes / kHugePage * kHugePage;
            if (filled < length)
                ::madvise(reinterpret_cast<void *>(aligned + filled), length - filled,
                          MADV_NOHUGEPAGE);
            return PixelBuffer(reinterpret_cast<std::uint8_t *>(aligned),
                               BitmapPixelRelease{length});
        }
    }
    try {
        return PixelBuffer(new std::uint8_t[std::max<std::size_t>(bytes, 1)], BitmapPixelRelease{});
    } catch (const std::bad_alloc &) {
        throw EOutOfMemory(QStringLiteral("画像のためのメモリが足りません"));
    }
}

TBitmap::TBitmap() = default;
TBitmap::~TBitmap() = default;

TBitmap::TBitmap(TBitmap &&other) noexcept
{
    other.MoveTo(*this);
}

TBitmap &TBitmap::operator=(TBitmap &&other) noexcept
{
    other.MoveTo(*this);
    return *this;
}

void TBitmap::Allocate(int width, int height, TPixelFormat format, bool is555)
{
    SizeMath::CheckPictureLimits(width, height);
    std::uint64_t rowBytes = SizeMath::CheckedDibRowBytes(width, BitsPerPixel(format));
    std::uint64_t bytes = SizeMath::CheckedImageBytes(rowBytes, height);
    pixels_ = AllocateRows(bytes);
    width_ = width;
    height_ = height;
    format_ = format;
    is555_ = format == TPixelFormat::pf16bit && is555;
    rowBytes_ = rowBytes;
    if (!IsPaletteFormat(format))
        palette_.clear();
}

void TBitmap::SetWidth(int width)
{
    SetSize(width, height_);
}
void TBitmap::SetHeight(int height)
{
    SetSize(width_, height);
}

void TBitmap::SetSize(int width, int height)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == width_ && height == height_)
        return;
    TBitmap resized;
    resized.Allocate(width, height, format_, is555_);
    std::size_t bytes = std::size_t(resized.rowBytes_) * std::size_t(height);
    std::memset(resized.pixels_.get(), 0, bytes);
    int bits = BitsPerPixel(format_);
    int keepWidth = std::min(width, width_);
    std::size_t wholeBytes = std::size_t(keepWidth) * std::size_t(bits) / 8;
    int firstPartial = int(wholeBytes * 8 / std::size_t(bits));
    for (int y = 0; y < std::min(height, height_); ++y) {
        std::memcpy(resized.ScanLine(y), ScanLine(y), wholeBytes);
        for (int x = firstPartial; x < keepWidth; ++x)
            WriteIndex(resized.ScanLine(y), x, bits, ReadIndex(ScanLine(y), x, bits));
    }
    pixels_ = std::move(resized.pixels_);
    width_ = width;
    height_ = height;
    rowBytes_ = resized.rowBytes_;
    if (IsPaletteFormat(format_) && palette_.empty())
        palette_ = GreyPalette(PaletteCapacity(format_));
    Changed();
}

std::uint8_t *TBitmap::ScanLine(int y)
{
    if (y < 0 || y >= height_)
        throw EInvalidGraphicOperation(QStringLiteral("行番号が範囲外です"));
    return pixels_.get() + std::size_t(y) * rowBytes_;
}

const std::uint8_t *TBitmap::ScanLine(int y) const
{
    if (y < 0 || y >= height_)
        throw EInvalidGraphicOperation(QStringLiteral("行番号が範囲外です"));
    return pixels_.get() + std::size_t(y) * rowBytes_;
}

void TBitmap::SetPalette(std::vector<QRgb> palette)
{
    if (IsPaletteFormat(format_) && int(palette.size()) > PaletteCapacity(format_))
        palette.resize(PaletteCapacity(format_));
    for (QRgb &entry : palette)
        entry |= 0xFF000000u;
    palette_ = std::move(palette);
    Changed();
}

QRgb TBitmap::PixelColor(int x, int y) const
{
    if (x < 0 || x >= width_)
        throw EInvalidGraphicOperation(QStringLiteral("列番号が範囲外です"));
    return ReadColor(ScanLine(y), x, format_, is555_, palette_);
}

void TBitmap::SetPixelFormat(TPixelFormat format)
{
    if (format == format_ && !(format == TPixelFormat::pf16bit && is555_))
        return;
    ConvertTo(format, false);
    Changed();
}

void TBitmap::ConvertTo(TPixelFormat format, bool is555)
{
    if (Empty()) {
        format_ = format;
        is555_ = is555;
        palette_ =
            IsPaletteFormat(format) ? GreyPalette(PaletteCapacity(format)) : std::vector<QRgb>{};
        return;
    }
    TBitmap converted;
    converted.Allocate(width_, height_, format, is555);
    std::size_t rowBytes = converted.rowBytes_;
    if (IsPaletteFormat(format)) {
        std::memset(converted.pixels_.get(), 0, rowBytes * std::size_t(height_));
        int targetBits = BitsPerPixel(format);
        if (IsPaletteFormat(format_) && int(palette_.size()) <= PaletteCapacity(format)) {
            // Widening (or equal) palette formats keep the indices and the palette.
            converted.palette_ = palette_;
            for (int y = 0; y < height_; ++y)
                for (int x = 0; x < width_; ++x)
                    WriteIndex(converted.ScanLine(y), x, targetBits,
                               ReadIndex(ScanLine(y), x, BitsPerPixel(format_)));
        } else {
            converted.palette_ = StandardPalette(format);
            for (int y = 0; y < height_; ++y)
                for (int x = 0; x < width_; ++x)
                    WriteIndex(converted.ScanLine(y), x, targetBits,
                               unsigned(NearestEntry(converted.palette_, PixelColor(x, y))));
        }
    } else if (format_ == TPixelFormat::pf24bit && format == TPixelFormat::pf32bit) {
        for (int y = 0; y < height_; ++y) {
            const std::uint8_t *from = ScanLine(y);
            std::uint8_t *to = converted.ScanLine(y);
            for (int x = 0; x < width_; ++x, from += 3, to += 4) {
                to[0] = from[0];
                to[1] = from[1];
                to[2] = from[2];
                to[3] = 0;
            }
        }
    } else if (format_ == TPixelFormat::pf32bit && format == TPixelFormat::pf24bit) {
        for (int y = 0; y < height_; ++y) {
            const std::uint8_t *from = ScanLine(y);
            std::uint8_t *to = converted.ScanLine(y);
            for (int x = 0; x < width_; ++x, from += 4, to += 3) {
                to[0] = from[0];
                to[1] = from[1];
                to[2] = from[2];
            }
        }
    } else {
        std::vector<QRgb> lookup = palette_;
        lookup.resize(std::max<std::size_t>(lookup.size(), std::size_t(PaletteCapacity(format_))),
                      qRgb(0, 0, 0));
        for (int y = 0; y < height_; ++y) {
            const std::uint8_t *from = ScanLine(y);
            std::uint8_t *to = converted.ScanLine(y);
            for (int x = 0; x < width_; ++x)
                WriteColor(to, x, format, is555, ReadColor(from, x, format_, is555_, lookup));
        }
    }
    // Row padding is written as zeros, so saved files are reproducible.
    std::size_t usedBytes = (std::size_t(width_) * std::size_t(BitsPerPixel(format)) + 7) / 8;
    if (!IsPaletteFormat(format) && usedBytes < rowBytes)
        for (int y = 0; y < height_; ++y)
            std::memset(converted.ScanLine(y) + usedBytes, 0, rowBytes - usedBytes);
    std::vector<QRgb> palette = std::move(converted.palette_);
    converted.MoveTo(*this);
    palette_ = std::move(palette);
}

QImage TBitmap::ToImage() const
{
    if (Empty())
        return {};
    const uchar *bits = pixels_.get();
    auto bytesPerLine = qsizetype(rowBytes_);
    switch (format_) {
    case TPixelFormat::pf1bit: {
        QImage image(bits, width_, height_, bytesPerLine, QImage::Format_Mono);
        QList<QRgb> table(palette_.begin(), palette_.end());
        table.resize(2, qRgb(0, 0, 0));
        image.setColorTable(table);
        return image;
    }
    case TPixelFormat::pf4bit: {
        QImage image(width_, height_, QImage::Format_Indexed8);
        for (int y = 0; y < height_; ++y) {
            const std::uint8_t *from = ScanLine(y);
            uchar *to = image.scanLine(y);
            for (int x = 0; x < width_; ++x)
                to[x] = std::uint8_t(ReadIndex(from, x, 4));
        }
        QList<QRgb> table(palette_.begin(), palette_.end());
        table.resize(16, qRgb(0, 0, 0));
        image.setColorTable(table);
        return image;
    }
    case TPixelFormat::pf8bit: {
        QImage image(bits, width_, height_, bytesPerLine, QImage::Format_Indexed8);
        QList<QRgb> table(palette_.begin(), palette_.end());
        table.resize(256, qRgb(0, 0, 0));
        image.setColorTable(table);
        return image;
    }
    case TPixelFormat::pf16bit: {
        // Qt widens 16-bit channels by repeating bits, which is one off from the rounded
        // scaling; the converted copy keeps the colours PixelColor reports.
        QImage image(width_, height_, QImage::Format_RGB32);
        for (int y = 0; y < height_; ++y) {
            const std::uint8_t *from = ScanLine(y);
            auto *to = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < width_; ++x)
                to[x] = ReadColor(from, x, format_, is555_, palette_);
        }
        return image;
    }
    case TPixelFormat::pf24bit:
        return QImage(bits, width_, height_, bytesPerLine, QImage::Format_BGR888);
    case TPixelFormat::pf32bit:
        return QImage(bits, width_, height_, bytesPerLine, QImage::Format_RGB32);
    }
    return {};
}

QImage TBitmap::SmoothScaled(const QSize &size) const
{
    if (Empty() || size.isEmpty())
        return {};
    int targetWidth = size.width();
    int targetHeight = size.height();
    if (targetWidth * 2 > width_ || targetHeight * 2 > height_)
        return ToImage().scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Source column x adds into target column column[x]; rows go into the target row they map
    // to, which is written out when the next one begins.
    std::vector<int> column(static_cast<std::size_t>(width_));
    std::vector<std::uint32_t> columnCount(std::size_t(targetWidth), 0);
    for (int x = 0; x < width_; ++x) {
        column[std::size_t(x)] = int(std::int64_t(x) * targetWidth / width_);
        ++columnCount[std::size_t(column[std::size_t(x)])];
    }
    QImage result(size, QImage::Format_RGB32);
    std::vector<std::uint64_t> sums(std::size_t(targetWidth) * 3, 0);
    std::vector<QRgb> lookup = palette_;
    lookup.resize(std::max<std::size_t>(lookup.size(), std::size_t(PaletteCapacity(format_))),
                  qRgb(0, 0, 0));
    int targetRow = 0;
    std::uint64_t rowsInTarget = 0;
    auto flush = [&] {
        auto *out = reinterpret_cast<QRgb *>(result.scanLine(targetRow));
        for (int x = 0; x < targetWidth; ++x) {
            std::uint64_t n = columnCount[std::size_t(x)] * rowsInTarget;
            std::uint64_t *sum = &sums[3 * std::size_t(x)];
            out[x] = qRgb(int((sum[2] + n / 2) / n), int((sum[1] + n / 2) / n),
                          int((sum[0] + n / 2) / n));
            sum[0] = sum[1] = sum[2] = 0;
        }
        rowsInTarget = 0;
    };
    for (int y = 0; y < height_; ++y) {
        int target = int(std::int64_t(y) * targetHeight / height_);
        if (target != targetRow) {
            flush();
            targetRow = target;
        }
        const std::uint8_t *row = ScanLine(y);
        if (format_ == TPixelFormat::pf24bit || format_ == TPixelFormat::pf32bit) {
            std::size_t step = format_ == TPixelFormat::pf24bit ? 3 : 4;
            for (int x = 0; x < width_; ++x, row += step) {
                std::uint64_t *sum = &sums[3 * std::size_t(column[std::size_t(x)])];
                sum[0] += row[0];
                sum[1] += row[1];
                sum[2] += row[2];
            }
        } else {
            for (int x = 0; x < width_; ++x) {
                QRgb color = ReadColor(row, x, format_, is555_, lookup);
                std::uint64_t *sum = &sums[3 * std::size_t(column[std::size_t(x)])];
                sum[0] += unsigned(qBlue(color));
                sum[1] += unsigned(qGreen(color));
                sum[2] += unsigned(qRed(color));
            }
        }
        ++rowsInTarget;
    }
    flush();
    return result;
}

void TBitmap::AssignImage(const QImage &image)
{
    TBitmap result;
    if (!image.isNull()) {
        if (image.format() == QImage::Format_Indexed8) {
            result.Allocate(image.width(), image.height(), TPixelFormat::pf8bit);
            for (int y = 0; y < image.height(); ++y)
                std::memcpy(result.ScanLine(y), image.constScanLine(y), std::size_t(image.width()));
            QList<QRgb> table = image.colorTable();
            result.palette_.assign(table.begin(), table.end());
            for (QRgb &entry : result.palette_)
                entry |= 0xFF000000u;
        } else {
            QImage opaque = image.hasAlphaChannel()
                                ? image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                : image.convertToFormat(QImage::Format_RGB32);
            if (opaque.hasAlphaChannel()) {
                // Transparent parts become white, as they look on a page.
                QImage flat(opaque.size(), QImage::Format_RGB32);
                flat.fill(Qt::white);
                QPainter painter(&flat);
                painter.drawImage(0, 0, opaque);
                painter.end();
                opaque = flat;
            }
            result.Allocate(opaque.width(), opaque.height(), TPixelFormat::pf32bit);
            for (int y = 0; y < opaque.height(); ++y)
                std::memcpy(result.ScanLine(y), opaque.constScanLine(y),
                            std::size_t(opaque.width()) * 4);
        }
    }
    result.MoveTo(*this);
    Changed();
}

void TBitmap::Draw(QPainter &painter, const QRect &dest) const
{
    if (Empty() || dest.isEmpty())
        return;
    QImage image = ToImage();
    if (dest.size() != image.size())
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(dest, image);
}

void TBitmap::LoadFromStream(TStream &stream)
{
    TBitmap loaded;
    if (auto *memory = dynamic_cast<TMemoryStream *>(&stream)) {
        std::uint64_t at = std::min(memory->Position(), memory->Size());
        ReadBmpFile(memory->Memory() + at, std::size_t(memory->Size() - at), loaded);
        memory->SetPosition(memory->Size());
    } else {
        std::vector<std::uint8_t> bytes(std::size_t(stream.Remaining()));
        stream.ReadBuffer(bytes.data(), bytes.size());
        ReadBmpFile(bytes.data(), bytes.size(), loaded);
    }
    loaded.MoveTo(*this);
    Changed();
}

void TBitmap::LoadFromFile(const QString &path)
{
    TFileStream file(path, TFileStream::Mode::OpenRead);
    std::uint64_t fileSize = file.Size();
    std::vector<std::uint8_t> prefix(std::size_t(std::min<std::uint64_t>(fileSize, 4096)));
    file.ReadBuffer(prefix.data(), prefix.size());
    std::optional<BmpDirectRows> plan = PlanDirectBmpRows(prefix.data(), prefix.size(), fileSize);
    if (!plan) {
        TMemoryStream whole;
        whole.LoadFromFile(path);
        LoadFromStream(whole);
        return;
    }
    TBitmap loaded;
    loaded.Allocate(plan->width, plan->height, plan->format, plan->is555);
    // One scattered read puts each file row into its place, bottom-up or top-down.
    constexpr int kRowsPerRead = 1024;
    std::vector<iovec> parts;
    parts.reserve(kRowsPerRead);
    std::uint64_t offset = plan->offset;
    for (int first = 0; first < plan->height; first += kRowsPerRead) {
        parts.clear();
        std::size_t wanted = 0;
        for (int fileRow = first; fileRow < std::min(plan->height, first + kRowsPerRead);
             ++fileRow) {
            std::size_t length = fileRow == plan->height - 1 ? std::size_t(plan->lastRowBytes)
                                                             : std::size_t(plan->fileRowBytes);
            int row = plan->topDown ? fileRow : plan->height - 1 - fileRow;
            parts.push_back({loaded.ScanLine(row), length});
            wanted += length;
        }
        ssize_t got = ::preadv(file.Handle(), parts.data(), int(parts.size()), off_t(offset));
        // A read may stop short; the rest is read row by row.
        std::size_t done = got > 0 ? std::size_t(got) : 0;
        if (done < wanted) {
            std::size_t skipped = 0;
            for (const iovec &part : parts) {
                if (skipped + part.iov_len > done) {
                    std::size_t from = done > skipped ? done - skipped : 0;
                    file.SetPosition(offset + skipped + from);
                    file.ReadBuffer(static_cast<std::uint8_t *>(part.iov_base) + from,
                                    part.iov_len - from);
                }
                skipped += part.iov_len;
            }
        }
        offset += wanted;
    }
    std::size_t padding = loaded.rowBytes_ - std::size_t(plan->lastRowBytes);
    if (padding > 0)
        std::memset(loaded.ScanLine(plan->topDown ? plan->height - 1 : 0) + plan->lastRowBytes, 0,
                    padding);
    if (IsPaletteFormat(plan->format)) {
        CheckPaletteIndices(loaded, plan->palette.size());
        loaded.SetPalette(std::move(plan->palette));
    }
    loaded.MoveTo(*this);
    Changed();
}

void TBitmap::SaveToStream(TStream &stream) const
{
    if (!Empty())
        WriteBmpFile(*this, stream);
}

void TBitmap::Assign(const TGraphic &source)
{
    if (&source == this)
        return;
    if (const TBitmap *pixels = source.Pixels())
        CopyFrom(*pixels);
    else
        CannotAssign(source);
    Changed();
}

std::unique_ptr<TGraphic> TBitmap::CreateNew() const
{
    return std::make_unique<TBitmap>();
}

void TBitmap::SaveToClipboardFormat(QMimeData &data) const
{
    // A copy of its own: the clipboard keeps the image after this bitmap is gone.
    QImage image = ToImage().convertToFormat(QImage::Format_RGB32).copy();
    data.setImageData(image);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    data.setData(QStringLiteral("image/png"), png);
}

void TBitmap::Clear()
{
    pixels_.reset();
    width_ = 0;
    height_ = 0;
    rowBytes_ = 0;
    Changed();
}

void TBitmap::CopyFrom(const TBitmap &source)
{
    if (&source == this)
        return;
    TBitmap copy;
    if (source.Empty()) {
        copy.format_ = source.format_;
        copy.is555_ = source.is555_;
    } else {
        copy.Allocate(source.width_, source.height_, source.format_, source.is555_);
        std::memcpy(copy.pixels_.get(), source.pixels_.get(),
                    source.rowBytes_ * std::size_t(source.height_));
    }
    copy.palette_ = source.palette_;
    copy.MoveTo(*this);
}

void TBitmap::MoveTo(TBitmap &target) noexcept
{
    if (&target == this)
        return;
    target.pixels_ = std::move(pixels_);
    target.width_ = width_;
    target.height_ = height_;
    target.format_ = format_;
    target.is555_ = is555_;
    target.rowBytes_ = rowBytes_;
    target.palette_ = std::move(palette_);
    width_ = height_ = 0;
    rowBytes_ = 0;
    palette_.clear();
}
