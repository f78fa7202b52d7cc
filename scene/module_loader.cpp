/*
 * Loads a module in numbered phases, one per LoadModule call, so the caller must keep calling
 * until moduleLoading is cleared. BeginModuleLoad resets the phase and runs the first one. The
 * steps read the requested names from scene.module and compare them with the names and hashes
 * remembered per slot, so resources that have not changed are kept. Order matters: the tile-set
 * step decides noMap, which the background buffer step reads later. A failing step leaves its
 * reason in scene.module.failure and returns false, and FailModuleLoad passes that reason on.
 */
#include "scene/module_loader.h"

#include <memory>

#include "core/engine_file.h"
#include "core/engine_settings.h"
#include "core/log.h"
#include "graphics/image.h"
#include "scene/engine_services.h"
#include "scene/loading_screen.h"
#include "scene/scene_context.h"

namespace {

// Both an empty name and "*" mean that nothing is to be loaded. KeyOf differs: it gives -1 only
// for an empty name and hashes "*" like any other, so callers deal with "*" themselves where it
// matters.
bool IsNoName(const CString8& name)
{
    return name.IsEmpty() || name == "*";
}

// The key a loaded resource is remembered by: its name's hash, -1 for none.
int32_t KeyOf(const CString8& name)
{
    return name.IsEmpty() ? -1 : name.HashCode();
}

// The resource in the slot was loaded from this name (a hash alone may match another name).
bool IsLoaded(const SceneContext& scene, int32_t slot, int32_t key, const CString8& name)
{
    const ModuleLoadState& m = scene.module;
    // The hash is compared first as the cheap test. When both sides are -1, "nothing" was asked
    // for and nothing is held, which counts as loaded without comparing names.
    if (scene.module.nameHashes[slot] != key)
        return false;
    return key == -1 || m.loadedNames[slot] == name;
}

// Hash and name are written together because IsLoaded needs both to agree. Call it only once the
// slot's resource is really in place, or the next load will skip work that is still needed.
void Remember(SceneContext& scene, int32_t slot, int32_t key, const CString8& name)
{
    scene.module.nameHashes[slot] = key;
    scene.module.loadedNames[slot] = key == -1 ? CString8("") : name;
}

void Forget(SceneContext& scene, int32_t slot)
{
    Remember(scene, slot, -1, CString8(""));
}

// Logs the line that ends the load and keeps it for the program's exit message.
template <typename... Args>
bool Failed(SceneContext& scene, const char* format, const Args&... args)
{
    CString8 line;
    line.Format(format, args...);
    Log(kLogError, "%s", line);
    scene.module.failure = line;
    return false;
}

CString8 PackagePath(SceneContext& scene, const CString8& name)
{
    return scene.services.MakePath("%s", name);
}

// A tile-set image through the level's colouring; null after the failure lines were logged.
std::unique_ptr<CImage> LoadTileSetImage(SceneContext& scene, const char* failure,
                                         const CString8& name, const CString8& palette,
                                         bool colorKey)
{
    const CString8 file = scene.level.TileSetFileName(PackagePath(scene, name));
    const CString8 paletteFile =
        palette.IsEmpty() ? CString8("") : scene.level.TileSetFileName(PackagePath(scene, palette));
    auto image = std::make_unique<CImage>(&scene.services, 0);
    if (scene.level.Colorize(file, paletteFile, *image, colorKey))
        return image;
    // Only this line becomes the recorded failure. The hints below go to the log alone, so they do
    // not replace it.
    Failed(scene, failure, file);
    // The name has two forms on disk: say both were looked for.
    if (!CEngineFile::Exists(scene.services.GetPackageFiles(), file))
        Log(kLogError, "the tile set was looked for as %s.png and %s.bmp", PackagePath(scene, name),
            PackagePath(scene, name));
    if (!paletteFile.IsEmpty())
        Log(kLogError, "Maybe inking failed? Check palettes of '%s' and '%s'!", file,
            paletteFile);
    const EngineSettings* settings = scene.services.GetSettings();
    if (settings != nullptr && settings->IsRleDevice())
        Log(kLogError, "Note: This is a RLE SKU, please check if all level graphics are in bmp format");
    return nullptr;
}

}  // namespace

