/*
 * Keeps objects and deco sprites in slot tables, and beside them a list of 16-bit entries giving
 * the order in which the frame walk visits them: n for object n, ~n for deco n. CreateObjects
 * sizes the tables before anything else here can work; a new object then takes a free slot and is
 * appended to the list. Killing an object leaves its entry behind, and the next insertion drops
 * it. Keys and entries are paired by index, so the keys must be rebuilt right before a sort.
 */
#include "script/order_list.h"

#include <algorithm>
#include <climits>

#include "core/engine_settings.h"
#include "core/int_math.h"
#include "core/log.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"
#include "script/deco_sprite.h"
#include "script/order_sort.h"
#include "script/script_object.h"
#include "script/script_state.h"

namespace {

CScriptObject* ObjectAt(ScriptState& script, int32_t n)
{
    if (n < 0 || n >= static_cast<int32_t>(script.objects.size()))
        return nullptr;
    return script.objects[static_cast<size_t>(n)].get();
}

// Deco sprite ~entry, or nothing: a value beyond the table (-9999 among them) names none.
CDecoSprite* DecoAt(ScriptState& script, int32_t entry)
{
    const int32_t d = ~entry;
    if (d < 0 || d >= static_cast<int32_t>(script.decoSprites.size()))
        return nullptr;
    return script.decoSprites[static_cast<size_t>(d)].get();
}

// An object counts as gone both when its slot is empty (on-demand mode) and when it is kept but
// marked with ownIndex -1 (pre-created mode).
bool EntryIsGone(ScriptState& script, int32_t entry)
{
    if (entry >= 0) {
        const CScriptObject* object = ObjectAt(script, entry);
        return !object || object->ownIndex == -1;
    }
    return DecoAt(script, entry) == nullptr;
}

}  // namespace

bool CScriptObject::CreateObjects(SceneContext& scene, ScriptState& script)
{
    EngineServices& services = scene.services;
    Log(kLogInfo, "CScriptObject.CreateObjects1");
    script.DeleteScriptObjects();
    script.decoSlotCount = 0;
    const EngineSettings* settings = services.GetSettings();
    // The order list holds 16-bit entries: every object and deco sprite must fit one. Object 0
    // always exists.
    const uint32_t maxObjects = std::clamp<uint32_t>(settings ? settings->GetMaxScriptObjects() : 1, 1, 16384);
    // The last possible deco slot, 16383, becomes entry -16384, and the last object slot is entry
    // 16383, so both fit in 16 bits.
    const uint32_t maxDecos = std::min<uint32_t>(settings ? settings->GetMaxDecoSprites() : 0, 16384);
    Log(kLogInfo, "CScriptObject.CreateObjects2");
    script.decoSprites.resize(maxDecos);
    Log(kLogInfo, "CScriptObject.CreateObjects3");
    script.objectSlotCount = 1;
    script.objects.resize(maxObjects);
    Log(kLogInfo, "CScriptObject.CreateObjects4");
    // One place for each possible object and deco, and a key for each place.
    script.orderList.assign(maxObjects + maxDecos, 0);
    script.sortKeys.assign(maxObjects + maxDecos, 0);
    script.orderCount = 1;
    script.objects[0] = std::make_unique<CScriptObject>(scene, script, 0, 0);
    script.orderList[0] = 0;
    Log(kLogInfo, "CScriptObject.CreateObjects5");
    // Without settings the mode is pre-created and the table holds object 0 alone.
    script.objectsOnDemand = settings && settings->GetCreateObjectsOnDemand();
    if (!script.objectsOnDemand) {
        // These start dead (ownIndex -1) and wait for NewScriptObject to revive them.
        for (uint32_t i = 1; i < maxObjects; ++i)
            script.objects[i] = std::make_unique<CScriptObject>(scene, script, 0, -1);
    }
    Log(kLogInfo, "CScriptObject.CreateObjects6");
    // The lists are addresses in the module's bytecode: another module's would read its bytes.
    scene.map.overlayOffsets[0] = scene.map.overlayOffsets[1] = -1;
    return true;
}

