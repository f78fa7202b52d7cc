#pragma once

// Loading a module of the package behind the loading screen, one phase a frame: the loading
// animation, the object set and its keyword images, the text, the under-layer, base and level
// tile sets, the level, the scripts, the objects and the background buffer. Resources whose
// names did not change since the last module are kept.

#include <cstdint>

class SceneContext;

// The phase that ends a switch to a pending module; the loading ends there as after phase 9, and
// in the machine's mode the module counts as loaded (isModuleLoaded).
constexpr int32_t kPendingModulePhase = 100;

// Runs the next phase; false when the module cannot be loaded (the failed phase's line is in
// the scene's module record).
bool LoadModule(SceneContext& scene);

// What a script or a native does to switch modules once it has set the names: the light map
// goes, loading starts at phase 0 and its first phase runs.
bool BeginModuleLoad(SceneContext& scene);
// Ends the program on a module load that failed, with the phase's error line.
void FailModuleLoad(SceneContext& scene);
// What a script or a native does once it has stored the under-layer's tile-set name: "*"
// switches the under-layer off at once, any other name has the next load bring it.
void ApplyBotlaySetName(SceneContext& scene);

bool ResetModuleState(SceneContext& scene);
bool LoadLoadingAnimationSet(SceneContext& scene);
void UnloadLoadingAnimationSet(SceneContext& scene);
bool LoadModuleObjectSet(SceneContext& scene, bool deferKeywords);
bool LoadModuleGraphicsStep(SceneContext& scene);
bool LoadModuleText(SceneContext& scene);
bool LoadBotlaySet(SceneContext& scene);
bool LoadTileSets(SceneContext& scene);
bool LoadScripts(SceneContext& scene, int32_t module);
bool CreateModuleObjects(SceneContext& scene);
bool CreateBackBuf(SceneContext& scene);
