#include "tests/support/scene_driver.h"

#include "graphics/display.h"
#include "graphics/graphics.h"
#include "host/clock.h"
#include "host/files.h"
#include "host/message_queue.h"
#include "platform/engine_context.h"
#include "platform/engine_control.h"

namespace testsupport {

SceneDriver::SceneDriver(int32_t width, int32_t height, int32_t depth, const std::string& fixture)
{
    host::UseVirtualClock(100000);
    const std::string dir = std::string(CORVELLO_FIXTURES_DIR) + "/" + fixture;
    host::SetPackageDir(dir);
    host::SetDataDir(data_.Path());
    host::MainQueue().Clear();
    SetScreenColorDepth(depth);

    control_ = std::make_unique<CEngineControl>();
    control_->SetBasePath(CString8(dir.c_str()));
    control_->GetSettings()->Load(control_.get(), control_->MakePath("_set.bin"));
    // Depth 16 is RGB565, two pixels to a word; depth 24 is XRGB8888.
    const int32_t bytesPerPixel = depth == 16 ? 2 : 4;
    screen_.assign((static_cast<size_t>(width) * height * bytesPerPixel + 3) / 4, 0);
    control_->GetDisplay()->Init(reinterpret_cast<uint8_t*>(screen_.data()), width, height,
                                 width * bytesPerPixel, bytesPerPixel * 8, depth, true);
}

SceneDriver::~SceneDriver()
{
    control_.reset();
    host::UseRealClock();
}

bool SceneDriver::Start()
{
    if (!control_->InitEngine(0))
        return false;
    control_->GetCanvas()->SetFrameSteps(this);
    return true;
}

void SceneDriver::Frame()
{
    host::Sleep(static_cast<uint32_t>(control_->GetFrameInterval()));
    control_->GetCanvas()->Tick();
}

void SceneDriver::LevelTick(SceneContext& scene)
{
    scene.drawList.Reset();
    if (record)
        record(scene, scene.drawList);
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
