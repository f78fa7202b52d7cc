// What the drawing natives share: their arguments, the scene they draw into, the world flag of
// the commands they record, and the handle checks of image and font slots.
#pragma once

#include <cstdint>

#include "scene/scene_context.h"
#include "vm/class_vm.h"
#include "vm/natives/native_support.h"
#include "vm/vm_thread.h"
#include "vm/well_known_fields.h"

class CFont;

namespace drawnatives {

constexpr int32_t kSystemFontKind = 1;

inline int32_t Field(CVMThread& t, int32_t ref, int32_t k)
{
    return t.Machine().GetWellKnownField(ref, k);
}

inline void SetField(CVMThread& t, int32_t ref, int32_t k, int32_t value)
{
    t.Machine().SetWellKnownField(ref, k, value);
}

// The world flag that positioned commands record: the frame's draw flag word, which native 136
// sets and the tick clears at the start of every frame.
inline int32_t World(CVMThread& t)
{
    const SceneContext* scene = t.Scene();
    return scene ? scene->draw.flag & 1 : 0;
}

// 32-bit script arithmetic.
inline int32_t Sub(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t Add(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The font in a filled slot; otherwise the handle is logged and the answer is null.
CFont* FontSlot(CVMThread& t, int32_t slot);

}  // namespace drawnatives
