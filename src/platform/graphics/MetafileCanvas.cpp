/*
 * Carries out GDI-style drawing calls on a QPainter, keeping the device context's state itself.
 * Logical points go through the world, page and base mappings into output coordinates, and shapes
 * are painted there with the painter's own transform reset. Between BeginPath and the call that
 * ends the path, most shapes are gathered in path_ instead of painted. The clip is kept in state_
 * as an integer region and reaches the painter through applyClip, so a drawing method calls that
 * before it paints. The constructor saves the painter and the destructor restores it, so the two
 * must stay paired.
 */
#include "platform/graphics/MetafileCanvas.h"

#include <cmath>

#include <QPaintEngine>
#include <QPainterPathStroker>

namespace gdi
{

namespace
{

// One pen style number packs three choices: the dash pattern in the low four bits, the end cap in
// bits 8 to 11 and the join in bits 12 to 15.
constexpr std::uint32_t PS_STYLE_MASK = 0x0F;
constexpr std::uint32_t PS_NULL = 5;
constexpr std::uint32_t PS_ENDCAP_MASK = 0x0F00;
constexpr std::uint32_t PS_JOIN_MASK = 0xF000;
constexpr int R2_NOP = 11;

bool finiteTransform(const QTransform &t)
{
    // One NaN or infinity among these six terms would spread to every point mapped through the
    // transform, so callers test before they store or use one.
    return std::isfinite(t.m11()) && std::isfinite(t.m12()) && std::isfinite(t.m21()) &&
           std::isfinite(t.m22()) && std::isfinite(t.dx()) && std::isfinite(t.dy());
}

double transformScale(const QTransform &t)
{
    // The determinant is the change in area, so its root is an average length scale: 4 across and
    // 9 down give 6. The absolute value keeps mirrored mappings positive.
    return std::sqrt(std::abs(t.determinant()));
}

Qt::BrushStyle hatchStyle(int hatch)
{
    switch (hatch) {
    case 0:
        return Qt::HorPattern;
    case 1:
        return Qt::VerPattern;
    case 2:
        return Qt::FDiagPattern;
    case 3:
        return Qt::BDiagPattern;
    case 4:
        return Qt::CrossPattern;
    case 5:
        return Qt::DiagCrossPattern;
    default:
        return Qt::SolidPattern;
    }
}

// Pixel coordinates far outside any picture are held at a bound that integer regions can take.
constexpr double RegionLimit = 1 << 24;

int regionCoordinate(double value)
{
    // Clamping comes before the conversion, since a huge double does not fit an int. Halves round
    // away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
    return static_cast<int>(std::lround(std::clamp(value, -RegionLimit, RegionLimit)));
}

QRegion unitedAll(std::vector<QRegion> parts)
{
    // Pairwise, so that thousands of rectangles cost n log n rather than n squared.
    while (parts.size() > 1) {
        std::vector<QRegion> merged;
        for (std::size_t i = 0; i + 1 < parts.size(); i += 2)
            merged.push_back(parts[i].united(parts[i + 1]));
        // An odd part out is carried into the next round unmerged, so five parts become three,
        // then two, then one.
        if (parts.size() % 2)
            merged.push_back(parts.back());
        parts = std::move(merged);
    }
    return parts.empty() ? QRegion() : parts.front();
}

// The rectangle of a subpath that is one axis-aligned rectangle, as addRect and region data
// make them.
std::optional<QRect> rectangleAt(const QPainterPath &path, int at)
{
    // Such a subpath takes five elements, a move and four lines, so fewer left in the path cannot
    // match.
    if (at + 5 > path.elementCount() || !path.elementAt(at).isMoveTo())
        return std::nullopt;
    double left = path.elementAt(at).x, right = left, top = path.elementAt(at).y, bottom = top;
    for (int i = 1; i < 5; ++i) {
        const QPainterPath::Element e = path.elementAt(at + i);
        const QPainterPath::Element previous = path.elementAt(at + i - 1);
        // An edge that changes both x and y is slanted, and one curve or slant sends the whole
        // path to the polygon route in toRegion.
        if (!e.isLineTo() || (e.x != previous.x && e.y != previous.y))
            return std::nullopt;
        left = std::min(left, e.x);
        right = std::max(right, e.x);
        top = std::min(top, e.y);
        bottom = std::max(bottom, e.y);
    }
    const int x0 = regionCoordinate(left), x1 = regionCoordinate(right);
    const int y0 = regionCoordinate(top), y1 = regionCoordinate(bottom);
    // The corners of a QRect are inclusive, hence the minus one: edges at 10 and 20 cover columns
    // 10 to 19, ten pixels.
    return QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1));
}