void NewScriptObject(CScriptObject& creator, uint32_t pc, int32_t priority)
{
    ScriptState& script = creator.script;
    SceneContext& scene = creator.scene;
    // Set first, so that a failed creation leaves -1 rather than the previous object.
    creator.other = -1;
    int32_t slot = -1;
    const int32_t handedOut = std::min<int32_t>(script.objectSlotCount, static_cast<int32_t>(script.objects.size()));
    // The loop does not stop at the first hit, so the highest free slot wins: with 2 and 5 free,
    // the new object gets 5.
    for (int32_t i = 0; i < handedOut; ++i) {
        const CScriptObject* object = script.objects[static_cast<size_t>(i)].get();
        if (!object || object->ownIndex == -1)
            slot = i;
    }
    if (slot < 0) {
        if (script.objectSlotCount >= static_cast<int32_t>(script.objects.size()) - 1) {
            scene.services.Fail("new: Too many objects");
            return;
        }
        slot = script.objectSlotCount++;
    }
    const uint32_t start = pc & 0xFFFFFF;
    auto& held = script.objects[static_cast<size_t>(slot)];
    // A dead pre-created object is reused in place; on-demand mode or an empty slot gets a new
    // one.
    if (script.objectsOnDemand || !held) {
        held.reset();
        held = std::make_unique<CScriptObject>(scene, script, start, slot);
    } else {
        held->ownIndex = slot;
        held->pc = start;
        held->Reset();
    }
    // The scheduler's view test lets an object with x -1 run wherever the camera is, unless its
    // activity margin is -3, so it can run before it has a position.
    held->x = -1;
    held->parent = creator.ownIndex;
    held->priority = priority;
    InsertIntoOrderList(creator, slot);
    creator.other = slot;
}

void InsertIntoOrderList(CScriptObject& creator, int32_t entry)
{
    ScriptState& script = creator.script;
    std::vector<int16_t>& order = script.orderList;
    int32_t i = 0;
    while (i < script.orderCount) {
        const int32_t e = order[static_cast<size_t>(i)];
        // Removing an equal entry as well keeps an object or deco from being visited twice in one
        // walk.
        if (e != entry && !EntryIsGone(script, e)) {
            ++i;
            continue;
        }
        std::copy(order.begin() + i + 1, order.begin() + script.orderCount, order.begin() + i);
        --script.orderCount;
        order[static_cast<size_t>(script.orderCount)] = 0;
        // Keeps the walk on the entry it is running: with {0, 5, 3, 7}, position 2 and object 5
        // dead, the list becomes {0, 3, 7} and position 1 still names 3.
        if (script.schedulerPosition > i)
            --script.schedulerPosition;
    }
    if (script.orderCount >= static_cast<int32_t>(order.size()))
        return;
    // The scheduler rereads orderCount at each step, so an entry appended during the walk is
    // reached in that same walk.
    order[static_cast<size_t>(script.orderCount++)] = static_cast<int16_t>(entry);
    if (entry < 0) {
        CDecoSprite* deco = DecoAt(script, entry);
        // A deco with key 65536 and y 40 sorts before a creator with priority 131072 and y 10, but
        // its entry now stands at the end. Drawn from there it would come after things it belongs
        // behind, so it waits for the next walk.
        if (deco && Wrap(int64_t{deco->key} + deco->y) < Wrap(int64_t{creator.priority} + creator.y))
            deco->skipOnce = 1;
    }
}

void BuildSortKeys(ScriptState& script)
{
    for (int32_t i = 0; i < script.orderCount; ++i) {
        const int32_t e = script.orderList[static_cast<size_t>(i)];
        // Dead and missing entries get the largest key and so collect at the end of the list.
        int32_t key = INT32_MAX;
        if (e >= 0) {
            const CScriptObject* object = ObjectAt(script, e);
            // Priority sits above the low 16 bits and so outweighs y: priority 2 at y 100 gives
            // 131172, priority 1 at y 300 gives 65836 and goes first.
            if (object && object->ownIndex != -1)
                key = Wrap(int64_t{object->priority} + object->y);
        } else if (const CDecoSprite* deco = DecoAt(script, e)) {
            key = Wrap(int64_t{deco->key} + deco->y);
        }
        script.sortKeys[static_cast<size_t>(i)] = key;
    }
}

void SortOrderList(ScriptState& script, int32_t first, int32_t last)
{
    // An empty list arrives as 0 to -1; it passes this check, and the sort then does nothing.
    if (first < 0 || last >= script.orderCount)
        return;
    SortOrderEntries(script.orderList.data(), script.sortKeys.data(), first, last);
}

void KillScriptObject(ScriptState& script, int32_t n)
{
    if (n < 0 || n >= static_cast<int32_t>(script.objects.size()))
        return;
    auto& held = script.objects[static_cast<size_t>(n)];
    if (!held)
        return;
    if (script.objectsOnDemand)
        held.reset();
    else
        held->ownIndex = -1;
}

// The walk zeroes the counter at its start and sorts at its end if it is above 0. Without the
// clamp, 32767 + 100 would turn negative in 16 bits and the sort would be left out.
void RaiseResortCounter(ScriptState& script, int32_t n)
{
    script.resortCounter = static_cast<int16_t>(std::clamp<int32_t>(script.resortCounter + n, INT16_MIN, INT16_MAX));
}