bool ResetModuleState(SceneContext& scene)
{
    RenderState& render = scene.render;
    if (!render.frameRects.empty()) {
        // The first frame rectangle sets the drawing area. Without one the area keeps its size,
        // and the view is set to the whole area either way.
        render.areaWidth = render.frameRects[0].width;
        render.areaHeight = render.frameRects[0].height;
    }
    render.viewWidth = render.areaWidth;
    render.viewHeight = render.areaHeight;
    LevelState& level = scene.map;
    level.borders = ViewBorders();
    scene.background.mode = 0;
    level.remap.Reset();
    return scene.scriptEngine->ResetObjects();
}

bool LoadLoadingAnimationSet(SceneContext& scene)
{
    CString8& name = scene.module.names[kModuleLoadingSetName];
    if (name.IsEmpty())
        return true;
    Log(kLogInfo, "load objset for loading animation");
    // Loading the set can change what is shown, so the three switches are saved here and put back
    // afterwards, whether or not the load succeeded.
    const bool bar = scene.loading.loadingBarShown;
    const bool animation = scene.loading.loadingAnimationShown;
    const bool background = scene.loading.loadingBackgroundShown;
    const CString8 loaded = name;
    scene.loading.loadingSetName = loaded;
    const bool ok = scene.loadingObjectSet.LoadByName(loaded.CStr(), false);
    scene.loading.loadingSetName = CString8("");
    // The request is used up, so a later module that names no animation set skips this step. It is
    // a reference into the module's names, which is why the failure message below uses the copy.
    name = CString8("");
    scene.loading.loadingBarShown = bar;
    scene.loading.loadingAnimationShown = animation;
    scene.loading.loadingBackgroundShown = background;
    if (!ok || !scene.loadingObjectSet.IsLoaded())
        return Failed(scene, "Could not load objset for loading animation: %s", loaded);
    return true;
}

void UnloadLoadingAnimationSet(SceneContext& scene)
{
    if (scene.loadingObjectSet.IsLoaded())
        scene.loadingObjectSet.Unload();
}

bool LoadModuleObjectSet(SceneContext& scene, bool deferKeywords)
{
    ModuleLoadState& m = scene.module;
    // LoadModuleGraphicsStep carries on from this index, so each load has to start it at 0 before
    // the stepping phase begins.
    m.keywordIndex = 0;
    const CString8 name = m.names[kModuleObjectSetName];
    if (name.IsEmpty()) {
        Forget(scene, kLoadedObjectSet);
        return true;
    }
    const int32_t key = KeyOf(name);
    // The same set is not read again, but its keywords are still requested, since the set may be
    // in place without all of them.
    if (IsLoaded(scene, kLoadedObjectSet, key, name))
        return scene.moduleObjectSet.LoadAllKeywords(deferKeywords);
    Log(kLogInfo, "load Objset");
    if (!scene.moduleObjectSet.LoadByName(name.CStr(), deferKeywords) ||
        !scene.moduleObjectSet.IsLoaded()) {
        // Whatever was loaded before is gone.
        Forget(scene, kLoadedObjectSet);
        return Failed(scene, "Could not load object set: %s", name);
    }
    Remember(scene, kLoadedObjectSet, key, name);
    Log(kLogInfo, "done init Font");
    return true;
}

bool LoadModuleGraphicsStep(SceneContext& scene)
{
    ModuleLoadState& m = scene.module;
    // Each call loads a part and stores where the next one goes on. -2 means failure, and
    // LoadModule takes -1 as the sign that no keywords are left.
    m.keywordIndex = scene.moduleObjectSet.LoadKeywordsStep(m.keywordIndex);
    if (m.keywordIndex == -2)
        return Failed(scene, "Could not load object set: %s", m.names[kModuleObjectSetName]);
    return true;
}