// A path as whole device pixels: the clip is kept that way, which keeps combining clips cheap.
QRegion toRegion(const QPainterPath &path)
{
    std::vector<QRegion> rectangles;
    // Rectangles come in groups of five elements, so any other count rules out the quick route at
    // once.
    bool onlyRectangles = path.elementCount() % 5 == 0;
    for (int at = 0; onlyRectangles && at < path.elementCount(); at += 5) {
        const std::optional<QRect> rect = rectangleAt(path, at);
        if (rect)
            rectangles.emplace_back(*rect);
        else
            onlyRectangles = false;
    }
    // Joining rectangles suits the winding rule. Under the odd-even rule the overlap of two
    // rectangles is a hole, which a union would fill, so there only a single rectangle may go this
    // way.
    if (onlyRectangles && (path.fillRule() == Qt::WindingFill || rectangles.size() == 1))
        return unitedAll(std::move(rectangles));

    QRegion region;
    for (const QPolygonF &polygon : path.toFillPolygons()) {
        QPolygon pixels;
        pixels.reserve(polygon.size());
        for (const QPointF &point : polygon)
            pixels.append(QPoint(regionCoordinate(point.x()), regionCoordinate(point.y())));
        const QRegion part(pixels, path.fillRule());
        // Under the odd-even rule an area covered by two polygons must drop out again, which xor
        // does; under the winding rule it stays covered.
        region = path.fillRule() == Qt::OddEvenFill ? region.xored(part) : region.united(part);
    }
    return region;
}

} // namespace

QColor ColorRef(std::uint32_t colorref)
{
    // Red sits in the lowest byte: 0x00FF8000 gives red 0, green 128 and blue 255. The top byte is
    // ignored.
    return QColor(static_cast<int>(colorref & 0xFF), static_cast<int>((colorref >> 8) & 0xFF),
                  static_cast<int>((colorref >> 16) & 0xFF));
}

Canvas::Canvas(QPainter &painter, const QRectF &frame, const QRectF &dest, QPointF devicePerMm)
    : painter_(painter), devicePerMm_(devicePerMm)
{
    painter_.save();
    const QTransform caller = painter_.transform();
    QTransform frameToDest;
    // A frame with a zero side would divide by zero, so the mapping then stays the identity.
    if (frame.width() != 0 && frame.height() != 0) {
        // QTransform applies the latest call to a point first, so these read from the bottom up:
        // move the frame's corner to zero, scale, then move to dest. With a frame 200 wide from 0
        // and a dest 100 wide from 100, x 50 lands on 125.
        frameToDest.translate(dest.left(), dest.top());
        frameToDest.scale(dest.width() / frame.width(), dest.height() / frame.height());
        frameToDest.translate(-frame.left(), -frame.top());
    }
    // In a QTransform product the left factor acts first, so the frame mapping runs before the
    // caller's own transform.
    base_ = frameToDest * caller;
    QPainterPath destPath;
    destPath.addRect(dest);
    // Both dest and the caller's clip are in the caller's logical coordinates. They are mapped
    // here because applyClip sets the clip with the painter's transform reset.
    baseClip_ = caller.map(destPath);
    if (painter_.hasClipping())
        baseClip_ = baseClip_.intersected(caller.map(painter_.clipPath()));
    // The same area in whole pixels, which combineClip starts from while the picture has set no
    // clip.
    baseRegion_ = toRegion(baseClip_);
    updateTransform();
}

Canvas::~Canvas()
{
    painter_.restore();
}

// ---- objects ----

bool Canvas::AddObject(Object object)
{
    // The new object takes the lowest free slot, so indexes are reused after DeleteObject. The
    // table does not grow: when no slot is free the object is dropped and the result is false.
    for (auto &slot : objects_) {
        if (std::holds_alternative<std::monostate>(slot)) {
            slot = std::move(object);
            return true;
        }
    }
    return false;
}

bool Canvas::SetObject(std::size_t index, Object object)
{
    if (index >= objects_.size())
        return false;
    // Whatever was in the slot is overwritten, unlike AddObject, which looks for a free one.
    objects_[index] = std::move(object);
    return true;
}

const Object *Canvas::ObjectAt(std::size_t index) const
{
    // A freed slot gives a pointer to an empty variant, not null; null means only that the index
    // is out of range. The pointer refers into the table, so its contents change when the slot is
    // set or deleted.
    return index < objects_.size() ? &objects_[index] : nullptr;
}

bool Canvas::SelectObject(std::size_t index)
{
    if (index >= objects_.size())
        return false;
    // The object is copied into the state, so deleting or replacing its slot later does not change
    // what is selected. A region is not kept as a selection but replaces the clip. An empty slot
    // changes nothing and still returns true.
    const Object &object = objects_[index];
    if (const auto *pen = std::get_if<Pen>(&object))
        state_.pen = *pen;
    else if (const auto *brush = std::get_if<Brush>(&object))
        state_.brush = *brush;
    else if (const auto *font = std::get_if<Font>(&object))
        state_.font = *font;
    else if (const auto *palette = std::get_if<Palette>(&object))
        state_.palette = *palette;
    else if (const auto *region = std::get_if<Region>(&object))
        SelectClipRegion(&region->path, RGN_COPY);
    return true;
}

bool Canvas::DeleteObject(std::size_t index)
{
    if (index >= objects_.size())
        return false;
    objects_[index] = std::monostate{};
    return true;
}

