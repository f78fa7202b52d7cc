// Switching between the installed packages and the one in the program's folder, the questions
// about the installed ones, and the names and loading screen of the next module (loadModule reads
// them).
#include <algorithm>

#include "core/log.h"
#include "net/netpack.h"
#include "scene/engine_services.h"
#include "scene/module_loader.h"
#include "scene/scene_context.h"
#include "vm/natives/native_support.h"

namespace {

// The bodies take their arguments off the stack, then either ask the netpack functions or store
// values in the scene. A package switch is not carried out here: it records the wanted id and a
// restart request in the run control, and the true answer stops the calling thread. Most of the
// module setters likewise only leave names, borders and loading screen values for a later load, so
// a script has to call them before loadModule. Arguments are popped even without a scene, which
// keeps the stack balanced.
bool ExitPackage(CVMThread& t)
{
    SceneContext* scene = t.Scene();
    if (!scene)
        return true;
    // Done ahead of the branch, so it covers both the restart and the quit.
    scene->services.SetPackageExit();
    RunControl& s = scene->run;
    // With package 7 running, the id becomes 0 and a restart is requested; a further call then
    // finds id 0 and asks to quit with code 0.
    if (s.runningPackageId > 0) {
        s.runningPackageId = 0;
        s.restartRequested = true;
        return true;
    }
    scene->services.RequestQuit(0);
    return true;
}

// The machine that called is gone after the restart: nothing is pushed then.
bool StartPackage(CVMThread& t)
{
    const auto [id] = PopArguments<1>(t);
    SceneContext* scene = t.Scene();
    // An id without a name cannot be started. The test runs before the run control is touched, so
    // a refused start changes nothing and the script goes on with the answer 0.
    if (!scene || GetNetpackName(id).IsEmpty()) {
        t.Push(0);
        return false;
    }
    scene->run.runningPackageId = id;
    scene->run.restartRequested = true;
    return true;
}

// The query is a template argument, which gives each one a body of its own with the signature the
// dispatch table needs.
template <int32_t (*Query)(int32_t)>
bool PackageQuery(CVMThread& t)
{
    const auto [id] = PopArguments<1>(t);
    SceneContext* scene = t.Scene();
    t.Push(scene ? Query(id) : 0);
    return false;
}

// Turns the result into 1 or 0 and gives it the signature PackageQuery expects.
int32_t RemovePackage(int32_t id)
{
    return RemoveNetpack(id) ? 1 : 0;
}

bool GetPackageName(CVMThread& t)
{
    const auto [id, string] = PopArguments<2>(t);
    SceneContext* scene = t.Scene();
    // The name goes into the script's string object; nothing is pushed as an answer.
    t.SetStringText(string, scene ? GetNetpackName(id) : CString8(""));
    return false;
}

bool InstallAutoPackages(CVMThread& t)
{
    SceneContext* scene = t.Scene();
    t.Push(scene && AutoInstallNetpacks(scene->services) ? 1 : 0);
    return false;
}

bool HasExitedPackage(CVMThread& t)
{
    SceneContext* scene = t.Scene();
    t.Push(scene && scene->services.HasExitedPackage() ? 1 : 0);
    return false;
}

// The slot is fixed at compile time, so no script value ever serves as an index into the names.
template <ModuleNameSlot Slot>
bool SetModuleName(CVMThread& t)
{
    const auto [offset] = PopArguments<1>(t);
    if (SceneContext* scene = t.Scene())
        scene->module.names[Slot] = t.PoolStringArgument(offset);
    return false;
}

// The second argument has no effect.
bool SetObjectSetName(CVMThread& t)
{
    // Both values have to come off the stack; SetModuleName pops just one and would leave the
    // other behind.
    const auto [offset, unused] = PopArguments<2>(t);
    (void)unused;
    if (SceneContext* scene = t.Scene())
        scene->module.names[kModuleObjectSetName] = t.PoolStringArgument(offset);
    return false;
}

// "*" switches the under-layer off at once; any other name has the next load bring it.
bool SetBotlaySetName(CVMThread& t)
{
    const auto [offset] = PopArguments<1>(t);
    SceneContext* scene = t.Scene();
    if (!scene)
        return false;
    scene->module.names[kModuleBotlaySetName] = t.PoolStringArgument(offset);
    // The call receives only the scene, so the name must already be stored in it.
    ApplyBotlaySetName(*scene);
    return false;
}

// Pixels, applied by the next module load.
bool SetViewportBorders(CVMThread& t)
{
    const auto [left, top, right, bottom] = PopArguments<4>(t);
    if (SceneContext* scene = t.Scene()) {
        LevelState& level = scene->map;
        level.pendingBorders.left = left;
        level.pendingBorders.top = top;
        level.pendingBorders.right = right;
        level.pendingBorders.bottom = bottom;
        level.bordersPending = true;
        // Reset on each call, since a tile flag left by an earlier request would otherwise apply
        // to these pixel values.
        level.pendingInTiles = false;
    }
    return false;
}

bool SetProgressText(CVMThread& t)
{
    const auto [string, red, green, blue] = PopArguments<4>(t);
    SceneContext* scene = t.Scene();
    if (!scene)
        return false;
    LoadingScreenState& s = scene->loading;
    s.progressTemplate = t.GetStringArgument(string, false);
    s.loadingTextColor[0] = red;
    s.loadingTextColor[1] = green;
    s.loadingTextColor[2] = blue;
    return false;
}

bool SetLoadingBackground(CVMThread& t)
{
    const std::array<int32_t, 3> rgb = PopArguments<3>(t);
    SceneContext* scene = t.Scene();
    if (!scene)
        return false;
    // Each part keeps its low 16 bits: 255 stays 255, and 65791 becomes 255 too.
    for (size_t k = 0; k < rgb.size(); ++k)
        scene->loading.loadingBackgroundColor[k] = static_cast<int16_t>(rgb[k]);
    // Choosing a colour also switches the background on. loadModule overwrites this flag with its
    // second argument, so a 0 there hides the background again.
    scene->loading.loadingBackgroundShown = true;
    return false;
}

// Starts at element 1 because element 0 names the sprite set, which the two callers store in
// different places.
void StoreAnimation(LoadingAnimation& a, const std::array<int32_t, 7>& args)
{
    a.firstSprite = args[1];
    a.frameCount = args[2];
    a.spritesPerFrame = args[3];
    a.looping = args[4] != 0;
    a.x = args[5];
    a.y = args[6];
}

bool SetLoadingAnimation(CVMThread& t)
{
    const std::array<int32_t, 7> args = PopArguments<7>(t);
    if (SceneContext* scene = t.Scene()) {
        // The set name takes a slot among the module names, next to those the other setters fill.
        scene->module.names[kModuleLoadingSetName] = t.PoolStringArgument(args[0]);
        StoreAnimation(scene->loading.animation, args);
    }
    return false;
}

// The loop flag is kept, but starting the download animation does not copy it.
bool SetDownloadAnimation(CVMThread& t)
{
    const std::array<int32_t, 7> args = PopArguments<7>(t);
    if (SceneContext* scene = t.Scene()) {
        // Kept apart from the module names, so the download animation and the loading animation
        // can use different sets.
        scene->loading.downloadSetName = t.PoolStringArgument(args[0]);
        StoreAnimation(scene->loading.downloadAnimation, args);
    }
    return false;
}

}  // namespace

