#include "platform/graphics/EmfPlayer.h"

#include <cmath>

#include "platform/Exceptions.h"
#include "platform/graphics/ByteReader.h"
#include "platform/graphics/MetafileCanvas.h"
#include "platform/graphics/MetafileDib.h"

namespace
{

constexpr std::uint32_t EmfSignature = 0x464D4520; // " EMF"
constexpr std::size_t MinimumHeaderBytes = 88;
constexpr std::uint32_t StockObjectFlag = 0x80000000;

enum Record : std::uint32_t {
    EMR_HEADER = 1,
    EMR_POLYBEZIER,
    EMR_POLYGON,
    EMR_POLYLINE,
    EMR_POLYBEZIERTO,
    EMR_POLYLINETO,
    EMR_POLYPOLYLINE,
    EMR_POLYPOLYGON,
    EMR_SETWINDOWEXTEX,
    EMR_SETWINDOWORGEX,
    EMR_SETVIEWPORTEXTEX,
    EMR_SETVIEWPORTORGEX,
    EMR_SETBRUSHORGEX,
    EMR_EOF,
    EMR_SETPIXELV,
    EMR_SETMAPPERFLAGS,
    EMR_SETMAPMODE,
    EMR_SETBKMODE,
    EMR_SETPOLYFILLMODE,
    EMR_SETROP2,
    EMR_SETSTRETCHBLTMODE,
    EMR_SETTEXTALIGN,
    EMR_SETCOLORADJUSTMENT,
    EMR_SETTEXTCOLOR,
    EMR_SETBKCOLOR,
    EMR_OFFSETCLIPRGN,
    EMR_MOVETOEX,
    EMR_SETMETARGN,
    EMR_EXCLUDECLIPRECT,
    EMR_INTERSECTCLIPRECT,
    EMR_SCALEVIEWPORTEXTEX,
    EMR_SCALEWINDOWEXTEX,
    EMR_SAVEDC,
    EMR_RESTOREDC,
    EMR_SETWORLDTRANSFORM,
    EMR_MODIFYWORLDTRANSFORM,
    EMR_SELECTOBJECT,
    EMR_CREATEPEN,
    EMR_CREATEBRUSHINDIRECT,
    EMR_DELETEOBJECT,
    EMR_ANGLEARC,
    EMR_ELLIPSE,
    EMR_RECTANGLE,
    EMR_ROUNDRECT,
    EMR_ARC,
    EMR_CHORD,
    EMR_PIE,
    EMR_SELECTPALETTE,
    EMR_CREATEPALETTE,
    EMR_SETPALETTEENTRIES,
    EMR_RESIZEPALETTE,
    EMR_REALIZEPALETTE,
    EMR_EXTFLOODFILL,
    EMR_LINETO,
    EMR_ARCTO,
    EMR_POLYDRAW,
    EMR_SETARCDIRECTION,
    EMR_SETMITERLIMIT,
    EMR_BEGINPATH,
    EMR_ENDPATH,
    EMR_CLOSEFIGURE,
    EMR_FILLPATH,
    EMR_STROKEANDFILLPATH,
    EMR_STROKEPATH,
    EMR_FLATTENPATH,
    EMR_WIDENPATH,
    EMR_SELECTCLIPPATH,
    EMR_ABORTPATH,
    EMR_GDICOMMENT = 70,
    EMR_FILLRGN,
    EMR_FRAMERGN,
    EMR_INVERTRGN,
    EMR_PAINTRGN,
    EMR_EXTSELECTCLIPRGN,
    EMR_BITBLT,
    EMR_STRETCHBLT,
    EMR_MASKBLT,
    EMR_PLGBLT,
    EMR_SETDIBITSTODEVICE,
    EMR_STRETCHDIBITS,
    EMR_EXTCREATEFONTINDIRECTW,
    EMR_EXTTEXTOUTA,
    EMR_EXTTEXTOUTW,
    EMR_POLYBEZIER16,
    EMR_POLYGON16,
    EMR_POLYLINE16,
    EMR_POLYBEZIERTO16,
    EMR_POLYLINETO16,
    EMR_POLYPOLYLINE16,
    EMR_POLYPOLYGON16,
    EMR_POLYDRAW16,
    EMR_CREATEMONOBRUSH,
    EMR_CREATEDIBPATTERNBRUSHPT,
    EMR_EXTCREATEPEN,
    EMR_ALPHABLEND = 114,
    EMR_TRANSPARENTBLT = 116,
    EMR_GRADIENTFILL = 118,
    EMR_SMALLTEXTOUT = 108,
};

constexpr std::uint32_t ETO_GLYPH_INDEX = 0x10;
constexpr std::uint32_t ETO_NO_RECT = 0x100;
constexpr std::uint32_t ETO_SMALL_CHARS = 0x200;
constexpr std::uint32_t ETO_PDY = 0x2000;
constexpr std::uint32_t SRCCOPY = 0x00CC0020;

[[noreturn]] void broken()
{
    throw EInvalidGraphic(QStringLiteral("メタファイルのデータが壊れています"));
}

struct BrokenRecord {
};

QRectF readRect(ByteReader &r)
{
    const double left = r.i32();
    const double top = r.i32();
    const double right = r.i32();
    const double bottom = r.i32();
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

QPointF readPoint(ByteReader &r)
{
    const double x = r.i32();
    const double y = r.i32();
    return {x, y};
}

QTransform readXform(ByteReader &r)
{
    const double m11 = r.f32();
    const double m12 = r.f32();
    const double m21 = r.f32();
    const double m22 = r.f32();
    const double dx = r.f32();
    const double dy = r.f32();
    return QTransform(m11, m12, m21, m22, dx, dy);
}

QPolygonF readPoints(ByteReader &r, std::size_t count, bool shortPoints)
{
    if (count > r.remaining() / (shortPoints ? 4 : 8))
        throw BrokenRecord();
    QPolygonF points;
    points.reserve(static_cast<qsizetype>(count));
    for (std::size_t i = 0; i < count; ++i) {
        if (shortPoints) {
            const double x = r.i16();
            const double y = r.i16();
            points.append(QPointF(x, y));
        } else {
            points.append(readPoint(r));
        }
    }
    return points;
}

// RGNDATA: a header, then rectangles in device units.
QPainterPath readRegion(ByteReader r)
{
    r.u32(); // header size
    r.u32(); // type
    const std::size_t count = r.u32();
    r.u32(); // data size
    r.skip(16);
    if (count > r.remaining() / 16)
        throw BrokenRecord();
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    for (std::size_t i = 0; i < count; ++i)
        path.addRect(readRect(r).normalized());
    return path;
}

gdi::Font readLogFontW(ByteReader &r)
{
    gdi::Font font;
    font.height = r.i32();
    font.width = r.i32();
    font.escapement = r.i32();
    r.i32(); // orientation
    font.weight = r.i32();
    font.italic = r.u8() != 0;
    font.underline = r.u8() != 0;
    font.strikeOut = r.u8() != 0;
    font.charset = r.u8();
    r.skip(4);
    QString face;
    for (int i = 0; i < 32 && r.remaining() >= 2; ++i) {
        const char16_t c = r.u16();
        if (c == 0)
            break;
        face.append(QChar(c));
    }
    font.face = face;
    return font;
}

struct Dib {
    QImage image;
    QRectF source;
};

// A DIB kept in two parts of a record, each at an offset from the record's start.
Dib readDib(const ByteReader &record, std::uint32_t offInfo, std::uint32_t infoBytes,
            std::uint32_t offBits, std::uint32_t bitsBytes, std::uint32_t usage,
            const gdi::Canvas &canvas, QRectF source, bool keepAlpha)
{
    Dib dib;
    if (infoBytes == 0)
        return dib;
    const DibInfo info = ReadDibInfo(record.at(offInfo, infoBytes),
                                     usage == 1 ? DibColors::PaletteIndices : DibColors::Rgb,
                                     canvas.SelectedPalette());
    if (info.width <= 0)
        return dib;
    dib.image = DecodeDibRows(info, record.at(offBits, bitsBytes), keepAlpha);
    if (!info.topDown)
        source.moveTop(info.height - source.top() - source.height());
    dib.source = source;
    return dib;
}

class EmfPlayer
{
  public:
    EmfPlayer(gdi::Canvas &canvas) : canvas_(canvas) {}
    void play(std::uint32_t type, const ByteReader &record);

  private:
    std::size_t objectIndex(ByteReader &r)
    {
        const std::uint32_t index = r.u32();
        if (index == 0 || index >= canvas_.TableSize())
            throw BrokenRecord();
        return index;
    }
    void polys(std::uint32_t type, ByteReader &r);
    void text(std::uint32_t type, const ByteReader &record, ByteReader &r);
    void smallText(ByteReader &r);
    void blit(std::uint32_t type, const ByteReader &record, ByteReader &r);
    void gradient(ByteReader &r);

    gdi::Canvas &canvas_;
};

void EmfPlayer::polys(std::uint32_t type, ByteReader &r)
{
    r.skip(16); // bounds
    const bool shortPoints = type >= EMR_POLYBEZIER16;
    const std::uint32_t kind = shortPoints ? type - EMR_POLYBEZIER16 + EMR_POLYBEZIER : type;
    if (kind == EMR_POLYPOLYLINE || kind == EMR_POLYPOLYGON) {
        const std::size_t polygonCount = r.u32();
        r.u32(); // total points
        if (polygonCount > r.remaining() / 4)
            throw BrokenRecord();
        std::vector<std::size_t> counts;
        for (std::size_t i = 0; i < polygonCount; ++i)
            counts.push_back(r.u32());
        std::vector<QPolygonF> polygons;
        for (std::size_t count : counts)
            polygons.push_back(readPoints(r, count, shortPoints));
        if (kind == EMR_POLYPOLYGON)
            canvas_.PolyPolygon(polygons);
        else
            canvas_.PolyPolyline(polygons);
        return;
    }
    const std::size_t count = r.u32();
    const QPolygonF points = readPoints(r, count, shortPoints);
    switch (kind) {
    case EMR_POLYBEZIER:
        canvas_.PolyBezier(points);
        break;
    case EMR_POLYGON:
        canvas_.Polygon(points);
        break;
    case EMR_POLYLINE:
        canvas_.Polyline(points);
        break;
    case EMR_POLYBEZIERTO:
        canvas_.PolyBezierTo(points);
        break;
    case EMR_POLYLINETO:
        canvas_.PolylineTo(points);
        break;
    case EMR_POLYDRAW: {
        if (count > r.remaining())
            throw BrokenRecord();
        std::vector<std::uint8_t> types(r.current(), r.current() + count);
        canvas_.PolyDraw(points, types);
        break;
    }
    default:
        break;
    }
}

void EmfPlayer::text(std::uint32_t type, const ByteReader &record, ByteReader &r)
{
    r.skip(16); // bounds
    r.u32();    // graphics mode
    r.f32();
    r.f32();
    const QPointF reference = readPoint(r);
    const std::uint32_t count = r.u32();
    const std::uint32_t offString = r.u32();
    const std::uint32_t options = r.u32();
    QRectF rect;
    if (!(options & ETO_NO_RECT))
        rect = readRect(r);
    const std::uint32_t offDx = r.u32();
    if (options & ETO_GLYPH_INDEX)
        return; // glyph numbers of a font we do not have
    const bool wide = type == EMR_EXTTEXTOUTW;
    if (count > record.size())
        throw BrokenRecord();
    const ByteReader chars = record.at(offString, count * (wide ? 2u : 1u));

    gdi::TextRun run;
    std::vector<int> byteToChar;
    if (wide) {
        for (std::uint32_t i = 0; i < count; ++i)
            run.text.append(
                QChar(static_cast<char16_t>(chars.data()[2 * i] | (chars.data()[2 * i + 1] << 8))));
    } else {
        run.text = gdi::Canvas::DecodeBytes(chars.data(), count, canvas_.Charset(), &byteToChar);
    }
    const std::size_t stride = options & ETO_PDY ? 8 : 4;
    if (offDx != 0 && offDx <= record.size() && count <= (record.size() - offDx) / stride) {
        ByteReader dx = record.at(offDx, count * stride);
        run.advances.assign(static_cast<std::size_t>(run.text.size()), 0);
        int lastChar = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            const double advance = dx.i32();
            if (stride == 8)
                dx.i32();
            if (!wide && byteToChar[i] >= 0)
                lastChar = byteToChar[i];
            const std::size_t slot = wide ? i : static_cast<std::size_t>(lastChar);
            if (slot < run.advances.size())
                run.advances[slot] += advance;
        }
    }
    const bool hasRect =
        !(options & ETO_NO_RECT) && (options & (gdi::ETO_OPAQUE | gdi::ETO_CLIPPED));
    canvas_.TextOut(reference, run, options, hasRect ? &rect : nullptr);
}

// The spooler's compact text record: no spacing list, and 8-bit characters when it says so.
void EmfPlayer::smallText(ByteReader &r)
{
    const QPointF reference = readPoint(r);
    const std::uint32_t count = r.u32();
    const std::uint32_t options = r.u32();
    r.u32(); // graphics mode
    r.f32();
    r.f32();
    QRectF rect;
    if (!(options & ETO_NO_RECT))
        rect = readRect(r);
    if (options & ETO_GLYPH_INDEX)
        return;
    const bool small = options & ETO_SMALL_CHARS;
    if (count > r.remaining() / (small ? 1 : 2))
        throw BrokenRecord();
    gdi::TextRun run;
    if (small) {
        run.text = gdi::Canvas::DecodeBytes(r.current(), count, canvas_.Charset());
    } else {
        for (std::uint32_t i = 0; i < count; ++i)
            run.text.append(QChar(char16_t(r.u16())));
    }
    const bool hasRect =
        !(options & ETO_NO_RECT) && (options & (gdi::ETO_OPAQUE | gdi::ETO_CLIPPED));
    canvas_.TextOut(reference, run, options, hasRect ? &rect : nullptr);
}

void EmfPlayer::blit(std::uint32_t type, const ByteReader &record, ByteReader &r)
{
    r.skip(16); // bounds
    if (type == EMR_STRETCHDIBITS || type == EMR_SETDIBITSTODEVICE) {
        const QPointF dest = readPoint(r);
        const double xSrc = r.i32();
        const double ySrc = r.i32();
        const double cxSrc = r.i32();
        const double cySrc = r.i32();
        const std::uint32_t offBmi = r.u32();
        const std::uint32_t cbBmi = r.u32();
        const std::uint32_t offBits = r.u32();
        const std::uint32_t cbBits = r.u32();
        const std::uint32_t usage = r.u32();
        std::uint32_t rop = SRCCOPY;
        double cxDest = cxSrc;
        double cyDest = cySrc;
        if (type == EMR_STRETCHDIBITS) {
            rop = r.u32();
            cxDest = r.i32();
            cyDest = r.i32();
        }
        if (cbBmi == 0) {
            canvas_.PatBlt(QRectF(dest, QSizeF(cxDest, cyDest)), rop);
            return;
        }
        const Dib dib = readDib(record, offBmi, cbBmi, offBits, cbBits, usage, canvas_,
                                QRectF(xSrc, ySrc, cxSrc, cySrc), false);
        canvas_.Blit(QRectF(dest, QSizeF(cxDest, cyDest)), dib.image, dib.source, rop);
        return;
    }

    // BitBlt, StretchBlt, AlphaBlend, TransparentBlt share one layout.
    const QPointF dest = readPoint(r);
    const double cxDest = r.i32();
    const double cyDest = r.i32();
    const std::uint32_t rop = r.u32();
    const double xSrc = r.i32();
    const double ySrc = r.i32();
    r.skip(24); // the source's transform
    r.u32();    // the source's background colour
    const std::uint32_t usage = r.u32();
    const std::uint32_t offBmi = r.u32();
    const std::uint32_t cbBmi = r.u32();
    const std::uint32_t offBits = r.u32();
    const std::uint32_t cbBits = r.u32();
    double cxSrc = cxDest;
    double cySrc = cyDest;
    if (type != EMR_BITBLT) {
        cxSrc = r.i32();
        cySrc = r.i32();
    }
    const QRectF target(dest, QSizeF(cxDest, cyDest));
    if (cbBmi == 0) {
        if (type == EMR_BITBLT || type == EMR_STRETCHBLT)
            canvas_.PatBlt(target, rop);
        return;
    }
    const bool alpha = type == EMR_ALPHABLEND && ((rop >> 24) & 0x01);
    Dib dib = readDib(record, offBmi, cbBmi, offBits, cbBits, usage, canvas_,
                      QRectF(xSrc, ySrc, cxSrc, cySrc), alpha);
    if (dib.image.isNull())
        return;
    std::uint32_t drawRop = rop;
    if (type == EMR_ALPHABLEND) {
        if (alpha)
            dib.image.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
        const int constantAlpha = static_cast<int>((rop >> 16) & 0xFF);
        if (constantAlpha != 255) {
            QImage faded(dib.image.size(), QImage::Format_ARGB32_Premultiplied);
            faded.fill(Qt::transparent);
            QPainter fader(&faded);
            fader.setOpacity(constantAlpha / 255.0);
            fader.drawImage(0, 0, dib.image);
            fader.end();
            dib.image = faded;
        }
        drawRop = SRCCOPY;
    } else if (type == EMR_TRANSPARENTBLT) {
        const QRgb key = gdi::ColorRef(rop).rgb();
        dib.image = dib.image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < dib.image.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(dib.image.scanLine(y));
            for (int x = 0; x < dib.image.width(); ++x)
                if ((line[x] | 0xFF000000u) == key)
                    line[x] = 0;
        }
        drawRop = SRCCOPY;
    }
    canvas_.Blit(target, dib.image, dib.source, drawRop);
}