void Canvas::SelectStockObject(std::uint32_t stock)
{
    // Starts from a default Brush so that no hatch or pattern of the previous brush is left
    // behind.
    auto solid = [](QColor color) {
        Brush brush;
        brush.color = color;
        return brush;
    };
    switch (stock) {
    case 0:
        state_.brush = solid(Qt::white);
        break;
    case 1:
        state_.brush = solid(QColor(192, 192, 192));
        break;
    case 2:
        state_.brush = solid(QColor(128, 128, 128));
        break;
    case 3:
        state_.brush = solid(QColor(64, 64, 64));
        break;
    case 4:
        state_.brush = solid(Qt::black);
        break;
    case 5:
        // Only the kind changes; the drawing methods test it and skip the fill.
        state_.brush.kind = Brush::Null;
        break;
    case 6:
        // Width 0 makes makePen choose a line one device pixel wide at any scale.
        state_.pen = Pen{0, 0, Qt::white};
        break;
    case 7:
        state_.pen = Pen{0, 0, Qt::black};
        break;
    case 8:
        state_.pen = Pen{PS_NULL, 0, Qt::black};
        break;
    case 10:
    // The stock fonts are not told apart: each of these numbers selects the default Font.
    case 11:
    case 12:
    case 13:
    case 14:
    case 16:
    case 17:
        state_.font = Font{};
        break;
    case 15:
        state_.palette = Palette{};
        break;
    default:
        break;
    }
}

// ---- mapping ----

QTransform Canvas::pageToDevice() const
{
    const State &s = state_;
    double sx = 1;
    double sy = 1;
    auto metric = [&](double mmPerUnit) {
        sx = devicePerMm_.x() * mmPerUnit;
        // The metric modes have y growing upwards while device y grows downwards, hence the minus
        // sign. In MM_LOMETRIC a unit is 0.1 mm, so 100 units are 10 mm, about 38 pixels at 96
        // dpi.
        sy = -devicePerMm_.y() * mmPerUnit;
    };
    switch (s.mapMode) {
    case MM_LOMETRIC:
        metric(0.1);
        break;
    case MM_HIMETRIC:
        metric(0.01);
        break;
    case MM_LOENGLISH:
        metric(0.254);
        break;
    case MM_HIENGLISH:
        metric(0.0254);
        break;
    case MM_TWIPS:
        metric(25.4 / 1440);
        break;
    case MM_ISOTROPIC:
    case MM_ANISOTROPIC:
        // The extent setters refuse zero, which would break these divisions. Negative extents are
        // allowed and flip the axis.
        sx = s.viewportExt.width() / s.windowExt.width();
        sy = s.viewportExt.height() / s.windowExt.height();
        if (s.mapMode == MM_ISOTROPIC) {
            // Both axes take the smaller scale and keep their own signs, so 2 and -3 become 2 and
            // -2 and the picture still fits the viewport.
            const double magnitude = std::min(std::abs(sx), std::abs(sy));
            sx = std::copysign(magnitude, sx);
            sy = std::copysign(magnitude, sy);
        }
        break;
    default:
        break;
    }
    // The offset puts the window origin on the viewport origin. With scale 2, window origin 10 and
    // viewport origin 5 it is -15, and x 10 maps to 5.
    return QTransform(sx, 0, 0, sy, s.viewportOrg.x() - s.windowOrg.x() * sx,
                      s.viewportOrg.y() - s.windowOrg.y() * sy);
}

QTransform Canvas::logicalToOutput() const
{
    // Points pass through world, page and base in that order; swapping factors would change the
    // result. A product that is not finite becomes the zero matrix, which collapses drawing to one
    // point instead of handing NaN to the painter.
    const QTransform t = state_.world * pageToDevice() * base_;
    return finiteTransform(t) ? t : QTransform(0, 0, 0, 0, 0, 0);
}

void Canvas::SetMapMode(int mode)
{
    if (mode < MM_TEXT || mode > MM_ANISOTROPIC)
        return;
    state_.mapMode = mode;
    updateTransform();
}

void Canvas::SetWindowOrg(QPointF origin)
{
    state_.windowOrg = origin;
    updateTransform();
}

void Canvas::SetWindowExt(QSizeF extent)
{
    if (extent.width() == 0 || extent.height() == 0)
        return;
    // Extents count only in the two scalable modes and are dropped in the others, so the mapping
    // mode has to be set before them.
    if (state_.mapMode != MM_ISOTROPIC && state_.mapMode != MM_ANISOTROPIC)
        return;
    state_.windowExt = extent;
    updateTransform();
}

void Canvas::SetViewportOrg(QPointF origin)
{
    state_.viewportOrg = origin;
    updateTransform();
}

void Canvas::SetViewportExt(QSizeF extent)
{
    if (extent.width() == 0 || extent.height() == 0)
        return;
    if (state_.mapMode != MM_ISOTROPIC && state_.mapMode != MM_ANISOTROPIC)
        return;
    state_.viewportExt = extent;
    updateTransform();
}

void Canvas::OffsetWindowOrg(QPointF delta)
{
    SetWindowOrg(state_.windowOrg + delta);
}

void Canvas::OffsetViewportOrg(QPointF delta)
{
    SetViewportOrg(state_.viewportOrg + delta);
}

void Canvas::ScaleWindowExt(double xNum, double xDenom, double yNum, double yDenom)
{
    if (xDenom == 0 || yDenom == 0)
        return;
    // Going through SetWindowExt keeps its rules: the mode must be scalable, and a numerator of
    // zero is refused because the extent would become zero. A width of 100 scaled by 3 over 2
    // becomes 150.
    SetWindowExt(QSizeF(state_.windowExt.width() * xNum / xDenom,
                        state_.windowExt.height() * yNum / yDenom));
}

