#include "platform/graphics/WmfPlayer.h"

#include <algorithm>

#include "platform/Exceptions.h"
#include "platform/graphics/ByteReader.h"
#include "platform/graphics/MetafileCanvas.h"
#include "platform/graphics/MetafileDib.h"

namespace
{

constexpr std::uint32_t PlaceableKey = 0x9AC6CDD7;
constexpr std::size_t PlaceableBytes = 22;
constexpr std::size_t HeaderBytes = 18;
constexpr std::size_t RecordHeaderBytes = 6;

enum Function : std::uint16_t {
    META_EOF = 0x0000,
    META_SAVEDC = 0x001E,
    META_REALIZEPALETTE = 0x0035,
    META_SETPALENTRIES = 0x0037,
    META_CREATEPALETTE = 0x00F7,
    META_SETBKMODE = 0x0102,
    META_SETMAPMODE = 0x0103,
    META_SETROP2 = 0x0104,
    META_SETRELABS = 0x0105,
    META_SETPOLYFILLMODE = 0x0106,
    META_SETSTRETCHBLTMODE = 0x0107,
    META_SETTEXTCHAREXTRA = 0x0108,
    META_RESTOREDC = 0x0127,
    META_INVERTREGION = 0x012A,
    META_PAINTREGION = 0x012B,
    META_SELECTCLIPREGION = 0x012C,
    META_SELECTOBJECT = 0x012D,
    META_SETTEXTALIGN = 0x012E,
    META_RESIZEPALETTE = 0x0139,
    META_DIBCREATEPATTERNBRUSH = 0x0142,
    META_SETLAYOUT = 0x0149,
    META_DELETEOBJECT = 0x01F0,
    META_CREATEPATTERNBRUSH = 0x01F9,
    META_SETBKCOLOR = 0x0201,
    META_SETTEXTCOLOR = 0x0209,
    META_SETTEXTJUSTIFICATION = 0x020A,
    META_SETWINDOWORG = 0x020B,
    META_SETWINDOWEXT = 0x020C,
    META_SETVIEWPORTORG = 0x020D,
    META_SETVIEWPORTEXT = 0x020E,
    META_OFFSETWINDOWORG = 0x020F,
    META_OFFSETVIEWPORTORG = 0x0211,
    META_LINETO = 0x0213,
    META_MOVETO = 0x0214,
    META_OFFSETCLIPRGN = 0x0220,
    META_FILLREGION = 0x0228,
    META_SETMAPPERFLAGS = 0x0231,
    META_SELECTPALETTE = 0x0234,
    META_CREATEPENINDIRECT = 0x02FA,
    META_CREATEFONTINDIRECT = 0x02FB,
    META_CREATEBRUSHINDIRECT = 0x02FC,
    META_POLYGON = 0x0324,
    META_POLYLINE = 0x0325,
    META_SCALEWINDOWEXT = 0x0410,
    META_SCALEVIEWPORTEXT = 0x0412,
    META_EXCLUDECLIPRECT = 0x0415,
    META_INTERSECTCLIPRECT = 0x0416,
    META_ELLIPSE = 0x0418,
    META_FLOODFILL = 0x0419,
    META_FRAMEREGION = 0x0429,
    META_ANIMATEPALETTE = 0x0436,
    META_RECTANGLE = 0x041B,
    META_SETPIXEL = 0x041F,
    META_TEXTOUT = 0x0521,
    META_POLYPOLYGON = 0x0538,
    META_EXTFLOODFILL = 0x0548,
    META_ROUNDRECT = 0x061C,
    META_PATBLT = 0x061D,
    META_ESCAPE = 0x0626,
    META_CREATEREGION = 0x06FF,
    META_ARC = 0x0817,
    META_PIE = 0x081A,
    META_CHORD = 0x0830,
    META_BITBLT = 0x0922,
    META_DIBBITBLT = 0x0940,
    META_EXTTEXTOUT = 0x0A32,
    META_STRETCHBLT = 0x0B23,
    META_DIBSTRETCHBLT = 0x0B41,
    META_SETDIBTODEV = 0x0D33,
    META_STRETCHDIB = 0x0F43,
};

[[noreturn]] void broken()
{
    throw EInvalidGraphic(QStringLiteral("メタファイルのデータが壊れています"));
}

// A record that cannot be played as it stands; the player stops there.
struct BrokenRecord {
};

QPointF readPointYX(ByteReader &r)
{
    const double y = r.i16();
    const double x = r.i16();
    return {x, y};
}

// Bottom, right, top, left: the order of the rectangle parameters in most records.
QRectF readRectBRTL(ByteReader &r)
{
    const double bottom = r.i16();
    const double right = r.i16();
    const double top = r.i16();
    const double left = r.i16();
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

QPolygonF readPoints(ByteReader &r, std::size_t count)
{
    if (count * 4 > r.remaining())
        throw BrokenRecord();
    QPolygonF points;
    points.reserve(static_cast<qsizetype>(count));
    for (std::size_t i = 0; i < count; ++i) {
        const double x = r.i16();
        const double y = r.i16();
        points.append(QPointF(x, y));
    }
    return points;
}

struct Dib {
    QImage image;
    QRectF source; // in the image's top-down pixels
};

// A packed DIB and a source rectangle given from the DIB's first row in memory.
Dib readDib(ByteReader r, const gdi::Canvas &canvas, int usage, double xSrc, double ySrc,
            double width, double height)
{
    const DibColors colors = usage == 1 ? DibColors::PaletteIndices : DibColors::Rgb;
    const DibInfo info = ReadDibInfo(r, colors, canvas.SelectedPalette());
    Dib dib;
    if (info.width <= 0)
        return dib;
    dib.image = DecodeDibRows(info, r.at(info.headerBytes, r.size() - info.headerBytes), false);
    const double top = info.topDown ? ySrc : info.height - ySrc - height;
    dib.source = QRectF(xSrc, top, width, height);
    return dib;
}

// The old device-dependent bitmap of META_BITBLT, META_STRETCHBLT and META_CREATEPATTERNBRUSH,
// in its common depths. gap: bytes between the header and the bits (none in a blit record; a
// pointer and reserved bytes in a brush record).
QImage readBitmap16(ByteReader r, std::size_t gap)
{
    r.i16(); // type
    const int width = r.i16();
    const int height = r.i16();
    const int widthBytes = r.i16();
    const int planes = r.u8();
    const int bitsPixel = r.u8();
    r.skip(gap);
    if (width <= 0 || height <= 0 || widthBytes <= 0 || planes != 1)
        return {};
    if (static_cast<std::uint64_t>(widthBytes) * static_cast<std::uint64_t>(height) > r.remaining())
        throw BrokenRecord();
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bitsPixel) >
        static_cast<std::uint64_t>(widthBytes) * 8)
        throw BrokenRecord();
    if (bitsPixel != 1 && bitsPixel != 24 && bitsPixel != 32)
        return {};
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t *row =
            r.current() + static_cast<std::size_t>(widthBytes) * static_cast<std::size_t>(y);
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            if (bitsPixel == 1)
                line[x] = (row[x / 8] & (0x80 >> (x % 8))) ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
            else {
                const std::uint8_t *p = row + x * (bitsPixel / 8);
                line[x] = qRgb(p[2], p[1], p[0]);
            }
        }
    }
    return image;
}

