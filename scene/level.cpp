/*
 * Ties a scene's level record to its data files, the scripts and the screen. Loading goes through
 * init, which reads the under-layer first and the base layer second, then derives view, ring and
 * tile counts from the sizes found. After that Tick settles halt and resume requests, runs the
 * scripts and moves the camera, and Draw paints the background and the recorded draw list. The
 * methods share state through scene_, so their order matters more than their arguments. The camera
 * and remapping arithmetic mostly sits in free functions on LevelState, to which the methods here
 * add settings, redraw flags and logging.
 */
#include "scene/level.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/engine_file.h"
#include "core/engine_settings.h"
#include "core/log.h"
#include "core/text_codec.h"
#include "graphics/graphics.h"
#include "graphics/image.h"
#include "scene/engine_services.h"
#include "scene/level_file.h"
#include "scene/level_geometry.h"
#include "scene/package_mistakes.h"
#include "scene/scene_context.h"

namespace {

bool IsNoName(const CString8& name)
{
    return name.IsEmpty() || name == "*";
}

// Camera sums are made in 64 bits and pinned to the int32 range here, so an extreme position stops
// at the limit instead of wrapping to the opposite side: 2147483647 + 8 stays 2147483647.
int32_t Saturate(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

}  // namespace

CString8 CLevel::TileSetFileName(const CString8& name) const
{
    // The PNG wins when both files exist. The bitmap name is returned unchecked, so a tile set
    // with neither file fails only when the image is loaded.
    const CString8 png = name + ".png";
    if (CEngineFile::Exists(scene_.services.GetPackageFiles(), png))
        return png;
    return name + ".bmp";
}

bool CLevel::Colorize(const CString8& fileName, const CString8& paletteFileName, CImage& image,
                      bool colorKey)
{
    if (!image.LoadFromFile(fileName.CStr(), colorKey, kImageTypeUnknown)) {
        Log(kLogError, "Could not load image %s", fileName);
        return false;
    }
    // An image that keeps its own colours counts as success, so callers cannot tell from the
    // result whether the palette was replaced.
    if (paletteFileName.IsEmpty() || !scene_.services.GetSettings()->IsColorizeAllowed())
        return true;
    if (MediaTypeFromExtension(fileName) != MediaTypeFromExtension(paletteFileName)) {
        Log(kLogError, "Colorize failed. Image and palette source must have same format");
        image.Free();
        return false;
    }
    CImage palette(&scene_.services, 0);
    if (!palette.LoadFromFile(paletteFileName.CStr(), false, kImageTypeUnknown)) {
        Log(kLogError, "Could not load palette from %s", paletteFileName);
        return false;
    }
    if (image.GetPalette() == nullptr || palette.GetPalette() == nullptr) {
        Log(kLogError, "Only palettized images can be colorized");
        return false;
    }
    // Pixels of a palettized image are indices into its palette, so the replacement must have an
    // entry for each index the old one had.
    if (image.GetPaletteCount() != palette.GetPaletteCount()) {
        Log(kLogError, "When colorizing, both images MUST have the same palette size");
        return false;
    }
    image.SetPalette(palette.GetPalette(), palette.GetPaletteCount());
    return true;
}

bool CLevel::LoadLevelData(const CString8& name, int32_t layer)
{
    const CString8 path = scene_.services.MakePath("%s.bin", name);
    LevelState& level = scene_.map;
    CEngineFile file;
    LevelFileHeader header;
    LevelLayer cells;
    std::vector<int8_t> attributes;
    // The file is read into locals and moved into the level only after the whole read succeeded,
    // so a failure leaves the previous sizes and layers as they were. Only layer 0 asks for
    // attributes.
    if (!file.Open(scene_.services.GetPackageFiles(), path, CEngineFile::kRead, false) ||
        !ReadLevelLayer(file, header, cells, layer == 0 ? &attributes : nullptr)) {
        Log(kLogError, "Loading of %s failed!", path);
        return false;
    }
    file.Close();
    // Both layers write the same size fields, so the layer loaded last decides them. The product
    // for cellCount cannot overflow, because ReadLevelLayer refuses maps above kMaxLevelCells.
    level.mapWidth = level.strideWidth = header.width;
    level.mapHeight = level.strideHeight = header.height;
    level.tileWidth = header.tileWidth;
    level.tileHeight = header.tileHeight;
    level.cellCount = header.width * header.height;
    if (layer == 0) {
        level.base = std::move(cells);
        level.attributes = std::move(attributes);
    } else {
        level.botlay = std::move(cells);
    }
    return true;
}

bool CLevel::init()
{
    LevelState& level = scene_.map;
    // Kept before loading, since the tile size is overwritten below; the comparison at the end
    // decides whether the base tile set has to be counted again.
    const int32_t oldTileWidth = level.tileWidth;
    const int32_t oldTileHeight = level.tileHeight;

    // The under-layer goes first so that the base layer's sizes are the ones that remain. Its
    // tiles per row must be taken right here, while level.tileWidth still holds the value from its
    // own file.
    if (level.botlayPresent) {
        if (!LoadLevelData(level.botlayDataName, 1)) {
            Log(kLogError, "Unable to read level data");
            return false;
        }
        level.tilesPerRow[kTileSetBotlay] =
            TilesPerImageRow(level.tileSets[kTileSetBotlay].get(), level.tileWidth);
    }
    const CString8& name = IsNoName(level.levelDataName) ? level.moduleName : level.levelDataName;
    // Without a map no base file is read, but the view and camera code still needs sizes: 100 x
    // 100 tiles of 16 pixels make a plane of 1600 x 1600 pixels.
    if (scene_.levelFlags.noMap) {
        level.tileWidth = level.tileHeight = 16;
        level.mapWidth = level.strideWidth = 100;
        level.mapHeight = level.strideHeight = 100;
        level.cellCount = 100 * 100;
    } else if (!LoadLevelData(name, 0)) {
        Log(kLogError, "Unable to load level data");
        return false;
    }

    // This has to follow loading, because pending borders may be counted in parts of a tile, and
    // has to precede ComputeMetrics, because the ring is sized from the view that the borders
    // leave.
    ApplyViewBorders();
    if (!ComputeMetrics()) {
        Log(kLogError, "CLevel::init failed");
        return false;
    }
    if (!scene_.levelFlags.noMap) {
        level.tilesPerRow[kTileSetLevel] =
            TilesPerImageRow(level.tileSets[kTileSetLevel].get(), level.tileWidth);
    }
    // The base set's counts depend only on its image and the tile size, so they are kept while the
    // tile size is unchanged.
    if (level.tileWidth != oldTileWidth || level.tileHeight != oldTileHeight) {
        CImage* base = level.tileSets[kTileSetBase].get();
        const int32_t perRow = TilesPerImageRow(base, level.tileWidth);
        level.tilesPerRow[kTileSetBase] = perRow;
        // Only whole tiles count: a 128 x 70 image with 16 x 16 tiles gives 8 per row and 4 rows,
        // so 32. A missing image yields perRow 0, which also keeps base from being dereferenced.
        level.baseCount = perRow > 0 && level.tileHeight > 0
                              ? perRow * (base->GetHeight() / level.tileHeight)
                              : 0;
    }
    return true;
}

void CLevel::ApplyViewBorders()
{
    ::ApplyViewBorders(scene_.map, scene_.render.areaWidth, scene_.render.areaHeight);
    scene_.render.exclusion = {};
}

bool CLevel::ComputeMetrics()
{
    return ComputeLevelMetrics(scene_.map, !scene_.levelFlags.noMap);
}

// Only the map size changes; the stride stays that of the loaded file, because cell indices still
// address the stored layer. The side that is not remapped is restored from the stride, so
// switching modes undoes the earlier change: on a 100 x 50 map, mode 0 with count 200 gives 100 x
// 200, and mode 2 with count 300 then gives 300 x 50.
void CLevel::SetRemap(int32_t mode, int32_t count, int32_t base)
{
    LevelState& level = scene_.map;
    level.remap.mode = mode;
    level.remap.count = count;
    level.remap.base = base;
    if (mode == 2) {
        level.mapWidth = count;
        level.mapHeight = level.strideHeight;
    } else {
        level.mapHeight = count;
        level.mapWidth = level.strideWidth;
    }
    // The pixel size and camera limits follow the new map size, and cells drawn under the old
    // mapping are stale, hence both redraw flags.
    ComputeMetrics();
    scene_.background.forceRedraw = true;
    scene_.background.fullRedraw = true;
}

void CLevel::ClampCameraTarget()
{
    ::ClampCameraTarget(scene_.map);
}

void CLevel::SetCamera(int32_t x, int32_t y)
{
    // The position is made relative to the drawing bounds, and only the vertical part takes the
    // settings' offset: y 100 with offset 8 and bounds.y 4 becomes 104.
    const FrameRect& bounds = scene_.render.fullRect;
    const int64_t offsetY = scene_.services.GetSettings()->GetCameraOffsetY();
    SetCameraTarget(scene_.map, scene_.background,
                    Saturate(int64_t{x} - bounds.x), Saturate(int64_t{y} + offsetY - bounds.y));
    scene_.run.levelDrawable = true;
}

// Does nothing until SetCamera has set levelDrawable. The camera is stepped before the buffer
// scrolls, so the background is moved for this frame's position.
void CLevel::ScrollStep()
{
    if (!scene_.run.levelDrawable)
        return;
    StepCamera(scene_.map, scene_.levelFlags.scrollDivisor);
    if (!scene_.levelFlags.noMap) {
        scene_.services.StartBackgroundTimer();
        scene_.backgroundBuffer.Scroll();
        scene_.services.StopBackgroundTimer();
    }
}

// Scripts' byte arrays are read one entry at a time through the engine; in the other convention,
// or with no active remapping, the shared byte table version does the work. The key matters only
// there.
int64_t CLevel::GetCellIndex(int32_t column, int32_t row, int32_t key) const
{
    const LevelState& level = scene_.map;
    if (!scene_.conventions.remapTableIsArray || level.remap.count <= 0)
        return GetRemappedCellIndex(level, column, row, key, ScriptByteTable());
    // The machine's table is a script's byte array that may be freed or too short: each cell
    // whose entry cannot be read stays where it is.
    const ScriptEngine& engine = *scene_.scriptEngine;
    const int32_t table = level.remap.base;
    int64_t c = column;
    int64_t r = row;
    uint8_t a = 0;
    uint8_t b = 0;
    switch (level.remap.mode) {
    case 0:
        if (engine.PeekArrayByte(table, r, a))
            r = a;
        break;
    case 1:
        if (engine.PeekArrayByte(table, r, a) && engine.PeekArrayByte(table, r + 1, b)) {
            c -= a;
            r = b;
            if (c < 0)
                c += level.strideWidth;
            else if (c >= level.strideWidth)
                c -= level.strideWidth;
            // The column is wrapped once, which may not suffice for a large shift. With a stride
            // of 100 and column 10, a shift of 30 gives -20 and then 80, while a shift of 200
            // gives -190 and then -90, so -1 is returned for no cell.
            if (c < 0 || c >= level.strideWidth)
                return -1;
        }
        break;
    case 2:
        if (engine.PeekArrayByte(table, c, a))
            c = a;
        break;
    default:
        break;
    }
    return c + r * level.strideWidth;
}

std::span<const uint8_t> CLevel::ScriptByteTable() const
{
    return scene_.scriptEngine->ByteTable();
}

void CLevel::Tick()
{
    LevelFlags& flags = scene_.levelFlags;
    // Halt is handled before resume, so when both were requested since the last tick the level
    // ends up running.
    if (flags.haltRequest) {
        flags.halted = true;
        flags.haltRequest = false;
    }
    if (flags.resumeRequest) {
        flags.halted = false;
        flags.resumeRequest = false;
    }
    scene_.services.StartLogicTimer();
    // The frame's draw list starts empty, unless a task stopped the scripts in the middle of the
    // last frame: what they recorded before it stays.
    if (!scene_.task.pending)
        scene_.drawList.Reset();
    // With scripts first, a camera target they set is used by the scroll of the same tick; in the
    // other order it takes effect one tick later.
    if (scene_.conventions.tickClearsDrawList) {
        RunScripts();
        ScrollStep();
    } else {
        ScrollStep();
        RunScripts();
    }
    // The machine's level and drawing stay hidden after a module load until its camera is placed:
    // a frame that drew and is not shown, for want of that call, is told once.
    if (!scene_.run.levelDrawable && scene_.conventions.worldDrawPositions && !scene_.task.pending &&
        scene_.drawList.HasCommands()) [[unlikely]]
        TellMistake(scene_, PackageMistake::kNoCamera,
                    "Nothing is drawn: no centerCamera has run since loadModule, and the level and every drawing "
                    "stay hidden until one places the camera");
    scene_.services.StopLogicTimer();
}

void CLevel::RunScripts()
{
    ScriptEngine& engine = *scene_.scriptEngine;
    // When the engine declines the tick, the buffered input is not released either and waits for a
    // later frame.
    if (!engine.BeginTick())
        return;
    // The one release of the buffered input in a game frame: after what the engine takes first
    // (finished requests, a pending task's poll), before its scripts.
    scene_.services.ProcessInputQueue();
    engine.Tick();
}

// When this is false, Draw paints no background at all for a halted level and the draw list goes
// straight onto what the frame already holds.
bool CLevel::FillBlackWhenHalted(const EngineSettings& settings)
{
    return settings.UseSystemFont() || !settings.IsRleDevice();
}

void CLevel::Draw(CGraphics* graphics)
{
    if (graphics == nullptr)
        return;
    const LevelFlags& flags = scene_.levelFlags;
    const LevelState& level = scene_.map;
    if (!flags.halted) {
        if (!flags.noMap)
            scene_.backgroundBuffer.DrawToFrame(graphics);
    } else if (FillBlackWhenHalted(*scene_.services.GetSettings())) {
        const int32_t w = scene_.render.areaWidth;
        const int32_t h = scene_.render.areaHeight;
        graphics->SetClip(0, 0, w, h);
        graphics->SetColor(0, 0, 0);
        graphics->FillRect(0, 0, w, h);
    }

    const std::span<const uint8_t> table = ScriptByteTable();
    const int32_t overlay = level.overlayOffsets[1];
    // Two passes need the layered bit, a parallax table and an overlay list whose first byte, read
    // as signed, is not negative: 0x05 qualifies, 0xFF does not. The bounds test must come before
    // the read, since the offset may point beyond the table.
    const bool twoPass = (level.cameraMode & 4) != 0 && level.parallaxOffset >= 0 && overlay >= 0 &&
                         static_cast<size_t>(overlay) < table.size() &&
                         static_cast<int8_t>(table[static_cast<size_t>(overlay)]) >= 0;
    if (!twoPass) {
        PlayDrawList(graphics, 0);
        return;
    }
    // The overlay is sandwiched between the two halves of the list. Unlike the single pass, these
    // play only when objectsDrawn is set, and a halted level leaves out the overlay but not the
    // objects.
    if (level.objectsDrawn)
        PlayDrawList(graphics, 1);
    if (!flags.halted)
        scene_.backgroundBuffer.DrawOverlay(graphics, 1);
    if (level.objectsDrawn)
        PlayDrawList(graphics, 2);
}

void CLevel::PlayDrawList(CGraphics* graphics, int32_t passFilter)
{
    // The filter is left in the shared render state for the list's playback, so it must be set
    // before each Play.
    scene_.render.passFilter = passFilter;
    scene_.drawList.Play(graphics, &scene_.moduleObjectSet);
}

bool ComputeViewportLimits(SceneContext& scene)
{
    RenderState& render = scene.render;
    render.viewWidth = render.areaWidth;
    render.viewHeight = render.areaHeight;
    // Before a level is loaded the tile size may be 0: the ring then counts 16 tiles.
    ComputeViewLimits(scene.map, render.areaWidth, render.areaHeight, false);
    // A scene without a map needs no background buffer, so the new view size alone is enough.
    if (scene.levelFlags.noMap)
        return true;
    if (!scene.backgroundBuffer.Create()) {
        scene.services.Fail(kBackgroundBufferFailed);
        return false;
    }
    scene.backgroundBuffer.Update();
    return true;
}

bool IsPointerInViewport(const SceneContext& scene)
{
    const InputState& input = scene.input;
    // Both coordinate arrays are checked as well as the count, because element 0 of each is read
    // below.
    if (input.pointerCount < 1 || input.pointerX.GetLength() < 1 || input.pointerY.GetLength() < 1)
        return false;
    const int32_t x = input.pointerX[0];
    const int32_t y = input.pointerY[0];
    const FrameRect& b = scene.render.fullRect;
    return b.x <= x && x <= b.x + b.width && b.y <= y && y <= b.y + b.height;
}
