// The input half of the canvas: the key layout, key changes and the key ring, the stylus and
// the drag keys.
#include <span>
#include <vector>

#include "core/engine_file.h"
#include "core/log.h"
#include "platform/engine_context.h"
#include "platform/engine_control.h"
#include "platform/frame_stats.h"
#include "platform/game_canvas.h"
#include "platform/key_map.h"
#include "platform/pointer_input.h"
#include "scene/input_state.h"
#include "scene/script_engine.h"

namespace {

constexpr int kSlotCount = 35;
// Slots 0 to 29 come from the key table, so this is the first one past them.
constexpr int kAnyKey = 30;
constexpr int kStylusSlot = 32;
constexpr int kSpaceSlot = 33;
// A key code, not a slot: it is compared with incoming codes and has nothing to do with stylus
// slot 32.
constexpr int kSpaceCode = 32;

// Drag-key array position of each direction slot 19..26.
int DragArrayIndex(int slot)
{
    switch (slot) {
    case 23: return 0;
    case 21: return 1;
    case 24: return 2;
    case 19: return 3;
    case 20: return 4;
    case 25: return 5;
    case 22: return 6;
    case 26: return 7;
    default: return -1;
    }
}

}  // namespace

int CGameCanvas::FrameNumber() const
{
    // Without statistics the frame counts as 0, which KeyEvent takes as not yet running and so
    // does not queue the first key.
    const FrameStats* stats = owner_->GetFrameStats();
    return stats ? stats->GetFrameNumber() : 0;
}

int CGameCanvas::GetLastNumberSlot() const
{
    const EngineContext* context = owner_->GetContext();
    return context != nullptr ? context->input.lastNumberSlot : 0;
}