gdi::Font readFont(ByteReader &r)
{
    gdi::Font font;
    font.height = r.i16();
    font.width = r.i16();
    font.escapement = r.i16();
    r.i16(); // orientation
    font.weight = r.i16();
    font.italic = r.u8() != 0;
    font.underline = r.u8() != 0;
    font.strikeOut = r.u8() != 0;
    font.charset = r.u8();
    r.skip(4); // precisions, quality, pitch and family
    QByteArray face;
    while (r.remaining() > 0 && face.size() < 32) {
        const char c = static_cast<char>(r.u8());
        if (c == 0)
            break;
        face.append(c);
    }
    font.face = gdi::Canvas::DecodeBytes(reinterpret_cast<const std::uint8_t *>(face.constData()),
                                         static_cast<std::size_t>(face.size()), font.charset);
    return font;
}

gdi::Brush makeBrush(std::uint16_t style, std::uint32_t color, std::uint16_t hatch)
{
    gdi::Brush brush;
    brush.color = gdi::ColorRef(color);
    switch (style) {
    case 1:
        brush.kind = gdi::Brush::Null;
        break;
    case 2:
        brush.kind = gdi::Brush::Hatched;
        brush.hatch = hatch;
        break;
    default:
        brush.kind = gdi::Brush::Solid;
        break;
    }
    return brush;
}

