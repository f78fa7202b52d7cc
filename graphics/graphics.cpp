/*
 * Draws shapes and images onto a surface or an image, within a clip rectangle. SetTarget comes
 * first, as it resets the clip and pixel format; SetColor stores a packed colour that the shape
 * calls share. A typical call clips its area, hands the rest to a pixel kernel, paints the same
 * area into the light map where one is active, and marks a target image as modified. Upright image
 * draws go straight to the blit kernels, while turned or scaled ones go through a quad renderer
 * that is created when first needed.
 */
#include "graphics/graphics.h"

#include <algorithm>
#include <atomic>

#include "graphics/blit.h"
#include "graphics/blit_alpha.h"
#include "graphics/image.h"
#include "graphics/image_renderer.h"
#include "graphics/kernels_blended.h"
#include "graphics/kernels_primitive.h"
#include "graphics/light_map.h"

namespace {

// Shared by all threads that decode or draw. Relaxed access is enough because the number stands
// alone and no other data is published through it.
std::atomic<int> screenColorDepth{16};

}  // namespace

void SetScreenColorDepth(int depth)
{
    screenColorDepth.store(depth, std::memory_order_relaxed);
}

int GetScreenColorDepth()
{
    return screenColorDepth.load(std::memory_order_relaxed);
}

// Packs 8-bit channels for the current depth by dropping their low bits: at 16 bits (255, 128, 0)
// becomes 31, 32, 0, or 0xFC00; at 15 bits it is 31, 16, 0, or 0x7E00. The channels must lie
// within 0 to 255, since larger ones would spill into their neighbours. Values packed earlier are
// not converted when the depth changes.
uint32_t PackScreenRgb(int r, int g, int b)
{
    const auto ur = static_cast<uint32_t>(r);
    const auto ug = static_cast<uint32_t>(g);
    const auto ub = static_cast<uint32_t>(b);
    switch (GetScreenColorDepth()) {
    case 16: return ((ur >> 3) << 11) | ((ug >> 2) << 5) | (ub >> 3);
    case 15: return ((ur >> 3) << 10) | ((ug >> 3) << 5) | (ub >> 3);
    case 24: return (ur << 16) | (ug << 8) | ub;
    default: return 0;
    }
}

CGraphics::CGraphics(Surface* surface)
{
    SetTarget(surface);
}

CGraphics::CGraphics(CImage* image)
{
    SetTarget(image);
}

CGraphics::~CGraphics()
{
    Release();
}

// Forgets the surface and image without freeing them, as they belong to the caller; only the
// renderer is owned here.
void CGraphics::Release()
{
    target_ = nullptr;
    image_ = nullptr;
    renderer_.reset();
}

void CGraphics::SetTarget(Surface* surface)
{
    // Clears image_ as well, so later drawing on this bare surface does not mark an earlier target
    // image as modified.
    Release();
    target_ = surface;
    if (surface == nullptr) {
        format_ = PixelFormat{};
        clipX_ = clipY_ = clipW_ = clipH_ = 0;
        return;
    }
    clipX_ = 0;
    clipY_ = 0;
    clipW_ = static_cast<int16_t>(surface->width);
    clipH_ = static_cast<int16_t>(surface->height);
    format_.Init(surface->formatNumber);
}

// Keeps the image besides its surface so that SetImageModified can reach it. As with a surface,
// the clip opens to the full size.
void CGraphics::SetTarget(CImage* image)
{
    Release();
    image_ = image;
    if (image == nullptr) {
        format_ = PixelFormat{};
        clipX_ = clipY_ = clipW_ = clipH_ = 0;
        return;
    }
    target_ = image->GetSurface();
    clipX_ = 0;
    clipY_ = 0;
    clipW_ = static_cast<int16_t>(image->GetWidth());
    clipH_ = static_cast<int16_t>(image->GetHeight());
    format_.Init(target_->formatNumber);
}

void CGraphics::SetImageModified()
{
    if (image_ != nullptr)
        image_->SetModified(true);
}

