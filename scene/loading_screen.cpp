/*
 * Paints loading progress straight into the frame surface and presents it in the same call.
 * ShowLoadingProgress is the entry point: it stores the percent, paints background, animation, bar
 * and text in that order so that later parts lie on top, then presents. The parts share
 * scene.loading, whose flags decide what is painted, and the bar and text also need a loading bar
 * in the settings that is marked present. StartLoadingAnimation does no painting; it swaps the set
 * and the animation values that later calls use.
 */
#include "scene/loading_screen.h"

#include <algorithm>
#include <string>

#include "core/engine_settings.h"
#include "graphics/display.h"
#include "graphics/graphics.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"
#include "scene/text/text_renderer.h"

namespace {

// The progress text is system-font text, which always lands in the frame.
int32_t UiFontHeight(SceneContext& scene)
{
    return GetUIFontHeight(scene.services);
}

void DrawUiText(SceneContext& scene, CGraphics& /*graphics*/, const CString8& text, int32_t x,
                int32_t y)
{
    DrawSystemText(scene.services, text, x, y);
}

// Returns null when there are no settings, no bar or a bar not marked present, so callers have a
// single test. The pointer belongs to the settings and is not to be freed.
const EngineSettings::LoadingBar* EnabledBar(SceneContext& scene)
{
    const EngineSettings* settings = scene.services.GetSettings();
    if (settings == nullptr)
        return nullptr;
    const EngineSettings::LoadingBar* bar = settings->GetLoadingBar();
    return bar != nullptr && bar->present ? bar : nullptr;
}

bool IsZoomed(SceneContext& scene)
{
    const EngineSettings* settings = scene.services.GetSettings();
    return settings != nullptr && settings->IsZoomed();
}

}  // namespace

// With the template "Load %d%!" and percent 42, "%d" is found at 5 and the tail starts at 8, which
// gives "Load 42!". Only the first "%d" is replaced, and a template without one comes back
// unchanged. Percent has no lower limit here, so a negative value is printed as it is.
CString8 ProgressText(const CString8& textTemplate, int32_t percent)
{
    const std::string text = textTemplate.IsEmpty() ? std::string() : std::string(textTemplate.CStr());
    const size_t at = text.find("%d");
    if (at == std::string::npos)
        return CString8(text.c_str());
    // The character after "%d" is dropped; a template that ends there has no tail.
    const size_t tail = at + 3;
    std::string out = text.substr(0, at);
    out += std::to_string(std::min(percent, 100));
    if (tail < text.size())
        out += text.substr(tail);
    return CString8(out.c_str());
}

void FillLoadingBackground(SceneContext& scene, CGraphics& graphics)
{
    const LoadingScreenState& s = scene.loading;
    if (!s.loadingBackgroundShown)
        return;
    CDisplay* display = scene.services.GetDisplay();
    if (display == nullptr)
        return;
    // A square with the longer side covers the frame whichever way round it is: 320 by 240 gives
    // 320 by 320.
    const int32_t side = std::max(display->GetWidth(), display->GetHeight());
    graphics.SetColor(s.loadingBackgroundColor[0], s.loadingBackgroundColor[1],
                      s.loadingBackgroundColor[2]);
    graphics.FillRect(0, 0, side, side);
}