void Canvas::ScaleViewportExt(double xNum, double xDenom, double yNum, double yDenom)
{
    if (xDenom == 0 || yDenom == 0)
        return;
    SetViewportExt(QSizeF(state_.viewportExt.width() * xNum / xDenom,
                          state_.viewportExt.height() * yNum / yDenom));
}

void Canvas::SetWorldTransform(const QTransform &transform)
{
    // A matrix with NaN or infinity is ignored and the previous world transform stays in force.
    if (!finiteTransform(transform))
        return;
    state_.world = transform;
    updateTransform();
}

void Canvas::ModifyWorldTransform(const QTransform &transform, int mode)
{
    // Mode 1 resets to the identity and does not look at the matrix given. Mode 2 applies the new
    // matrix before the existing one, mode 3 after it, and mode 4 replaces it.
    switch (mode) {
    case 1:
        state_.world = QTransform();
        break;
    case 2:
        if (finiteTransform(transform))
            state_.world = transform * state_.world;
        break;
    case 3:
        if (finiteTransform(transform))
            state_.world = state_.world * transform;
        break;
    case 4:
        if (finiteTransform(transform))
            state_.world = transform;
        break;
    default:
        return;
    }
    updateTransform();
}

void Canvas::SaveDC()
{
    // A hostile file may save without end; a few thousand levels are plenty for real ones.
    if (saved_.size() < 4096)
        saved_.push_back(state_);
}

void Canvas::RestoreDC(int which)
{
    const long count = static_cast<long>(saved_.size());
    // A negative number counts back from the latest save, a positive one counts from 1 at the
    // oldest. With three saves, -1 picks index 2 and 1 picks index 0; 0 gives -1 and is ignored.
    const long target = which < 0 ? count + which : which - 1;
    if (target < 0 || target >= count)
        return;
    state_ = saved_[static_cast<std::size_t>(target)];
    // The restored level and those saved after it are dropped, so none of them can be restored
    // again.
    saved_.resize(static_cast<std::size_t>(target));
    // The clip is part of the restored state, so the painter's clip may no longer match it. The
    // object table and the path being built are outside state_ and stay as they are.
    clipDirty_ = true;
    updateTransform();
}

// ---- clipping ----

QPainterPath Canvas::outputRect(const QRectF &logical) const
{
    // A path, not a rectangle, because a world transform with rotation or shear turns the
    // rectangle into a slanted shape.
    QPainterPath path;
    path.addRect(logical.normalized());
    return transform_.map(path);
}

void Canvas::combineClip(const QPainterPath &outputPath, int mode)
{
    const QRegion area = toRegion(outputPath);
    // No clip of its own means that the picture may draw in the whole base region, so the first
    // combination starts from there.
    const QRegion current = state_.clip ? *state_.clip : baseRegion_;
    switch (mode) {
    case RGN_AND:
        state_.clip = current.intersected(area);
        break;
    case RGN_OR:
        state_.clip = current.united(area);
        break;
    case RGN_XOR:
        state_.clip = current.xored(area);
        break;
    case RGN_DIFF:
        state_.clip = current.subtracted(area);
        break;
    case RGN_COPY:
        state_.clip = area;
        break;
    default:
        // An unknown mode leaves the clip and its dirty flag alone.
        return;
    }
    clipDirty_ = true;
}

void Canvas::IntersectClipRect(const QRectF &rect)
{
    combineClip(outputRect(rect), RGN_AND);
}

void Canvas::ExcludeClipRect(const QRectF &rect)
{
    combineClip(outputRect(rect), RGN_DIFF);
}

void Canvas::OffsetClip(QPointF delta)
{
    if (!state_.clip)
        return;
    // Taking away the mapped origin leaves only the direction and length of the offset: at scale 2
    // with a shift of 100, an offset of 5 moves the clip by 10 and not by 110.
    const QPointF moved = transform_.map(delta) - transform_.map(QPointF(0, 0));
    state_.clip->translate(regionCoordinate(moved.x()), regionCoordinate(moved.y()));
    clipDirty_ = true;
}

void Canvas::SelectClipRegion(const QPainterPath *deviceRegion, int mode)
{
    // No region together with RGN_COPY removes the picture's clip, so drawing is limited by the
    // base clip alone. With other modes a missing region does nothing.
    if (deviceRegion == nullptr) {
        if (mode == RGN_COPY) {
            state_.clip.reset();
            clipDirty_ = true;
        }
        return;
    }
    // Regions are in device units, so the world and page mappings are left out and only base_
    // applies.
    combineClip(base_.map(*deviceRegion), mode);
}

void Canvas::applyClip()
{
    // Must run even when the clip has not changed, since callers paint paths that are already
    // mapped. It also comes before the clip calls, which would otherwise be mapped by the
    // painter's transform.
    painter_.setTransform(QTransform());
    if (!clipDirty_)
        return;
    // The base clip is set first and the picture's own region can only narrow it, so RGN_OR or
    // RGN_COPY cannot open up anything outside dest.
    painter_.setClipPath(baseClip_, Qt::ReplaceClip);
    if (state_.clip)
        painter_.setClipRegion(*state_.clip, Qt::IntersectClip);
    clipDirty_ = false;
}

// ---- pens, brushes, shapes ----

