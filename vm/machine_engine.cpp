/*
 * Puts the object machine behind the script-engine interface that the scene calls. Ticks, input
 * events and place queries are handed straight to the machine held by reference, so this class
 * keeps no state of its own. The drag routing and the screen transition work through engine fields
 * instead: the script's values are read from them, and the transition's progress is written back
 * as a state field.
 */
#include "vm/machine_engine.h"

#include "vm/class_vm.h"
#include "vm/natives/level.h"
#include "vm/well_known_fields.h"

bool MachineEngine::BeginTick()
{
    return machine_.BeginTick();
}

void MachineEngine::Tick()
{
    machine_.RunTick();
}

bool MachineEngine::RunningPlaceKey(CodePlaceKey& key) const
{
    return machine_.RunningPlaceKey(key);
}

CString8 MachineEngine::RunningPlace()
{
    return machine_.RunningPlace();
}

void MachineEngine::SyncFields()
{
    machine_.SyncEngineFields();
}

bool MachineEngine::PeekArrayByte(int32_t array, int64_t i, uint8_t& value) const
{
    return PeekByteArrayElement(machine_, array, i, value);
}

void MachineEngine::PostKey(KeyEventKind kind, int32_t code)
{
    switch (kind) {
    case KeyEventKind::kSlotPressed: machine_.PostKeyPressed(code); break;
    case KeyEventKind::kSlotReleased: machine_.PostKeyReleased(code); break;
    case KeyEventKind::kKeyDown: machine_.PostKeyDown(code); break;
    case KeyEventKind::kKeyUp: machine_.PostKeyUp(code); break;
    }
}

void MachineEngine::PostPointer(PointerEventKind kind, int32_t x, int32_t y)
{
    switch (kind) {
    case PointerEventKind::kPressed: machine_.PostPointerPressed(0, x, y); break;
    case PointerEventKind::kReleased: machine_.PostPointerReleased(0, x, y); break;
    case PointerEventKind::kDragged: machine_.PostPointerDragged(0, x, y); break;
    }
}

void MachineEngine::PostSuspend()
{
    machine_.PostSuspendEvent();
}

void MachineEngine::PostResume()
{
    machine_.PostResumeEvent();
}

DragKeyRoute MachineEngine::RouteDragKey(int32_t index, int32_t pressX, int32_t pressY) const
{
    DragKeyRoute route;
    // Without a global object no engine field is read, and the route goes back as constructed.
    if (machine_.GetGlobalObject() == 0)
        return route;
    // The engine's reads: a package without a touch area (or with a stale one) has none.
    const int32_t zone = machine_.GetEngineField(kFieldTouchArea);
    const int32_t zx = machine_.PeekWellKnownField(zone, kFieldRectX);
    const int32_t zy = machine_.PeekWellKnownField(zone, kFieldRectY);
    const int32_t zw = machine_.PeekWellKnownField(zone, kFieldRectWidth);
    const int32_t zh = machine_.PeekWellKnownField(zone, kFieldRectHeight);
    // A zone with a zero width or height sets no limit, so a press anywhere goes on to the key
    // lookup.
    if (zw != 0 && zh != 0) {
        const int64_t px = pressX;
        const int64_t py = pressY;
        // Both edges count as inside: with zx 10 and zw 100, presses at 10 through 110 pass and
        // 111 is outside. The sums are 64-bit because script values near the int32 limit would
        // overflow.
        if (px < zx || px > static_cast<int64_t>(zx) + zw || py < zy || py > static_cast<int64_t>(zy) + zh) {
            route.outsideTouchArea = true;
            return route;
        }
    }
    // Without a key array of the area the drag presses the direction slots themselves.
    if (index >= 0)
        route.mapped = machine_.PeekIntArrayElement(machine_.GetEngineField(kFieldDragKeys), index, route.key);
    return route;
}

TransitionShape MachineEngine::Transition() const
{
    TransitionShape shape;
    shape.x0 = machine_.GetEngineField(kFieldTransitionX0);
    shape.y0 = machine_.GetEngineField(kFieldTransitionY0);
    shape.x1 = machine_.GetEngineField(kFieldTransitionX1);
    shape.y1 = machine_.GetEngineField(kFieldTransitionY1);
    shape.curve = machine_.GetEngineField(kFieldTransitionCurve);
    return shape;
}

int32_t MachineEngine::EaseTransition(int32_t curve, int32_t t)
{
    // Curve 0 means no easing: t comes back unchanged and the machine evaluates nothing.
    return curve != 0 ? machine_.EvalHermiteCurve(curve, t) : t;
}

void MachineEngine::TransitionCaptured()
{
    // The script can follow the transition through this field: 1 from the capture on, 0 again once
    // EndTransition has run.
    machine_.SetEngineField(kFieldTransitionState, 1);
}

bool MachineEngine::EndTransition(int32_t& frameInterval)
{
    machine_.SetEngineField(kFieldTransitionState, 0);
    frameInterval = machine_.GetEngineField(kFieldTransitionFrameInterval);
    return true;
}
