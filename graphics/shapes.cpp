// Arcs, pies, ellipses and rounded rectangles of the graphics context.
#include "graphics/shapes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "graphics/graphics.h"
#include "graphics/kernels_blended.h"
#include "graphics/kernels_primitive.h"
#include "graphics/light_map.h"

namespace {

// Coordinates are 32-bit values that wrap like the rest of the drawing code; sums are formed
// in 64 bits and wrapped back so that no signed overflow occurs.
inline int32_t W(int64_t v) { return static_cast<int32_t>(v); }

// An end point of a horizontal or vertical segment held to [-1, limit]: the line walk then
// writes exactly the pixels it wrote before and skips the millions it would test and reject.
inline int32_t Hold(int64_t v, int64_t limit) { return W(std::clamp<int64_t>(v, -1, limit)); }

}  // namespace

// Turns degrees into table indices of half a degree, 720 to a turn. The remainder keeps the sign
// of start, so a negative angle is moved up by a turn: start -90 with extent 90 becomes 270,
// giving first = 540 and last = 720. Since last is not reduced again, it can reach 1438 (start
// 359, extent 360).
void ArcSetup(int32_t x, int32_t y, int32_t w, int32_t h, int32_t start, int32_t extent,
              ArcGeometry& arc)
{
    start %= 360;
    if (start < 0)
        start += 360;
    // Longer extents are cut to one turn, so the loops over first..last do not go round again.
    if (extent > 360)
        extent = 360;
    arc.rx = w / 2;
    arc.ry = h / 2;
    arc.cx = W(static_cast<int64_t>(x) + arc.rx);
    arc.cy = W(static_cast<int64_t>(y) + arc.ry);
    arc.first = 2 * start;
    // A negative or zero extent still gives the point at the start angle.
    arc.last = extent > 0 ? 2 * (start + extent) : arc.first;
}

// The table values are 16.16 fixed point, so the product is formed in 64 bits and shifted back to
// whole pixels. The shift rounds down, not toward zero: a radius of 5 times -0.5 gives -3, while 5
// times 0.5 gives 2. Sine is subtracted because rows grow downwards, so growing angles run
// anticlockwise on the screen.
ArcPoint ArcPointAt(RenderState* render, const ArcGeometry& arc, int32_t i)
{
    const int32_t dx = W((static_cast<int64_t>(arc.rx) * ContextCos(render, i)) >> 16);
    const int32_t dy = W((static_cast<int64_t>(arc.ry) * ContextSin(render, i)) >> 16);
    return {W(static_cast<int64_t>(arc.cx) + dx), W(static_cast<int64_t>(arc.cy) - dy)};
}

// Walks a quarter of the outline from the side points towards the top and bottom and reports the
// mirrored columns and rows after every step. The side points themselves are not reported, so
// callers draw them first. With w = h = 4 around (0, 0) the steps are columns -1 and 1 on rows 1
// and -1, then column 0 on rows 2 and -2.
void EllipseWalk(int32_t cx, int32_t cy, int32_t w, int32_t h, const EllipseStep& onStep)
{
    const int64_t a = std::llabs(static_cast<int64_t>(w / 2));
    const int64_t b = std::llabs(static_cast<int64_t>(h / 2));
    if (!EllipseDrawable(w, h))
        return;
    int64_t xl = static_cast<int64_t>(cx) - a;
    int64_t xr = static_cast<int64_t>(cx) + a;
    int64_t yd = cy;
    int64_t yu = cy;
    int64_t x = a;
    // err decides the next move, while s and t hold the amounts it changes by for a row and a
    // column step; they are updated before use, so the order inside the loop matters. For a = b =
    // 2, err starts at 8, falls to 0 with the first row step and returns to 8 with the column step
    // that follows.
    int64_t err = a * b * b;
    int64_t t = 2 * a * b * b;
    int64_t s = 0;
    while (x > 0) {
        if (err > 0) {
            ++yd;
            --yu;
            s += 2 * a * a;
            err -= s;
        }
        // Tested again after the row step rather than as an else, so one pass can move diagonally.
        // As err is whole, one of the two tests holds in each pass and the walk never stands
        // still. A pass that moves only the column reports the same rows again.
        if (err < 1) {
            --x;
            ++xl;
            --xr;
            t -= 2 * b * b;
            err += t;
        }
        onStep(W(xl), W(xr), W(yd), W(yu));
    }
}

