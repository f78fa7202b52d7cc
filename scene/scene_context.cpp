/*
 * Builds the context that the scene's subsystems share, puts its records back to their start
 * values and serves the content downloads. Their calls are passed on to the loading screen's
 * functions and the image slots.
 */
#include "scene/scene_context.h"

#include "scene/engine_services.h"
#include "scene/loading_screen.h"

SceneContext::SceneContext(EngineServices& services_)
    : services(services_),
      textTable(*this),
      moduleObjectSet(*this),
      loadingObjectSet(*this),
      backgroundBuffer(*this),
      drawList(*this),
      level(*this),
      imageSlots(services_)
{
}

SceneContext::~SceneContext() = default;

void SceneContext::ResetShared()
{
    // The old manager is destroyed before the new one is constructed, so the two never exist
    // together.
    soundManager.reset();
    soundManager = std::make_unique<CSoundManager>(&services, &services);
    render.Reset();
    run = RunControl();
    levelFlags.Reset();
    map = LevelState();
    background = BackBufState();
    draw = DrawState();
    module.Reset();
    splash = SplashState();
    text.Reset();
    loading.Reset();
    input.Reset();
    task.Reset();
    net.Reset();
}

const EngineSettings* SceneContext::GetTaskSettings()
{
    return services.GetSettings();
}

void SceneContext::StartLoadingAnimation()
{
    ::StartLoadingAnimation(*this);
}

void SceneContext::ShowLoadingProgress(int32_t percent)
{
    // Without a known length the bar would only show a guess.
    bool& bar = loading.loadingBarShown;
    // The switch is hidden only for this call and put back afterwards; at 101 it stays as the call
    // leaves it.
    const bool shown = bar;
    if (task.loadingAnimation && !task.progressKnown)
        bar = false;
    ::ShowLoadingProgress(*this, percent);
    if (percent != 101)
        bar = shown;
}

bool SceneContext::ReplaceSlotImage(int32_t slot, const uint8_t* data, int32_t n, const CString8& name)
{
    constexpr uint32_t kDownloadedImageTag = 16;
    // Only a valid slot and a positive length get through, so the cast to unsigned below keeps the
    // value.
    if (!imageSlots.Valid(slot) || !data || n <= 0)
        return false;
    return imageSlots.Renew(slot, kDownloadedImageTag, [&](CImage& image) {
        return image.CreateFromMemory(data, static_cast<uint32_t>(n), name.CStr(), true);
    });
}