QPainterPath readRegion(ByteReader &r, const QTransform &toDevice)
{
    r.skip(8); // next in chain, object type, object count
    r.skip(2); // region size
    const int scans = r.i16();
    r.skip(2 + 8); // largest scan, bounding rectangle
    QPainterPath logical;
    logical.setFillRule(Qt::WindingFill);
    for (int i = 0; i < scans; ++i) {
        const int count = r.u16();
        const double top = r.i16();
        const double bottom = r.i16();
        for (int j = 0; j + 1 < count; j += 2) {
            const double left = r.i16();
            const double right = r.i16();
            logical.addRect(QRectF(QPointF(left, top), QPointF(right, bottom)).normalized());
        }
        if (count % 2)
            r.skip(2);
        r.u16(); // the count again
    }
    return toDevice.map(logical);
}

gdi::TextRun textRun(const std::uint8_t *bytes, std::size_t count, int charset,
                     ByteReader *advances)
{
    gdi::TextRun run;
    std::vector<int> byteToChar;
    run.text = gdi::Canvas::DecodeBytes(bytes, count, charset, &byteToChar);
    if (advances && advances->remaining() >= count * 2) {
        run.advances.assign(static_cast<std::size_t>(run.text.size()), 0);
        int lastChar = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const double dx = advances->i16();
            if (byteToChar[i] >= 0)
                lastChar = byteToChar[i];
            if (static_cast<std::size_t>(lastChar) < run.advances.size())
                run.advances[static_cast<std::size_t>(lastChar)] += dx;
        }
    }
    return run;
}

std::size_t objectIndex(ByteReader &r)
{
    return r.u16();
}

