/*
 * Runs an engine over a fixture package, a temporary data folder and a screen held in plain
 * memory, one frame at a time. The constructor puts the process-wide host state in place before it
 * creates the engine, Start initialises the engine and installs this object as the canvas's frame
 * steps, and UseLevel can then load a level. Each Frame lets one interval pass and ticks the
 * canvas, which calls back into LevelTick to move the camera and let the test record its drawing.
 * The setters write into the engine's context, where a later frame finds the values.
 */
#include "tests/support/scene_driver.h"

#include <memory>

#include "graphics/display.h"
#include "graphics/graphics.h"
#include "graphics/image.h"
#include "host/clock.h"
#include "host/files.h"
#include "host/message_queue.h"
#include "platform/engine_context.h"
#include "platform/engine_control.h"
#include "scene/back_buf.h"
#include "scene/level.h"

namespace testsupport {

SceneDriver::SceneDriver(int32_t width, int32_t height, int32_t depth, const std::string& fixture)
{
    host::UseVirtualClock(100000);
    const std::string dir = std::string(CORVELLO_FIXTURES_DIR) + "/" + fixture;
    host::SetPackageDir(dir);
    host::SetDataDir(data_.Path());
    // The queue is shared by the whole process, so messages left by an earlier test would
    // otherwise reach this engine.
    host::MainQueue().Clear();
    SetScreenColorDepth(depth);

    control_ = std::make_unique<CEngineControl>();
    control_->SetBasePath(CString8(dir.c_str()));
    control_->LoadSettings(control_->MakePath("_set.bin"));
    // Depth 16 is RGB565, two pixels to a word; depth 24 is XRGB8888.
    const int32_t bytesPerPixel = depth == 16 ? 2 : 4;
    // Rounds the bytes up to whole 32-bit words: 3 x 1 at depth 16 is 6 bytes, so (6 + 3) / 4 = 2
    // words.
    screen_.assign((static_cast<size_t>(width) * height * bytesPerPixel + 3) / 4, 0);
    // A row of 176 pixels is 352 bytes at depth 16 and 704 at depth 24, where a pixel takes 32
    // bits. screen_ is declared before control_, so the pixels outlive the engine that draws into
    // them.
    control_->GetDisplay()->Init(reinterpret_cast<uint8_t*>(screen_.data()), width, height,
                                 width * bytesPerPixel, bytesPerPixel * 8, depth, true);
}

SceneDriver::~SceneDriver()
{
    // The engine goes first, while the virtual clock it was built under is still in force.
    control_.reset();
    host::UseRealClock();
}

bool SceneDriver::Start()
{
    if (!control_->InitEngine(0))
        return false;
    control_->GetCanvas()->SetFrameSteps(this);
    // A script's first camera command makes the level drawable; the driver stands in for it.
    Context().run.levelDrawable = true;
    return true;
}

void SceneDriver::Frame()
{
    host::Sleep(static_cast<uint32_t>(control_->GetFrameInterval()));
    control_->GetCanvas()->Tick();
}

void SceneDriver::LevelTick(SceneContext& scene)
{
    // The command scripts' order: the camera steps first.
    scene.level.ScrollStep();
    // The reset does not depend on a recorder being set, so a frame without one carries nothing
    // over.
    scene.drawList.Reset();
    if (record)
        record(scene, scene.drawList);
}

bool SceneDriver::UseLevel(const char* module)
{
    EngineContext& context = Context();
    context.levelFlags.noMap = false;
    context.map.moduleName = module;
    auto tiles = std::make_unique<CImage>(control_.get(), 0u);
    const CString8 file = context.level.TileSetFileName(control_->MakePath("%s", module));
    if (!context.level.Colorize(file, CString8(""), *tiles, false))
        return false;
    // Stored only once it has loaded: after a failed load the module name is new but the previous
    // tile set stays.
    context.map.tileSets[kTileSetLevel] = std::move(tiles);
    if (!context.level.init() || !context.backgroundBuffer.Create())
        return false;
    context.backgroundBuffer.Update();
    return true;
}

void SceneDriver::SetCamera(int32_t x, int32_t y)
{
    Context().level.SetCamera(x, y);
}

void SceneDriver::SetCameraMode(int32_t mode)
{
    Context().map.cameraMode = mode;
}

void SceneDriver::SetParallax(int32_t offset)
{
    Context().map.parallaxOffset = offset;
}

void SceneDriver::SetOverlayLists(int32_t pass0, int32_t pass1)
{
    Context().map.overlayOffsets[0] = pass0;
    Context().map.overlayOffsets[1] = pass1;
}

void SceneDriver::SetViewBorders(const ViewBorders& borders)
{
    EngineContext& context = Context();
    context.map.borders = borders;
    // The limits follow from the borders, so they are computed again with each change.
    ComputeViewportLimits(context);
}

EngineContext& SceneDriver::Context() const
{
    return *control_->GetContext();
}

const Surface& SceneDriver::FrameSurface() const
{
    return *control_->GetDisplay()->GetFrameSurface();
}

}  // namespace testsupport
