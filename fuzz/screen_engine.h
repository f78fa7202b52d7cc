// An engine on a 176 x 208 memory screen over the fuzzer's package folder, with a fresh context
// whose drawing area is the whole screen: for targets that read a file and draw what it holds.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/package_folder.h"
#include "graphics/graphics.h"
#include "platform/engine_context.h"
#include "platform/engine_control.h"

namespace fuzz {

struct ScreenEngine {
    static constexpr int kWidth = 176;
    static constexpr int kHeight = 208;

    ScreenEngine()
    {
        SetScreenColorDepth(16);
        control.SetBasePath(CString8(PackageFolder().c_str()));
        control.GetDisplay()->Init(reinterpret_cast<uint8_t*>(screen.data()), kWidth, kHeight, kWidth * 2, 16, 16,
                                   true);
        context = std::make_unique<EngineContext>(control);
        RenderState& render = context->render;
        render.areaWidth = render.frameWidth = kWidth;
        render.areaHeight = render.frameHeight = kHeight;
        render.fullRect = {0, 0, kWidth, kHeight};
    }

    CEngineControl control;
    std::vector<uint16_t> screen = std::vector<uint16_t>(kWidth * kHeight);
    std::unique_ptr<EngineContext> context;
};

}  // namespace fuzz
