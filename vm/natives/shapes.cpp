// Shape natives: rectangles, lines, ellipses, the gradient and the fade rectangle in the drawing
// colour; the clip and exclusion rectangles; background regions; the inert ids of the range.

#include "scene/draw_list.h"
#include "vm/natives/draw_support.h"

using namespace drawnatives;

namespace {

// x, y, w, h into one shape command of the opcode.
bool RecordShape(CVMThread& t, int32_t opcode)
{
    const auto [x, y, w, h] = PopArguments<4>(t);
    if (SceneContext* scene = t.Machine().Scene())
        scene->drawList.RecordShape(World(t), opcode, x, y, w, h);
    return false;
}

bool SetClip(CVMThread& t) { return RecordShape(t, drawop::kClip); }
bool DrawRect(CVMThread& t) { return RecordShape(t, drawop::kRect); }
bool FillRect(CVMThread& t) { return RecordShape(t, drawop::kFillRect); }
bool DrawLine(CVMThread& t) { return RecordShape(t, drawop::kLine); }
bool DrawEllipse(CVMThread& t) { return RecordShape(t, drawop::kEllipse); }
bool FillEllipse(CVMThread& t) { return RecordShape(t, drawop::kFillEllipse); }

bool SetExclusionRect(CVMThread& t)
{
    const auto [x, y, w, h] = PopArguments<4>(t);
    SceneContext* scene = t.Machine().Scene();
    if (!scene)
        return false;
    // A clear acts now, before the frame being recorded is played.
    if (w == 0 && h == 0) {
        scene->render.exclusion = DrawClip{};
        return false;
    }
    scene->drawList.RecordShape(World(t), drawop::kExclusion, x, y, w, h);
    return false;
}

bool FillGradient(CVMThread& t)
{
    const auto [x, y, w, h, red, green, blue] = PopArguments<7>(t);
    if (SceneContext* scene = t.Machine().Scene())
        scene->drawList.RecordGradient(World(t), x, y, w, h, red & 0xFF, green & 0xFF,
                                       blue & 0xFF);
    return false;
}

bool FadeRect(CVMThread& t)
{
    const auto [x, y, w, h, a, b] = PopArguments<6>(t);
    // The recorder writes b's weight first, then a's.
    if (SceneContext* scene = t.Machine().Scene())
        scene->drawList.RecordFade(World(t), x, y, w, h, a, b);
    return false;
}

bool RedrawBackgroundRegion(CVMThread& t)
{
    const auto [x, y, w, h] = PopArguments<4>(t);
    SceneContext* scene = t.Machine().Scene();
    if (!scene)
        return false;
    const int32_t right = Add(x, w);
    const int32_t bottom = Add(y, h);
    // Tested against the frame in screen terms, whatever the world flag says.
    if (right > 0 && x < scene->render.frameWidth && bottom > 0 && y < scene->render.frameHeight)
        scene->drawList.RecordShape(World(t), drawop::kBackgroundRegion, x, y, right, bottom);
    return false;
}

}  // namespace

CORVELLO_NATIVE(setClip, SetClip)
CORVELLO_NATIVE(drawRect, DrawRect)
CORVELLO_NATIVE(fillRect, FillRect)
CORVELLO_NATIVE(drawLine, DrawLine)
CORVELLO_NATIVE(setExclusionRect, SetExclusionRect)
CORVELLO_NATIVE(drawEllipse, DrawEllipse)
CORVELLO_NATIVE(fillEllipse, FillEllipse)
CORVELLO_NATIVE(fillGradient, FillGradient)
CORVELLO_NATIVE(fadeRect, FadeRect)
CORVELLO_NATIVE(redrawBackgroundRegion, RedrawBackgroundRegion)
