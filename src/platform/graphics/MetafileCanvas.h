#pragma once

// The drawing state a metafile's records work on, as the Windows graphics interface keeps it in a
// device context: the selected pen, brush and font, colours and modes, the mapping from logical
// units to the device, clipping, a path under construction and a stack of saved states. The WMF
// and EMF players decode their records and call this class, which draws with QPainter. The
// "device" is the metafile's reference device; a base transform maps its frame onto the rectangle
// the picture is drawn into.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRegion>
#include <QTransform>

namespace gdi
{

enum MapMode {
    MM_TEXT = 1,
    MM_LOMETRIC,
    MM_HIMETRIC,
    MM_LOENGLISH,
    MM_HIENGLISH,
    MM_TWIPS,
    MM_ISOTROPIC,
    MM_ANISOTROPIC
};
enum BackgroundMode { TRANSPARENT = 1, OPAQUE = 2 };
enum PolyFillMode { ALTERNATE = 1, WINDING = 2 };
enum TextAlign : std::uint32_t {
    TA_UPDATECP = 1,
    TA_RIGHT = 2,
    TA_CENTER = 6,
    TA_BOTTOM = 8,
    TA_BASELINE = 24
};
enum TextOptions : std::uint32_t { ETO_OPAQUE = 2, ETO_CLIPPED = 4 };
enum RegionMode { RGN_AND = 1, RGN_OR = 2, RGN_XOR = 3, RGN_DIFF = 4, RGN_COPY = 5 };

QColor ColorRef(std::uint32_t colorref);

struct Pen {
    std::uint32_t style = 0; // PS_* with end cap and join bits
    double width = 0;        // logical units; 0 draws one device pixel
    QColor color = Qt::black;
};

struct Brush {
    enum Kind { Solid, Null, Hatched, Pattern } kind = Solid;
    QColor color = Qt::white;
    int hatch = 0;
    QImage pattern;
};

struct Font {
    double height = 0; // logical units; negative: the em height, positive: the cell height
    double width = 0;
    int escapement = 0; // tenths of a degree, counter-clockwise
    int weight = 400;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    int charset = 1;
    QString face;
};

struct Palette {
    std::vector<QRgb> colors;
};

// A region in device units of the reference device.
struct Region {
    QPainterPath path;
};

using Object = std::variant<std::monostate, Pen, Brush, Font, Palette, Region>;

// Text as the records hold it: UTF-16, or bytes in the charset of the selected font. The advance
// list has one entry per UTF-16 unit or per byte, or none.
struct TextRun {
    QString text;
    std::vector<double>
        advances; // logical units, one per QChar of text (0 after the first unit of a character)
};

class Canvas
{
  public:
    // devicePerMm: reference device units per millimetre (for the metric mapping modes).
    // frame: the picture's frame in device units, mapped onto dest.
    Canvas(QPainter &painter, const QRectF &frame, const QRectF &dest, QPointF devicePerMm);
    ~Canvas();
    Canvas(const Canvas &) = delete;
    Canvas &operator=(const Canvas &) = delete;

    // Object table.
    void SetTableSize(std::size_t size) { objects_.assign(size, std::monostate{}); }
    std::size_t TableSize() const { return objects_.size(); }
    // Puts an object into the lowest free slot (WMF); returns false when the table is full.
    bool AddObject(Object object);
    // Puts an object at an index (EMF); false when the index lies outside the table.
    bool SetObject(std::size_t index, Object object);
    bool SelectObject(std::size_t index);
    bool DeleteObject(std::size_t index);
    const Object *ObjectAt(std::size_t index) const;
    void SelectStockObject(std::uint32_t stock);

    // State.
    void SetMapMode(int mode);
    void SetWindowOrg(QPointF origin);
    void SetWindowExt(QSizeF extent);
    void SetViewportOrg(QPointF origin);
    void SetViewportExt(QSizeF extent);
    void OffsetWindowOrg(QPointF delta);
    void OffsetViewportOrg(QPointF delta);
    void ScaleWindowExt(double xNum, double xDenom, double yNum, double yDenom);
    void ScaleViewportExt(double xNum, double xDenom, double yNum, double yDenom);
    void SetWorldTransform(const QTransform &transform);
    void ModifyWorldTransform(const QTransform &transform, int mode);
    void SetBkColor(QColor color) { state_.bkColor = color; }
    void SetBkMode(int mode) { state_.bkMode = mode; }
    void SetTextColor(QColor color) { state_.textColor = color; }
    void SetTextAlign(std::uint32_t align) { state_.textAlign = align; }
    void SetPolyFillMode(int mode) { state_.polyFillMode = mode; }
    void SetRop2(int rop) { state_.rop2 = rop; }
    void SetTextCharExtra(double extra) { state_.charExtra = extra; }
    void SetStretchBltMode(int mode) { state_.stretchMode = mode; }
    void SetArcDirection(int direction) { state_.clockwise = direction == 2; }
    void SetBrush(const Brush &brush) { state_.brush = brush; }
    void SetBrushOrg(QPointF origin) { state_.brushOrg = origin; }
    void SaveDC();
    void RestoreDC(int which);
    // Logical units to reference-device units, as the current mapping stands.
    QTransform LogicalToDevice() const { return state_.world * pageToDevice(); }
    int Charset() const { return state_.font.charset; }
    const std::vector<QRgb> &SelectedPalette() const { return state_.palette.colors; }
    QColor TextColor() const { return state_.textColor; }
    QColor BkColor() const { return state_.bkColor; }

