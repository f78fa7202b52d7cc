// The draw-list player over any words, as if recorded: a small frame with a light map, two
// image slots (one of them empty) and an empty object set. The first byte sets the mode, the
// pass filter and the exclusion bypass; the rest are the words, and 1-3 bytes left over end the
// list part-way through a word. The list is played twice, as the layered camera does.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/graphics.h"
#include "graphics/image.h"
#include "scene/draw_list.h"
#include "scene/scene_context.h"
#include "tests/graphics/draw_surface.h"
#include "tests/support/null_engine_services.h"
#include "vm/machine_engine.h"

namespace {

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;

std::unique_ptr<CImage> MakeImage(int32_t w, int32_t h)
{
    auto image = std::make_unique<CImage>();
    if (!image->Create(w, h, true, 16, 16))
        return nullptr;
    CGraphics g(image.get());
    g.SetColor(200, 100, 50);
    g.FillRect(0, 0, w / 2, h);
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    SetScreenColorDepth(16);
    testsupport::NullEngineServices services;
    SceneContext scene(services);
    RenderState& render = scene.render;
    render.Reset();
    render.frameWidth = render.areaWidth = kWidth;
    render.frameHeight = render.areaHeight = kHeight;
    render.fullRect = {0, 0, kWidth, kHeight};
    std::vector<uint8_t> lightMap(static_cast<size_t>(kWidth) * kHeight, 128);
    render.lightMap = lightMap.data();
    render.lightLevel = 128;

    const uint8_t flags = data[0];
    scene.conventions = ((flags & 1) != 0) ? kMachineConventions : SceneConventions{};
    render.passFilter = (flags >> 1) & 3;
    render.exclusionSuspended = (flags & 8) != 0;
    scene.imageSlots.Reset(3);
    scene.imageSlots.Put(0, MakeImage(9, 7));
    scene.imageSlots.Put(2, MakeImage(3, 12));

    CDrawList& list = scene.drawList;
    if (!list.Init())
        return 0;
    list.Reset();
    size_t i = 1;
    for (; i + 4 <= size; i += 4)
        list.WriteBits(uint32_t{data[i]} | uint32_t{data[i + 1]} << 8 | uint32_t{data[i + 2]} << 16 |
                           uint32_t{data[i + 3]} << 24,
                       32);
    if (i < size) {
        uint32_t rest = 0;
        for (size_t k = i; k < size; ++k)
            rest |= uint32_t{data[k]} << (8 * (k - i));
        list.WriteBits(rest, static_cast<int>(8 * (size - i)));
    }

    DrawSurface frame(kWidth, kHeight, 16);
    CGraphics graphics(&frame.s);
    list.Play(&graphics, &scene.moduleObjectSet);
    list.Play(&graphics, &scene.moduleObjectSet);
    render.lightMap = nullptr;
    return 0;
}