void EmfPlayer::gradient(ByteReader &r)
{
    r.skip(16);
    const std::size_t vertexCount = r.u32();
    const std::size_t meshCount = r.u32();
    const std::uint32_t mode = r.u32();
    if (vertexCount > r.remaining() / 16)
        throw BrokenRecord();
    struct Vertex {
        QPointF point;
        QColor color;
    };
    std::vector<Vertex> vertices;
    for (std::size_t i = 0; i < vertexCount; ++i) {
        const QPointF point = readPoint(r);
        const int red = r.u16() >> 8;
        const int green = r.u16() >> 8;
        const int blue = r.u16() >> 8;
        r.u16();
        vertices.push_back({point, QColor(red, green, blue)});
    }
    const std::size_t indicesPerMesh = mode == 2 ? 3 : 2;
    if (meshCount > r.remaining() / (indicesPerMesh * 4))
        throw BrokenRecord();
    for (std::size_t m = 0; m < meshCount; ++m) {
        std::size_t index[3] = {0, 0, 0};
        for (std::size_t k = 0; k < indicesPerMesh; ++k) {
            index[k] = r.u32();
            if (index[k] >= vertices.size())
                throw BrokenRecord();
        }
        canvas_.SaveDC();
        canvas_.SelectStockObject(8); // no outline
        gdi::Brush brush;
        if (mode == 2) {
            // A flat shade of the corners' mean stands in for the blend across a triangle.
            const QColor &a = vertices[index[0]].color, &b = vertices[index[1]].color,
                         &c = vertices[index[2]].color;
            brush.color =
                QColor((a.red() + b.red() + c.red()) / 3, (a.green() + b.green() + c.green()) / 3,
                       (a.blue() + b.blue() + c.blue()) / 3);
            canvas_.SetBrush(brush);
            QPolygonF triangle;
            triangle << vertices[index[0]].point << vertices[index[1]].point
                     << vertices[index[2]].point;
            canvas_.Polygon(triangle);
        } else {
            const Vertex &from = vertices[index[0]];
            const Vertex &to = vertices[index[1]];
            const QRectF rect = QRectF(from.point, to.point).normalized();
            constexpr int steps = 64;
            for (int s = 0; s < steps; ++s) {
                const double t = (s + 0.5) / steps;
                auto mix = [t](int x, int y) { return static_cast<int>(x + (y - x) * t); };
                brush.color = QColor(mix(from.color.red(), to.color.red()),
                                     mix(from.color.green(), to.color.green()),
                                     mix(from.color.blue(), to.color.blue()));
                canvas_.SetBrush(brush);
                QRectF band = rect;
                if (mode == 0) {
                    band.setLeft(rect.left() + rect.width() * s / steps);
                    band.setWidth(rect.width() / steps);
                } else {
                    band.setTop(rect.top() + rect.height() * s / steps);
                    band.setHeight(rect.height() / steps);
                }
                canvas_.Rectangle(band);
            }
        }
        canvas_.RestoreDC(-1);
    }
}