// Splits each half side into a corner radius (rx, ry) and a straight part (sx, sy) measured from
// the centre. An arc size is a diameter, so w = 64 with horizontalArc = 16 gives a quotient of
// 0.125, rx = 8 and sx = 24. A horizontal arc of 0 squares the corners whatever the vertical one
// is.
RoundRectGeometry RoundRectSetup(int32_t x, int32_t y, int32_t w, int32_t h, int32_t verticalArc,
                                 int32_t horizontalArc)
{
    RoundRectGeometry g;
    g.cx = W(static_cast<int64_t>(x) + (w >> 1));
    g.cy = W(static_cast<int64_t>(y) + (h >> 1));
    if (horizontalArc == 0)
        verticalArc = 0;
    // Single precision as the corner sizes always were; a side of 0 has no corner radius (the
    // quotient would be 0 / 0).
    auto radius = [](int32_t side, int32_t arc) -> int32_t {
        if (side == 0)
            return 0;
        const float q = static_cast<float>(arc) / static_cast<float>(2.0 * side);
        const float r = std::trunc(static_cast<float>(side) * q);
        // Converting a float outside the int32 range is undefined, so such a radius becomes 0; the
        // negated form would also catch a NaN.
        if (!(r > -2147483648.0f && r < 2147483648.0f))
            return 0;
        return static_cast<int32_t>(r);
    };
    // A radius is capped at half its side, which keeps sx and sy from going negative, but it has
    // no lower bound: a negative arc size yields a negative radius and a straight part longer than
    // the half side.
    g.rx = std::min(radius(w, horizontalArc), w >> 1);
    g.ry = std::min(radius(h, verticalArc), h >> 1);
    g.sx = W(static_cast<int64_t>(w >> 1) - g.rx);
    g.sy = W(static_cast<int64_t>(h >> 1) - g.ry);
    if (g.ry != 0) {
        // The reciprocal of ry in 16.16, which spares RoundRectCornerOffset a division per row: ry
        // = 8 gives 8192. It is truncated, so ry = 10 gives 6553.
        const double inv = (1.0 / static_cast<double>(static_cast<float>(g.ry))) * 65536.0;
        g.inv = static_cast<int32_t>(std::trunc(inv));
    }
    return g;
}

// Horizontal distance of the curve from the corner's centre on row j, for j from 0 to ry. The
// row's share of ry is scaled to an arcsine index up to 360: with ry = 8, row 4 gives 180 and row
// 8 gives 360, while the truncated reciprocal for ry = 10 leaves row 10 at 359. The resulting
// angle is doubled because the cosine table has two steps a degree.
int32_t RoundRectCornerOffset(RenderState* render, const RoundRectGeometry& g, int32_t j)
{
    const int32_t a = W((static_cast<int64_t>(j) * g.inv * 360) >> 16);
    const double scaled = static_cast<double>(ContextAsin(render, a)) * 58.8;
    const int32_t deg = static_cast<int32_t>(std::trunc(scaled)) >> 16;
    return W((static_cast<int64_t>(g.rx) * ContextCos(render, 2 * deg)) >> 16);
}

// --- CGraphics shape operations ---------------------------------------------------------------

namespace {

struct ArcPainter {
    CGraphics& g;
    RenderState* render;
    const int16_t* weights;  // null: plain colour

    // The target and the light map are tested separately because their sizes can differ, for
    // example while drawing into an image; a point may land on one and miss the other.
    void Point(Surface& target, ArcPoint p, const LightPainter& light) const
    {
        if (p.x >= 0 && p.y >= 0 && p.x < target.width && p.y < target.height) {
            if (weights != nullptr)
                BlendPlotKernel(target, p.x, p.y, g.GetColor(), weights);
            else
                PlotKernel(target, p.x, p.y, g.GetColor());
        }
        if (light.Active() && p.x >= 0 && p.y >= 0 && p.x < light.width && p.y < light.height)
            LightMapPlot(light.map, p.x, p.y, light.width, light.value);
    }
};

LineClip ClipOf(const CGraphics& g)
{
    LineClip clip;
    g.GetClip(clip.x, clip.y, clip.w, clip.h);
    return clip;
}

}  // namespace

// Plots one point per half degree with both ends included, so an extent of 90 gives 181 points and
// an extent of 0 a single one. Null weights select the plain colour.
static void ArcOutline(CGraphics& g, int32_t x, int32_t y, int32_t w, int32_t h, int32_t start,
                       int32_t extent, RenderState* render, const int16_t* weights)
{
    Surface* target = g.GetTarget();
    if (target == nullptr || target->pixels == nullptr)
        return;
    ArcGeometry arc;
    ArcSetup(x, y, w, h, start, extent, arc);
    const LightPainter light = LightPainterFor(render);
    const ArcPainter painter{g, render, weights};
    for (int32_t i = arc.first; i <= arc.last; ++i)
        painter.Point(*target, ArcPointAt(render, arc, i), light);
    if (light.Active())
        light.MarkUsed();
    g.SetImageModified();
}

