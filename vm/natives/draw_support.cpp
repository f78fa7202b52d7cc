/*
 * Looks up a script's font slot; a missing scene is reported as an invalid handle, just like an
 * empty slot.
 */
#include "vm/natives/draw_support.h"

#include "scene/text/font.h"

namespace drawnatives {

CFont* FontSlot(CVMThread& t, int32_t slot)
{
    SceneContext* scene = t.Machine().Scene();
    CFont* font = scene ? scene->text.fonts.Get(slot) : nullptr;
    if (!font)
        t.InvalidHandle(slot);
    return font;
}

}  // namespace drawnatives