void EmfPlayer::play(std::uint32_t type, const ByteReader &record)
{
    ByteReader r = record;
    r.skip(8);
    switch (type) {
    case EMR_POLYBEZIER:
    case EMR_POLYGON:
    case EMR_POLYLINE:
    case EMR_POLYBEZIERTO:
    case EMR_POLYLINETO:
    case EMR_POLYPOLYLINE:
    case EMR_POLYPOLYGON:
    case EMR_POLYDRAW:
    case EMR_POLYBEZIER16:
    case EMR_POLYGON16:
    case EMR_POLYLINE16:
    case EMR_POLYBEZIERTO16:
    case EMR_POLYLINETO16:
    case EMR_POLYPOLYLINE16:
    case EMR_POLYPOLYGON16:
    case EMR_POLYDRAW16:
        polys(type, r);
        break;
    case EMR_SETWINDOWEXTEX: {
        const QPointF extent = readPoint(r);
        canvas_.SetWindowExt(QSizeF(extent.x(), extent.y()));
        break;
    }
    case EMR_SETWINDOWORGEX:
        canvas_.SetWindowOrg(readPoint(r));
        break;
    case EMR_SETVIEWPORTEXTEX: {
        const QPointF extent = readPoint(r);
        canvas_.SetViewportExt(QSizeF(extent.x(), extent.y()));
        break;
    }
    case EMR_SETVIEWPORTORGEX:
        canvas_.SetViewportOrg(readPoint(r));
        break;
    case EMR_SETBRUSHORGEX:
        canvas_.SetBrushOrg(readPoint(r));
        break;
    case EMR_SETPIXELV: {
        const QPointF point = readPoint(r);
        canvas_.SetPixel(point, gdi::ColorRef(r.u32()));
        break;
    }
    case EMR_SETMAPMODE:
        canvas_.SetMapMode(static_cast<int>(r.u32()));
        break;
    case EMR_SETBKMODE:
        canvas_.SetBkMode(static_cast<int>(r.u32()));
        break;
    case EMR_SETSTRETCHBLTMODE:
        canvas_.SetStretchBltMode(static_cast<int>(r.u32()));
        break;
    case EMR_SETPOLYFILLMODE:
        canvas_.SetPolyFillMode(static_cast<int>(r.u32()));
        break;
    case EMR_SETROP2:
        canvas_.SetRop2(static_cast<int>(r.u32()));
        break;
    case EMR_SETTEXTALIGN:
        canvas_.SetTextAlign(r.u32());
        break;
    case EMR_SETTEXTCOLOR:
        canvas_.SetTextColor(gdi::ColorRef(r.u32()));
        break;
    case EMR_SETBKCOLOR:
        canvas_.SetBkColor(gdi::ColorRef(r.u32()));
        break;
    case EMR_OFFSETCLIPRGN:
        canvas_.OffsetClip(readPoint(r));
        break;
    case EMR_MOVETOEX:
        canvas_.MoveTo(readPoint(r));
        break;
    case EMR_EXCLUDECLIPRECT:
        canvas_.ExcludeClipRect(readRect(r));
        break;
    case EMR_INTERSECTCLIPRECT:
        canvas_.IntersectClipRect(readRect(r));
        break;
    case EMR_SCALEVIEWPORTEXTEX:
    case EMR_SCALEWINDOWEXTEX: {
        const double xNum = r.i32();
        const double xDenom = r.i32();
        const double yNum = r.i32();
        const double yDenom = r.i32();
        if (type == EMR_SCALEWINDOWEXTEX)
            canvas_.ScaleWindowExt(xNum, xDenom, yNum, yDenom);
        else
            canvas_.ScaleViewportExt(xNum, xDenom, yNum, yDenom);
        break;
    }
    case EMR_SAVEDC:
        canvas_.SaveDC();
        break;
    case EMR_RESTOREDC:
        canvas_.RestoreDC(r.i32());
        break;
    case EMR_SETWORLDTRANSFORM:
        canvas_.SetWorldTransform(readXform(r));
        break;
    case EMR_MODIFYWORLDTRANSFORM: {
        const QTransform transform = readXform(r);
        canvas_.ModifyWorldTransform(transform, static_cast<int>(r.u32()));
        break;
    }
    case EMR_SELECTOBJECT: {
        const std::uint32_t index = r.u32();
        if (index & StockObjectFlag)
            canvas_.SelectStockObject(index & ~StockObjectFlag);
        else if (index == 0 || !canvas_.SelectObject(index))
            throw BrokenRecord();
        break;
    }
    case EMR_SELECTPALETTE: {
        const std::uint32_t index = r.u32();
        if (!(index & StockObjectFlag) && !canvas_.SelectObject(index))
            throw BrokenRecord();
        break;
    }
    case EMR_DELETEOBJECT:
        canvas_.DeleteObject(objectIndex(r));
        break;
    case EMR_CREATEPEN: {
        const std::size_t index = objectIndex(r);
        gdi::Pen pen;
        pen.style = r.u32();
        pen.width = r.i32();
        r.i32();
        pen.color = gdi::ColorRef(r.u32());
        canvas_.SetObject(index, pen);
        break;
    }
    case EMR_EXTCREATEPEN: {
        const std::size_t index = objectIndex(r);
        r.skip(16); // a pattern bitmap, which the pen's colour stands in for
        gdi::Pen pen;
        pen.style = r.u32();
        pen.width = (pen.style & 0x000F0000) ? r.u32() : (r.u32(), 0);
        const std::uint32_t brushStyle = r.u32();
        pen.color = gdi::ColorRef(r.u32());
        if (brushStyle == 1)
            pen.style = (pen.style & ~0x0Fu) | 5;
        canvas_.SetObject(index, pen);
        break;
    }
    case EMR_CREATEBRUSHINDIRECT: {
        const std::size_t index = objectIndex(r);
        gdi::Brush brush;
        const std::uint32_t style = r.u32();
        brush.color = gdi::ColorRef(r.u32());
        brush.hatch = static_cast<int>(r.u32());
        brush.kind = style == 1   ? gdi::Brush::Null
                     : style == 2 ? gdi::Brush::Hatched
                                  : gdi::Brush::Solid;
        canvas_.SetObject(index, brush);
        break;
    }
    case EMR_CREATEMONOBRUSH:
    case EMR_CREATEDIBPATTERNBRUSHPT: {
        const std::size_t index = objectIndex(r);
        const std::uint32_t usage = r.u32();
        const std::uint32_t offBmi = r.u32();
        const std::uint32_t cbBmi = r.u32();
        const std::uint32_t offBits = r.u32();
        const std::uint32_t cbBits = r.u32();
        gdi::Brush brush;
        brush.kind = gdi::Brush::Pattern;
        brush.color = canvas_.TextColor();
        const Dib dib =
            readDib(record, offBmi, cbBmi, offBits, cbBits, usage, canvas_, QRectF(), false);
        brush.pattern = dib.image;
        canvas_.SetObject(index, brush);
        break;
    }
    case EMR_CREATEPALETTE: {
        const std::size_t index = objectIndex(r);
        r.u16();
        const std::size_t count = r.u16();
        gdi::Palette palette;
        for (std::size_t i = 0; i < count && r.remaining() >= 4; ++i) {
            const int red = r.u8();
            const int green = r.u8();
            const int blue = r.u8();
            r.u8();
            palette.colors.push_back(qRgb(red, green, blue));
        }
        canvas_.SetObject(index, palette);
        break;
    }
    case EMR_EXTCREATEFONTINDIRECTW: {
        const std::size_t index = objectIndex(r);
        canvas_.SetObject(index, readLogFontW(r));
        break;
    }
    case EMR_ANGLEARC: {
        const QPointF center = readPoint(r);
        const double radius = r.u32();
        const double start = r.f32();
        const double sweep = r.f32();
        canvas_.AngleArc(center, radius, start, sweep);
        break;
    }
    case EMR_ELLIPSE:
        canvas_.Ellipse(readRect(r));
        break;
    case EMR_RECTANGLE:
        canvas_.Rectangle(readRect(r));
        break;
    case EMR_ROUNDRECT: {
        const QRectF rect = readRect(r);
        const QPointF corner = readPoint(r);
        canvas_.RoundRect(rect, QSizeF(corner.x(), corner.y()));
        break;
    }
    case EMR_ARC:
    case EMR_CHORD:
    case EMR_PIE:
    case EMR_ARCTO: {
        const QRectF box = readRect(r);
        const QPointF start = readPoint(r);
        const QPointF end = readPoint(r);
        const auto kind = type == EMR_ARC     ? gdi::Canvas::ArcKind::Arc
                          : type == EMR_CHORD ? gdi::Canvas::ArcKind::Chord
                          : type == EMR_PIE   ? gdi::Canvas::ArcKind::Pie
                                              : gdi::Canvas::ArcKind::ArcTo;
        canvas_.Arc(box, start, end, kind);
        break;
    }
    case EMR_LINETO:
        canvas_.LineTo(readPoint(r));
        break;
    case EMR_SETARCDIRECTION:
        canvas_.SetArcDirection(static_cast<int>(r.u32()));
        break;
    case EMR_BEGINPATH:
        canvas_.BeginPath();
        break;
    case EMR_ENDPATH:
        canvas_.EndPath();
        break;
    case EMR_CLOSEFIGURE:
        canvas_.CloseFigure();
        break;
    case EMR_FILLPATH:
        canvas_.FillPath();
        break;
    case EMR_STROKEANDFILLPATH:
        canvas_.StrokeAndFillPath();
        break;
    case EMR_STROKEPATH:
        canvas_.StrokePath();
        break;
    case EMR_FLATTENPATH:
        canvas_.FlattenPath();
        break;
    case EMR_WIDENPATH:
        canvas_.WidenPath();
        break;
    case EMR_SELECTCLIPPATH:
        canvas_.SelectClipPath(static_cast<int>(r.u32()));
        break;
    case EMR_ABORTPATH:
        canvas_.AbortPath();
        break;
    case EMR_FILLRGN:
    case EMR_FRAMERGN: {
        r.skip(16);
        const std::uint32_t regionBytes = r.u32();
        const std::size_t brushIndex = objectIndex(r);
        QSizeF stroke;
        if (type == EMR_FRAMERGN) {
            const QPointF size = readPoint(r);
            stroke = QSizeF(size.x(), size.y());
        }
        const QPainterPath region = readRegion(r.sub(regionBytes));
        const auto *brush = std::get_if<gdi::Brush>(canvas_.ObjectAt(brushIndex));
        if (brush && type == EMR_FILLRGN)
            canvas_.FillRegion(region, *brush);
        else if (brush)
            canvas_.FrameRegion(region, *brush, stroke);
        break;
    }
    case EMR_PAINTRGN: {
        r.skip(16);
        const std::uint32_t regionBytes = r.u32();
        canvas_.FillRegion(readRegion(r.sub(regionBytes)), gdi::Brush{});
        break;
    }
    case EMR_EXTSELECTCLIPRGN: {
        const std::uint32_t regionBytes = r.u32();
        const int mode = static_cast<int>(r.u32());
        if (regionBytes == 0) {
            canvas_.SelectClipRegion(nullptr, mode);
        } else {
            const QPainterPath region = readRegion(r.sub(regionBytes));
            canvas_.SelectClipRegion(&region, mode);
        }
        break;
    }
    case EMR_BITBLT:
    case EMR_STRETCHBLT:
    case EMR_SETDIBITSTODEVICE:
    case EMR_STRETCHDIBITS:
    case EMR_ALPHABLEND:
    case EMR_TRANSPARENTBLT:
        blit(type, record, r);
        break;
    case EMR_EXTTEXTOUTA:
    case EMR_EXTTEXTOUTW:
        text(type, record, r);
        break;
    case EMR_SMALLTEXTOUT:
        smallText(r);
        break;
    case EMR_GRADIENTFILL:
        gradient(r);
        break;
    default:
        // Comments (EMF+ among them), colour management, palettes and the like draw nothing.
        break;
    }
}

} // namespace