// Fills the sector with lines from the rim to the centre. For each half degree four lines start at
// the diagonal neighbours of the rim point, so that adjacent lines overlap and close the gaps a
// single line would leave.
static void Pie(CGraphics& g, int32_t x, int32_t y, int32_t w, int32_t h, int32_t start,
                int32_t extent, RenderState* render, const int16_t* weights)
{
    Surface* target = g.GetTarget();
    if (target == nullptr || target->pixels == nullptr)
        return;
    ArcGeometry arc;
    ArcSetup(x, y, w, h, start, extent, arc);
    // A full turn draws 721 x 4 = 2884 lines as long as the radius, so the size is bounded before
    // the loop. A larger pie draws nothing and leaves the image unmarked.
    if (std::llabs(arc.rx) > kMaxPieRadius || std::llabs(arc.ry) > kMaxPieRadius)
        return;
    const LightPainter light = LightPainterFor(render);
    const LineClip clip = ClipOf(g);
    const uint32_t colour = g.GetColor();
    static constexpr int32_t kSpokes[4][2] = {{1, 1}, {1, -1}, {-1, -1}, {-1, 1}};
    for (int32_t i = arc.first; i <= arc.last; ++i) {
        const ArcPoint p = ArcPointAt(render, arc, i);
        for (const auto& d : kSpokes) {
            const int32_t sx = W(static_cast<int64_t>(p.x) + d[0]);
            const int32_t sy = W(static_cast<int64_t>(p.y) + d[1]);
            if (weights != nullptr)
                BlendLineKernel(clip, *target, sx, sy, arc.cx, arc.cy, colour, weights);
            else
                LineKernel(clip, *target, sx, sy, arc.cx, arc.cy, colour);
            if (light.Active())
                LightMapLine(light, sx, sy, arc.cx, arc.cy);
        }
    }
    if (light.Active())
        light.MarkUsed();
    g.SetImageModified();
}

void CGraphics::DrawArc(int32_t x, int32_t y, int32_t w, int32_t h, int32_t start,
                        int32_t extent, RenderState* render)
{
    ArcOutline(*this, x, y, w, h, start, extent, render, nullptr);
}

void CGraphics::DrawArcBlended(int32_t x, int32_t y, int32_t w, int32_t h, int32_t start,
                               int32_t extent, RenderState* render)
{
    // The weights come from the context: without one there is nothing to blend with.
    if (const int16_t* weights = ContextBlendWeights(render))
        ArcOutline(*this, x, y, w, h, start, extent, render, weights);
}

void CGraphics::FillArc(int32_t x, int32_t y, int32_t w, int32_t h, int32_t start,
                        int32_t extent, RenderState* render)
{
    Pie(*this, x, y, w, h, start, extent, render, nullptr);
}

void CGraphics::FillArcBlended(int32_t x, int32_t y, int32_t w, int32_t h, int32_t start,
                               int32_t extent, RenderState* render)
{
    if (const int16_t* weights = ContextBlendWeights(render))
        Pie(*this, x, y, w, h, start, extent, render, weights);
}

static void EllipseOutline(CGraphics& g, int32_t cx, int32_t cy, int32_t w, int32_t h,
                           const int16_t* weights)
{
    auto plot = [&](int32_t px, int32_t py) {
        if (weights != nullptr)
            g.PlotBlended(px, py, weights);
        else
            g.Plot(px, py);
    };
    // EllipseWalk makes the same test, but too late to hold back the two side points plotted
    // before it runs.
    if (!EllipseDrawable(w, h))
        return;
    const int32_t a = W(std::llabs(static_cast<int64_t>(w / 2)));
    plot(W(static_cast<int64_t>(cx) - a), cy);
    plot(W(static_cast<int64_t>(cx) + a), cy);
    EllipseWalk(cx, cy, w, h, [&](int32_t xl, int32_t xr, int32_t yd, int32_t yu) {
        plot(xl, yd);
        plot(xl, yu);
        plot(xr, yd);
        plot(xr, yu);
    });
}