void CGraphics::SetClip(int32_t x, int32_t y, int32_t w, int32_t h)
{
    const int32_t width = target_ != nullptr ? target_->width : 0;
    const int32_t height = target_ != nullptr ? target_->height : 0;
    // 64-bit sums: script values near the 32-bit limits must not wrap into a different clip.
    int64_t cx = x, cy = y, cw = w, ch = h;
    // A corner left of or above the target moves to 0 and the size loses the same amount: x -10
    // with width 50 becomes x 0 with width 40.
    if (cx < 0) {
        cw += cx;
        cx = 0;
    }
    if (cy < 0) {
        ch += cy;
        cy = 0;
    }
    // The far edge is cut to the target: on a width of 240, x 200 with width 100 keeps 40. Without
    // a target the sizes end at 0 or below.
    if (cx + cw >= width)
        cw = std::max<int64_t>(width - cx, 0);
    if (cy + ch >= height)
        ch = std::max<int64_t>(height - cy, 0);
    // The 16-bit fields saturate: a far corner or a large negative size must not wrap into the
    // target (a corner past the target has no area there, whatever value it keeps).
    clipX_ = static_cast<int16_t>(std::min<int64_t>(cx, INT16_MAX));
    clipY_ = static_cast<int16_t>(std::min<int64_t>(cy, INT16_MAX));
    // A negative size is kept as it is; ClipRect then yields a size below 1 and nothing is filled.
    clipW_ = static_cast<int16_t>(std::clamp<int64_t>(cw, INT16_MIN, INT16_MAX));
    clipH_ = static_cast<int16_t>(std::clamp<int64_t>(ch, INT16_MIN, INT16_MAX));
}

void CGraphics::GetClip(int32_t& x, int32_t& y, int32_t& w, int32_t& h) const
{
    x = clipX_;
    y = clipY_;
    w = clipW_;
    h = clipH_;
}

void CGraphics::ClipRect(int32_t& x, int32_t& y, int32_t& w, int32_t& h) const
{
    // The far edges are taken from the original corner, so they must be computed before x and y
    // move. With a clip of 0 to 100, x -20 and width 50 give right 30, then x 0 and width 30. The
    // sums are 64-bit so that large script values do not wrap.
    const int64_t right = std::min<int64_t>(static_cast<int64_t>(x) + w, clipX_ + clipW_);
    const int64_t bottom = std::min<int64_t>(static_cast<int64_t>(y) + h, clipY_ + clipH_);
    x = std::max<int32_t>(x, clipX_);
    y = std::max<int32_t>(y, clipY_);
    // The clipped size never exceeds the clip's, so it fits; a far-off rectangle gives a
    // negative size, kept within 32 bits.
    w = static_cast<int32_t>(std::max<int64_t>(right - x, INT32_MIN));
    h = static_cast<int32_t>(std::max<int64_t>(bottom - y, INT32_MIN));
}

// Shared gate of the rectangle calls: true means the target has pixels and at least one pixel of
// the area is left. The arguments are changed in place, even when it returns false after clipping.
bool CGraphics::ClipToRect(int32_t& x, int32_t& y, int32_t& w, int32_t& h) const
{
    if (target_ == nullptr || target_->pixels == nullptr)
        return false;
    ClipRect(x, y, w, h);
    return w >= 1 && h >= 1;
}

void CGraphics::SetColor(int32_t r, int32_t g, int32_t b)
{
    // Only the low 8 bits of each channel count: 256 becomes 0 and -1 becomes 255. The colour is
    // packed for the present depth, so it has to be set again after a depth change.
    colour_ = PackScreenRgb(r & 255, g & 255, b & 255);
}

void CGraphics::Plot(int32_t x, int32_t y)
{
    if (target_ == nullptr || x < 0 || y < 0 || x >= target_->width || y >= target_->height ||
        x < clipX_ || x > clipX_ + clipW_ || y < clipY_ || y > clipY_ + clipH_)
        return;
    PlotKernel(*target_, x, y, colour_);
    SetImageModified();
}

void CGraphics::PlotBlended(int32_t x, int32_t y, const int16_t* weights)
{
    if (target_ == nullptr || weights == nullptr || x < 0 || y < 0 || x >= target_->width ||
        y >= target_->height || x < clipX_ || x > clipX_ + clipW_ || y < clipY_ ||
        y > clipY_ + clipH_)
        return;
    BlendPlotKernel(*target_, x, y, colour_, weights);
    SetImageModified();
}

void CGraphics::DrawLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    if (target_ == nullptr)
        return;
    // The end points go to the kernel unclipped, together with the clip as corner and size; the
    // clipping is left to it.
    LineKernel(LineClip{clipX_, clipY_, clipW_, clipH_}, *target_, x0, y0, x1, y1, colour_);
    SetImageModified();
}

void CGraphics::DrawRect(int32_t x, int32_t y, int32_t w, int32_t h, RenderState* render)
{
    if (!ClipToRect(x, y, w, h))
        return;
    RectKernel(*target_, x, y, w, h, colour_);
    const LightPainter light = LightPainterFor(render);
    if (light.Active()) {
        // Gets the rectangle already clipped, so light and pixels cover the same area.
        LightMapRect(light, x, y, w, h);
        light.MarkUsed();
    }
    SetImageModified();
}