bool LoadModuleText(SceneContext& scene)
{
    Log(kLogInfo, "init Text");
    const ModuleLoadState& m = scene.module;
    const CString8 objectSet = m.names[kModuleObjectSetName];
    if (objectSet.IsEmpty())
        return true;
    const CString8 textFile = m.names[kModuleTextFileName];
    const int32_t setKey = KeyOf(objectSet);
    const int32_t textKey = KeyOf(textFile);
    // The text is tied to both the object set and the text file, so a change in either one loads
    // the table again. Each has its own slot.
    const bool changed = !IsLoaded(scene, kLoadedTextObjectSet, setKey, objectSet) ||
                         !IsLoaded(scene, kLoadedTextFile, textKey, textFile);
    if (changed && scene.text.fonts.count >= 1 && !scene.textTable.Load(textFile))
        return Failed(scene, "Unable to initialize text");
    Remember(scene, kLoadedTextObjectSet, setKey, objectSet);
    Remember(scene, kLoadedTextFile, textKey, textFile);
    return true;
}

bool LoadBotlaySet(SceneContext& scene)
{
    Log(kLogInfo, "load baseset BOTLAY");
    const ModuleLoadState& m = scene.module;
    LevelState& level = scene.map;
    const CString8 under = m.names[kModuleBotlayDataName];
    const CString8 set = m.names[kModuleBotlaySetName];
    // The name is stored even when the under-layer turns out to be off; botlayPresent is what
    // tells the two cases apart.
    level.botlayDataName = under;
    // A set named "*" switched the under-layer off, even with its layer still named.
    level.botlayPresent = !IsNoName(under) && !IsNoName(set);
    if (!level.botlayPresent) {
        level.tileSets[kTileSetBotlay].reset();
        Forget(scene, kLoadedBotlaySet);
        Forget(scene, kLoadedBotlayPalette);
        return true;
    }
    // "*" is turned into an empty name, so no palette and "*" share the key -1 and switching
    // between them does not cause a reload.
    const CString8 palette = IsNoName(m.names[kModuleBotlayPaletteName])
                                 ? CString8("")
                                 : m.names[kModuleBotlayPaletteName];
    const int32_t setKey = KeyOf(set);
    const int32_t paletteKey = KeyOf(palette);
    if (IsLoaded(scene, kLoadedBotlaySet, setKey, set) &&
        IsLoaded(scene, kLoadedBotlayPalette, paletteKey, palette))
        return true;
    // The palette is used only when colorizeBotlay is set, although its name is compared and
    // remembered in both cases.
    level.tileSets[kTileSetBotlay] = LoadTileSetImage(
        scene, "Failed to load botlay set \"%s\"\n", set,
        m.colorizeBotlay ? palette : CString8(""), false);
    if (!level.tileSets[kTileSetBotlay]) {
        // The old image was already replaced by null, so the slot must not claim it. Forgetting
        // the set alone is enough, because the test above needs both slots to match.
        Forget(scene, kLoadedBotlaySet);
        return false;
    }
    Remember(scene, kLoadedBotlaySet, setKey, set);
    Remember(scene, kLoadedBotlayPalette, paletteKey, palette);
    return true;
}

