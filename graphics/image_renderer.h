// Draws a source rectangle of a surface onto a convex quadrilateral of a target: rotated,
// scaled and mirrored images and the perspective card flip. Fixed point throughout: positions
// and texture coordinates in 16.16, angles from a quarter-degree sine table.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/blend.h"
#include "graphics/surface.h"

// One polygon vertex: x, y in 16.16 target pixels; u, v over the source rectangle (16.16, 0 at
// the left or top edge and 0x10000 at the right or bottom edge, 8.24 during scan conversion);
// ceilY filled just before scan conversion.
struct QuadVertex {
    int32_t x = 0;
    int32_t y = 0;
    int32_t u = 0;
    int32_t v = 0;
    int32_t ceilY = 0;
};

struct QuadPolygon {
    QuadVertex* vertices = nullptr;
    int32_t count = 0;
};

// A 16.16 angle in degrees reduced to 0 <= a < 360 degrees.
int32_t FixedAngleMod360(int32_t a);
// Sine and cosine of a 16.16 angle in degrees, scaled by 2^24.
int32_t FixedSin(int32_t a);
int32_t FixedCos(int32_t a);

class CQuadRenderer {
public:
    using SpanFiller = void (*)(CQuadRenderer& renderer, uint8_t* row, int32_t firstX,
                                int32_t endX, int32_t u, int32_t v, int32_t du, int32_t dv);

    static constexpr int32_t kBufferVertices = 100;

    CQuadRenderer();
    ~CQuadRenderer();

    CQuadRenderer(const CQuadRenderer&) = delete;
    CQuadRenderer& operator=(const CQuadRenderer&) = delete;

    void SetTarget(Surface* surface);
    void SetAlpha(const uint8_t* plane) { alpha_ = plane; }
    void SetColorKey(uint32_t value) { key_ = value; }
    void SetSource(Surface* surface);
    void SetSourceRect(int32_t x, int32_t y, int32_t w, int32_t h);
    void SetClip(int32_t x0, int32_t y0, int32_t x1, int32_t y1);

    void DrawTransformed(int32_t srcX, int32_t srcY, int32_t srcW, int32_t srcH, int32_t anchorX,
                         int32_t anchorY, int32_t scaleX, int32_t scaleY, int32_t angle, int32_t x,
                         int32_t y, int32_t flags);
    void DrawCardFlip(int32_t srcX, int32_t srcY, int32_t srcW, int32_t srcH, int32_t angle,
                      int32_t cx, int32_t cy);

    // Integer bounding box of the rectangle (x, y, w, h) after the transform DrawTransformed
    // applies; draws nothing.
    static void GetTransformedBounds(int32_t x, int32_t y, int32_t w, int32_t h, int32_t anchorX,
                                     int32_t anchorY, int32_t scaleX, int32_t scaleY,
                                     int32_t angle, int32_t& minX, int32_t& minY, int32_t& maxX,
                                     int32_t& maxY);

    // All arguments 16.16; transforms the vertices in place.
    static void TransformPoints(QuadPolygon polygon, int32_t anchorX, int32_t anchorY,
                                int32_t scaleX, int32_t scaleY, int32_t angle, int32_t x,
                                int32_t y);
    static bool IsDrawable(const QuadVertex* vertices, int32_t count);

    void DrawPolygon(const QuadVertex* vertices, int32_t count);

    // The polygon left by the last clip (for inspection).
    QuadPolygon ClipPolygon(const QuadVertex* vertices, int32_t count);

    SpanFiller GetFiller() const { return filler_; }

    // Per-pixel state the span fillers read.
    struct SourceView {
        const uint8_t* pixels = nullptr;
        int32_t pitch = 0;
        int32_t bytesPerPixel = 0;
        int32_t srcX = 0;
        int32_t srcY = 0;
        int32_t srcW = 0;
        int32_t srcH = 0;
        // Sample bounds relative to the source rectangle, kept inside the source surface.
        int32_t loX = 0;
        int32_t hiX = -1;
        int32_t loY = 0;
        int32_t hiY = -1;
        int32_t alphaRow = 0;  // row length of the alpha plane
        bool offsets32 = false;  // every pixel's byte offset fits in 32 bits
    };
    const SourceView& View() const { return view_; }

    // Absolute source columns of the pixels of an axis-aligned span (one along which v stays
    // put). They depend only on the span's first u, its step and its length, so the rows of a
    // draw share one table.
    struct ColumnRun {
        const int32_t* columns = nullptr;
        bool contiguous = false;  // columns[k] == columns[0] + k throughout
    };
    ColumnRun Columns(int32_t u, int32_t du, int32_t count)
    {
        if (count != columnsCount_ || u != columnsU_ || du != columnsStep_)
            BuildColumns(u, du, count);
        return {columns_.data(), columnsContiguous_};
    }
    // Byte offsets of the source rows sampled by the pixels of a span along which u stays put
    // (quarter turns), shared by the rows of a draw like the column table.
    const ptrdiff_t* RowOffsets(int32_t v, int32_t dv, int32_t count)
    {
        if (count != rowsCount_ || v != rowsV_ || dv != rowsStep_)
            BuildRowOffsets(v, dv, count);
        return rowOffsets_.data();
    }
    // Whether spans may take the row-wise paths (column table, row copies). They read and write
    // the same pixels as the pixel-by-pixel walk but in another order, so they are off while the
    // source and target memory overlap. Tests turn them off to compare both.
    bool RowWise() const { return rowWise_ && !overlapping_; }
    void SetRowWise(bool enabled) { rowWise_ = enabled; }
    const std::array<uint32_t, 256>& Palette() const { return palette_; }
    const uint8_t* Alpha() const { return alpha_; }
    uint32_t Key() const { return key_; }
    BlendFunction Blend() const { return blend_; }
    int16_t* Weights() { return weights_; }

private:
    struct Plane {
        int32_t nx = 0;
        int32_t ny = 0;
        int32_t offset = 0;
    };
    struct Buffer {
        std::unique_ptr<QuadVertex[]> vertices;
    };

    void BuildColumns(int32_t u, int32_t du, int32_t count);
    void BuildRowOffsets(int32_t v, int32_t dv, int32_t count);
    static int32_t PlaneDistance(const Plane& plane, const QuadVertex& p);
    int32_t ClipAgainstPlane(const Plane& plane, const QuadVertex* in, int32_t count,
                             QuadVertex* out);
    void ScanConvert(QuadVertex* vertices, int32_t count);

    Surface* target_ = nullptr;
    Surface* source_ = nullptr;
    BlendFunction blend_ = nullptr;
    SpanFiller filler_ = nullptr;
    SourceView view_{};
    std::array<uint32_t, 256> palette_{};
    uint32_t key_ = 0;
    const uint8_t* alpha_ = nullptr;
    int16_t weights_[6] = {};
    Plane planes_[4]{};
    bool rowWise_ = true;
    bool clippedWhole_ = false;  // the last clip found the polygon inside the clip rectangle
    bool overlapping_ = false;
    std::vector<int32_t> columns_;
    int32_t columnsU_ = 0;
    int32_t columnsStep_ = 0;
    int32_t columnsCount_ = -1;  // -1: no table for the current source rectangle
    bool columnsContiguous_ = false;
    std::vector<ptrdiff_t> rowOffsets_;
    int32_t rowsV_ = 0;
    int32_t rowsStep_ = 0;
    int32_t rowsCount_ = -1;  // -1: no row table for the current source rectangle
    Buffer buffers_[2];
};