void CGraphics::DrawRectBlended(int32_t x, int32_t y, int32_t w, int32_t h,
                                const int16_t* weights, RenderState* render)
{
    if (weights == nullptr || !ClipToRect(x, y, w, h))
        return;
    BlendRectKernel(*target_, x, y, w, h, colour_, weights);
    const LightPainter light = LightPainterFor(render);
    if (light.Active()) {
        LightMapRect(light, x, y, w, h);
        light.MarkUsed();
    }
    SetImageModified();
}

void CGraphics::FillRect(int32_t x, int32_t y, int32_t w, int32_t h, RenderState* render)
{
    if (!ClipToRect(x, y, w, h))
        return;
    FillRectKernel(*target_, x, y, w, h, colour_);
    const LightPainter light = LightPainterFor(render);
    if (light.Active()) {
        LightMapFillRect(light, x, y, w, h);
        light.MarkUsed();
    }
    SetImageModified();
}

void CGraphics::FillRectBlended(int32_t x, int32_t y, int32_t w, int32_t h,
                                const int16_t* weights, RenderState* render)
{
    if (weights == nullptr || !ClipToRect(x, y, w, h))
        return;
    BlendFillKernel(*target_, x, y, w, h, colour_, weights);
    const LightPainter light = LightPainterFor(render);
    if (light.Active()) {
        LightMapFillRect(light, x, y, w, h);
        light.MarkUsed();
    }
    SetImageModified();
}

void CGraphics::FillGradient(int32_t x, int32_t y, int32_t w, int32_t h, int32_t r, int32_t g,
                             int32_t b, RenderState* /*render*/)
{
    if (!ClipToRect(x, y, w, h))
        return;
    // The kernel sees just the clipped rectangle, so the run of colours cannot depend on what the
    // clip cut away. It gets two packed colours: the one from SetColor and the one given here.
    GradientFillKernel(format_, *target_, x, y, w, h, colour_,
                       PackScreenRgb(r & 255, g & 255, b & 255));
    SetImageModified();
}

void CGraphics::FillGradientBlended(int32_t x, int32_t y, int32_t w, int32_t h,
                                    const int16_t* weights, int32_t r, int32_t g, int32_t b,
                                    RenderState* render)
{
    if (weights == nullptr || !ClipToRect(x, y, w, h))
        return;
    BlendGradientFillKernel(format_, *target_, x, y, w, h, colour_,
                            PackScreenRgb(r & 255, g & 255, b & 255), weights);
    const LightPainter light = LightPainterFor(render);
    if (light.Active()) {
        LightMapFillRect(light, x, y, w, h);
        light.MarkUsed();
    }
    SetImageModified();
}

void CGraphics::FillFade(int32_t x, int32_t y, int32_t w, int32_t h, int32_t sourceTop,
                         int32_t destinationTop, int32_t sourceBottom, int32_t destinationBottom)
{
    if (!ClipToRect(x, y, w, h))
        return;
    // The order differs from this method's own: the kernel takes both source levels first, then
    // both destination levels, each as top and bottom.
    FadeFillKernel(format_, *target_, x, y, w, h, colour_, sourceTop, sourceBottom,
                   destinationTop, destinationBottom);
    SetImageModified();
}

void CGraphics::Clear()
{
    if (target_ == nullptr || target_->pixels == nullptr)
        return;
    // Covers the whole target in white, whatever the clip and the current colour are.
    FillRectKernel(*target_, 0, 0, target_->width, target_->height, PackScreenRgb(255, 255, 255));
    SetImageModified();
}

namespace {

// The part of an image at (x, y) that the clip leaves: destination corner, offset into the
// image (in destination space) and size. False when nothing is left.
struct ImageClip {
    int32_t dx = 0, dy = 0, sx = 0, sy = 0, w = 0, h = 0;
};

// Clips one axis. With a clip of 0 to 100 and an extent of 50, position 80 gives destination 80,
// offset 0, size 20; position -30 gives destination 0, offset 30, size 20. On false the outputs
// may be partly written and must not be used.
bool ClipAxis(int32_t pos, int32_t clipPos, int32_t clipSize, int32_t extent, int32_t& dest,
              int32_t& offset, int32_t& size)
{
    int64_t s;
    if (pos >= clipPos) {
        dest = pos;
        offset = 0;
        s = static_cast<int64_t>(clipSize) - (static_cast<int64_t>(pos) - clipPos);
    } else {
        dest = clipPos;
        const int64_t off = static_cast<int64_t>(clipPos) - pos;
        // The image ends before the clip begins. Past this test the offset is below extent, so it
        // fits in 32 bits.
        if (off >= extent)
            return false;
        offset = static_cast<int32_t>(off);
        s = clipSize;
    }
    if (s < 1)
        return false;
    // The room in the clip may exceed what is left of the image, so the smaller of the two counts.
    s = std::min<int64_t>(s, static_cast<int64_t>(extent) - offset);
    if (s < 1)
        return false;
    size = static_cast<int32_t>(s);
    return true;
}

void CountImagePixels(CImage* image, int32_t pixels)
{
    if (GraphicsServices* services = image->GetServices())
        services->CountImagePixels(pixels);
}

}  // namespace