// Draws the widest row through the centre first, then pairs of rows moving outwards as the walk
// reports them.
static void EllipseFill(CGraphics& g, int32_t cx, int32_t cy, int32_t w, int32_t h,
                        const int16_t* weights)
{
    Surface* target = g.GetTarget();
    if (target == nullptr || target->pixels == nullptr || !EllipseDrawable(w, h))
        return;
    const LineClip clip = ClipOf(g);
    const uint32_t colour = g.GetColor();
    auto row = [&](int32_t x0, int32_t x1, int32_t y) {
        // Both ends may lie far outside; on a target 320 wide, -5000 and 5000 become -1 and 320,
        // which still covers columns 0 to 319. This works because the line is horizontal: moving
        // an end of a slanted line would change its slope.
        x0 = Hold(x0, target->width);
        x1 = Hold(x1, target->width);
        if (weights != nullptr)
            BlendLineKernel(clip, *target, x0, y, x1, y, colour, weights);
        else
            LineKernel(clip, *target, x0, y, x1, y, colour);
    };
    const int32_t a = W(std::llabs(static_cast<int64_t>(w / 2)));
    row(W(static_cast<int64_t>(cx) - a), W(static_cast<int64_t>(cx) + a), cy);
    int32_t lastRow = cy;
    EllipseWalk(cx, cy, w, h, [&](int32_t xl, int32_t xr, int32_t yd, int32_t yu) {
        // The walk reports a row again while only the column moves inwards. The first report is
        // the widest, so later ones are skipped, which also keeps a blended row from being mixed
        // twice. Comparing yd is enough because yu mirrors it.
        if (yd == lastRow)
            return;
        row(xl, xr, yd);
        row(xl, xr, yu);
        lastRow = yd;
    });
    g.SetImageModified();
}

void CGraphics::DrawEllipse(int32_t cx, int32_t cy, int32_t w, int32_t h)
{
    EllipseOutline(*this, cx, cy, w, h, nullptr);
}

void CGraphics::DrawEllipseBlended(int32_t cx, int32_t cy, int32_t w, int32_t h,
                                   const int16_t* weights)
{
    // The shared helper takes null weights as plain colour, so they are stopped here; otherwise a
    // blended call would draw unblended.
    if (weights != nullptr)
        EllipseOutline(*this, cx, cy, w, h, weights);
}

void CGraphics::FillEllipse(int32_t cx, int32_t cy, int32_t w, int32_t h)
{
    EllipseFill(*this, cx, cy, w, h, nullptr);
}

void CGraphics::FillEllipseBlended(int32_t cx, int32_t cy, int32_t w, int32_t h,
                                   const int16_t* weights)
{
    if (weights != nullptr)
        EllipseFill(*this, cx, cy, w, h, weights);
}

// Works outwards from the centre: the four corners row by row, then the top and bottom edges, then
// the straight sides. Each corner row is a short horizontal segment from the previous row's offset
// to the new one, so the curve stays joined where it turns flat.
void CGraphics::DrawRoundRect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t verticalArc,
                              int32_t horizontalArc, RenderState* render)
{
    if (target_ == nullptr || target_->pixels == nullptr || !RoundRectDrawable(w, h))
        return;
    const RoundRectGeometry g = RoundRectSetup(x, y, w, h, verticalArc, horizontalArc);
    const LineClip clip{clipX_, clipY_, clipW_, clipH_};
    const LightPainter light = LightPainterFor(render);
    // Each segment goes to both the target and the light map, so the ends are held to the larger
    // of the two; the smaller limit would cut off the other's part.
    const int64_t limitX = std::max<int64_t>(target_->width, light.Active() ? light.width : 0);
    const int64_t limitY = std::max<int64_t>(target_->height, light.Active() ? light.height : 0);
    // Every segment is horizontal or vertical.
    auto segment = [&](int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
        const int32_t ax = Hold(x0, limitX), bx = Hold(x1, limitX);
        const int32_t ay = Hold(y0, limitY), by = Hold(y1, limitY);
        LineKernel(clip, *target_, ax, ay, bx, by, colour_);
        if (light.Active())
            LightMapLine(light, ax, ay, bx, by);
    };
    // Widened copies keep the sums below from wrapping before Hold sees them.
    const int64_t cx = g.cx, cy = g.cy, sx = g.sx, sy = g.sy;
    // Rows past the target and the map on both sides draw nothing; the walk stops there
    // instead of stepping through a corner no screen can show.
    const int64_t limit = std::max<int64_t>(target_->height, light.Active() ? light.height : 0);
    auto unseen = [&](int64_t below, int64_t above) { return below >= limit && above < 0; };
    int64_t prev = RoundRectCornerOffset(render, g, 0);
    int64_t px = prev;
    for (int64_t j = 0; j <= g.ry; ++j) {
        // Rows only move further out as j grows, so once both mirrored rows are unseen the rest
        // are too. px must still become the last row's offset, because the top and bottom edges
        // take their length from it.
        if (unseen(cy + sy + j, cy - sy - j)) {
            px = RoundRectCornerOffset(render, g, g.ry);
            break;
        }
        px = RoundRectCornerOffset(render, g, static_cast<int32_t>(j));
        segment(cx - prev - sx, cy + sy + j, cx - px - sx + 1, cy + sy + j);
        segment(cx + prev + sx, cy + sy + j, cx + px + sx - 1, cy + sy + j);
        segment(cx - prev - sx, cy - sy - j, cx - px - sx + 1, cy - sy - j);
        segment(cx + prev + sx, cy - sy - j, cx + px + sx - 1, cy - sy - j);
        prev = px;
    }
    // The edges lie one row beyond the last corner row. As sy + ry is h >> 1, y = 10 with h = 40
    // puts the centre on 30 and the edges on rows 51 and 9.
    const int64_t j = static_cast<int64_t>(g.ry) + 1;
    segment(cx - px - sx, cy + sy + j, cx + px + sx, cy + sy + j);
    segment(cx - px - sx, cy - sy - j, cx + px + sx, cy - sy - j);
    // With sy = 0 the upper and lower corners meet at the centre row and no straight side remains.
    if (sy > 0) {
        const int64_t half = w / 2;
        segment(cx - half, cy + sy, cx - half, cy - sy);
        segment(cx + half, cy + sy, cx + half, cy - sy);
    }
    if (light.Active())
        light.MarkUsed();
    SetImageModified();
}