QRectF EmfLayout::DeviceFrame() const
{
    if (frame.width() <= 0 || frame.height() <= 0)
        return bounds;
    return QRectF(frame.left() * devicePerMm.x() / 100, frame.top() * devicePerMm.y() / 100,
                  frame.width() * devicePerMm.x() / 100, frame.height() * devicePerMm.y() / 100);
}

bool LooksLikeEmf(const std::uint8_t *data, std::size_t size)
{
    ByteReader r(data, size);
    try {
        if (r.u32() != EMR_HEADER)
            return false;
        r.seek(40);
        return r.u32() == EmfSignature;
    } catch (const ByteRangeError &) {
        return false;
    }
}

EmfLayout ReadEmfLayout(const std::uint8_t *data, std::size_t size)
{
    EmfLayout layout;
    std::size_t headerBytes = 0;
    std::size_t fileBytes = 0;
    try {
        ByteReader r(data, size);
        const std::uint32_t type = r.u32();
        headerBytes = r.u32();
        layout.bounds = readRect(r).normalized();
        layout.frame = readRect(r).normalized();
        const std::uint32_t signature = r.u32();
        if (type != EMR_HEADER || signature != EmfSignature)
            throw EInvalidGraphic(QStringLiteral("拡張メタファイルの形式ではありません"));
        r.u32(); // version
        fileBytes = r.u32();
        r.u32(); // records
        layout.handles = r.u16();
        r.skip(2 + 12);
        const QPointF device = readPoint(r);
        const QPointF millimetres = readPoint(r);
        if (device.x() > 0 && device.y() > 0 && millimetres.x() > 0 && millimetres.y() > 0)
            layout.devicePerMm =
                QPointF(device.x() / millimetres.x(), device.y() / millimetres.y());
        else
            layout.devicePerMm = QPointF(96 / 25.4, 96 / 25.4);
    } catch (const ByteRangeError &) {
        broken();
    }
    if (headerBytes < MinimumHeaderBytes || headerBytes % 4 != 0 || fileBytes < headerBytes ||
        fileBytes > size || layout.handles == 0)
        broken();

    std::size_t at = headerBytes;
    while (fileBytes - at >= 8) {
        ByteReader header(data + at, 8);
        const std::uint32_t type = header.u32();
        const std::uint32_t bytes = header.u32();
        if (bytes < 8 || bytes % 4 != 0 || bytes > fileBytes - at)
            broken();
        at += bytes;
        if (type == EMR_EOF)
            break;
    }
    layout.end = at;
    return layout;
}

void PlayEmf(const std::uint8_t *data, const EmfLayout &layout, gdi::Canvas &canvas)
{
    canvas.SetTableSize(static_cast<std::size_t>(layout.handles));
    EmfPlayer player(canvas);
    ByteReader header(data, 8);
    header.u32();
    std::size_t at = header.u32();
    while (layout.end - at >= 8) {
        ByteReader recordHeader(data + at, 8);
        const std::uint32_t type = recordHeader.u32();
        const std::uint32_t bytes = recordHeader.u32();
        if (type == EMR_EOF || bytes < 8 || bytes > layout.end - at)
            break;
        try {
            player.play(type, ByteReader(data + at, bytes));
        } catch (const BrokenRecord &) {
            break;
        } catch (const ByteRangeError &) {
            break;
        }
        at += bytes;
    }
}
