// Level data files: the loader, then the ring geometry, one background update and one copy into
// the frame when the file loads. Any outcome but a crash, a leak or undefined behaviour is fine.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/package_folder.h"
#include "graphics/graphics.h"
#include "graphics/image.h"
#include "platform/engine_context.h"
#include "platform/engine_control.h"
#include "scene/back_buf.h"
#include "scene/level.h"
#include "scene/level_geometry.h"

namespace {

constexpr int kWidth = 176;
constexpr int kHeight = 208;

struct Engine {
    Engine()
    {
        SetScreenColorDepth(16);
        control.SetBasePath(CString8(fuzz::PackageFolder().c_str()));
        control.GetDisplay()->Init(reinterpret_cast<uint8_t*>(screen.data()), kWidth, kHeight,
                                   kWidth * 2, 16, 16, true);
        context = std::make_unique<EngineContext>(control);
        RenderState& render = context->render;
        render.areaWidth = render.frameWidth = kWidth;
        render.areaHeight = render.frameHeight = kHeight;
        render.fullRect = {0, 0, kWidth, kHeight};
        frame = std::make_unique<CGraphics>(control.GetDisplay()->GetFrameSurface());
        // One tile set for every tile size the files ask for.
        auto tiles = std::make_unique<CImage>(&control, 0u);
        tiles->CreateForScreen(256, 256, false);
        context->map.tileSets[kTileSetLevel] = std::move(tiles);
    }
    ~Engine()
    {
        frame.reset();
        context.reset();
    }

    CEngineControl control;
    std::vector<uint16_t> screen = std::vector<uint16_t>(kWidth * kHeight);
    std::unique_ptr<EngineContext> context;
    std::unique_ptr<CGraphics> frame;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Engine engine;
    fuzz::WritePackageFile("f.bin", data, size);
    SceneContext& scene = *engine.context;
    LevelState& level = scene.map;
    scene.levelFlags.noMap = false;
    // The length picks the camera mode: row parallax (with no table: every row follows the
    // camera) or the plain ring.
    level.cameraMode = size & 1 ? kCameraSmoothParallax : kCameraSmooth;
    level.parallaxOffset = size & 1 ? 0 : -1;
    if (!scene.level.LoadLevelData(CString8("f"), 0))
        return 0;
    scene.level.ApplyViewBorders();
    if (!scene.level.ComputeMetrics())
        return 0;
    level.tilesPerRow[kTileSetLevel] =
        TilesPerImageRow(level.tileSets[kTileSetLevel].get(), level.tileWidth);
    level.centreX = level.targetX = static_cast<int32_t>(size * 997 % 40000) * 128;
    level.centreY = level.targetY = static_cast<int32_t>(size * 331 % 40000) * 128;
    PlaceCamera(level);
    if (!scene.backgroundBuffer.Create())
        return 0;
    scene.backgroundBuffer.Update();
    scene.backgroundBuffer.DrawToFrame(engine.frame.get());
    scene.backgroundBuffer.Release();
    return 0;
}
