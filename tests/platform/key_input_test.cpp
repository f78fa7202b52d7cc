/*
 * Follows key and pointer input from the window's events to what scripts and the class machine
 * receive. The first tests check the parts alone: key code translation, layout parsing, direction
 * rotation, the key ring and the pointer arithmetic. The others start an EngineHarness on a
 * fixture package, send events through the canvas, and then read the input tables or the machine's
 * log. TakeKeys clears the pressed and released marks but leaves the held ones, so held slots
 * carry over from one read to the next. With buffering on, frame 0 differs from later frames,
 * which is why several tests run one frame before sending anything.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <array>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "engine_harness.h"
#include "platform/key_map.h"
#include "platform/key_ring.h"
#include "platform/pointer_input.h"
#include "tests/platform/machine_log.h"
#include "vm/class_vm.h"

namespace {

// An unreadable file gives an empty vector and a recorded failure; the caller's check of the size
// is what stops the test.
std::vector<uint8_t> FixtureBytes(const std::string& path)
{
    std::ifstream in(std::string(CORVELLO_FIXTURES_DIR) + "/" + path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using Slots = std::vector<int>;

// The arrows do not come out in numeric order: 1 to 4 are left, right, up and down, so 2 gives 39
// and 3 gives 38. 48 and 57 map to themselves while 47 and 58 give 0, which fixes both ends of the
// digit range.
TEST(KeyMapTest, CodesBecomeVirtualKeys)
{
    const std::pair<int, int> cases[] = {{0, 0},    {1, 37},   {2, 39},   {3, 38},  {4, 40},
                                         {5, 13},   {6, 112},  {7, 113},  {8, 27},  {9, 114},
                                         {10, 115}, {35, 120}, {42, 119}, {48, 48}, {57, 57},
                                         {11, 0},   {47, 0},   {58, 0},   {254, 0}};
    for (const auto& [code, key] : cases)
        EXPECT_EQ(KeyMapCodeToVirtualKey(static_cast<uint8_t>(code)), key) << code;
}

TEST(KeyMapTest, LayoutSearchAndCutFiles)
{
    const std::vector<uint8_t> file = FixtureBytes("engine_keys/k.map");
    // Two records of 82 bytes, each a layout number and 81 key codes, then one end byte: 165 in
    // all.
    ASSERT_EQ(file.size(), 2u * 82 + 1);
    const std::span<const uint8_t> all(file);

    struct Case {
        const char* what;
        size_t length;
        uint8_t layout;
        KeyMapResult result;
        int translated;  // entries written
    };
    // The cut record reports NotFound yet has already written 40 entries, so a failed parse does
    // not mean an untouched table. With 82 bytes the search for layout 2 passes over the whole
    // first record and then runs out of input.
    const Case cases[] = {
        {"first layout", file.size(), 0, KeyMapResult::Loaded, 81},
        {"second layout", file.size(), 2, KeyMapResult::Loaded, 81},
        {"absent layout", file.size(), 7, KeyMapResult::NotFound, 0},
        {"layout 255", file.size(), 255, KeyMapResult::NotFound, 0},
        {"record cut short", 1 + 40, 0, KeyMapResult::NotFound, 40},
        {"no end byte", 82, 2, KeyMapResult::NotFound, 0},
        {"empty file", 0, 0, KeyMapResult::NotFound, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::array<int, kKeyTableSize> table;
        // The translated codes in these tests are never negative, so -1 marks an entry the parser
        // did not write.
        table.fill(-1);
        const KeyMapResult r = ParseKeyMapLayout(all.first(c.length), c.layout, table);
        EXPECT_EQ(r, c.result);
        for (int i = c.translated; i < kKeyTableSize; ++i) {
            EXPECT_EQ(table[i], -1) << i;
        }
        if (c.translated > 0) {
            // The first entry differs between the two layouts, which shows that the right record
            // was taken.
            EXPECT_EQ(table[0], c.layout == 2 ? '7' : '1');
            EXPECT_NE(table[c.translated - 1], -1);
        }
    }
}

// Each slot's entries start at 3 * slot, and only that first entry is marked and checked here.
// Directions 0 and 3 must leave the slots in place.
TEST(KeyMapTest, RotationPermutesTheDirectionSlots)
{
    std::array<int, kKeyTableSize> base{};
    for (int slot = 19; slot <= 26; ++slot)
        base[3 * slot] = 1000 + slot;  // each slot marked with its number
    // Entry d names the slot whose keys end up at slot 19 + d. For direction 1 the fourth entry is
    // 19, so slot 22 receives what slot 19 held. Direction 2 is the inverse: its third entry is
    // 19, so slot 21 receives it.
    const int dir1[8] = {21, 22, 20, 19, 24, 26, 23, 25};
    const int dir2[8] = {22, 21, 19, 20, 25, 23, 26, 24};
    for (int direction : {0, 1, 2, 3}) {
        // A fresh copy for each direction, because the rotation changes the table in place and
        // would otherwise add to the one before.
        std::array<int, kKeyTableSize> table = base;
        RotateKeyDirections(table, direction);
        for (int d = 0; d < 8; ++d) {
            const int expected = direction == 1 ? dir1[d] : direction == 2 ? dir2[d] : 19 + d;
            EXPECT_EQ(table[3 * (19 + d)], 1000 + expected) << "direction " << direction;
        }
    }
}

TEST(KeyRingTest, AFullRingDropsTheNewestPairAndKeepsHighCodes)
{
    // The 25 pushes must exceed the capacity for the full case to occur. Since the newest pairs
    // are the ones refused, the codes read back run from 100 upward without a gap.
    KeyRing ring;
    int stored = 0;
    for (int i = 0; i < 25; ++i)
        stored += ring.Push(100 + i, i % 2 == 0) ? 1 : 0;
    EXPECT_EQ(stored, KeyRing::kCapacity);
    for (int i = 0; i < KeyRing::kCapacity; ++i) {
        ASSERT_FALSE(ring.Empty());
        EXPECT_EQ(ring.Front().code, 100 + i);
        EXPECT_EQ(ring.Front().down, i % 2 == 0);
        ring.Pop();
    }
    EXPECT_TRUE(ring.Empty());

    // The ring wraps and keeps codes of 128 and above.
    for (int round = 0; round < 3; ++round) {
        // In a signed byte 0xBC would read back as -68 and 255 as -1.
        ASSERT_TRUE(ring.Push(0xBC, true));
        ASSERT_TRUE(ring.Push(255, false));
        EXPECT_EQ(ring.Front().code, 0xBC);
        EXPECT_EQ(ring.Second().code, 255);
        ring.Pop();
        ring.Pop();
    }
}

TEST(KeyInputTest, LayoutLoadingThroughTheCanvas)
{
    {
        // This harness must be gone before the next one is made: both set the process-wide clock
        // and directories, and the destructor switches back to the real clock.
        EngineHarness h("engine_nokmap");
        ASSERT_TRUE(h.Start());  // a missing "k.map" does not stop the start
        EXPECT_FALSE(h.Canvas()->LoadKeyMap(0));
        for (int i = 0; i < kKeyTableSize; ++i)
            EXPECT_EQ(h.Context()->input.keyTable[i], 0);
    }
    EngineHarness h("engine_keys");
    ASSERT_TRUE(h.Start());
    EXPECT_EQ(h.Context()->input.keyTable[0], '1');
    EXPECT_EQ(h.Context()->input.keyTable[3 * 14], 120);
    EXPECT_FALSE(h.Canvas()->LoadKeyMap(7));
    // The requested number is recorded even when the load fails, so it can differ from the layout
    // the table holds.
    EXPECT_EQ(h.Canvas()->GetKeyLayout(), 7);
    EXPECT_EQ(h.Context()->input.keyTable[0], '1');  // the previous layout stays
    EXPECT_FALSE(h.Canvas()->LoadKeyMap(255));
    EXPECT_TRUE(h.Canvas()->LoadKeyMap(2));
    EXPECT_EQ(h.Context()->input.keyTable[0], '7');
    EXPECT_EQ(h.Context()->input.keyTable[3 * 19], '4');
}

// Left is key 37, normally at slot 19. Direction 1 moves slot 19's keys to slot 22, so pressing
// left must mark 22 and nothing else.
TEST(KeyInputTest, RotatedPackageDeliversLeftAtTheTurnedSlot)
{
    EngineHarness h("engine_rotated");
    ASSERT_TRUE(h.Start());
    ASSERT_EQ(h.Context()->render.rotationDirection, 1);
    EXPECT_EQ(h.Context()->input.keyTable[3 * 22], 37);  // left, bound at 19
    EXPECT_EQ(h.Context()->input.keyTable[3 * 19], 38);  // up, bound at 21
    // Without buffering a key reaches the tables at once.
    h.Canvas()->KeyDown(37);
    EXPECT_EQ(h.TakeKeys().pressed, (Slots{22}));
}

// Window key events before given frames; what the scripts see in each frame.
struct ScriptedFrame {
    std::vector<std::pair<int, bool>> events;  // (code, down) before the frame
    Slots pressed;
    Slots released;
    Slots held;
};

// For each entry the events are sent first, then one frame runs, then the tables are read and
// cleared. Held slots stay set between entries, so an entry must list a key that an earlier one
// pressed and nothing has released.
void RunScript(EngineHarness& h, const std::vector<ScriptedFrame>& script)
{
    for (size_t f = 0; f < script.size(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f + 1));
        for (const auto& [code, down] : script[f].events) {
            if (down)
                h.Canvas()->KeyDown(code);
            else
                h.Canvas()->KeyUp(code);
        }
        h.Frame();
        const EngineHarness::Seen seen = h.TakeKeys();
        EXPECT_EQ(seen.pressed, script[f].pressed);
        EXPECT_EQ(seen.released, script[f].released);
        EXPECT_EQ(seen.held, script[f].held);
    }
}

// One change leaves the ring per frame, except that a press followed directly by its own release
// leaves together with it. After frame 0 nine events are queued, and the next seven frames take 1,
// 2, 1, 1, 1, 1 and 2 of them. Enter's release empties the held list although the script never
// releases '5'.
TEST(KeyInputTest, TheKeyRingReleasesOneChangePerFrame)
{
    EngineHarness h("engine_keys");
    ASSERT_TRUE(h.Start());
    const int one = '1', two = '2', enter = 13;
    RunScript(h, {
        // Frame 0 with an empty ring: at once. '1' is bound to slots 0 and 26.
        {{{one, true}}, {0, 26}, {}, {0, 26}},
        // From frame 1 on every event waits in the ring: the release first...
        {{{one, false}, {two, true}, {two, false}}, {}, {0, 26}, {}},
        // ...then '2', whose press and release come together.
        {{}, {1}, {1}, {}},
        // Two keys in one frame reach the scripts in two frames; a repeat sets no new press.
        {{{enter, true}, {'5', true}, {enter, true}}, {5}, {}, {5}},
        {{}, {}, {}, {5}},
        {{}, {}, {}, {5}},
        {{{enter, false}, {' ', true}, {' ', false}}, {}, {5}, {}},
        {{}, {33}, {33}, {}},
        {{}, {}, {}, {}},
    });
    EXPECT_EQ(h.Canvas()->GetLastKey(), ' ');
    // Space was pressed later but landed on slot 33, which leaves this value alone.
    EXPECT_EQ(h.Canvas()->GetLastNumberSlot(), 5);
    EXPECT_TRUE(h.Canvas()->GetKeyRing().Empty());
}

// Slot 30 is marked as soon as the event arrives, even for a code bound to no slot. No frame runs
// between the events and the checks, although after frame 0 ordinary keys wait in the ring.
// TakeKeys skips this slot, so the tables are read directly.
TEST(KeyInputTest, AnyKeySlotFollowsEveryChange)
{
    EngineHarness h("engine_keys");
    ASSERT_TRUE(h.Start());
    EngineContext* c = h.Context();
    h.Frame();
    h.Canvas()->KeyDown(200);  // no slot holds it
    EXPECT_EQ(c->input.keyPressed[30], 1);
    EXPECT_EQ(c->input.keyHeld[30], 1);
    h.Canvas()->KeyUp(200);
    EXPECT_EQ(c->input.keyReleased[30], 1);
    EXPECT_EQ(c->input.keyHeld[30], 0);
}

// In the log, 5 and 6 carry a key code going down and up, and 3 a slot being pressed. 0xBC is
// bound to no slot, so it logs no 3. Unlike the input tables, the machine is told of a repeated
// press again.
TEST(KeyInputTest, MachineEventsKeepHighCodesAndRepeats)
{
    EngineHarness h("engine_vm");
    ASSERT_TRUE(h.Start());
    CClassVM* vm = h.control->GetMachine();
    h.Frame();
    // Drops whatever the start and the first frame logged, so that only the events sent below are
    // compared.
    machinelog::Clear(*vm);
    h.Canvas()->KeyDown(0xBC);
    h.Canvas()->KeyUp(0xBC);
    h.Canvas()->KeyDown(13);
    h.Canvas()->KeyDown(13);
    // Three frames empty the ring: the 0xBC pair leaves in the first, and each of the two Enter
    // presses takes one more.
    h.Frame();
    h.Frame();
    h.Frame();
    std::vector<std::pair<int, int>> events;
    for (const machinelog::Entry& e : machinelog::Logged(*vm))
        events.push_back({e[0], e[1]});
    const std::vector<std::pair<int, int>> expected = {
        {5, 0xBC}, {6, 0xBC},        // down and up in one frame, the code unchanged
        {5, 13}, {3, 5},             // Enter at slot 5
        {5, 13}, {3, 5},             // the repeat is posted again
    };
    EXPECT_EQ(events, expected);
}

// A quarter turn by direction 1 gives (y, H - x), so (10, 20) becomes (20, 310); direction 2 gives
// (W - y, x), here (220, 10). Orientations 1 and 4 turn the same two ways, and 2 is the half turn
// (W - x, H - y). Orientation 1 together with rotation in direction 1 leaves the point as it was.
// Zoom halves after the turn: 310 becomes 155, whereas halving first would give 315.
TEST(PointerInputTest, WindowPointsToFramePoints)
{
    struct Case {
        int orientation;
        bool rotation;
        int direction;
        bool zoomed;
        FramePoint expected;
    };
    // W 240, H 320, window point (10, 20).
    const Case cases[] = {
        {0, false, 1, false, {10, 20}},  {0, true, 1, false, {20, 310}},
        {0, true, 0, false, {10, 20}},   {0, true, 2, false, {220, 10}},
        {1, false, 0, false, {20, 310}}, {2, false, 0, false, {230, 300}},
        {4, false, 0, false, {220, 10}}, {3, false, 0, false, {10, 20}},
        {1, true, 1, false, {10, 20}},   {0, false, 0, true, {5, 10}},
        {0, true, 1, true, {10, 155}},
    };
    for (const Case& c : cases) {
        const FramePoint p = WindowToFrame(10, 20, 240, 320, c.orientation, c.rotation, c.direction, c.zoomed);
        EXPECT_EQ(p.x, c.expected.x) << c.orientation << c.rotation << c.direction << c.zoomed;
        EXPECT_EQ(p.y, c.expected.y) << c.orientation << c.rotation << c.direction << c.zoomed;
    }
    // A right shift in place of the division would normally give -2 for -3.
    const FramePoint odd = WindowToFrame(-3, 7, 240, 320, 0, false, 0, true);
    EXPECT_EQ(odd.x, -1);  // halving truncates toward zero
    EXPECT_EQ(odd.y, 3);
}

// Mode 1 knows four directions and picks the longer axis, a tie going to the vertical one: (12,
// 12) gives 22. Mode 2 adds the diagonals 23 to 26 and tests each axis by itself. There a distance
// of 10 is too short and 11 is enough, so (-11, 3) is plain left and (10, -10) gives -1, no
// direction.
TEST(PointerInputTest, DragDirections)
{
    struct Case {
        int dx, dy, mode, expected;
    };
    const Case cases[] = {
        {15, 12, 1, 20}, {12, 12, 1, 22}, {15, 12, 2, 26}, {-15, -12, 2, 23}, {-15, 12, 2, 25},
        {15, -12, 2, 24}, {10, -10, 2, -1}, {-11, 3, 2, 19}, {4, -30, 1, 21}, {-40, 5, 1, 19},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DragDirection(c.dx, c.dy, c.mode), c.expected) << c.dx << "," << c.dy << " mode " << c.mode;
}

TEST(PointerInputTest, StylusThroughTheCanvas)
{
    EngineHarness h("engine_rotated");
    ASSERT_TRUE(h.Start());
    EngineContext* c = h.Context();
    CGameCanvas* canvas = h.Canvas();
    const int w = c->render.frameWidth, fh = c->render.frameHeight;
    ASSERT_GT(w, 0);

    // Turned (direction 1) and doubled: window (x, y) becomes ((y) / 2, (H - x) / 2).
    int x = 40, y = 60;
    // The two flags mark a press and a release; with both false the event is a move. This press
    // goes through the window-to-frame conversion, while the PenMove and PenUp calls below take
    // frame points directly.
    canvas->PointerEvent(1, &x, &y, true, false);
    EXPECT_EQ(c->input.pointerX[0], 30);
    EXPECT_EQ(c->input.pointerY[0], (fh - 40) / 2);
    EXPECT_EQ(c->input.keyPressed[32], 1);
    EXPECT_EQ(c->input.keyHeld[32], 1);
    EXPECT_EQ(c->input.dragKey, -1);
    (void)w;

    // Eight-direction drag keys: (15, 12) frame pixels from the press point.
    c->input.dragMode = 2;
    // Discards the press of slot 32 made by the pen itself, so the next read shows only what the
    // drag adds.
    h.TakeKeys();
    canvas->PenMove(c->input.pressX + 15, c->input.pressY + 12);
    // The diagonal is remembered as drag key 26 but pressed as its two plain directions, right and
    // down.
    EXPECT_EQ(h.TakeKeys().pressed, (Slots{20, 22}));
    EXPECT_EQ(c->input.dragKey, 26);
    // Coming back to within 2 pixels of the press point ends the drag and releases both slots
    // while the pen stays down.
    canvas->PenMove(c->input.pressX + 2, c->input.pressY + 2);
    const EngineHarness::Seen back = h.TakeKeys();
    EXPECT_EQ(back.released, (Slots{20, 22}));
    EXPECT_EQ(c->input.dragKey, -1);

    c->input.dragMode = 1;
    // In mode 1 the equal distances resolve to down alone, so one slot is pressed instead of two.
    canvas->PenMove(c->input.pressX + 12, c->input.pressY + 12);
    EXPECT_EQ(h.TakeKeys().pressed, (Slots{22}));
    canvas->PenUp(c->input.pressX, c->input.pressY);
    const EngineHarness::Seen up = h.TakeKeys();
    // Lifting the pen releases the slot the drag still holds as well as the pen's own.
    EXPECT_EQ(up.released, (Slots{22, 32}));
    EXPECT_TRUE(up.held.empty());
    EXPECT_FALSE(canvas->IsPenDown());

    // A release while the pen is up is ignored.
    canvas->PenUp(1, 1);
    EXPECT_TRUE(h.TakeKeys().released.empty());
}

TEST(PointerInputTest, MachineReceivesPointerEventsButNotRepeatedPoints)
{
    EngineHarness h("engine_vm");
    ASSERT_TRUE(h.Start());
    CClassVM* vm = h.control->GetMachine();
    h.Frame();
    machinelog::Clear(*vm);
    int x = 10, y = 20;
    h.Canvas()->PointerEvent(1, &x, &y, true, false);
    h.Canvas()->PointerEvent(1, &x, &y, false, false);  // same point: dropped
    x = 11;
    h.Canvas()->PointerEvent(1, &x, &y, false, false);
    h.Canvas()->PointerEvent(1, &x, &y, false, true);
    h.Frame();
    // Only a repeated move is dropped. The release comes at the same point as the move before it
    // and is still logged.
    const std::vector<machinelog::Entry> expected = {{7, 0, 10, 20}, {9, 0, 11, 20}, {8, 0, 11, 20}};
    EXPECT_EQ(machinelog::Logged(*vm), expected);
    EXPECT_EQ(vm->GetGlobal(machinelog::kPointers), 3);
}

// A package that names no key array in global field 75 gets the direction slots themselves from
// a drag, a diagonal as its two slots, each as a key event of the machine.
TEST(PointerInputTest, MachineDragWithoutKeyArrayPressesTheDirectionSlots)
{
    EngineHarness h("engine_vm");
    ASSERT_TRUE(h.Start());
    CClassVM* vm = h.control->GetMachine();
    EngineContext* c = h.Context();
    // Gets past frame 0 before the drags begin.
    h.Frame();
    c->input.dragMode = 2;
    struct Case {
        int dx, dy;
        Slots slots;
    };
    // The slots in the order they are posted: a diagonal's vertical slot first.
    const Case cases[] = {{-15, 0, {19}}, {15, 0, {20}}, {0, -15, {21}}, {0, 15, {22}}, {15, 12, {22, 20}},
                          {-12, -15, {21, 19}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.dx) + "," + std::to_string(k.dy));
        // The log and the key marks both carry over from the previous case, whose pen-up left
        // slots marked as released.
        machinelog::Clear(*vm);
        h.TakeKeys();
        h.Canvas()->PenDown(50, 60);
        h.Canvas()->PenMove(50 + k.dx, 60 + k.dy);
        Slots pressed = k.slots;
        // The pen's own slot goes down with the drag. TakeKeys lists slots in rising order while
        // the cases give posting order, so {22, 20} with 32 is sorted to {20, 22, 32}.
        pressed.push_back(32);
        std::sort(pressed.begin(), pressed.end());
        EXPECT_EQ(h.TakeKeys().pressed, pressed);
        h.Canvas()->PenUp(50 + k.dx, 60 + k.dy);
        // One frame delivers the whole drag, up to seven events for a diagonal; pointer events do
        // not wait one per frame as buffered keys do.
        h.Frame();
        std::vector<machinelog::Entry> expected = {{7, 0, 50, 60}};
        // The slot events come before the pointer event that caused them: presses before the move,
        // releases before the pen-up.
        for (const int s : k.slots)
            expected.push_back({3, s, 0, 0});
        expected.push_back({9, 0, 50 + k.dx, 60 + k.dy});
        for (const int s : k.slots)
            expected.push_back({4, s, 0, 0});
        expected.push_back({8, 0, 50 + k.dx, 60 + k.dy});
        const std::vector<machinelog::Entry> logged = machinelog::Logged(*vm);
        EXPECT_EQ(logged, expected);
    }
}

// Every slot is set first, so whatever survives was kept on purpose. With true, slot 31 keeps its
// pressed and held marks; with false it is cleared like the rest.
TEST(KeyInputTest, ClearKeyStatesKeepsTheSuspendSlotOnRequest)
{
    EngineHarness h("engine_keys");
    ASSERT_TRUE(h.Start());
    EngineContext* c = h.Context();
    for (bool keep : {true, false}) {
        for (int s = 0; s < 35; ++s)
            c->input.keyPressed[s] = c->input.keyReleased[s] = c->input.keyHeld[s] = 1;
        h.Canvas()->ClearKeyStates(keep);
        for (int s = 0; s < 35; ++s) {
            const int expected = keep && s == 31 ? 1 : 0;
            EXPECT_EQ(c->input.keyPressed[s], expected) << s;
            EXPECT_EQ(c->input.keyHeld[s], expected) << s;
        }
    }
}

}  // namespace