bool CGameCanvas::LoadKeyMap(uint8_t layout)
{
    // Stored before the file is opened, so the requested layout is remembered even when loading
    // fails.
    keyLayout_ = layout;
    CEngineFile file;
    if (!file.Open(owner_->GetPackageFiles(), owner_->MakePath("k.map"), CEngineFile::kRead, false)) {
        Log(kLogError, "Could not load key mapping table");
        return false;
    }
    if (!file.WithinCap(*owner_, "k.map", kMaxKeyMapSize))
        return false;
    std::vector<uint8_t> bytes;
    uint8_t chunk[512];
    for (;;) {
        const int got = file.Read(chunk, sizeof chunk);
        // A read error ends the loop just as the end of the file does; the parser then judges
        // whatever bytes arrived.
        if (got <= 0)
            break;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    file.Close();

    EngineContext* context = owner_->GetContext();
    InputState& input = context->input;
    // The fixed-size span below does not check the length itself, so a table not yet allocated has
    // to be turned away here.
    if (input.keyTable.GetLength() < kKeyTableSize)
        return false;
    std::span<int, kKeyTableSize> table(input.keyTable.GetData(), kKeyTableSize);
    if (ParseKeyMapLayout(bytes, layout, table) != KeyMapResult::Loaded) {
        Log(kLogError, "Error while loading key mapping table");
        return false;
    }
    // Rotation works on the parsed table, so it has to follow the parser.
    if (owner_->GetSettings()->IsRotationEnabled())
        RotateKeyDirections(table, context->render.rotationDirection);
    return true;
}

void CGameCanvas::KeyDown(int code)
{
    InputState& input = owner_->GetContext()->input;
    // Bit 0 waits for a press and bit 1, tested in KeyUp, for a release. The wait ends here even
    // if the key itself is queued, since RunFrame does not advance the frame number while waiting.
    if (input.keyWait & 1u)
        input.keyWait = 0;
    KeyEvent(code, 1, true);
    lastKey_ = code;
}

void CGameCanvas::KeyUp(int code)
{
    InputState& input = owner_->GetContext()->input;
    if (input.keyWait & 2u)
        input.keyWait = 0;
    KeyEvent(code, 0, true);
}

void CGameCanvas::SetKey(int slot, bool down)
{
    InputState& input = owner_->GetContext()->input;
    if (down) {
        // Pressed and released are marks that this method only sets, while held follows the
        // current state. A press and release between two clearings therefore leave both marks. The
        // slot is not checked: callers must pass 0 to 34.
        input.keyPressed[slot] = 1;
        input.keyHeld[slot] = 1;
    } else {
        input.keyReleased[slot] = 1;
        input.keyHeld[slot] = 0;
    }
}

void CGameCanvas::KeyEvent(int code, int down, bool fromWindow)
{
    EngineContext* context = owner_->GetContext();
    InputState& input = context->input;
    const EngineSettings* settings = owner_->GetSettings();
    ScriptEngine& engine = *context->scriptEngine;

    // Done ahead of the buffering, so the any-key slot reacts at once even when the change itself
    // has to wait in the ring.
    if (settings->IsAnyKeyTracking())
        SetKey(kAnyKey, down != 0);

    if (settings->IsKeyBuffering()) {
        const int frame = FrameNumber();
        // Only changes from the window are queued. Replays from ProcessInputQueue pass false, or
        // they would go straight back into the ring.
        if (fromWindow && (!keyRing_.Empty() || frame != 0)) {
            // A full ring drops the newest change rather than the twenty that wait.
            if (!keyRing_.Push(code, down != 0))
                Log(kLogWarning, "key ring full, key %d dropped", code);
            return;
        }
        // Marks the frame in which a change was applied; ProcessInputQueue waits for a later one.
        lastKeyFrame_ = frame;
    }

    // Each slot owns three neighbouring codes: slot 4 has entries 12, 13 and 14, and a table of 90
    // gives slots 0 to 29.
    const int slotsInTable = input.keyTable.GetLength() / 3;
    if (down) {
        engine.PostKey(KeyEventKind::kKeyDown, code);
        if (code == kSpaceCode) {
            SetKey(kSpaceSlot, true);
            SetKey(kAnyKey, true);
        }
        // The search goes on after a match, because one code may serve several slots.
        for (int s = 0; s < slotsInTable; ++s) {
            if (input.keyTable[3 * s] != code && input.keyTable[3 * s + 1] != code &&
                input.keyTable[3 * s + 2] != code)
                continue;
            engine.PostKey(KeyEventKind::kSlotPressed, s);
            // A repeated key-down posts its event again, but a slot already held gets no new
            // pressed mark.
            if (input.keyHeld[s] == 0) {
                SetKey(s, true);
                SetKey(kAnyKey, true);
            }
            if (s <= 13)
                input.lastNumberSlot = s;
        }
    } else {
        engine.PostKey(KeyEventKind::kKeyUp, code);
        if (code == kSpaceCode) {
            SetKey(kSpaceSlot, false);
            SetKey(kAnyKey, false);
        }
        for (int s = 0; s < slotsInTable; ++s) {
            if (input.keyTable[3 * s] != code && input.keyTable[3 * s + 1] != code &&
                input.keyTable[3 * s + 2] != code)
                continue;
            engine.PostKey(KeyEventKind::kSlotReleased, s);
            SetKey(s, false);
            SetKey(kAnyKey, false);
        }
    }
}

void CGameCanvas::ProcessInputQueue()
{
    // After a change applied in frame 7, the next one waits for frame 8. Frames that end without
    // EndFrame do not count, so the queue stands still with them.
    if (!owner_->GetSettings()->IsKeyBuffering() || keyRing_.Empty() ||
        lastKeyFrame_ >= FrameNumber())
        return;
    const KeyRing::Pair first = keyRing_.Front();
    keyRing_.Pop();
    KeyEvent(first.code, first.down ? 1 : 0, false);
    // A press directly followed by its own release is applied whole. With A down, A up, B down
    // waiting, both changes of A go in this frame and B in the next.
    if (!keyRing_.Empty() && first.down) {
        const KeyRing::Pair next = keyRing_.Front();
        if (!next.down && next.code == first.code) {
            keyRing_.Pop();
            KeyEvent(next.code, 0, false);
        }
    }
}

void CGameCanvas::ClearKeyStates(bool keepSuspendSlot)
{
    if (EngineContext* context = owner_->GetContext())
        ClearInputKeys(context->input, keepSuspendSlot);
}

void CGameCanvas::PointerEvent(int count, const int* xs, const int* ys, bool down, bool up)
{
    EngineContext* context = owner_->GetContext();
    InputState& input = context->input;
    const EngineSettings* settings = owner_->GetSettings();
    const int stored = input.pointerX.GetLength();
    // The stored arrays limit the count, and they must not be longer than the five entries of the
    // local buffers.
    if (count < 1 || count > stored)
        return;

    int fx[5] = {};
    int fy[5] = {};
    for (int i = 0; i < count; ++i) {
        const FramePoint p = WindowToFrame(xs[i], ys[i], context->render.frameWidth, context->render.frameHeight,
                                           displayOrientation_, settings->IsRotationEnabled(),
                                           context->render.rotationDirection, settings->IsZoomed());
        fx[i] = p.x;
        fy[i] = p.y;
    }

    // The handlers run before the new points are stored, since a move is recognised by comparing
    // with the old first point. They also set the count to 1, so the full count has to be written
    // afterwards.
    if (down)
        PenDown(fx[0], fy[0]);
    else if (up)
        PenUp(fx[0], fy[0]);
    else if (fx[0] != input.pointerX[0] || fy[0] != input.pointerY[0])
        PenMove(fx[0], fy[0]);

    input.pointerCount = count;
    for (int i = 0; i < count; ++i) {
        input.pointerX[i] = fx[i];
        input.pointerY[i] = fy[i];
    }
}

void CGameCanvas::PenDown(int x, int y)
{
    // A second press without a release is ignored, which keeps the origin of the drag.
    if (penDown_)
        return;
    EngineContext* context = owner_->GetContext();
    InputState& input = context->input;
    penDown_ = true;
    input.pointerX[0] = x;
    input.pointerY[0] = y;
    input.pointerCount = 1;
    input.keyPressed[kStylusSlot] = 1;
    input.keyPressed[kAnyKey] = 1;
    input.keyHeld[kStylusSlot] = 1;
    // The press point stays fixed until the next press; PenMove measures the drag from it.
    input.pressX = x;
    input.pressY = y;
    input.dragKey = -1;
    context->scriptEngine->PostPointer(PointerEventKind::kPressed, x, y);
}

void CGameCanvas::PenUp(int x, int y)
{
    if (!penDown_)
        return;
    EngineContext* context = owner_->GetContext();
    InputState& input = context->input;
    penDown_ = false;
    input.pointerX[0] = x;
    input.pointerY[0] = y;
    input.pointerCount = 1;
    input.keyReleased[kStylusSlot] = 1;
    input.keyReleased[kAnyKey] = 1;
    input.keyHeld[kStylusSlot] = 0;
    // The direction slot is let go before dragKey is reset, as its number would otherwise be lost.
    // A value of -1 means no direction, and SetDragKey ignores it.
    SetDragKey(input.dragKey, false);
    input.dragKey = -1;
    context->scriptEngine->PostPointer(PointerEventKind::kReleased, x, y);
}

void CGameCanvas::PenMove(int x, int y)
{
    EngineContext* context = owner_->GetContext();
    InputState& input = context->input;
    input.pointerX[0] = x;
    input.pointerY[0] = y;
    input.pointerCount = 1;
    input.keyHeld[kStylusSlot] = 1;
    if (input.dragMode != 0) {
        // Taken in 64 bits because the difference may not fit an int: 2147483647 - (-1) is
        // 2147483648, which is clamped to 2147483647.
        const int64_t dx = static_cast<int64_t>(x) - input.pressX;
        const int64_t dy = static_cast<int64_t>(y) - input.pressY;
        const auto clampInt = [](int64_t v) {
            return static_cast<int>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
        };
        const int direction = DragDirection(clampInt(dx), clampInt(dy), input.dragMode);
        // Acts only when the direction changes, so a steady drag sets no new pressed marks. The
        // old direction is released first; the other way round, a slot shared by both would end up
        // not held.
        if (direction != input.dragKey) {
            SetDragKey(input.dragKey, false);
            SetDragKey(direction, true);
            input.dragKey = direction;
        }
    }
    context->scriptEngine->PostPointer(PointerEventKind::kDragged, x, y);
}

void CGameCanvas::SetDragKey(int slot, bool press)
{
    if (slot < 0)
        return;
    EngineContext* context = owner_->GetContext();
    InputState& input = context->input;
    DragSlots slots = SplitDragSlot(slot);

    ScriptEngine& engine = *context->scriptEngine;
    // Routing uses the press point, not the current one, so the press and release of a direction
    // within a drag are looked up at the same place.
    const DragKeyRoute route = engine.RouteDragKey(DragArrayIndex(slot), input.pressX, input.pressY);
    if (route.outsideTouchArea)
        return;
    if (route.mapped) {
        const int code = route.key;
        // A code outside 0 to 34 cannot index the state arrays, so it reaches the scripts as an
        // event only.
        if (code < 0 || code >= kSlotCount) {
            engine.PostKey(press ? KeyEventKind::kSlotPressed : KeyEventKind::kSlotReleased, code);
            return;
        }
        // A mapped key replaces both slots of the split direction; the loop skips the -1.
        slots = {code, -1};
    }

    for (const int s : {slots.first, slots.second}) {
        if (s < 0)
            continue;
        SetKey(s, press);
        engine.PostKey(press ? KeyEventKind::kSlotPressed : KeyEventKind::kSlotReleased, s);
    }
    SetKey(kAnyKey, press);
}