void playRecord(std::uint16_t function, ByteReader r, gdi::Canvas &canvas)
{
    switch (function) {
    case META_SAVEDC:
        canvas.SaveDC();
        break;
    case META_RESTOREDC:
        canvas.RestoreDC(r.i16());
        break;
    case META_SETBKMODE:
        canvas.SetBkMode(r.u16());
        break;
    case META_SETMAPMODE:
        canvas.SetMapMode(r.u16());
        break;
    case META_SETROP2:
        canvas.SetRop2(r.u16());
        break;
    case META_SETSTRETCHBLTMODE:
        canvas.SetStretchBltMode(r.u16());
        break;
    case META_SETPOLYFILLMODE:
        canvas.SetPolyFillMode(r.u16());
        break;
    case META_SETTEXTCHAREXTRA:
        canvas.SetTextCharExtra(r.i16());
        break;
    case META_SETTEXTALIGN:
        canvas.SetTextAlign(r.u16());
        break;
    case META_SETBKCOLOR:
        canvas.SetBkColor(gdi::ColorRef(r.u32()));
        break;
    case META_SETTEXTCOLOR:
        canvas.SetTextColor(gdi::ColorRef(r.u32()));
        break;
    case META_SETWINDOWORG:
        canvas.SetWindowOrg(readPointYX(r));
        break;
    case META_SETWINDOWEXT: {
        const QPointF extent = readPointYX(r);
        canvas.SetWindowExt(QSizeF(extent.x(), extent.y()));
        break;
    }
    case META_SETVIEWPORTORG:
        canvas.SetViewportOrg(readPointYX(r));
        break;
    case META_SETVIEWPORTEXT: {
        const QPointF extent = readPointYX(r);
        canvas.SetViewportExt(QSizeF(extent.x(), extent.y()));
        break;
    }
    case META_OFFSETWINDOWORG:
        canvas.OffsetWindowOrg(readPointYX(r));
        break;
    case META_OFFSETVIEWPORTORG:
        canvas.OffsetViewportOrg(readPointYX(r));
        break;
    case META_SCALEWINDOWEXT:
    case META_SCALEVIEWPORTEXT: {
        const double yDenom = r.i16();
        const double yNum = r.i16();
        const double xDenom = r.i16();
        const double xNum = r.i16();
        if (function == META_SCALEWINDOWEXT)
            canvas.ScaleWindowExt(xNum, xDenom, yNum, yDenom);
        else
            canvas.ScaleViewportExt(xNum, xDenom, yNum, yDenom);
        break;
    }
    case META_MOVETO:
        canvas.MoveTo(readPointYX(r));
        break;
    case META_LINETO:
        canvas.LineTo(readPointYX(r));
        break;
    case META_EXCLUDECLIPRECT:
        canvas.ExcludeClipRect(readRectBRTL(r));
        break;
    case META_INTERSECTCLIPRECT:
        canvas.IntersectClipRect(readRectBRTL(r));
        break;
    case META_OFFSETCLIPRGN:
        canvas.OffsetClip(readPointYX(r));
        break;
    case META_SELECTCLIPREGION: {
        const std::size_t index = objectIndex(r);
        const gdi::Object *object = canvas.ObjectAt(index);
        if (object == nullptr)
            throw BrokenRecord();
        const auto *region = std::get_if<gdi::Region>(object);
        canvas.SelectClipRegion(region ? &region->path : nullptr, gdi::RGN_COPY);
        break;
    }
    case META_RECTANGLE:
        canvas.Rectangle(readRectBRTL(r));
        break;
    case META_ELLIPSE:
        canvas.Ellipse(readRectBRTL(r));
        break;
    case META_ROUNDRECT: {
        const double height = r.i16();
        const double width = r.i16();
        canvas.RoundRect(readRectBRTL(r), QSizeF(width, height));
        break;
    }
    case META_ARC:
    case META_PIE:
    case META_CHORD: {
        const QPointF end = readPointYX(r);
        const QPointF start = readPointYX(r);
        const QRectF box = readRectBRTL(r);
        const auto kind = function == META_ARC   ? gdi::Canvas::ArcKind::Arc
                          : function == META_PIE ? gdi::Canvas::ArcKind::Pie
                                                 : gdi::Canvas::ArcKind::Chord;
        canvas.Arc(box, start, end, kind);
        break;
    }
    case META_SETPIXEL: {
        const QColor color = gdi::ColorRef(r.u32());
        canvas.SetPixel(readPointYX(r), color);
        break;
    }
    case META_POLYGON:
    case META_POLYLINE: {
        const int count = r.i16();
        if (count < 0)
            throw BrokenRecord();
        const QPolygonF points = readPoints(r, static_cast<std::size_t>(count));
        if (function == META_POLYGON)
            canvas.Polygon(points);
        else
            canvas.Polyline(points);
        break;
    }
    case META_POLYPOLYGON: {
        const std::size_t polygonCount = r.u16();
        if (polygonCount * 2 > r.remaining())
            throw BrokenRecord();
        std::vector<std::size_t> counts;
        for (std::size_t i = 0; i < polygonCount; ++i)
            counts.push_back(r.u16());
        std::vector<QPolygonF> polygons;
        for (std::size_t count : counts)
            polygons.push_back(readPoints(r, count));
        canvas.PolyPolygon(polygons);
        break;
    }
    case META_TEXTOUT: {
        const int count = r.i16();
        if (count < 0)
            throw BrokenRecord();
        ByteReader text = r.sub(static_cast<std::size_t>(count));
        if (count % 2)
            r.skip(1);
        const QPointF at = readPointYX(r);
        canvas.TextOut(at, textRun(text.data(), text.size(), canvas.Charset(), nullptr), 0,
                       nullptr);
        break;
    }
    case META_EXTTEXTOUT: {
        const QPointF at = readPointYX(r);
        const int count = r.i16();
        const std::uint16_t options = r.u16();
        if (count < 0)
            throw BrokenRecord();
        QRectF clip;
        const bool hasRect = (options & (gdi::ETO_OPAQUE | gdi::ETO_CLIPPED)) != 0;
        if (hasRect) {
            const double left = r.i16();
            const double top = r.i16();
            const double right = r.i16();
            const double bottom = r.i16();
            clip = QRectF(QPointF(left, top), QPointF(right, bottom));
        }
        ByteReader text = r.sub(static_cast<std::size_t>(count));
        if (count % 2 && r.remaining() > 0)
            r.skip(1);
        canvas.TextOut(at, textRun(text.data(), text.size(), canvas.Charset(), &r), options,
                       hasRect ? &clip : nullptr);
        break;
    }
    case META_CREATEPENINDIRECT: {
        gdi::Pen pen;
        pen.style = r.u16();
        pen.width = r.i16();
        r.i16();
        pen.color = gdi::ColorRef(r.u32());
        canvas.AddObject(pen);
        break;
    }
    case META_CREATEBRUSHINDIRECT: {
        const std::uint16_t style = r.u16();
        const std::uint32_t color = r.u32();
        const std::uint16_t hatch = r.u16();
        canvas.AddObject(makeBrush(style, color, hatch));
        break;
    }
    case META_CREATEFONTINDIRECT:
        canvas.AddObject(readFont(r));
        break;
    case META_CREATEPALETTE: {
        r.u16(); // version
        const std::size_t count = r.u16();
        gdi::Palette palette;
        for (std::size_t i = 0; i < count && r.remaining() >= 4; ++i) {
            const int red = r.u8();
            const int green = r.u8();
            const int blue = r.u8();
            r.u8();
            palette.colors.push_back(qRgb(red, green, blue));
        }
        canvas.AddObject(palette);
        break;
    }
    case META_CREATEREGION: {
        gdi::Region region;
        region.path = readRegion(r, canvas.LogicalToDevice());
        canvas.AddObject(region);
        break;
    }
    case META_DIBCREATEPATTERNBRUSH: {
        r.u16(); // style
        const int usage = r.u16();
        gdi::Brush brush;
        brush.kind = gdi::Brush::Pattern;
        brush.color = Qt::black;
        try {
            brush.pattern = DecodePackedDib(r.sub(r.remaining()),
                                            usage == 1 ? DibColors::PaletteIndices : DibColors::Rgb,
                                            canvas.SelectedPalette());
        } catch (const ByteRangeError &) {
            brush.kind = gdi::Brush::Solid;
        }
        canvas.AddObject(brush);
        break;
    }
    case META_CREATEPATTERNBRUSH: {
        gdi::Brush brush;
        brush.color = QColor(128, 128, 128);
        try {
            brush.pattern = readBitmap16(r.sub(r.remaining()), 4 + 18);
        } catch (const BrokenRecord &) {
            brush.pattern = QImage();
        } catch (const ByteRangeError &) {
            brush.pattern = QImage();
        }
        if (!brush.pattern.isNull())
            brush.kind = gdi::Brush::Pattern;
        canvas.AddObject(brush);
        break;
    }
    case META_SELECTOBJECT:
    case META_SELECTPALETTE:
        if (!canvas.SelectObject(objectIndex(r)))
            throw BrokenRecord();
        break;
    case META_DELETEOBJECT:
        if (!canvas.DeleteObject(objectIndex(r)))
            throw BrokenRecord();
        break;
    case META_FILLREGION:
    case META_FRAMEREGION:
    case META_PAINTREGION: {
        const std::size_t regionIndex = objectIndex(r);
        const gdi::Object *regionObject = canvas.ObjectAt(regionIndex);
        if (regionObject == nullptr)
            throw BrokenRecord();
        const auto *region = std::get_if<gdi::Region>(regionObject);
        if (function == META_PAINTREGION) {
            if (region)
                canvas.FillRegion(region->path, gdi::Brush{});
            break;
        }
        const gdi::Object *brushObject = canvas.ObjectAt(objectIndex(r));
        if (brushObject == nullptr)
            throw BrokenRecord();
        const auto *brush = std::get_if<gdi::Brush>(brushObject);
        if (region && brush) {
            if (function == META_FILLREGION) {
                canvas.FillRegion(region->path, *brush);
            } else {
                const double height = r.i16();
                const double width = r.i16();
                canvas.FrameRegion(region->path, *brush, QSizeF(width, height));
            }
        }
        break;
    }
    case META_PATBLT: {
        const std::uint32_t rop = r.u32();
        const double height = r.i16();
        const double width = r.i16();
        const QPointF at = readPointYX(r);
        canvas.PatBlt(QRectF(at, QSizeF(width, height)), rop);
        break;
    }
    case META_DIBBITBLT:
    case META_BITBLT: {
        const bool withBitmap = r.size() > 9 * 2;
        const std::uint32_t rop = r.u32();
        const double ySrc = r.i16();
        const double xSrc = r.i16();
        if (!withBitmap)
            r.skip(2);
        const double height = r.i16();
        const double width = r.i16();
        const QPointF at = readPointYX(r);
        const QRectF dest(at, QSizeF(width, height));
        if (!withBitmap) {
            canvas.PatBlt(dest, rop);
        } else if (function == META_DIBBITBLT) {
            const Dib dib = readDib(r.sub(r.remaining()), canvas, 0, xSrc, ySrc, width, height);
            canvas.Blit(dest, dib.image, dib.source, rop);
        } else {
            canvas.Blit(dest, readBitmap16(r.sub(r.remaining()), 0),
                        QRectF(xSrc, ySrc, width, height), rop);
        }
        break;
    }
    case META_DIBSTRETCHBLT:
    case META_STRETCHBLT: {
        const bool withBitmap = r.size() > 11 * 2;
        const std::uint32_t rop = r.u32();
        const double srcHeight = r.i16();
        const double srcWidth = r.i16();
        const double ySrc = r.i16();
        const double xSrc = r.i16();
        if (!withBitmap)
            r.skip(2);
        const double height = r.i16();
        const double width = r.i16();
        const QPointF at = readPointYX(r);
        const QRectF dest(at, QSizeF(width, height));
        if (!withBitmap) {
            canvas.PatBlt(dest, rop);
        } else if (function == META_DIBSTRETCHBLT) {
            const Dib dib =
                readDib(r.sub(r.remaining()), canvas, 0, xSrc, ySrc, srcWidth, srcHeight);
            canvas.Blit(dest, dib.image, dib.source, rop);
        } else {
            canvas.Blit(dest, readBitmap16(r.sub(r.remaining()), 0),
                        QRectF(xSrc, ySrc, srcWidth, srcHeight), rop);
        }
        break;
    }
    case META_STRETCHDIB: {
        const std::uint32_t rop = r.u32();
        const int usage = r.u16();
        const double srcHeight = r.i16();
        const double srcWidth = r.i16();
        const double ySrc = r.i16();
        const double xSrc = r.i16();
        const double height = r.i16();
        const double width = r.i16();
        const QPointF at = readPointYX(r);
        const Dib dib =
            readDib(r.sub(r.remaining()), canvas, usage, xSrc, ySrc, srcWidth, srcHeight);
        canvas.Blit(QRectF(at, QSizeF(width, height)), dib.image, dib.source, rop);
        break;
    }
    case META_SETDIBTODEV: {
        const int usage = r.u16();
        r.u16(); // scan count
        r.u16(); // start scan
        const double ySrc = r.i16();
        const double xSrc = r.i16();
        const double height = r.i16();
        const double width = r.i16();
        const QPointF at = readPointYX(r);
        const Dib dib = readDib(r.sub(r.remaining()), canvas, usage, xSrc, ySrc, width, height);
        canvas.Blit(QRectF(at, QSizeF(width, height)), dib.image, dib.source, 0x00CC0020);
        break;
    }
    default:
        // Escapes, palette animation, flood fills and the like change nothing we can show.
        break;
    }
}

} // namespace

