/*
 * Turns a package mistake into one warning. The First functions ask the scene's table whether the
 * mistake is new at its place; the Tell functions then append the place, log the line and, if
 * asked, repeat it on the console.
 */
#include "scene/package_mistakes.h"

#include "host/console.h"
#include "scene/scene_context.h"

namespace mistakedetail {

bool FirstAtRunningPlace(SceneContext& scene, PackageMistake kind)
{
    CodePlaceKey key;
    const bool placed = scene.scriptEngine->RunningPlaceKey(key);
    // With placed false the key is ignored and the mistake is filed under zeros.
    return scene.mistakes.First(kind, placed, key);
}

bool FirstAt(SceneContext& scene, PackageMistake kind, const CodePlaceKey& key)
{
    return scene.mistakes.First(kind, true, key);
}

void TellAtRunningPlace(SceneContext& scene, const CString8& text, bool shown)
{
    // Empty where none of the package's code runs.
    Tell(text, scene.scriptEngine->RunningPlace(), shown);
}

void Tell(const CString8& text, const CString8& place, bool shown)
{
    const CString8 line = place.IsEmpty() ? text : CString8::Formatted("%s (%s)", text, place);
    // The line is passed as an argument, so a percent sign in it is not read as a format.
    Log(kLogWarning, "%s", line);
    // With --verbose the log line is on the console already.
    if (shown && !LogIsVerbose())
        host::WriteConsoleLine("corvello: " + LogConsoleText(line.View()));
}

}  // namespace mistakedetail

void TellInvalidSprite(SceneContext& scene, int32_t sprite)
{
    const int32_t held = scene.moduleObjectSet.SpriteCount();
    // An empty set has no range to name; with 5 sprites held the other text says 0 to 4.
    if (held <= 0)
        TellMistake(scene, PackageMistake::kInvalidSprite, "Sprite %d drawn, but the module has no sprites: nothing is drawn",
                    sprite);
    else
        TellMistake(scene, PackageMistake::kInvalidSprite,
                    "Sprite %d drawn, but the object set holds sprites 0 to %d: nothing is drawn", sprite, held - 1);
}

void CheckShapeSize(SceneContext& scene, int32_t w, int32_t h)
{
    if (w >= 0 && h >= 0) [[likely]]
        return;
    // What the player reads back: the size fields' low 11 bits, unsigned.
    constexpr int32_t kSizeMask = (1 << drawbits::kSize) - 1;
    // A width of -1 is told as 2047, since -1 & 2047 keeps all 11 bits.
    TellMistake(scene, PackageMistake::kNegativeSize,
                "Negative size %d x %d in a drawing command: it is drawn as %d x %d, the low 11 bits of each", w, h,
                w & kSizeMask, h & kSizeMask);
}