void DrawLoadingAnimation(SceneContext& scene, CGraphics& graphics, int32_t percent)
{
    LoadingScreenState& s = scene.loading;
    if (!s.loadingScreenShown)
        return;
    const LoadingAnimation& a = s.animation;
    // A looping animation ignores percent and moves on one frame per call, so its speed follows
    // how often progress is shown. With firstSprite 10, frameCount 4 and spritesPerFrame 2, the
    // calls start at sprites 10, 12, 14 and 16; then the phase reaches 8, the cycle length, and
    // returns to 0.
    if (a.looping) {
        // A different first sprite means another animation, and the phase kept from the old one
        // would start it in the middle.
        if (a.firstSprite != s.lastFirstSprite) {
            s.loopPhase = 0;
            s.lastFirstSprite = a.firstSprite;
        }
        s.currentSprite = a.firstSprite + s.loopPhase;
        s.loopPhase += a.spritesPerFrame;
        const int64_t cycle = static_cast<int64_t>(a.frameCount) * a.spritesPerFrame;
        if (s.loopPhase >= cycle)
            s.loopPhase = 0;
        if (s.loopPhase < 0)
            s.loopPhase = static_cast<int32_t>(static_cast<int64_t>(a.frameCount - 1) * a.spritesPerFrame);
    } else {
        const int64_t p = std::clamp(percent, 0, 100);
        // The frame follows percent, rounded down: with frameCount 10, 55 percent gives frame 5,
        // and with firstSprite 20 and spritesPerFrame 2 the drawing starts at sprite 30. At 100
        // percent the frame equals frameCount, so the start is sprite 40.
        const int64_t frame = static_cast<int64_t>(a.frameCount) * p / 100;
        s.currentSprite = static_cast<int32_t>(a.firstSprite + a.spritesPerFrame * frame);
    }
    CObjectSet& set = scene.loadingObjectSet;
    const bool hasFirstImage =
        set.IsRunLengthEncoded() ? set.KeywordRle(0) != nullptr : set.KeywordImage(0) != nullptr;
    if (!hasFirstImage || s.currentSprite < 0 || s.currentSprite >= set.SpriteCount())
        return;
    CDisplay* display = scene.services.GetDisplay();
    if (display == nullptr)
        return;
    graphics.SetClip(0, 0, display->GetWidth(), display->GetHeight());
    // One frame is a stack of consecutive sprites at the same position, and those past the end of
    // the set are skipped. The loop leaves currentSprite after the last one, which does no harm
    // because the next call works it out afresh from the animation.
    for (int32_t i = 0; i < a.spritesPerFrame; ++i) {
        if (s.currentSprite >= 0 && s.currentSprite < set.SpriteCount())
            set.DrawSprite(graphics, s.currentSprite, a.x, a.y, false);
        ++s.currentSprite;
    }
}

void DrawProgressBar(SceneContext& scene, CGraphics& graphics, int32_t percent)
{
    const LoadingScreenState& s = scene.loading;
    const EngineSettings::LoadingBar* bar = EnabledBar(scene);
    if (!s.loadingScreenShown || !s.loadingBarShown || bar == nullptr)
        return;
    const int64_t p = std::min(percent, 100);
    const int32_t width = scene.render.areaWidth;
    const int32_t height = scene.render.areaHeight;
    const int32_t barWidth = width - bar->leftMargin - bar->rightMargin;
    const int32_t barHeight = static_cast<int32_t>(bar->barHeight);
    // DrawProgressText uses the same doubled bottom margin to place its lines above the bar, so
    // the two must change together.
    const int32_t top = height - 2 * bar->bottomMargin;
    const int32_t inner = bar->inset;
    // Only the part inside the insets fills up. An area 320 wide with margins of 20 and an inset
    // of 2 leaves 276 pixels, so 50 percent fills 138. The product is taken in 64 bits before the
    // division.
    const int32_t fill = static_cast<int32_t>((static_cast<int64_t>(barWidth) - 2 * inner) * p / 100);
    graphics.SetClip(0, 0, width, height);
    if (bar->backgroundOn) {
        graphics.SetNativeColor(bar->backgroundColor);
        graphics.FillRect(bar->leftMargin, top, barWidth, barHeight);
    }
    graphics.SetNativeColor(bar->outlineColor);
    // The outline lies one pixel outside the bar, so the trough and progress fills that follow do
    // not cover it while the inset is not negative.
    graphics.DrawRect(bar->leftMargin - 1, top - 1, barWidth + 2, barHeight + 2);
    graphics.SetNativeColor(bar->troughColor);
    graphics.FillRect(bar->leftMargin + inner, top + inner, barWidth - 2 * inner, barHeight - 2 * inner);
    graphics.SetNativeColor(bar->progressColor);
    graphics.FillRect(bar->leftMargin + inner, top + inner, fill, barHeight - 2 * inner);
}

