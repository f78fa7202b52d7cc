// The geometry behind the curved shapes of CGraphics (arcs, pies, ellipses, rounded
// rectangles), kept apart from the drawing so that it can be checked on its own.
#pragma once

#include <cstdint>
#include <functional>

struct RenderState;

// An arc's centre, radii and its range of half-degree table steps (first..last inclusive).
struct ArcGeometry {
    int32_t cx = 0;
    int32_t cy = 0;
    int32_t rx = 0;
    int32_t ry = 0;
    int32_t first = 0;
    int32_t last = 0;
};

struct ArcPoint {
    int32_t x = 0;
    int32_t y = 0;
};

// Start in whole degrees (reduced to 0..359), extent limited to 360; a negative or zero extent
// gives the single start point.
void ArcSetup(int32_t x, int32_t y, int32_t w, int32_t h, int32_t start, int32_t extent,
              ArcGeometry& arc);
// The arc point of step i: (cx + rx cos, cy - ry sin) from the render state's tables.
ArcPoint ArcPointAt(RenderState* render, const ArcGeometry& arc, int32_t i);

// Size limits of the shapes. Far beyond any screen (clip rectangles are 16-bit), they keep the
// walks short and the error terms of the ellipse inside 64 bits; a larger shape draws nothing.
inline constexpr int64_t kMaxEllipseHalfAxis = 1 << 20;
inline constexpr int64_t kMaxRoundRectSide = 1 << 21;
// A pie draws four spokes per half degree, each walked to the centre.
inline constexpr int64_t kMaxPieRadius = 1 << 15;

inline bool EllipseDrawable(int32_t w, int32_t h)
{
    return (w / 2 >= -kMaxEllipseHalfAxis && w / 2 <= kMaxEllipseHalfAxis) &&
           (h / 2 >= -kMaxEllipseHalfAxis && h / 2 <= kMaxEllipseHalfAxis);
}

inline bool RoundRectDrawable(int32_t w, int32_t h)
{
    return w >= -kMaxRoundRectSide && w <= kMaxRoundRectSide && h >= -kMaxRoundRectSide &&
           h <= kMaxRoundRectSide;
}

// Called after every step of the ellipse walk with the step's columns and rows.
using EllipseStep = std::function<void(int32_t xl, int32_t xr, int32_t yd, int32_t yu)>;
void EllipseWalk(int32_t cx, int32_t cy, int32_t w, int32_t h, const EllipseStep& onStep);

struct RoundRectGeometry {
    int32_t cx = 0;
    int32_t cy = 0;
    int32_t rx = 0;   // corner radii
    int32_t ry = 0;
    int32_t sx = 0;   // half lengths of the straight edges
    int32_t sy = 0;
    int32_t inv = 0;  // 65536 / ry (0 when ry is 0)
};

RoundRectGeometry RoundRectSetup(int32_t x, int32_t y, int32_t w, int32_t h, int32_t verticalArc,
                                 int32_t horizontalArc);
// Horizontal offset px(j) of corner row j.
int32_t RoundRectCornerOffset(RenderState* render, const RoundRectGeometry& g, int32_t j);
