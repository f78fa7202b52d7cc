// Run-length-encoded sprite sets from arbitrary bytes: load, then draw every sprite in every
// flip into a small target, plainly, blended and with a light value. A set that loads must draw
// without reading or writing outside its buffers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphics/graphics.h"
#include "scene/sprites/rle_sprite_set.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SetScreenColorDepth(size & 1 ? 24 : 16);
    CRleSpriteSet set;
    if (!set.LoadFromBytes({data, size}, "fuzz"))
        return 0;
    const int32_t format = size & 1 ? 24 : 16;
    const int32_t bytes = format == 24 ? 4 : 2;
    constexpr int32_t kW = 23, kH = 17;
    std::vector<uint8_t> pixels(static_cast<size_t>(kW * kH * bytes));
    std::vector<uint8_t> light(kW * kH);
    uint8_t inUse = 0;
    Surface s{};
    s.pixels = pixels.data();
    s.width = s.extentWidth = kW;
    s.height = s.extentHeight = kH;
    s.bitsPerPixel = bytes * 8;
    s.pitch = kW * bytes;
    s.formatNumber = format;
    CGraphics g(&s);
    static const int16_t weights[6] = {90, 40, 128, 0, 200, -30};
    const int32_t count = set.SpriteCount() < 64 ? set.SpriteCount() : 64;
    for (int32_t sprite = -1; sprite <= count; ++sprite) {
        for (int32_t flip = 0; flip < 4; ++flip) {
            for (int32_t mode = 0; mode < 3; ++mode) {
                g.SetClip(mode, 1, kW - 2 * mode, kH - 1);
                RleDrawMode m;
                if (mode >= 1)
                    m.weights = weights;
                if (mode == 2)
                    m.light = {light.data(), kW, kH, 5, &inUse};
                set.DrawSprite(g, sprite, flip * 7 - 5, (flip & 2) ? kH + 3 : -4, flip, m);
            }
        }
    }
    return 0;
}