void DrawProgressText(SceneContext& scene, CGraphics& graphics)
{
    const EngineSettings::LoadingBar* bar = EnabledBar(scene);
    if (!scene.run.moduleLoading || !scene.loading.progressTextShown || bar == nullptr)
        return;
    const int32_t width = scene.render.areaWidth;
    const int32_t height = scene.render.areaHeight;
    int32_t x = width / 2;
    int32_t y = height - 2 * bar->bottomMargin - 5;
    if (IsZoomed(scene)) {
        x *= 2;
        y *= 2;
    }
    const CString8 text = ProgressText(scene.loading.progressTemplate, scene.loading.percent);
    const std::string whole = text.IsEmpty() ? std::string() : std::string(text.CStr());
    // Each '|' starts a new line. Counting begins at the second character, so empty text has to be
    // ruled out first, as there would be no such position.
    const int32_t lines =
        1 + (whole.empty() ? 0 : static_cast<int32_t>(std::count(whole.begin() + 1, whole.end(), '|')));
    const int32_t lineHeight = UiFontHeight(scene);
    // Moving up by the whole block keeps the last line above the bar. With height 240, bottom
    // margin 20 and two lines of 12, y goes from 195 to 171, the text ends at 195 and the bar
    // starts at 200.
    y -= lines * lineHeight;
    graphics.SetClip(0, 0, width, height);
    const int32_t* colour = scene.loading.loadingTextColor;
    graphics.SetColor(colour[0], colour[1], colour[2]);
    size_t from = 0;
    while (true) {
        const size_t bar_at = whole.find('|', from);
        const std::string line = whole.substr(from, bar_at == std::string::npos ? std::string::npos : bar_at - from);
        if (!line.empty())
            DrawUiText(scene, graphics, CString8(line.c_str()), x, y);
        y += lineHeight;
        if (bar_at == std::string::npos)
            break;
        from = bar_at + 1;
    }
}

void ShowLoadingProgress(SceneContext& scene, int32_t percent)
{
    LoadingScreenState& s = scene.loading;
    // Stored before any painting because DrawProgressText takes the percent from the state, not
    // from an argument.
    s.percent = percent;
    CDisplay* display = scene.services.GetDisplay();
    Surface* frame = display != nullptr ? display->GetFrameSurface() : nullptr;
    if (frame != nullptr) {
        CGraphics graphics(frame);
        if (s.loadingBackgroundShown)
            FillLoadingBackground(scene, graphics);
        if (s.loadingAnimationShown && scene.loadingObjectSet.IsLoaded())
            DrawLoadingAnimation(scene, graphics, percent);
        if (s.loadingBarShown && percent >= 0)
            DrawProgressBar(scene, graphics, percent);
        DrawProgressText(scene, graphics);
    }
    // The switches go off after the painting, so the closing call still shows the parts once, with
    // bar and text held at 100. This also runs without a frame surface, so the state ends the same
    // way when nothing can be drawn.
    if (percent == 101) {
        s.loadingBarShown = false;
        s.loadingAnimationShown = false;
        s.loadingBackgroundShown = false;
        s.progressTextShown = false;
    }
    if (frame != nullptr)
        display->PresentWithTint();
}

void StartLoadingAnimation(SceneContext& scene)
{
    LoadingScreenState& s = scene.loading;
    s.loadingAnimationShown = true;
    // A local copy keeps the name usable even if loading the set changes the loading state. The
    // load's result is not tested here; ShowLoadingProgress asks whether the set is loaded before
    // it draws the animation.
    const CString8 name = s.downloadSetName;
    if (!name.IsEmpty()) {
        s.loadingSetName = name;
        scene.loadingObjectSet.LoadByName(name.CStr(), false);
        s.loadingSetName = CString8("");
    }
    // Loading the set may have taken the screen down.
    s.loadingAnimationShown = true;
    const LoadingAnimation& d = s.downloadAnimation;
    s.animation.x = d.x;
    s.animation.y = d.y;
    s.animation.firstSprite = d.firstSprite;
    s.animation.frameCount = d.frameCount;
    s.animation.spritesPerFrame = d.spritesPerFrame;
}