QPen Canvas::makePen(const QTransform &transform) const
{
    const Pen &pen = state_.pen;
    const std::uint32_t style = pen.style & PS_STYLE_MASK;
    if (style == PS_NULL)
        return QPen(Qt::NoPen);
    QPen qpen(pen.color);
    // The path is stroked in output coordinates, so the pen width is scaled here. A pen of 10
    // units at scale 0.05 is half a pixel and takes the thin-line branch.
    const double width = std::abs(pen.width) * transformScale(transform);
    if (width < 1 || !std::isfinite(width))
        qpen.setWidth(0); // one device pixel, as the thinnest line of a real device
    else
        qpen.setWidthF(std::min(width, 1e6));
    switch (style) {
    case 1:
        qpen.setStyle(Qt::DashLine);
        break;
    case 2:
        qpen.setStyle(Qt::DotLine);
        break;
    case 3:
        qpen.setStyle(Qt::DashDotLine);
        break;
    case 4:
        qpen.setStyle(Qt::DashDotDotLine);
        break;
    // Other styles keep the solid line that QPen starts with.
    default:
        break;
    }
    switch (pen.style & PS_ENDCAP_MASK) {
    case 0x100:
        qpen.setCapStyle(Qt::SquareCap);
        break;
    case 0x200:
        qpen.setCapStyle(Qt::FlatCap);
        break;
    default:
        qpen.setCapStyle(Qt::RoundCap);
        break;
    }
    switch (pen.style & PS_JOIN_MASK) {
    case 0x1000:
        qpen.setJoinStyle(Qt::BevelJoin);
        break;
    case 0x2000:
        qpen.setJoinStyle(Qt::MiterJoin);
        break;
    default:
        qpen.setJoinStyle(Qt::RoundJoin);
        break;
    }
    return qpen;
}

QBrush Canvas::makeBrush(const Brush &brush, const QTransform &transform) const
{
    switch (brush.kind) {
    case Brush::Null:
        return QBrush(Qt::NoBrush);
    case Brush::Hatched:
        return QBrush(brush.color, hatchStyle(brush.hatch));
    case Brush::Pattern: {
        // Without a usable pattern image the brush falls back to its plain colour.
        if (brush.pattern.isNull())
            return QBrush(brush.color);
        QBrush textured(brush.pattern);
        // The texture is moved to the mapped brush origin so that its tiles line up from there.
        // Only the shift is applied, so pattern pixels are not scaled with the picture.
        textured.setTransform(QTransform::fromTranslate(transform.map(state_.brushOrg).x(),
                                                        transform.map(state_.brushOrg).y()));
        return textured;
    }
    case Brush::Solid:
        break;
    }
    return QBrush(brush.color);
}

void Canvas::fillWithBackground(const QPainterPath &outputPath, const Brush &brush)
{
    // Hatching paints only its lines. In OPAQUE mode the gaps show the background colour, which
    // therefore has to go down before the hatch.
    if (brush.kind == Brush::Hatched && state_.bkMode == OPAQUE)
        painter_.fillPath(outputPath, state_.bkColor);
    painter_.fillPath(outputPath, makeBrush(brush, transform_));
}