    // Clipping. Rectangles are logical; regions are in device units.
    void IntersectClipRect(const QRectF &rect);
    void ExcludeClipRect(const QRectF &rect);
    void OffsetClip(QPointF delta);
    void SelectClipRegion(const QPainterPath *deviceRegion, int mode);

    // Drawing, in logical units.
    void MoveTo(QPointF point);
    void LineTo(QPointF point);
    void Polyline(const QPolygonF &points);
    void PolylineTo(const QPolygonF &points);
    void Polygon(const QPolygonF &points);
    void PolyPolygon(const std::vector<QPolygonF> &polygons);
    void PolyPolyline(const std::vector<QPolygonF> &polylines);
    void PolyBezier(const QPolygonF &points);
    void PolyBezierTo(const QPolygonF &points);
    void PolyDraw(const QPolygonF &points, const std::vector<std::uint8_t> &types);
    void Rectangle(const QRectF &rect);
    void RoundRect(const QRectF &rect, QSizeF corner);
    void Ellipse(const QRectF &rect);
    enum class ArcKind { Arc, ArcTo, Chord, Pie };
    void Arc(const QRectF &rect, QPointF start, QPointF end, ArcKind kind);
    void AngleArc(QPointF center, double radius, double startDegrees, double sweepDegrees);
    void SetPixel(QPointF point, QColor color);
    void TextOut(QPointF reference, const TextRun &run, std::uint32_t options, const QRectF *rect);
    // Copies image's source rectangle (in its pixels, top-down) onto the logical destination.
    void Blit(const QRectF &dest, const QImage &image, const QRectF &source, std::uint32_t rop);
    void PatBlt(const QRectF &dest, std::uint32_t rop);
    void FillRegion(const QPainterPath &deviceRegion, const Brush &brush);
    void FrameRegion(const QPainterPath &deviceRegion, const Brush &brush, QSizeF size);

    // Paths.
    void BeginPath();
    void EndPath() { pathOpen_ = false; }
    void AbortPath();
    void CloseFigure();
    void FillPath();
    void StrokePath();
    void StrokeAndFillPath();
    void SelectClipPath(int mode);
    void FlattenPath();
    void WidenPath();

    // Text decoding for byte strings in a font's charset.
    static QString DecodeBytes(const std::uint8_t *bytes, std::size_t count, int charset,
                               std::vector<int> *byteToChar = nullptr);

  private:
    struct State {
        Pen pen;
        Brush brush;
        Font font;
        Palette palette;
        QColor textColor = Qt::black;
        QColor bkColor = Qt::white;
        int bkMode = OPAQUE;
        int polyFillMode = ALTERNATE;
        std::uint32_t textAlign = 0;
        int rop2 = 13;
        double charExtra = 0;
        int stretchMode = 1;
        bool clockwise = false;
        QPointF brushOrg;
        int mapMode = MM_TEXT;
        QPointF windowOrg;
        QSizeF windowExt{1, 1};
        QPointF viewportOrg;
        QSizeF viewportExt{1, 1};
        QTransform world;
        QPointF current;
        std::optional<QRegion> clip; // painter device pixels
    };

    QTransform pageToDevice() const;
    QTransform logicalToOutput() const;
    void updateTransform() { transform_ = logicalToOutput(); }
    void applyClip();
    QPen makePen(const QTransform &transform) const;
    QBrush makeBrush(const Brush &brush, const QTransform &transform) const;
    void drawShape(const QPainterPath &logicalPath, bool fill, bool stroke);
    void drawOutputPath(const QPainterPath &outputPath, bool fill, bool stroke);
    void fillWithBackground(const QPainterPath &outputPath, const Brush &brush);
    void combineClip(const QPainterPath &outputPath, int mode);
    QPainterPath outputRect(const QRectF &logical) const;
    QFont makeFont(double &emPixels) const;
    void appendToPath(const QPainterPath &logicalPath, bool connect);

    QPainter &painter_;
    QTransform base_;       // reference device to painter device
    QPainterPath baseClip_; // the destination, in painter device units
    QRegion baseRegion_;    // the same in whole pixels
    QPointF devicePerMm_;
    State state_;
    std::vector<State> saved_;
    std::vector<Object> objects_;
    QTransform transform_;
    bool clipDirty_ = true;

    bool pathOpen_ = false;
    QPainterPath path_; // output coordinates
};

} // namespace gdi