bool LooksLikeWmf(const std::uint8_t *data, std::size_t size)
{
    ByteReader r(data, size);
    try {
        if (r.u32() == PlaceableKey)
            return true;
        r.seek(0);
        const std::uint16_t type = r.u16();
        const std::uint16_t headerWords = r.u16();
        const std::uint16_t version = r.u16();
        return (type == 1 || type == 2) && headerWords == 9 &&
               (version == 0x0100 || version == 0x0300);
    } catch (const ByteRangeError &) {
        return false;
    }
}

WmfLayout ReadWmfLayout(const std::uint8_t *data, std::size_t size)
{
    WmfLayout layout;
    ByteReader r(data, size);
    try {
        std::size_t headerAt = 0;
        if (size >= 4 && r.u32() == PlaceableKey) {
            layout.placeable = true;
            r.u16(); // handle
            const double left = r.i16();
            const double top = r.i16();
            const double right = r.i16();
            const double bottom = r.i16();
            const std::uint16_t inch = r.u16();
            layout.frame = QRectF(QPointF(left, top), QPointF(right, bottom)).normalized();
            layout.unitsPerInch = inch == 0 ? 1440 : inch;
            headerAt = PlaceableBytes;
        }
        r.seek(headerAt);
        const std::uint16_t type = r.u16();
        const std::uint16_t headerWords = r.u16();
        const std::uint16_t version = r.u16();
        if ((type != 1 && type != 2) || headerWords != 9 ||
            (version != 0x0100 && version != 0x0300))
            throw EInvalidGraphic(QStringLiteral("メタファイルの形式ではありません"));
        r.u32(); // file size in words: often wrong, the records say better
        layout.objectCount = r.u16();
        r.seek(headerAt + HeaderBytes);
        layout.firstRecord = r.position();
    } catch (const ByteRangeError &) {
        broken();
    }

    bool haveOrigin = false;
    bool haveExtent = false;
    QPointF origin;
    QSizeF extent;
    std::size_t at = layout.firstRecord;
    int records = 0;
    while (true) {
        if (size - at < RecordHeaderBytes) {
            // The chain ends with the data: a missing end record, or a little padding after it.
            break;
        }
        ByteReader header(data + at, RecordHeaderBytes);
        const std::uint64_t bytes = static_cast<std::uint64_t>(header.u32()) * 2;
        const std::uint16_t function = header.u16();
        if (bytes < RecordHeaderBytes || bytes > size - at)
            broken();
        if (function == META_EOF) {
            at += static_cast<std::size_t>(bytes);
            break;
        }
        if ((function == META_SETWINDOWORG || function == META_SETWINDOWEXT) && bytes >= 10) {
            ByteReader params(data + at + RecordHeaderBytes, 4);
            const QPointF value = readPointYX(params);
            if (function == META_SETWINDOWORG && !haveOrigin) {
                origin = value;
                haveOrigin = true;
            } else if (function == META_SETWINDOWEXT && !haveExtent && value.x() != 0 &&
                       value.y() != 0) {
                extent = QSizeF(value.x(), value.y());
                haveExtent = true;
            }
        }
        at += static_cast<std::size_t>(bytes);
        ++records;
    }
    layout.end = at;
    // Objects take the lowest free slot, so a table larger than the records could fill is waste.
    layout.objectCount = std::min(layout.objectCount, records);
    // A placeable header with an empty box says nothing; the file's window is the frame then.
    if (layout.placeable && layout.frame.isEmpty())
        layout.placeable = false;
    if (!layout.placeable)
        layout.frame = haveExtent ? QRectF(origin, extent) : QRectF();
    return layout;
}

void PlayWmf(const std::uint8_t *data, const WmfLayout &layout, gdi::Canvas &canvas)
{
    canvas.SetTableSize(static_cast<std::size_t>(layout.objectCount));
    canvas.SetMapMode(gdi::MM_ANISOTROPIC);
    canvas.SetWindowOrg(layout.frame.topLeft());
    canvas.SetWindowExt(layout.frame.size());
    canvas.SetViewportOrg(QPointF(0, 0));
    canvas.SetViewportExt(layout.frame.size());

    std::size_t at = layout.firstRecord;
    while (layout.end - at >= RecordHeaderBytes) {
        ByteReader header(data + at, RecordHeaderBytes);
        const std::size_t bytes = static_cast<std::size_t>(header.u32()) * 2;
        const std::uint16_t function = header.u16();
        if (function == META_EOF || bytes < RecordHeaderBytes || bytes > layout.end - at)
            break;
        try {
            playRecord(function,
                       ByteReader(data + at + RecordHeaderBytes, bytes - RecordHeaderBytes),
                       canvas);
        } catch (const BrokenRecord &) {
            break;
        } catch (const ByteRangeError &) {
            break;
        }
        at += bytes;
    }
}