void Canvas::drawOutputPath(const QPainterPath &outputPath, bool fill, bool stroke)
{
    if (state_.rop2 == R2_NOP)
        return;
    applyClip();
    // Raster operations need support from the paint engine; without it the shape is painted as a
    // plain copy.
    const bool rasterOps =
        painter_.paintEngine() && painter_.paintEngine()->hasFeature(QPaintEngine::RasterOpModes);
    if (rasterOps) {
        // Only the inverting, xor, and, and or modes are mapped. Other numbers keep the normal
        // composition mode.
        switch (state_.rop2) {
        case 6:
            painter_.setCompositionMode(QPainter::RasterOp_NotDestination);
            break;
        case 7:
            painter_.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
            break;
        case 9:
            painter_.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
            break;
        case 15:
            painter_.setCompositionMode(QPainter::RasterOp_SourceOrDestination);
            break;
        default:
            break;
        }
    }
    QPainterPath path = outputPath;
    // The fill rule comes from the state at drawing time, not from when the path was built, so it
    // is set on a copy.
    path.setFillRule(state_.polyFillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
    // The fill goes first so that the outline lies on top of it.
    if (fill && state_.brush.kind != Brush::Null)
        fillWithBackground(path, state_.brush);
    if (stroke) {
        const QPen pen = makePen(transform_);
        if (pen.style() != Qt::NoPen)
            painter_.strokePath(path, pen);
    }
    // The painter is shared by later calls, and a raster operation left set would affect them.
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void Canvas::appendToPath(const QPainterPath &logicalPath, bool connect)
{
    // Points are mapped as they are added, so a later change of mapping does not move what is
    // already in path_. With connect the new part continues from the last point; without it, it
    // becomes a separate figure.
    const QPainterPath mapped = transform_.map(logicalPath);
    if (connect && !path_.isEmpty())
        path_.connectPath(mapped);
    else
        path_.addPath(mapped);
}

void Canvas::drawShape(const QPainterPath &logicalPath, bool fill, bool stroke)
{
    // While a path is being built nothing is painted and fill and stroke are not used; the method
    // that ends the path decides on both.
    if (pathOpen_) {
        appendToPath(logicalPath, false);
        return;
    }
    drawOutputPath(transform_.map(logicalPath), fill, stroke);
}

void Canvas::MoveTo(QPointF point)
{
    // The current position is kept in logical units, so after a change of mapping the next line
    // starts where the new mapping puts it.
    state_.current = point;
    if (pathOpen_)
        path_.moveTo(transform_.map(point));
}

void Canvas::LineTo(QPointF point)
{
    if (pathOpen_) {
        const QPointF from = transform_.map(state_.current);
        // A new figure starts only if the path is not already at the current position. Consecutive
        // lines thus stay in one figure and get joins instead of separate caps.
        if (path_.elementCount() == 0 || path_.currentPosition() != from)
            path_.moveTo(from);
        path_.lineTo(transform_.map(point));
    } else {
        QPainterPath line(state_.current);
        line.lineTo(point);
        drawOutputPath(transform_.map(line), false, true);
    }
    state_.current = point;
}

void Canvas::Polyline(const QPolygonF &points)
{
    if (points.size() < 2)
        return;
    QPainterPath path;
    path.addPolygon(points);
    drawShape(path, false, true);
}

void Canvas::PolylineTo(const QPolygonF &points)
{
    // Each segment goes through LineTo, which also moves the current position. Outside a path each
    // one is stroked on its own.
    for (const QPointF &point : points)
        LineTo(point);
}

void Canvas::Polygon(const QPolygonF &points)
{
    if (points.size() < 2)
        return;
    QPainterPath path;
    path.addPolygon(points);
    path.closeSubpath();
    drawShape(path, true, true);
}

void Canvas::PolyPolygon(const std::vector<QPolygonF> &polygons)
{
    // The polygons share one path so that the fill rule works across them: under the odd-even rule
    // an inner polygon cuts a hole in an outer one.
    QPainterPath path;
    for (const QPolygonF &polygon : polygons) {
        if (polygon.size() < 2)
            continue;
        path.addPolygon(polygon);
        path.closeSubpath();
    }
    drawShape(path, true, true);
}

void Canvas::PolyPolyline(const std::vector<QPolygonF> &polylines)
{
    QPainterPath path;
    for (const QPolygonF &line : polylines)
        if (line.size() >= 2)
            path.addPolygon(line);
    drawShape(path, false, true);
}

void Canvas::PolyBezier(const QPolygonF &points)
{
    if (points.size() < 4)
        return;
    QPainterPath path(points[0]);
    // After the starting point each curve takes three points, so 4 points make one curve and 7
    // make two. Left-over points are ignored: 6 points still make one curve.
    for (qsizetype i = 1; i + 2 < points.size(); i += 3)
        path.cubicTo(points[i], points[i + 1], points[i + 2]);
    drawShape(path, false, true);
}

void Canvas::PolyBezierTo(const QPolygonF &points)
{
    // The first curve starts at the current position, so points come in plain threes here, and the
    // position moves to the end of the last full curve.
    QPainterPath path(state_.current);
    for (qsizetype i = 0; i + 2 < points.size(); i += 3) {
        path.cubicTo(points[i], points[i + 1], points[i + 2]);
        state_.current = points[i + 2];
    }
    // Does not use drawShape, which would add the curves as a separate figure instead of
    // continuing the open one.
    if (pathOpen_)
        appendToPath(path, true);
    else
        drawOutputPath(transform_.map(path), false, true);
}

void Canvas::PolyDraw(const QPolygonF &points, const std::vector<std::uint8_t> &types)
{
    QPainterPath path(state_.current);
    for (qsizetype i = 0; i < points.size() && static_cast<std::size_t>(i) < types.size(); ++i) {
        // The lowest bit is the close flag and is masked off here. Of the rest, 6 moves, 4 starts
        // a curve that uses three points, and other values draw a line.
        const std::uint8_t type = types[static_cast<std::size_t>(i)] & 0x06;
        if (type == 6) {
            path.moveTo(points[i]);
        } else if (type == 4 && i + 2 < points.size()) {
            path.cubicTo(points[i], points[i + 1], points[i + 2]);
            i += 2;
        } else {
            path.lineTo(points[i]);
        }
        if (types[static_cast<std::size_t>(i)] & 0x01)
            path.closeSubpath();
        state_.current = points[i];
    }
    if (pathOpen_)
        appendToPath(path, true);
    else
        drawOutputPath(transform_.map(path), false, true);
}

void Canvas::Rectangle(const QRectF &rect)
{
    QPainterPath path;
    path.addRect(rect.normalized());
    drawShape(path, true, true);
}

void Canvas::RoundRect(const QRectF &rect, QSizeF corner)
{
    QPainterPath path;
    // The corner size is the whole width and height of the rounding ellipse while Qt wants radii,
    // so a corner 20 wide gives a radius of 10.
    path.addRoundedRect(rect.normalized(), std::abs(corner.width()) / 2,
                        std::abs(corner.height()) / 2);
    drawShape(path, true, true);
}

void Canvas::Ellipse(const QRectF &rect)
{
    QPainterPath path;
    path.addEllipse(rect.normalized());
    drawShape(path, true, true);
}

void Canvas::Arc(const QRectF &box, QPointF start, QPointF end, ArcKind kind)
{
    const QRectF rect = box.normalized();
    if (rect.width() <= 0 || rect.height() <= 0)
        return;
    const QPointF center = rect.center();
    auto angleOf = [&](QPointF p) {
        // Dividing by the box's sides turns the ellipse into a circle, which is how arcTo measures
        // angles. In a box 200 by 100, a point 100 right of and 50 below the centre gives -45
        // degrees. The minus sign is there because y grows downwards.
        return qRadiansToDegrees(
            std::atan2(-(p.y() - center.y()) / rect.height(), (p.x() - center.x()) / rect.width()));
    };
    const double from = angleOf(start);
    const double to = angleOf(end);
    // The arc runs counter-clockwise as the viewer sees it; a mapping that flips one axis turns
    // that into the other direction in logical units.
    const bool positive = (transform_.determinant() >= 0) != state_.clockwise;
    // The loops bring the sweep above 0 and up to 360. From 350 to 10 gives -340 and then 20
    // degrees. Equal start and end give 360, the full ellipse, not an empty arc.
    double sweep = positive ? to - from : from - to;
    while (sweep <= 0)
        sweep += 360;
    while (sweep > 360)
        sweep -= 360;
    if (!positive)
        sweep = -sweep;

    QPainterPath path;
    if (kind == ArcKind::Pie) {
        path.moveTo(center);
        path.arcTo(rect, from, sweep);
        path.closeSubpath();
    } else {
        path.arcMoveTo(rect, from);
        if (kind == ArcKind::ArcTo) {
            // ArcTo first draws a line from the current position to the start of the arc. The
            // arcMoveTo above serves only to find that start.
            QPainterPath line(state_.current);
            line.lineTo(path.currentPosition());
            line.arcTo(rect, from, sweep);
            path = line;
        } else {
            path.arcTo(rect, from, sweep);
        }
        if (kind == ArcKind::Chord)
            path.closeSubpath();
    }
    if (kind == ArcKind::ArcTo) {
        // Of the arc kinds only this one moves the current position, so it is handled apart from
        // drawShape and continues an open path.
        state_.current = path.currentPosition();
        if (pathOpen_)
            appendToPath(path, true);
        else
            drawOutputPath(transform_.map(path), false, true);
        return;
    }
    // A plain arc is an open line and gets no fill; a chord and a pie are closed and do.
    drawShape(path, kind != ArcKind::Arc, true);
}

void Canvas::AngleArc(QPointF center, double radius, double startDegrees, double sweepDegrees)
{
    if (!std::isfinite(startDegrees) || !std::isfinite(sweepDegrees) || radius <= 0)
        return;
    // Ten full turns either way is the limit, which bounds the number of curve pieces arcTo has to
    // build.
    sweepDegrees = std::clamp(sweepDegrees, -3600.0, 3600.0);
    const QRectF rect(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius);
    QPainterPath path(state_.current);
    // Angles count counter-clockwise on the page, whose y axis points down.
    QPainterPath arc;
    // The helper path only yields the point where the arc starts, so that a line can lead there
    // from the current position.
    arc.arcMoveTo(rect, startDegrees);
    path.lineTo(arc.currentPosition());
    path.arcTo(rect, startDegrees, sweepDegrees);
    state_.current = path.currentPosition();
    if (pathOpen_)
        appendToPath(path, true);
    else
        drawOutputPath(transform_.map(path), false, true);
}

void Canvas::SetPixel(QPointF point, QColor color)
{
    applyClip();
    const QPointF at = transform_.map(point);
    // Fills exactly one output pixel whatever the scale: a point mapped to 10.7, 3.2 fills the
    // pixel at 10, 3. It paints at once even while a path is open.
    painter_.fillRect(QRectF(std::floor(at.x()), std::floor(at.y()), 1, 1), color);
}

// ---- blits ----

void Canvas::Blit(const QRectF &dest, const QImage &image, const QRectF &source, std::uint32_t rop)
{
    if (image.isNull() || source.width() == 0 || source.height() == 0 || dest.width() == 0 ||
        dest.height() == 0)
        return;
    // The third byte of the code says how source, pattern and destination combine: 0x00CC0020
    // gives 0xCC.
    const std::uint32_t code = (rop >> 16) & 0xFF;
    if (code == 0xAA) // the destination unchanged
        return;
    // These operations do not use the source image, so the brush and the destination are enough.
    if (code == 0x00 || code == 0xFF || code == 0xF0 || code == 0x55 || code == 0x5A) {
        PatBlt(dest, rop);
        return;
    }
    applyClip();
    QTransform placement;
    // Maps the source rectangle onto dest, the last call acting first. A source 10 wide from 0 and
    // a dest 100 wide from 50 put source x 5 at 100.
    placement.translate(dest.x(), dest.y());
    placement.scale(dest.width() / source.width(), dest.height() / source.height());
    placement.translate(-source.x(), -source.y());
    const QTransform toOutput = placement * transform_;
    // A mapping that flattens the image to a line or a point has nothing to show and is skipped.
    if (!finiteTransform(toOutput) || toOutput.determinant() == 0)
        return;
    painter_.setTransform(toOutput);
    QImage picture = image;
    const bool rasterOps =
        painter_.paintEngine() && painter_.paintEngine()->hasFeature(QPaintEngine::RasterOpModes);
    switch (code) {
    case 0x33:
        // The inversion works on a copy, so the caller's image keeps its pixels.
        picture.invertPixels();
        break;
    case 0x88:
        if (rasterOps)
            painter_.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
        break;
    case 0xEE:
        if (rasterOps)
            painter_.setCompositionMode(QPainter::RasterOp_SourceOrDestination);
        break;
    case 0x66:
        if (rasterOps)
            painter_.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        break;
    // Codes without a case here are drawn as a plain copy of the source.
    default:
        break;
    }
    // HALFTONE asks for the averaging a photograph needs; the other modes drop or merge pixels.
    constexpr int HALFTONE = 4;
    const bool smoothBefore = painter_.testRenderHint(QPainter::SmoothPixmapTransform);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform,
                           state_.stretchMode == HALFTONE || smoothBefore);
    // The image is drawn at its own source coordinates because the painter's transform already
    // does the placing.
    painter_.drawImage(source, picture, source);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, smoothBefore);
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // Undoes the image mapping, since output paths are drawn with the painter's transform reset.
    painter_.setTransform(QTransform());
}

