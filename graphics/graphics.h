// The drawing context: a target surface (or image), a clip rectangle and a current colour.
// Rectangle operations clip here and hand the pixel work to the kernels; transformed images go
// through a CQuadRenderer made on first use; shapes may paint the render state's light map.
#pragma once

#include <cstdint>
#include <memory>

#include "graphics/pixel_format.h"
#include "graphics/surface.h"

class CImage;
class CQuadRenderer;
struct RenderState;

// The screen colour depth that PackScreenRgb packs for (16, 15 or 24; anything else packs to 0).
// The application object sets it at start-up from the display's colour layout.
void SetScreenColorDepth(int depth);
int GetScreenColorDepth();

// A colour (components 0..255) as a native pixel of the screen.
uint32_t PackScreenRgb(int r, int g, int b);

class CGraphics {
public:
    explicit CGraphics(Surface* surface);
    explicit CGraphics(CImage* image);
    ~CGraphics();

    CGraphics(const CGraphics&) = delete;
    CGraphics& operator=(const CGraphics&) = delete;

    void SetTarget(Surface* surface);
    void SetTarget(CImage* image);
    void Release();
    void SetImageModified();

    void SetClip(int32_t x, int32_t y, int32_t w, int32_t h);
    void GetClip(int32_t& x, int32_t& y, int32_t& w, int32_t& h) const;
    // The pixels the clip rectangle lets through (the frame statistics count them).
    int32_t ClipArea() const { return int32_t{clipW_} * clipH_; }
    void ClipRect(int32_t& x, int32_t& y, int32_t& w, int32_t& h) const;

    void SetColor(int32_t r, int32_t g, int32_t b);
    void SetNativeColor(uint32_t value) { colour_ = value; }
    uint32_t GetColor() const { return colour_; }

    const PixelFormat& GetFormat() const { return format_; }
    Surface* GetTarget() const { return target_; }
    CImage* GetImage() const { return image_; }
    CQuadRenderer* GetRenderer() const { return renderer_.get(); }

    // Points and lines: inclusive clip bounds, inside the target.
    void Plot(int32_t x, int32_t y);
    void PlotBlended(int32_t x, int32_t y, const int16_t* weights);
    void DrawLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1);

    // Rectangles: clipped to clipX <= x < clipX + clipW (and likewise for y).
    void DrawRect(int32_t x, int32_t y, int32_t w, int32_t h, RenderState* render = nullptr);
    void DrawRectBlended(int32_t x, int32_t y, int32_t w, int32_t h, const int16_t* weights,
                         RenderState* render = nullptr);
    void FillRect(int32_t x, int32_t y, int32_t w, int32_t h, RenderState* render = nullptr);
    void FillRectBlended(int32_t x, int32_t y, int32_t w, int32_t h, const int16_t* weights,
                         RenderState* render = nullptr);
    // The trailing context is accepted for callers that pass one; the plain gradient paints no
    // light.
    void FillGradient(int32_t x, int32_t y, int32_t w, int32_t h, int32_t r, int32_t g, int32_t b,
                      RenderState* render = nullptr);
    void FillGradientBlended(int32_t x, int32_t y, int32_t w, int32_t h, const int16_t* weights,
                             int32_t r, int32_t g, int32_t b, RenderState* render = nullptr);
    void FillFade(int32_t x, int32_t y, int32_t w, int32_t h, int32_t sourceTop,
                  int32_t destinationTop, int32_t sourceBottom, int32_t destinationBottom);
    // Fills the whole target with white, ignoring the clip.
    void Clear();

    // Images.
    void DrawImage(CImage* image, int32_t x, int32_t y, int32_t flip);
    void DrawImageBlended(CImage* image, int32_t x, int32_t y, int32_t flip,
                          const int16_t* weights);
    void DrawImageTransformed(CImage* image, int32_t x, int32_t y, int32_t srcX, int32_t srcY,
                              int32_t srcW, int32_t srcH, int32_t angle, int32_t scaleX,
                              int32_t scaleY, int32_t anchorX, int32_t anchorY, int32_t flags);
    void DrawImageCardFlip(CImage* image, int32_t cx, int32_t cy, int32_t srcX, int32_t srcY,
                           int32_t srcW, int32_t srcH, int32_t angle);

    // Curved shapes (graphics/shapes.cpp). Angles of arcs are whole degrees.
    void DrawArc(int32_t x, int32_t y, int32_t w, int32_t h, int32_t start, int32_t extent,
                 RenderState* render = nullptr);
    void DrawArcBlended(int32_t x, int32_t y, int32_t w, int32_t h, int32_t start,
                        int32_t extent, RenderState* render);
    void FillArc(int32_t x, int32_t y, int32_t w, int32_t h, int32_t start, int32_t extent,
                 RenderState* render = nullptr);
    void FillArcBlended(int32_t x, int32_t y, int32_t w, int32_t h, int32_t start,
                        int32_t extent, RenderState* render);
    void DrawEllipse(int32_t cx, int32_t cy, int32_t w, int32_t h);
    void DrawEllipseBlended(int32_t cx, int32_t cy, int32_t w, int32_t h,
                            const int16_t* weights);
    void FillEllipse(int32_t cx, int32_t cy, int32_t w, int32_t h);
    void FillEllipseBlended(int32_t cx, int32_t cy, int32_t w, int32_t h,
                            const int16_t* weights);
    void DrawRoundRect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t verticalArc,
                       int32_t horizontalArc, RenderState* render = nullptr);
    void FillRoundRect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t verticalArc,
                       int32_t horizontalArc, RenderState* render = nullptr);

private:
    bool ClipToRect(int32_t& x, int32_t& y, int32_t& w, int32_t& h) const;
    bool PrepareRenderer(CImage* image);

    PixelFormat format_{};
    Surface* target_ = nullptr;
    CImage* image_ = nullptr;
    int16_t clipX_ = 0;
    int16_t clipY_ = 0;
    int16_t clipW_ = 0;
    int16_t clipH_ = 0;
    uint32_t colour_ = 0;
    std::unique_ptr<CQuadRenderer> renderer_;
};