bool LoadTileSets(SceneContext& scene)
{
    Log(kLogInfo, "load tileset");
    const ModuleLoadState& m = scene.module;
    LevelState& level = scene.map;
    level.snapCamera = true;

    // The level state receives copies of the names, which matters because CreateModuleObjects
    // empties the module and palette names later in the same load.
    const CString8 module = m.names[kModuleName];
    const CString8 palette = m.names[kModulePaletteName];
    level.moduleName = module;
    level.levelDataName = m.names[kModuleLevelDataName];
    // Set before anything is loaded: it decides below whether a tile set is read, and
    // CreateBackBuf uses it to choose between creating and releasing the buffer.
    scene.levelFlags.noMap = IsNoName(module);
    // Each load empties the name: a switch that does not name the tile set again (where "*"
    // would say "no map") loses the map, and the last module's picture stays on the screen. A
    // load that names a level but no tile set, none having been named before, is the same
    // mistake: the level is not read.
    const CString8& levelName = m.names[kModuleLevelDataName];
    // The two reports cover an empty name only, since "*" is a deliberate choice of no map. They
    // need a request place recorded by BeginModuleLoad, and neither one stops the load.
    if (module.IsEmpty() && m.requested && m.nameHashes[kLoadedTileSet] != -1)
        TellMistakeAt(scene, PackageMistake::kNoTileSet, m.requestKey, m.requestPlace,
                      "The module loaded names no tile set (the last one was %s): it has no map and the last "
                      "module's picture stays on the screen; each load empties the names: name the tile set "
                      "again before the load, or \"*\" for no map",
                      m.loadedNames[kLoadedTileSet]);
    else if (module.IsEmpty() && m.requested && !IsNoName(levelName))
        TellMistakeAt(scene, PackageMistake::kNoTileSet, m.requestKey, m.requestPlace,
                      "The module loaded names the level %s but no tile set: it has no map (every cell is solid, "
                      "the level is not read) and the last picture stays on the screen; name the tile set before "
                      "each load, or \"*\" for no map",
                      levelName);
    // With no map the key is -1 for "*" as well as for an empty name, so going from one to the
    // other counts as no change.
    const int32_t key = scene.levelFlags.noMap ? -1 : module.HashCode();
    const int32_t paletteKey = KeyOf(palette);
    bool levelSetChanged = false;
    if (!IsLoaded(scene, kLoadedTileSet, key, module) ||
        !IsLoaded(scene, kLoadedPalette, paletteKey, palette)) {
        // The old image is released before the new one is read, so the two are not held at once.
        // If no map is wanted the slot stays empty and is remembered as such.
        level.tileSets[kTileSetLevel].reset();
        if (!scene.levelFlags.noMap) {
            Log(kLogInfo, "tileset has changed. reloading %s", module);
            level.tileSets[kTileSetLevel] =
                LoadTileSetImage(scene, "Failed to load tile set \"%s\"\n", module, palette, true);
            if (!level.tileSets[kTileSetLevel]) {
                Forget(scene, kLoadedTileSet);
                return false;
            }
        }
        Remember(scene, kLoadedTileSet, key, module);
        Remember(scene, kLoadedPalette, paletteKey, palette);
        // The base set may be coloured with this module's palette or image, so it has to be loaded
        // again even when its own name is the same.
        levelSetChanged = true;
    }

    const CString8 base = m.names[kModuleBaseSetName];
    const int32_t baseKey = KeyOf(base);
    if (IsNoName(base)) {
        level.tilesPerRow[kTileSetBase] = 0;
        // The counts are cleared along with the image, so nobody reads tile numbers for a base set
        // that is gone.
        level.baseCount = 0;
        level.tileSets[kTileSetBase].reset();
        Log(kLogInfo, "No Baseset");
        Remember(scene, kLoadedBaseSet, baseKey, base);
        return true;
    }
    if (IsLoaded(scene, kLoadedBaseSet, baseKey, base) && !levelSetChanged)
        return true;
    Log(kLogInfo, "load base set: %d", baseKey);
    // The colours come from the palette if one is named, otherwise from the tile set itself, and
    // with neither the base set is loaded without a palette.
    const CString8 basePalette = !palette.IsEmpty() ? palette
                                 : !IsNoName(module) ? module
                                                     : CString8("");
    level.tileSets[kTileSetBase] =
        LoadTileSetImage(scene, "Failed to load tile set \"%s\"\n", base, basePalette, true);
    CImage* image = level.tileSets[kTileSetBase].get();
    if (image == nullptr) {
        Forget(scene, kLoadedBaseSet);
        return false;
    }
    // The level sets the tile size; until it is known the counts wait for its init.
    const int32_t perRow = level.tileWidth > 0 ? image->GetWidth() / level.tileWidth : 0;
    level.tilesPerRow[kTileSetBase] = perRow;
    // Tiles per row times rows: an image 256 by 128 with tiles of 16 by 16 has 16 per row and 16 *
    // 128 / 16 = 128 tiles. The zero tests on both sizes guard the divisions.
    level.baseCount = level.tileHeight > 0
                          ? static_cast<int32_t>(static_cast<int64_t>(perRow) * image->GetHeight() /
                                                 level.tileHeight)
                          : 0;
    Remember(scene, kLoadedBaseSet, baseKey, base);
    return true;
}