void Canvas::PatBlt(const QRectF &dest, std::uint32_t rop)
{
    const std::uint32_t code = (rop >> 16) & 0xFF;
    if (code == 0xAA)
        return;
    applyClip();
    const QPainterPath area = outputRect(dest);
    const bool rasterOps =
        painter_.paintEngine() && painter_.paintEngine()->hasFeature(QPaintEngine::RasterOpModes);
    switch (code) {
    case 0x00:
        painter_.fillPath(area, Qt::black);
        break;
    case 0xFF:
        painter_.fillPath(area, Qt::white);
        break;
    case 0x55:
        if (rasterOps) {
            // The operation inverts what is there and takes no account of the colour, so black is
            // only a filler.
            painter_.setCompositionMode(QPainter::RasterOp_NotDestination);
            painter_.fillPath(area, Qt::black);
        }
        break;
    case 0x5A:
        if (rasterOps && state_.brush.kind != Brush::Null) {
            painter_.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
            painter_.fillPath(area, makeBrush(state_.brush, transform_));
        }
        break;
    // Other codes, 0xF0 among them, paint the current brush as a plain fill.
    default:
        if (state_.brush.kind != Brush::Null)
            fillWithBackground(area, state_.brush);
        break;
    }
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void Canvas::FillRegion(const QPainterPath &deviceRegion, const Brush &brush)
{
    if (brush.kind == Brush::Null)
        return;
    applyClip();
    // The region is in device units and so goes through base_ alone. The brush is the one given,
    // not the selected one.
    fillWithBackground(base_.map(deviceRegion), brush);
}

void Canvas::FrameRegion(const QPainterPath &deviceRegion, const Brush &brush, QSizeF size)
{
    if (brush.kind == Brush::Null)
        return;
    applyClip();
    const QPainterPath outer = base_.map(deviceRegion);
    // The frame is at least one pixel wide, so it does not vanish when the picture is scaled down.
    const double width = std::max(1.0, std::abs(size.width()) * transformScale(base_));
    QPainterPathStroker stroker;
    // A stroke lies half on each side of the outline, so it is made twice as wide and then cut
    // with the region: a frame 3 wide uses a stroke of 6, of which the inner 3 remain.
    stroker.setWidth(std::min(2 * width, 1e6));
    const QPainterPath frame = stroker.createStroke(outer).intersected(outer);
    painter_.fillPath(frame, makeBrush(brush, transform_));
}

// ---- paths ----

void Canvas::BeginPath()
{
    // Starting again throws away a path that was not finished.
    path_ = QPainterPath();
    pathOpen_ = true;
}

void Canvas::AbortPath()
{
    path_ = QPainterPath();
    pathOpen_ = false;
}

void Canvas::CloseFigure()
{
    if (pathOpen_)
        path_.closeSubpath();
}

void Canvas::FillPath()
{
    // The path is finished here and later shapes paint directly again. path_ is already in output
    // coordinates, so it goes straight to drawOutputPath without a second mapping.
    pathOpen_ = false;
    drawOutputPath(path_, true, false);
    path_ = QPainterPath();
}

void Canvas::StrokePath()
{
    pathOpen_ = false;
    drawOutputPath(path_, false, true);
    path_ = QPainterPath();
}

void Canvas::StrokeAndFillPath()
{
    pathOpen_ = false;
    drawOutputPath(path_, true, true);
    path_ = QPainterPath();
}

void Canvas::SelectClipPath(int mode)
{
    pathOpen_ = false;
    // The fill rule decides which parts of the path count as inside. combineClip expects output
    // coordinates, which path_ already has.
    QPainterPath area = path_;
    area.setFillRule(state_.polyFillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
    combineClip(area, mode);
    path_ = QPainterPath();
}

void Canvas::FlattenPath()
{
    // QPainter flattens curves itself; the path stays as it is.
}

void Canvas::WidenPath()
{
    // The pen width is computed in output units, the same units as path_. The path becomes the
    // outline of its own stroke, so filling it afterwards paints what stroking would have painted.
    const QPen pen = makePen(transform_);
    QPainterPathStroker stroker(pen);
    path_ = stroker.createStroke(path_);
}

} // namespace gdi
