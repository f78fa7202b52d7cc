// Module names, the loading screen's parameters, the mode words, and the reserved sub-commands
// of the module family that read more than o8 operands or change something.

#include <algorithm>

#include "core/memory.h"
#include "scene/draw_list.h"
#include "scene/engine_services.h"
#include "scene/module_loader.h"
#include "scene/scene_context.h"
#include "script/commands/commands.h"
#include "script/commands/object_drawing.h"
#include "script/record_area.h"
#include "script/script_object.h"
#include "script/script_state.h"

ScriptStep CmdSkipNumberAndString(CScriptObject& o)
{
    (void)o.ReadOperand8();
    return CmdSkipString(o);
}

ScriptStep CmdSetReturnMode16(CScriptObject& o)
{
    o.script.returnMode16 = true;
    return ScriptStep::kNext;
}

namespace {

// Names are only stored here; the next module load compares them with the ones it loaded.
CString8& ReadName(CScriptObject& o, int32_t slot)
{
    CString8& name = o.scene.module.names[slot];
    (void)o.ReadStringOperand(name);
    return name;
}

}  // namespace

ScriptStep CmdSetModuleName(CScriptObject& o, int32_t slot)
{
    CString8& name = ReadName(o, slot);
    switch (slot) {
    case kModuleName:
    case kModuleBaseSetName:
        o.scene.background.fullRedraw = true;
        break;
    case kModulePaletteName:
        if (name == "*")
            name = CString8("");
        break;
    case kModuleBotlaySetName:
        ApplyBotlaySetName(o.scene);
        break;
    case kModuleBotlayPaletteName:
        o.scene.module.colorizeBotlay = name != "*";
        break;
    default:
        break;
    }
    return ScriptStep::kNext;
}

namespace {

// Visible objects place a loading animation at their screen position, others at the target's
// centre.
void PlaceLoadingAnimation(CScriptObject& o, LoadingAnimation& a)
{
    if (CheckVisible(o)) {
        a.x = o.screenX;
        a.y = o.screenY;
    } else {
        a.x = o.scene.render.areaWidth >> 1;
        a.y = o.scene.render.areaHeight >> 1;
    }
}

void ReadTextColor(CScriptObject& o)
{
    int32_t* color = o.scene.loading.loadingTextColor;
    for (int k = 0; k < 3; ++k)
        color[k] = o.ReadOperand8();
}

}  // namespace

ScriptStep CmdLoadingBar(CScriptObject& o, int32_t shown)
{
    o.scene.loading.loadingBarShown = shown != 0;
    return ScriptStep::kNext;
}

ScriptStep CmdLoadingAnimation(CScriptObject& o)
{
    LoadingScreenState& ls = o.scene.loading;
    (void)o.ReadStringOperand(o.scene.module.names[kModuleLoadingSetName]);
    ls.animation.firstSprite = o.ReadOperand8();
    ls.animation.frameCount = o.ReadOperand8();
    ls.animation.spritesPerFrame = o.ReadOperand8();
    ls.animation.looping = o.ReadOperand8() != 0;
    PlaceLoadingAnimation(o, ls.animation);
    o.scene.loading.loadingAnimationShown = true;
    return ScriptStep::kNext;
}

ScriptStep CmdLoadingBackground(CScriptObject& o)
{
    for (int k = 0; k < 3; ++k)
        o.scene.loading.loadingBackgroundColor[k] = static_cast<int16_t>(o.ReadOperand8());
    o.scene.loading.loadingBackgroundShown = true;
    return ScriptStep::kNext;
}

ScriptStep CmdDownloadAnimation(CScriptObject& o)
{
    LoadingScreenState& ls = o.scene.loading;
    (void)o.ReadStringOperand(ls.downloadSetName);
    ls.downloadAnimation.firstSprite = o.ReadOperand8();
    ls.downloadAnimation.frameCount = o.ReadOperand8();
    ls.downloadAnimation.spritesPerFrame = o.ReadOperand8();
    (void)o.ReadOperand8();
    PlaceLoadingAnimation(o, ls.downloadAnimation);
    return ScriptStep::kNext;
}

ScriptStep CmdLoadingTextLine(CScriptObject& o)
{
    LoadingScreenState& ls = o.scene.loading;
    const int32_t t = o.ReadOperand8();
    ReadTextColor(o);
    o.scene.textTable.GetLine(t - 2, ls.progressTemplate);
    ls.progressTextShown = true;
    return ScriptStep::kNext;
}

ScriptStep CmdLoadingText(CScriptObject& o)
{
    LoadingScreenState& ls = o.scene.loading;
    (void)o.ReadStringOperand(ls.progressTemplate);
    ReadTextColor(o);
    ls.progressTextShown = true;
    return ScriptStep::kNext;
}

ScriptStep CmdLoadingMinTime(CScriptObject& o)
{
    // A negative time from a variable would hold the loading screen for weeks.
    o.scene.module.minimumLoadingTime = static_cast<uint32_t>(std::max(o.ReadOperand8(), 0));
    return ScriptStep::kNext;
}

ScriptStep CmdSetScriptMode(CScriptObject& o)
{
    o.script.scriptModeWord = o.ReadOperand8();
    return ScriptStep::kNext;
}

ScriptStep CmdGetScriptMode(CScriptObject& o)
{
    o.accumulator = o.script.scriptModeWord;
    return ScriptStep::kNext;
}

ScriptStep CmdSetBackgroundMode(CScriptObject& o)
{
    // Takes effect when the frame's draw list is played.
    o.scene.drawList.RecordBackgroundMode(o.ReadOperand8() & 15);
    return ScriptStep::kNext;
}

ScriptStep CmdGetBackgroundMode(CScriptObject& o)
{
    o.accumulator = o.scene.background.mode;
    return ScriptStep::kNext;
}

ScriptStep CmdLoadModule(CScriptObject& o)
{
    if (o.recordAreaSave != 0) {
        o.recordAreaSave = 0;
        (void)rmsStoreData(o, CString8(""));
    }
    SceneContext& scene = o.scene;
    scene.module.scriptModule = o.ReadOperand8();
    // The light map goes with the module.
    RenderState& render = scene.render;
    FreeBlock(render.lightMap);
    render.lightMap = nullptr;
    render.lightMapBytes = 0;
    render.lightLevel = 128;
    render.ClearLightPalette();
    if (!BeginModuleLoad(scene))
        FailModuleLoad(scene);
    // Phase 0 retired every script object, this one included: its turn ends here.
    return ScriptStep::kEndSlice;
}
