/*
 * Writes light values into the render state's light map as lines, outlines and filled rectangles,
 * and looks up sines and arcsines. LightPainterFor makes a view of the map, and the shape
 * functions clip against that view. Rectangles go through PaintRow, lines through the same walker
 * as the drawing kernels. No function here sets the in-use flag; the holder of the painter does
 * that through MarkUsed.
 */
#include "graphics/light_map.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "graphics/kernels_common.h"
#include "graphics/render_state.h"
#include "graphics/trig_tables.h"

void LightMapPlot(uint8_t* map, int32_t x, int32_t y, int32_t rowLength, uint8_t value)
{
    map[static_cast<ptrdiff_t>(y) * rowLength + x] = value;
}

void LightMapLine(const LightPainter& light, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    if (!light.Active())
        return;
    // The map as a one-byte surface, walked like LineKernel: the steps outside the map are
    // skipped in one jump, so a line whose ends wrapped far apart costs only its cells on the map.
    Surface map;
    map.pixels = light.map;
    map.width = light.width;
    map.height = light.height;
    map.pitch = light.width;
    map.bitsPerPixel = 8;
    // The clip's far bounds are inclusive, so this rectangle alone would admit column light.width;
    // the walker's test against the surface size keeps that column out.
    const LineClip whole{0, 0, light.width, light.height};
    raster::WalkLine<uint8_t>(whole, map, x0, y0, x1, y1, [&](uint8_t* cell) { *cell = light.value; });
}

namespace {

// Cells [x0, x1) of row y, clipped to the map.
void PaintRow(const LightPainter& light, int64_t x0, int64_t x1, int64_t y)
{
    // The 64-bit arguments let callers form x + w without overflow. Cells [-3, 2) become [0, 2),
    // so two bytes are set.
    if (y < 0 || y >= light.height)
        return;
    x0 = std::max<int64_t>(x0, 0);
    x1 = std::min<int64_t>(x1, light.width);
    if (x0 >= x1)
        return;
    std::memset(light.map + y * light.width + x0, light.value, static_cast<size_t>(x1 - x0));
}

}  // namespace

void LightMapRect(const LightPainter& light, int32_t x, int32_t y, int32_t w, int32_t h)
{
    if (!light.Active() || w < 1 || h < 1)
        return;
    const int64_t right = static_cast<int64_t>(x) + w;
    PaintRow(light, x, right, y);
    // With h = 1 the top and bottom rows are the same one, already painted.
    if (h > 1)
        PaintRow(light, x, right, static_cast<int64_t>(y) + h - 1);
    for (int64_t row = static_cast<int64_t>(y) + 1; row < static_cast<int64_t>(y) + h - 1; ++row) {
        if (row < 0)
            continue;
        if (row >= light.height)
            break;
        PaintRow(light, x, static_cast<int64_t>(x) + 1, row);
        PaintRow(light, right - 1, right, row);
    }
}

void LightMapFillRect(const LightPainter& light, int32_t x, int32_t y, int32_t w, int32_t h)
{
    if (!light.Active() || w < 1 || h < 1)
        return;
    // Rows are clamped before the loop: y = -2 with h = 5 visits rows 0, 1 and 2.
    const int64_t first = std::max<int64_t>(y, 0);
    const int64_t end = std::min<int64_t>(static_cast<int64_t>(y) + h, light.height);
    for (int64_t row = first; row < end; ++row)
        PaintRow(light, x, static_cast<int64_t>(x) + w, row);
}

LightPainter LightPainterFor(RenderState* render)
{
    LightPainter light;
    if (render == nullptr || render->lightValue == -1 || render->lightMap == nullptr)
        return light;
    // The painter borrows the map and the flag, so it must not outlive them. Only the low byte of
    // the light value is kept.
    light.map = render->lightMap;
    light.width = render->frameWidth;
    light.height = render->frameHeight;
    light.value = static_cast<uint8_t>(render->lightValue);
    light.inUse = &render->lightMapInUse;
    return light;
}

const int16_t* ContextBlendWeights(RenderState* render)
{
    return render != nullptr ? render->blendWeights : nullptr;
}

namespace {

const std::vector<int32_t>& ProcessSines()
{
    static const std::vector<int32_t> table = MakeSineTable();
    return table;
}

const std::vector<int32_t>& ProcessArcsines()
{
    static const std::vector<int32_t> table = MakeArcsineTable();
    return table;
}

const std::vector<int32_t>& Sines(RenderState* render)
{
    // The size test covers indices 0 to 719, the full range ContextSin can produce.
    if (render != nullptr && render->sineTable.size() >= 720)
        return render->sineTable;
    return ProcessSines();
}

const std::vector<int32_t>& Arcsines(RenderState* render)
{
    if (render != nullptr && render->arcsineTable.size() >= 361)
        return render->arcsineTable;
    return ProcessArcsines();
}

}  // namespace

int32_t ContextSin(RenderState* render, int32_t angle)
{
    // The remainder keeps the sign of the angle: -90 stays -90 and becomes entry 630.
    int32_t i = angle % 720;
    if (i < 0)
        i += 720;
    return Sines(render)[static_cast<size_t>(i)];
}

int32_t ContextCos(RenderState* render, int32_t angle)
{
    // 180 - angle in 32-bit wrap-around arithmetic.
    return ContextSin(render, static_cast<int32_t>(180u - static_cast<uint32_t>(angle)));
}

int32_t ContextAsin(RenderState* render, int32_t i)
{
    // Testing the range first also keeps -i below from overflowing for the smallest integer.
    if (i > 360 || i < -360)
        return 0;
    const auto& table = Arcsines(render);
    return i >= 0 ? table[static_cast<size_t>(i)] : -table[static_cast<size_t>(-i)];
}
