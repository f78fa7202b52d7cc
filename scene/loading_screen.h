#pragma once

// The loading screen, drawn straight into the frame buffer and presented at once while a
// module loads, a download runs or a long operation works: a background fill, an animation from
// its own object set, a progress bar and a progress text.

#include <cstdint>

#include "core/string8.h"

class CGraphics;
class SceneContext;

// Draws and presents the screen; percent 101 ends it (the parts are switched off).
void ShowLoadingProgress(SceneContext& scene, int32_t percent);

void FillLoadingBackground(SceneContext& scene, CGraphics& graphics);
void DrawLoadingAnimation(SceneContext& scene, CGraphics& graphics, int32_t percent);
void DrawProgressBar(SceneContext& scene, CGraphics& graphics, int32_t percent);
void DrawProgressText(SceneContext& scene, CGraphics& graphics);

// The progress text for a template and a percent: "%d" becomes the percent (at most 100) and
// the character after it is dropped.
CString8 ProgressText(const CString8& textTemplate, int32_t percent);

// A download starts: its animation and set replace the module's.
void StartLoadingAnimation(SceneContext& scene);