// Fills by mirrored horizontal rows: the corner rows at distance sy + j from the centre, then the
// middle rows nearer than sy at full width.
void CGraphics::FillRoundRect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t verticalArc,
                              int32_t horizontalArc, RenderState* render)
{
    if (target_ == nullptr || target_->pixels == nullptr || !RoundRectDrawable(w, h))
        return;
    const RoundRectGeometry g = RoundRectSetup(x, y, w, h, verticalArc, horizontalArc);
    const LineClip clip{clipX_, clipY_, clipW_, clipH_};
    const LightPainter light = LightPainterFor(render);
    const int64_t limitX = std::max<int64_t>(target_->width, light.Active() ? light.width : 0);
    auto row = [&](int64_t x0, int64_t x1, int64_t y0) {
        const int32_t ax = Hold(x0, limitX), bx = Hold(x1, limitX);
        LineKernel(clip, *target_, ax, W(y0), bx, W(y0), colour_);
        if (light.Active())
            LightMapLine(light, ax, W(y0), bx, W(y0));
    };
    const int64_t cx = g.cx, cy = g.cy, sx = g.sx, sy = g.sy;
    const int64_t half = w / 2;
    const int64_t limit = std::max<int64_t>(target_->height, light.Active() ? light.height : 0);
    auto unseen = [&](int64_t below, int64_t above) { return below >= limit && above < 0; };
    int64_t px = 0;
    for (int64_t j = 0; j <= g.ry && !unseen(cy + sy + j, cy - sy - j); ++j) {
        // With a negative horizontal radius sx alone exceeds half, so px keeps its 0 and no offset
        // is looked up: w = 64 with an arc of -16 gives rx = -8 and sx = 40 against a half of 32.
        if (px + sx <= half)
            px = RoundRectCornerOffset(render, g, static_cast<int32_t>(j));
        row(cx - px - sx, cx + px + sx, cy + sy + j);
        row(cx - px - sx, cx + px + sx, cy - sy - j);
    }
    // The straight middle rows cy + k and cy - k for k < sy; only those that can land on the
    // target or the map are drawn (a negative corner radius can make sy huge).
    for (int64_t k = std::max<int64_t>(0, -cy); k < std::min<int64_t>(sy, limit - cy); ++k)
        row(cx - half, cx + half, cy + k);
    // The bounds keep cy - k between 0 and limit - 1. With cy = 300, sy = 100 and limit = 240, k
    // runs from 61 to 99 and fills rows 239 up to 201.
    for (int64_t k = std::max<int64_t>(0, cy - limit + 1); k < std::min<int64_t>(sy, cy + 1); ++k)
        row(cx - half, cx + half, cy - k);
    if (light.Active())
        light.MarkUsed();
    SetImageModified();
}
