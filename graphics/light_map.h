// Painting the render state's light map (one byte per frame pixel, frameWidth per row) under
// what the graphics context draws, and the render state's trigonometric lookups used by the
// shapes.
#pragma once

#include <cstdint>

struct RenderState;

// The light map as the painting operations see it; map is null when nothing is to be painted
// (no render state, light value -1, or no map).
struct LightPainter {
    uint8_t* map = nullptr;
    int32_t width = 0;   // row length and columns
    int32_t height = 0;  // rows
    uint8_t value = 0;
    uint8_t* inUse = nullptr;

    bool Active() const { return map != nullptr && width > 0 && height > 0; }
    void MarkUsed() const
    {
        if (inUse != nullptr)
            *inUse = 1;
    }
};

LightPainter LightPainterFor(RenderState* render);

// One cell; the caller keeps (x, y) inside the map.
void LightMapPlot(uint8_t* map, int32_t x, int32_t y, int32_t rowLength, uint8_t value);
// The cells of a line walked like LineKernel, those inside the map only.
void LightMapLine(const LightPainter& light, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// The outline cells of a rectangle: rows y and (when h > 1) y + h - 1, and the first and last
// cell of every row between. Cells outside the map are skipped.
void LightMapRect(const LightPainter& light, int32_t x, int32_t y, int32_t w, int32_t h);
// Every cell of the rectangle that lies inside the map.
void LightMapFillRect(const LightPainter& light, int32_t x, int32_t y, int32_t w, int32_t h);

// The render state's six blend weights; null without one.
const int16_t* ContextBlendWeights(RenderState* render);

// The render state's table lookups. The tables are the run's own; without a render state (or
// before its tables are built) the same tables built once for the process serve.
// Sine of an angle in half-degree table steps (entry angle mod 720), 16.16.
int32_t ContextSin(RenderState* render, int32_t angle);
// ContextSin of 180 - angle.
int32_t ContextCos(RenderState* render, int32_t angle);
// Arcsine entry i for 0 <= i <= 360, minus entry -i for -360 <= i < 0, else 0.
int32_t ContextAsin(RenderState* render, int32_t i);