bool LoadScripts(SceneContext& scene, int32_t module)
{
    if (scene.conventions.codeOverModules)
        return true;
    Log(kLogInfo, "load level/object scripts");
    Log(kLogInfo, "LoadScripts");
    if (!scene.scriptEngine->LoadModule(module)) {
        // The engine's own reason (a module number the file does not hold, with the place of
        // the load) is what the run ends with.
        const CString8 reason = scene.module.failure;
        Failed(scene, "Loading scripts failed.");
        if (!reason.IsEmpty())
            scene.module.failure = reason;
        return false;
    }
    // Changed only after a successful load, so a failed one leaves the previous module number in
    // place.
    scene.module.runningScriptModule = module;
    return true;
}

bool CreateModuleObjects(SceneContext& scene)
{
    if (!scene.scriptEngine->CreateObjects())
        return Failed(scene, "Unable to create script objects");
    const EngineSettings* settings = scene.services.GetSettings();
    Log(kLogInfo, "Objects created:%d",
        settings != nullptr ? static_cast<int32_t>(settings->GetMaxScriptObjects()) : 0);
    scene.run.levelDrawable = false;
    scene.map.objectsDrawn = false;
    // Their hashes stay: the same names set again load nothing.
    scene.module.names[kModuleName] = CString8("");
    scene.module.names[kModulePaletteName] = CString8("");
    return true;
}

bool CreateBackBuf(SceneContext& scene)
{
    Log(kLogInfo, "BackBuf.create");
    // A module without a map needs no background buffer, so one left from the previous module is
    // released. The script fields are synchronised after either choice, but not when creating the
    // buffer fails.
    if (scene.levelFlags.noMap)
        scene.backgroundBuffer.Release();
    else if (!scene.backgroundBuffer.Create())
        return Failed(scene, "Unable to create background buffer");
    Log(kLogInfo, "end create Backbuf");
    scene.scriptEngine->SyncFields();
    return true;
}

