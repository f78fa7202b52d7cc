// A test-only frame driver for scene behaviour until the script engines record by themselves:
// an engine on a fixture package with a memory screen, whose level tick resets the draw list and
// records what the test asks for through the recorders, as the scheduler and the drawing
// commands will. The frame then renders as in a real run (level draw, presentation).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "graphics/surface.h"
#include "scene/level_state.h"
#include "platform/game_canvas.h"
#include "tests/support/temp_dir.h"

class CDrawList;
class CEngineControl;
class EngineContext;
class SceneContext;

namespace testsupport {

class SceneDriver : public FrameSteps {
public:
    // A screen of width x height at depth 16 (RGB565) or 24 (XRGB8888), on the named fixture
    // package (built under CORVELLO_FIXTURES_DIR).
    explicit SceneDriver(int32_t width = 176, int32_t height = 208, int32_t depth = 16,
                         const std::string& fixture = "shell_minimal");
    ~SceneDriver() override;

    // Starts the engine; false when the start fails.
    bool Start();
    // One frame: the level tick (the recording below), the render and the presentation.
    void Frame();

    // A level of the package as the loading phases will bring it: the module's level file and
    // its tile set (module name + ".png", else ".bmp"), then the background buffer. False when a
    // file does not load.
    bool UseLevel(const char* module);
    // The camera and the view as the camera and view commands set them; the camera glides (or
    // jumps) at the start of each frame's level tick.
    void SetCamera(int32_t x, int32_t y);
    void SetCameraMode(int32_t mode);
    void SetParallax(int32_t offset);
    void SetOverlayLists(int32_t pass0, int32_t pass1);
    void SetViewBorders(const ViewBorders& borders);

    // What each frame records, after the list has been reset.
    std::function<void(SceneContext& scene, CDrawList& list)> record;

    void LevelTick(SceneContext& scene) override;

    EngineContext& Context() const;
    CEngineControl& Control() const { return *control_; }
    // The frame as drawn and presented.
    const Surface& FrameSurface() const;

private:
    TempDir data_;
    std::vector<uint32_t> screen_;
    std::unique_ptr<CEngineControl> control_;
};

}  // namespace testsupport
