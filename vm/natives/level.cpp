// Loading a module behind the loading screen, the cells of the level's layers, the camera with
// its scroll mode, divisor and limits, and the remapping of the map's rows or columns.
#include "vm/natives/level.h"

#include <algorithm>
#include <limits>

#include "core/engine_settings.h"
#include "core/log.h"
#include "scene/engine_services.h"
#include "scene/level.h"
#include "scene/module_loader.h"
#include "scene/scene_context.h"
#include "vm/natives/native_support.h"
#include "vm/object_heap.h"
#include "vm/well_known_fields.h"

bool PeekByteArrayElement(const CClassVM& vm, int32_t ref, int64_t i, uint8_t& value)
{
    const CObjectHeap* heap = vm.Heap();
    int32_t header = 0;
    if (!heap || CClassVM::ClassIdOf(ref) != 0 || !heap->PeekWord(ref, 0, header) || !vm.IsArrayHeader(ref, header))
        return false;
    const int32_t length = header & 0xFFFFFF;
    if ((static_cast<uint32_t>(header) >> 24) != 1 || i < 0 || i >= length)
        return false;
    int32_t word = 0;
    if (!heap->PeekWord(ref, static_cast<int32_t>(i / 4 + 1), word))
        return false;
    value = static_cast<uint8_t>(static_cast<uint32_t>(word) >> (8 * (i % 4)));
    return true;
}

