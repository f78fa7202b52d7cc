// What the drawing natives share: their arguments, the scene they draw into, the world flag of
// the commands they record, and the handle checks of image and font slots.
#pragma once

#include <cstdint>

#include "scene/scene_context.h"
#include "vm/class_vm.h"
#include "vm/natives/native_support.h"
#include "vm/vm_thread.h"

class CFont;

namespace drawnatives {

// Well-known fields of the objects the drawing natives take.
enum : int32_t {
    kSpriteFirst = 0,
    kSpriteCount = 1,
    kSpriteMask = 2,
    kSpriteWidth = 3,
    kSpriteHeight = 4,
    kSpriteLeft = 5,
    kSpriteTop = 6,
    kImageHandle = 7,
    kImageWidth = 8,
    kImageHeight = 9,
    kImageLoaded = 10,
    kStringLine = 14,
    kFontSlot = 18,
    kFontKind = 19,
    kFontSpacing = 20,
    kFontLineHeight = 21,
    kFontSprite = 22,
    kFontTextColor = 23,
    kFontOutline = 24,
    kFontOutlineColor = 25,
    // Of the global object.
    kTargetWidth = 39,
    kTargetHeight = 40,
    kTransitionCaptured = 77,
};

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
    return scene ? scene->run.drawFlag & 1 : 0;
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
