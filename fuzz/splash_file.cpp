// Splash files: every picture read, drawn and presented, with no time held. Any outcome but a
// crash, a leak or undefined behaviour is fine.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/package_folder.h"
#include "graphics/graphics.h"
#include "platform/engine_context.h"
#include "platform/engine_control.h"
#include "scene/splash_screen.h"

namespace {

constexpr int kWidth = 176;
constexpr int kHeight = 208;

struct Engine {
    Engine()
    {
        SetScreenColorDepth(16);
        control.SetBasePath(CString8(fuzz::PackageFolder().c_str()));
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Engine engine;
    fuzz::WritePackageFile("f.spl", data, size);
    ShowSplashFile(*engine.context, CString8("f"), 0);
    return 0;
}