CORVELLO_NATIVE(exitPackage, ExitPackage)
CORVELLO_NATIVE(startPackage, StartPackage)
CORVELLO_NATIVE(removePackage, PackageQuery<RemovePackage>)
CORVELLO_NATIVE(getPackageVersion, PackageQuery<GetNetpackVersion>)
CORVELLO_NATIVE(getPackageSize, PackageQuery<GetNetpackSize>)
CORVELLO_NATIVE(getPackageExtraValue, PackageQuery<GetNetpackExtraValue>)
CORVELLO_NATIVE(getPackageName, GetPackageName)
CORVELLO_NATIVE(installAutoPackages, InstallAutoPackages)
CORVELLO_NATIVE(hasExitedPackage, HasExitedPackage)
CORVELLO_NATIVE(setTextName, SetModuleName<kModuleTextFileName>)
CORVELLO_NATIVE(setTileSetName, SetModuleName<kModuleName>)
CORVELLO_NATIVE(setBaseSetName, SetModuleName<kModuleBaseSetName>)
CORVELLO_NATIVE(setObjectSetName, SetObjectSetName)
CORVELLO_NATIVE(setBotlayLayerName, SetModuleName<kModuleBotlayDataName>)
CORVELLO_NATIVE(setLevelName, SetModuleName<kModuleLevelDataName>)
CORVELLO_NATIVE(setBotlaySetName, SetBotlaySetName)
CORVELLO_NATIVE(setPaletteName, SetModuleName<kModulePaletteName>)
CORVELLO_NATIVE(setBotlayPaletteName, SetModuleName<kModuleBotlayPaletteName>)
CORVELLO_NATIVE(setViewportBorders, SetViewportBorders)
CORVELLO_NATIVE(setProgressText, SetProgressText)
CORVELLO_NATIVE(setLoadingBackground, SetLoadingBackground)
CORVELLO_NATIVE(setLoadingAnimation, SetLoadingAnimation)
CORVELLO_NATIVE(setDownloadAnimation, SetDownloadAnimation)