void CGraphics::DrawImage(CImage* image, int32_t x, int32_t y, int32_t flip)
{
    if (image == nullptr)
        return;
    // DrawImageBlended does not call Touch itself, so this has to happen before the hand-over.
    image->Touch();
    DrawImageBlended(image, x, y, flip, nullptr);
}

void CGraphics::DrawImageBlended(CImage* image, int32_t x, int32_t y, int32_t flip,
                                 const int16_t* weights)
{
    if (image == nullptr || target_ == nullptr || target_->pixels == nullptr)
        return;
    const Surface& source = image->RawSurface();
    if (source.pixels == nullptr)
        return;
    ImageClip c;
    if (!ClipAxis(x, clipX_, clipW_, source.extentWidth, c.dx, c.sx, c.w) ||
        !ClipAxis(y, clipY_, clipH_, source.extentHeight, c.dy, c.sy, c.h))
        return;
    // Counts the clipped area, including pixels that the kernel may then skip as transparent.
    CountImagePixels(image, c.w * c.h);
    // An alpha plane takes precedence and its kernel accepts null weights; without a plane, the
    // weights decide between a plain and a blended copy.
    if (const uint8_t* alpha = image->GetAlpha())
        BlitAlphaKernel(*target_, c.dx, c.dy, source, c.sx, c.sy, c.w, c.h, flip, alpha, weights);
    else if (weights == nullptr)
        BlitKernel(*target_, c.dx, c.dy, source, c.sx, c.sy, c.w, c.h, flip);
    else
        BlitBlendKernel(*target_, c.dx, c.dy, source, c.sx, c.sy, c.w, c.h, flip, weights);
    SetImageModified();
}

// Points the renderer at the target, image and clip before each transformed draw. False means
// there is nothing to draw, and the renderer must not be used then, as it may not exist.
bool CGraphics::PrepareRenderer(CImage* image)
{
    if (target_ == nullptr || image == nullptr || !image->IsLoaded())
        return false;
    int32_t cx = clipX_, cy = clipY_, cw = clipW_, ch = clipH_;
    // An all-zero clip counts as the whole target here, whereas DrawImage draws nothing with it.
    if (cx == 0 && cy == 0 && cw == 0 && ch == 0) {
        cw = target_->width;
        ch = target_->height;
    }
    if (cw < 1 || ch < 1)
        return false;
    // Made on the first transformed draw and reused until Release or a new target drops it.
    if (!renderer_)
        renderer_ = std::make_unique<CQuadRenderer>();
    Surface* source = image->GetSurface();
    renderer_->SetTarget(target_);
    renderer_->SetAlpha(image->GetAlpha());
    if (source->hasColorKey)
        renderer_->SetColorKey(source->colorKey);
    renderer_->SetSource(source);
    // The renderer takes two corners instead of corner and size: 10, 20, 100, 50 becomes 10, 20,
    // 110, 70.
    renderer_->SetClip(cx, cy, cx + cw, cy + ch);
    return true;
}

void CGraphics::DrawImageTransformed(CImage* image, int32_t x, int32_t y, int32_t srcX,
                                     int32_t srcY, int32_t srcW, int32_t srcH, int32_t angle,
                                     int32_t scaleX, int32_t scaleY, int32_t anchorX,
                                     int32_t anchorY, int32_t flags)
{
    if (!PrepareRenderer(image))
        return;
    // The arguments are reordered for the renderer: source rectangle, anchor, scale, angle, then
    // the position and flags.
    renderer_->DrawTransformed(srcX, srcY, srcW, srcH, anchorX, anchorY, scaleX, scaleY, angle,
                               x, y, flags);
    SetImageModified();
}

void CGraphics::DrawImageCardFlip(CImage* image, int32_t cx, int32_t cy, int32_t srcX,
                                  int32_t srcY, int32_t srcW, int32_t srcH, int32_t angle)
{
    if (!PrepareRenderer(image))
        return;
    // Here the position goes last, after the source rectangle and angle.
    renderer_->DrawCardFlip(srcX, srcY, srcW, srcH, angle, cx, cy);
    SetImageModified();
}
