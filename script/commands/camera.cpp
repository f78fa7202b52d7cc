// Camera commands.

#include <algorithm>
#include <climits>
#include <cstdint>

#include "core/log.h"
#include "scene/level.h"
#include "scene/level_geometry.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"
#include "script/commands/command_support.h"
#include "script/commands/commands.h"
#include "script/script_object.h"

// The divisor 0 is stored as the program ends; the scroll step never divides by a divisor
// below 1.
ScriptStep CmdScrollSpeed(CScriptObject& o)
{
    const int32_t v = o.ReadOperand8();
    o.scene.levelFlags.scrollDivisor = v;
    if (v == 0) {
        o.scene.services.FailWith("scrollspeed must not be set to 0!");
        return ScriptStep::kEndSlice;
    }
    return ScriptStep::kNext;
}

namespace {

// Target in 1/128 pixel, clamped to the camera limits; the scroll step of each frame glides there.
void HeadCamera(SceneContext& scene, int64_t x128, int64_t y128)
{
    LevelState& level = scene.map;
    level.targetX = Narrow(x128);
    level.targetY = Narrow(y128);
    scene.level.ClampCameraTarget();
    scene.run.levelDrawable = true;
}

// As HeadCamera, then the centre and camera are placed at once and the background redrawn.
void JumpCamera(SceneContext& scene, int64_t x128, int64_t y128)
{
    HeadCamera(scene, x128, y128);
    LevelState& level = scene.map;
    level.centreX = level.targetX;
    level.centreY = level.targetY;
    PlaceCamera(level);
    scene.background.forceRedraw = true;
}

}  // namespace

ScriptStep CmdCameraToObject(CScriptObject& o)
{
    o.scene.level.SetCamera(o.x, o.y);
    return ScriptStep::kNext;
}

ScriptStep CmdCameraTarget(CScriptObject& o)
{
    const int64_t x = o.ReadOperand16();
    const int64_t y = o.ReadOperand16();
    HeadCamera(o.scene, x * 128, y * 128);
    return ScriptStep::kNext;
}

ScriptStep CmdCameraTargetCell(CScriptObject& o)
{
    const int64_t col = o.ReadOperand8();
    const int64_t row = o.ReadOperand8();
    const LevelState& level = o.scene.map;
    HeadCamera(o.scene, col * level.tileWidth * 128, row * level.tileHeight * 128);
    return ScriptStep::kNext;
}

ScriptStep CmdCameraJumpCell(CScriptObject& o)
{
    const int64_t col = o.ReadOperand8();
    const int64_t row = o.ReadOperand8();
    const LevelState& level = o.scene.map;
    JumpCamera(o.scene, col * level.tileWidth * 128, row * level.tileHeight * 128);
    return ScriptStep::kNext;
}

// The operands count 1/64 of a tile.
ScriptStep CmdCameraJumpGrid(CScriptObject& o)
{
    const int64_t gx = o.ReadOperand8();
    const int64_t gy = o.ReadOperand8();
    const LevelState& level = o.scene.map;
    JumpCamera(o.scene, gx * level.tileWidth * 2, gy * level.tileHeight * 2);
    return ScriptStep::kNext;
}

// gfx_util sub 4: new borders now. Before a level is loaded the tile size may be 0; the view
// then takes the same fallback as the level's own viewport computation.
ScriptStep CmdViewBorders(CScriptObject& o)
{
    ViewBorders borders;
    borders.left = o.ReadOperand8();
    borders.top = o.ReadOperand8();
    borders.right = o.ReadOperand8();
    borders.bottom = o.ReadOperand8();
    SceneContext& scene = o.scene;
    scene.map.borders = borders;
    ComputeViewLimits(scene.map, scene.render.areaWidth, scene.render.areaHeight, false);
    if (scene.levelFlags.noMap)
        return ScriptStep::kNext;
    if (!scene.backgroundBuffer.Create()) {
        scene.services.Fail(kBackgroundBufferFailed);
        return ScriptStep::kEndSlice;
    }
    scene.backgroundBuffer.Update();
    return ScriptStep::kNext;
}

// gfx_util sub 5: borders in pixels for the next level initialisation.
ScriptStep CmdPendingViewBorders(CScriptObject& o)
{
    ViewBorders borders;
    borders.left = o.ReadOperand8();
    borders.top = o.ReadOperand8();
    borders.right = o.ReadOperand8();
    borders.bottom = o.ReadOperand8();
    LevelState& level = o.scene.map;
    level.pendingBorders = borders;
    level.bordersPending = true;
    level.pendingInTiles = false;
    return ScriptStep::kNext;
}