namespace {

constexpr int32_t kModuleLoadTask = 6;

int32_t Clamp32(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

void RequestFullRedraw(SceneContext& scene)
{
    scene.background.forceRedraw = true;
    scene.background.fullRedraw = true;
}

// The four flags hold for this load and later ones; the resumed call only ends the wait.
bool LoadModuleNative(CVMThread& t)
{
    const std::array<int32_t, 4> a = PopArguments<4>(t);  // bar, background, animation, text
    SceneContext* scene = t.Scene();
    if (scene) {
        LoadingScreenState& s = scene->loading;
        s.loadingBarShown = a[0] != 0;
        s.loadingBackgroundShown = a[1] != 0;
        s.loadingAnimationShown = a[2] != 0;
        s.progressTextShown = a[3] != 0;
    }
    if (t.ResumedInNative())
        return t.BlockInNative(native_id::loadModule, kModuleLoadTask, {});
    return t.BlockInNative(native_id::loadModule, kModuleLoadTask, {a[0], a[1], a[2], a[3]}, [&] {
        if (!scene)
            return;
        ModuleLoadState& m = scene->module;
        m.loaded = false;
        m.phase = 0;
        m.scriptModule = 0;
        if (!BeginModuleLoad(*scene))
            FailModuleLoad(*scene);
    });
}

bool IsModuleLoaded(CVMThread& t)
{
    SceneContext* scene = t.Scene();
    t.Push(scene && scene->module.loaded ? 1 : 0);
    return false;
}

bool SetMinLoadingTime(CVMThread& t)
{
    const auto [ms] = PopArguments<1>(t);
    // A negative time would hold the loading screen for weeks.
    if (SceneContext* scene = t.Scene())
        scene->module.minimumLoadingTime = static_cast<uint32_t>(std::max(ms, 0));
    return false;
}

bool SetLoadOption(CVMThread& t)
{
    PopArguments<1>(t);
    return false;
}

bool SetScrollMode(CVMThread& t)
{
    const auto [mode] = PopArguments<1>(t);
    if (SceneContext* scene = t.Scene())
        scene->map.cameraMode = mode;
    return false;
}

// The camera step takes a divisor below 1 as a jump to the target.
bool SetScrollDivisor(CVMThread& t)
{
    const auto [divisor] = PopArguments<1>(t);
    if (SceneContext* scene = t.Scene())
        scene->levelFlags.scrollDivisor = divisor;
    return false;
}

// A cell of the full map, unremapped; -1 outside the map or the layer.
int64_t CellIndex(const LevelState& level, int32_t x, int32_t y, int64_t layerSize)
{
    if (x < 0 || y < 0 || x >= level.strideWidth || y >= level.strideHeight)
        return -1;
    const int64_t i = int64_t{y} * level.strideWidth + x;
    return i < layerSize ? i : -1;
}

// The cell at (x, y) of a layer, sign-extended; 0 outside the map or the layer (getMapCell is
// called for every cell a script scans).
int32_t ReadCell(const LevelState& level, const LevelLayer& layer, int32_t x, int32_t y)
{
    if (x < 0 || y < 0 || x >= level.strideWidth || y >= level.strideHeight)
        return 0;
    return layer.SignedAt(int64_t{y} * level.strideWidth + x);
}

void LogOutside(const char* what, int32_t x, int32_t y)
{
    Log(kLogWarning, "%s: cell %d,%d outside the map", what, x, y);
}

bool GetTileAttribute(CVMThread& t)
{
    const auto [x, y] = PopArguments<2>(t);
    SceneContext* scene = t.Scene();
    int32_t answer = 0;
    if (scene) {
        const LevelState& level = scene->map;
        const int64_t i = CellIndex(level, x, y, static_cast<int64_t>(level.attributes.size()));
        if (i >= 0) {
            answer = level.attributes[static_cast<size_t>(i)];
        } else if (const EngineSettings* settings = scene->services.GetSettings()) {
            answer = static_cast<int32_t>(settings->GetDefaultTileAttribute());
        }
    }
    t.Push(answer);
    return false;
}

bool SetTileAttribute(CVMThread& t)
{
    const auto [x, y, value] = PopArguments<3>(t);
    SceneContext* scene = t.Scene();
    if (!scene)
        return false;
    LevelState& level = scene->map;
    const int64_t i = CellIndex(level, x, y, static_cast<int64_t>(level.attributes.size()));
    if (i < 0)
        LogOutside("setTileAttribute", x, y);
    else
        level.attributes[static_cast<size_t>(i)] = static_cast<int8_t>(value);
    return false;
}

template <LevelLayer LevelState::*Layer>
int32_t CellAnswer(CVMThread& t, int32_t x, int32_t y)
{
    SceneContext* scene = t.Scene();
    return scene ? ReadCell(scene->map, scene->map.*Layer, x, y) : 0;
}

// A stack too short for both arguments: the single pops with their faults, out of line.
template <LevelLayer LevelState::*Layer>
[[gnu::noinline, gnu::cold]] bool GetCellSingly(CVMThread& t)
{
    const auto [x, y] = PopArguments<2>(t);
    t.Push(CellAnswer<Layer>(t, x, y));
    return false;
}

// Its slow path is a tail call, so that the common one needs no stack frame (getMapCell is
// called for every cell a script scans).
template <LevelLayer LevelState::*Layer>
bool GetCell(CVMThread& t)
{
    const int32_t* top = nullptr;
    if (!t.PeekBlock(2, top)) [[unlikely]]
        return GetCellSingly<Layer>(t);
    t.ReplaceBlock(2, CellAnswer<Layer>(t, top[0], top[1]));
    return false;
}

template <LevelLayer LevelState::*Layer>
bool SetCell(CVMThread& t)
{
    const auto [x, y, value] = PopArguments<3>(t);
    SceneContext* scene = t.Scene();
    if (!scene)
        return false;
    LevelState& level = scene->map;
    LevelLayer& layer = level.*Layer;
    const int64_t i = CellIndex(level, x, y, layer.Size());
    if (i < 0) {
        LogOutside(Layer == &LevelState::base ? "setMapCell" : "setUnderlayCell", x, y);
        return false;
    }
    layer.Set(i, value);
    RequestFullRedraw(*scene);
    return false;
}

// Fields 32 and 33 get the native's own figure of the view's corner (one pixel left of and
// above the level's); the level then heads for (x, y).
bool CenterCamera(CVMThread& t)
{
    const auto [x, y] = PopArguments<2>(t);
    SceneContext* scene = t.Scene();
    if (!scene)
        return false;
    const LevelState& level = scene->map;
    const int64_t w = scene->render.areaWidth;
    const int64_t h = scene->render.areaHeight;
    int64_t cx = int64_t{x} - w / 2 - 1;
    int64_t cy = int64_t{y} - h / 2 - 1;
    cx = std::max<int64_t>(std::min(cx, int64_t{level.mapWidth} * level.tileWidth - w - 1), 0);
    cy = std::max<int64_t>(std::min(cy, int64_t{level.mapHeight} * level.tileHeight - h - 1), 0);
    CClassVM& vm = t.Machine();
    vm.SetEngineField(kFieldCameraCornerY, Clamp32(cy));
    vm.SetEngineField(kFieldCameraCornerX, Clamp32(cx));
    scene->level.SetCamera(x, y);
    return false;
}

// Tile positions; a negative argument keeps its limit.
bool SetScrollLimits(CVMThread& t)
{
    const auto [left, top, right, bottom] = PopArguments<4>(t);
    SceneContext* scene = t.Scene();
    if (!scene)
        return false;
    LevelState& level = scene->map;
    const int64_t tw = level.tileWidth;
    const int64_t th = level.tileHeight;
    if (left >= 0)
        level.minCentreX = Clamp32((left * tw + level.halfViewX) * 128);
    if (right >= 0)
        level.maxCentreX = Clamp32((right * tw - level.halfViewX) * 128);
    if (top >= 0)
        level.minCentreY = Clamp32((top * th + level.halfViewY) * 128);
    if (bottom >= 0)
        level.maxCentreY = Clamp32((bottom * th - level.halfViewY) * 128);
    return false;
}

// The table is a byte array of the script; the level reads it cell by cell and takes an entry it
// cannot read as no remapping.
bool SetMapRemap(CVMThread& t)
{
    const auto [mode, count, table] = PopArguments<3>(t);
    SceneContext* scene = t.Scene();
    if (!scene || mode < 0 || mode > 2)
        return false;
    scene->map.remap.pairs.clear();
    scene->level.SetRemap(mode, count, table);
    return false;
}

}  // namespace

CORVELLO_NATIVE(loadModule, LoadModuleNative)
CORVELLO_NATIVE(setScrollMode, SetScrollMode)
CORVELLO_NATIVE(setScrollDivisor, SetScrollDivisor)
CORVELLO_NATIVE(getTileAttribute, GetTileAttribute)
CORVELLO_NATIVE(setTileAttribute, SetTileAttribute)
CORVELLO_NATIVE(getUnderlayCell, GetCell<&LevelState::botlay>)
CORVELLO_NATIVE(setUnderlayCell, SetCell<&LevelState::botlay>)
CORVELLO_NATIVE(getMapCell, GetCell<&LevelState::base>)
CORVELLO_NATIVE(setMapCell, SetCell<&LevelState::base>)
CORVELLO_NATIVE(isModuleLoaded, IsModuleLoaded)
CORVELLO_NATIVE(setLoadOption, SetLoadOption)
CORVELLO_NATIVE(centerCamera, CenterCamera)
CORVELLO_NATIVE(setMinLoadingTime, SetMinLoadingTime)
CORVELLO_NATIVE(setScrollLimits, SetScrollLimits)
CORVELLO_NATIVE(setMapRemap, SetMapRemap)