// Runs the current phase and moves to the next one if it is finished. True means the load can go
// on, not that it is complete; completion shows in moduleLoading being false. On failure the phase
// stays where it was.
bool LoadModule(SceneContext& scene)
{
    ModuleLoadState& m = scene.module;
    EngineServices& services = scene.services;
    scene.run.moduleLoading = true;
    Log(kLogInfo, "Loading phase %d", m.phase);
    const int32_t phase = m.phase;
    const uint32_t phaseStart = services.GetTickCount();
    bool advance = true;
    bool ended = false;
    // The step has already run when its result arrives here as an argument, so the percent is
    // shown only for work that is done. A negative percent means success without repainting.
    auto done = [&](bool ok, int32_t percent) {
        if (ok && percent >= 0)
            ShowLoadingProgress(scene, percent);
        return ok;
    };
    bool ok = true;
    switch (phase) {
    case 0:
        m.loadStart = services.GetTickCount();
        // The animation set comes before the screen is switched on, so the first picture at 0
        // percent can already show it.
        ok = LoadLoadingAnimationSet(scene);
        if (ok) {
            scene.loading.loadingScreenShown = true;
            ShowLoadingProgress(scene, 0);
            ok = done(ResetModuleState(scene), 5);
        }
        break;
    case 1:
        ok = LoadModuleObjectSet(scene, true);
        break;
    case 2:
        ok = LoadModuleGraphicsStep(scene);
        // This phase repeats over several calls until the keywords are used up, and progress jumps
        // to 20 only then. The calls in between do not repaint.
        advance = m.keywordIndex == -1;
        ok = done(ok, advance ? 20 : -1);
        break;
    case 3:
        ok = done(LoadModuleText(scene), 60);
        break;
    case 4:
        ok = done(LoadBotlaySet(scene), 65);
        break;
    case 5:
        ok = done(LoadTileSets(scene), 70);
        break;
    case 6:
        ok = scene.level.init();
        if (!ok)
            m.failure = CString8("Unable to load level data");
        ok = done(ok, 75);
        break;
    case 7:
        ok = done(LoadScripts(scene, m.scriptModule), 95);
        break;
    case 8:
        // The order is fixed by &&: the buffer is not touched when creating the objects fails, and
        // that failure is the one recorded.
        ok = done(CreateModuleObjects(scene) && CreateBackBuf(scene), 97);
        break;
    case 9: {
        const LoadingScreenState& loading = scene.loading;
        // The minimum time is kept only while something is on show. Each waiting call paints again
        // at 100, which keeps a looping animation moving. With 32-bit ticks, a start at 0xFFFFFFF0
        // and a present count of 0x10 give 32, so the wrap does no harm.
        if (loading.loadingBarShown || loading.loadingAnimationShown || loading.progressTextShown) {
            ShowLoadingProgress(scene, 100);
            // The tick count wraps: the time since the start is an unsigned difference.
            advance = services.GetTickCount() - m.loadStart >= m.minimumLoadingTime;
        }
        break;
    }
    default:
        ended = true;
        // Cleared before the closing paint, and since DrawProgressText depends on it, the last
        // picture has no progress text.
        scene.run.moduleLoading = false;
        // The minimum applies to one load; the next starts without a wait unless it is set again.
        m.minimumLoadingTime = 0;
        ShowLoadingProgress(scene, 101);
        scene.loading.loadingScreenShown = false;
        scene.loading.loadingBarShown = false;
        // The closing paint above can still draw from this set, so it is unloaded only after that.
        UnloadLoadingAnimationSet(scene);
        // Only the end of a switch to a pending module tells the machine its module is in; a
        // loadModule load ends in phase 10 and leaves isModuleLoaded at 0.
        if (phase == kPendingModulePhase && scene.conventions.codeOverModules)
            m.loaded = true;
        break;
    }
    if (!ok)
        return false;
    // Key states are cleared after each successful phase, so presses made during the load do not
    // carry over into the module.
    services.ClearKeyStates();
    Log(kLogInfo, "LoadModule: %d, time=%d", phase,
        static_cast<int32_t>(services.GetTickCount() - phaseStart));
    // The closing phase does not count on, so the number stays put until another load sets it.
    if (advance && !ended)
        m.phase = phase + 1;
    return true;
}

// Steps that fail without recording a reason get the general text, so the message is not empty.
void FailModuleLoad(SceneContext& scene)
{
    const CString8& why = scene.module.failure;
    scene.services.Fail(why.IsEmpty() ? "Loading the module failed" : why.CStr());
}

void ApplyBotlaySetName(SceneContext& scene)
{
    // "*" takes the under-layer away at once, without waiting for a load. Any other name, even an
    // empty one, only marks it present and asks for a full redraw; LoadBotlaySet reads the image
    // and works out the final answer during the next load.
    if (scene.module.names[kModuleBotlaySetName] == "*") {
        scene.map.tileSets[kTileSetBotlay].reset();
        scene.map.botlayPresent = false;
        // The image is gone: the next load must not take the set for loaded.
        Remember(scene, kLoadedBotlaySet, -1, CString8(""));
    } else {
        scene.background.fullRedraw = true;
        scene.map.botlayPresent = true;
    }
}

bool BeginModuleLoad(SceneContext& scene)
{
    ModuleLoadState& m = scene.module;
    // The place of the request is recorded now because the tile-set phase runs in a later call and
    // needs it to say where a faulty request was made. If no place is running, the text is emptied
    // so an old one is not reported.
    m.requested = scene.scriptEngine->RunningPlaceKey(m.requestKey);
    m.requestPlace = m.requested ? scene.scriptEngine->RunningPlace() : CString8();
    scene.render.lightValue = -1;
    scene.render.lightMapInUse = 0;
    scene.module.phase = 0;
    scene.run.moduleLoading = true;
    // Phase 0 runs at once, so a bad animation set is already reported by this call. The remaining
    // phases need further calls to LoadModule.
    return LoadModule(scene);
}
