// The scheduler, the order list, calls and the command families on small hand-built programs.
// Each object marks its turn by g0 = g0 * 10 + n, so g0 spells the walk order of a tick.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/script_settings.h"
#include "core/memory_stream.h"
#include "scene/draw_list.h"
#include "script/command_script_engine.h"
#include "script/deco_sprite.h"
#include "script/order_list.h"
#include "tests/script/script_harness.h"
#include "tests/support/log_capture.h"

using testsupport::LogCapture;

namespace {

// Bytecode with labels resolved when the program is finished.
class Code {
public:
    Code& Bytes(std::initializer_list<int> bytes)
    {
        for (int b : bytes)
            code_.push_back(static_cast<uint8_t>(b));
        return *this;
    }
    Code& Label(const std::string& name)
    {
        labels_[name] = static_cast<int32_t>(code_.size());
        return *this;
    }
    // A 3-byte address of a label.
    Code& Addr(const std::string& name)
    {
        fixups_.push_back({code_.size(), name});
        return Bytes({0, 0, 0});
    }
    Code& Mark(int n) { return Bytes({0x17, 0, 10, 0x0A, 0, n}); }  // mul g0, 10; add g0, n
    Code& Yield() { return Bytes({0x11}); }
    Code& End() { return Bytes({0x32}); }
    Code& Goto(const std::string& l) { return Bytes({0x05}).Addr(l); }
    Code& New(const std::string& l) { return Bytes({0x35}).Addr(l); }
    Code& NewPrio(int p, const std::string& l) { return Bytes({0x31, p}).Addr(l); }
    Code& Call(const std::string& l) { return Bytes({0x07}).Addr(l); }
    Code& CallObject(int object, const std::string& l) { return Bytes({0x3F, 0x55, object}).Addr(l); }
    Code& Return() { return Bytes({0x0F}); }
    // mark n, yield, again.
    Code& Looping(const std::string& l, int n) { return Label(l).Mark(n).Yield().Goto(l); }

    int32_t At(const std::string& l) const { return labels_.at(l); }
    std::vector<uint8_t> Build() const
    {
        std::vector<uint8_t> out = code_;
        for (const auto& [at, name] : fixups_) {
            const int32_t v = labels_.at(name);
            out[at] = static_cast<uint8_t>(v);
            out[at + 1] = static_cast<uint8_t>(v >> 8);
            out[at + 2] = static_cast<uint8_t>(v >> 16);
        }
        return out;
    }

private:
    std::vector<uint8_t> code_;
    std::map<std::string, int32_t> labels_;
    std::vector<std::pair<size_t, std::string>> fixups_;
};

// A settings record with the table sizes of the tests.
EngineSettings Settings(uint32_t maxObjects, uint32_t maxDecos, bool onDemand, uint32_t locals = 16)
{
    EngineSettings settings;
    EXPECT_TRUE(testsupport::MakeScriptSettings(settings, {maxObjects, maxDecos, onDemand, locals, 0}));
    return settings;
}

class Scheduler : public ::testing::Test {
protected:
    void Start(const Code& code, uint32_t maxObjects = 16, uint32_t maxDecos = 4, bool onDemand = false)
    {
        h.services.settings = Settings(maxObjects, maxDecos, onDemand);
        h.script().Reset(&h.services.settings);
        ASSERT_TRUE(CScriptObject::CreateObjects(h.scene(), h.script()));
        h.Load(code.Build());
    }
    // One tick; g0 spells the walk order.
    int32_t Tick()
    {
        h.script().globals.At(0) = 0;
        h.services.commandBudget = 100000;
        if (BeginScriptObjects(h.scene(), h.script()))
            RunScriptObjects(h.scene(), h.script());
        EXPECT_FALSE(h.services.watchdogFired);
        return h.script().globals.At(0);
    }
    std::vector<int> Order()
    {
        return std::vector<int>(h.script().orderList.begin(), h.script().orderList.begin() + h.script().orderCount);
    }

    ScriptHarness h;
};

TEST_F(Scheduler, NewAppendsAndRunsInTheSameTickNewPrioSortsAtTheEnd)
{
    Code c;
    c.New("a").NewPrio(5, "b").NewPrio(1, "c").Looping("zero", 1);
    c.Looping("a", 2).Looping("b", 3).Looping("c", 4);
    Start(c);
    EXPECT_EQ(Tick(), 1234);
    // Keys: object 0 and 1 priority 0, object 2 5 << 16, object 3 1 << 16.
    EXPECT_EQ(Tick(), 1243);
    EXPECT_EQ(h.Object(0).other, 3);
    EXPECT_EQ(h.Object(2).parent, 0);
    EXPECT_EQ(h.Object(2).x, -1);
}

TEST_F(Scheduler, AnEndingObjectSortsLastAndTheNextInsertionRemovesIt)
{
    Code c;
    c.New("a").New("b").Looping("zero", 1);
    c.Label("a").Mark(2).End();
    c.Looping("b", 3);
    Start(c);
    EXPECT_EQ(Tick(), 123);
    EXPECT_EQ(h.Object(1).ownIndex, -1);
    EXPECT_EQ(Order(), (std::vector<int>{0, 2, 1}));  // the dead entry sorted last
    EXPECT_EQ(h.script().sortKeys[2], INT32_MAX);
    EXPECT_EQ(Tick(), 13);
    // A new object takes the dead slot 1; the old entry goes.
    NewScriptObject(h.Object(0), c.At("b"), 0);
    EXPECT_EQ(Order(), (std::vector<int>{0, 2, 1}));
    EXPECT_EQ(h.Object(1).ownIndex, 1);
}

TEST_F(Scheduler, FreeEntriesAndDecoEntriesBeyondTheTableAreSkippedAndDropped)
{
    Code c;
    c.New("a").Looping("zero", 1).Looping("a", 2);
    Start(c, 16, 2);
    EXPECT_EQ(Tick(), 12);
    auto& script = h.script();
    // -9999 and a deco sprite beyond the table inside the walked part of the list.
    script.orderList[2] = ScriptState::kFreeOrderEntry;
    script.orderList[3] = static_cast<int16_t>(~7);
    script.orderList[4] = 1;
    script.orderCount = 5;
    EXPECT_EQ(Tick(), 122);  // object 1's second entry runs it again
    InsertIntoOrderList(h.Object(0), 1);
    EXPECT_EQ(Order(), (std::vector<int>{0, 1}));
}

TEST_F(Scheduler, ObjectSlots)
{
    {
        SCOPED_TRACE("maximum 4 objects: the fourth new quits");
        Code c;
        c.New("z").New("z").New("z").Label("z").Yield().Goto("z");
        Start(c, 4);
        LogCapture log;
        Tick();
        EXPECT_EQ(h.script().objectSlotCount, 3);
        EXPECT_TRUE(log.Saw(kLogError, "new: Too many objects"));
        EXPECT_EQ(h.Object(0).other, -1);
    }
    {
        SCOPED_TRACE("slots 1 and 3 dead with count 4: the highest dead slot");
        ScriptHarness fresh;
        fresh.services.settings = Settings(8, 0, false);
        fresh.script().Reset(&fresh.services.settings);
        CScriptObject::CreateObjects(fresh.scene(), fresh.script());
        fresh.script().objectSlotCount = 4;
        fresh.Object(2).ownIndex = 2;
        NewScriptObject(fresh.Object(0), 0x123456 | 0x7F000000, 0);
        EXPECT_EQ(fresh.Object(0).other, 3);
        EXPECT_EQ(fresh.Object(3).pc, 0x123456u);
        EXPECT_EQ(fresh.script().objectSlotCount, 4);
    }
}

TEST_F(Scheduler, OnDemandSlotsAreEmptiedWhenTheirObjectEnds)
{
    Code c;
    c.New("a").Looping("zero", 1);
    c.Label("a").Mark(2).End();
    Start(c, 8, 0, true);
    ASSERT_EQ(h.script().objects[1], nullptr);
    EXPECT_EQ(Tick(), 12);
    EXPECT_EQ(h.script().objects[1], nullptr);
}

TEST_F(Scheduler, MinimumPriorityHaltAndScriptMode)
{
    Code c;
    c.NewPrio(-2, "a").NewPrio(3, "b").Looping("zero", 1).Looping("a", 2).Looping("b", 3);
    Start(c);
    EXPECT_EQ(Tick(), 123);
    EXPECT_EQ(Tick(), 213);
    auto& script = h.script();
    script.minPriority = 0;
    EXPECT_EQ(Tick(), 13);
    script.minPriority = INT32_MIN;
    h.scene().levelFlags.halted = true;
    h.scene().levelFlags.haltingObject = 2;
    EXPECT_EQ(Tick(), 3);
    h.Object(0).haltRun = 1;
    EXPECT_EQ(Tick(), 13);
    h.scene().levelFlags.halted = false;
    h.Object(1).activityMargin = -3;
    script.scriptModeWord = 0;
    EXPECT_EQ(Tick(), 13);
    script.scriptModeWord = 1;
    EXPECT_EQ(Tick(), 213);
}

TEST_F(Scheduler, ResortCounterSaturates)
{
    Start(Code().Yield());
    h.script().resortCounter = 32000;
    for (int i = 0; i < 4; ++i)
        RaiseResortCounter(h.script(), 255);
    EXPECT_EQ(h.script().resortCounter, 32767);
}

TEST_F(Scheduler, DecoSpriteWhosePlaceWasPassedIsSkippedOnce)
{
    Start(Code().Yield());
    auto& script = h.script();
    CScriptObject& creator = h.Object(0);
    creator.priority = 5 << 16;
    script.decoSprites[0] = std::make_unique<CDecoSprite>(h.scene(), 0, 0, 0, 0, 0, 0, 1, 1 << 16);
    script.decoSprites[1] = std::make_unique<CDecoSprite>(h.scene(), 0, 0, 0, 0, 0, 0, 1, 9 << 16);
    InsertIntoOrderList(creator, ~0);
    InsertIntoOrderList(creator, ~1);
    EXPECT_EQ(script.decoSprites[0]->skipOnce, 1);
    EXPECT_EQ(script.decoSprites[1]->skipOnce, 0);
    Tick();
    EXPECT_EQ(script.decoSprites[0]->skipOnce, 0);
}

TEST_F(Scheduler, ATaskResumesAtItsPositionWithItsCommand)
{
    Code c;
    for (int i = 1; i < 9; ++i)
        c.New("o" + std::to_string(i));
    c.Looping("zero", 0);
    for (int i = 1; i < 9; ++i)
        c.Looping("o" + std::to_string(i), i);
    Start(c);
    EXPECT_EQ(Tick(), 12345678);
    // The command at position 7 (object 7's mark) started a text-input task.
    auto& script = h.script();
    for (const bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "answered");
        script.resumePosition = 7;
        script.resumeObject = 7;
        script.resumePc = static_cast<uint32_t>(c.At("o7"));
        SetExclusiveTask(h.scene().task, 4);
        h.services.exclusiveTaskAnswer = 1;
        EXPECT_EQ(Tick(), 0);
        EXPECT_TRUE(h.scene().task.pending);
        // Finished (0) or failed (-1): the walk goes on at position 7 with object 7's command.
        h.services.exclusiveTaskAnswer = cancelled ? -1 : 0;
        EXPECT_EQ(Tick(), 78);
        EXPECT_FALSE(h.scene().task.pending);
        h.scene().task.resumed = false;
    }
}

// A tick measures in the default font whatever font the last one ended in, and asks for no
// background redraw of its own; a tick that goes on after a task keeps the request of the
// frame's first part, since no frame was drawn while the task ran.
TEST_F(Scheduler, ATickStartsInTheDefaultFontAndKeepsOnlyAnInterruptedFramesRedrawRequest)
{
    Start(Code().Looping("zero", 1));
    SceneContext& scene = h.scene();
    scene.levelFlags.noMap = true;
    scene.text.fonts.defaultFont = 2;
    for (const bool resumed : {false, true}) {
        SCOPED_TRACE(resumed ? "after a task" : "a new frame");
        scene.text.currentFont = 5;
        scene.background.forceRedraw = true;
        if (resumed) {
            h.script().resumePosition = 0;
            h.script().resumeObject = 0;
            h.script().resumePc = h.Object(0).pc;
            SetExclusiveTask(scene.task, 4);
            h.services.exclusiveTaskAnswer = 0;
        }
        EXPECT_EQ(Tick(), 1);
        EXPECT_EQ(scene.text.currentFont, 2);
        EXPECT_EQ(scene.background.forceRedraw, resumed);
        scene.task.resumed = false;
    }
}

// One frame of the level with the command scripts: the task is polled first, and while it runs
// the frame releases no input; otherwise the input is released before the objects run, and the
// draw list starts empty unless the task started mid-frame.
TEST_F(Scheduler, TheLevelTickPollsThenEmptiesTheDrawListThenReleasesTheInput)
{
    struct Case {
        const char* what;
        bool taskPending;
        int32_t answer;
        std::vector<std::string> steps;
        int32_t marks;
        bool drawListKept;
    } cases[] = {
        {"normal frame", false, 0, {"input, no object ran"}, 12, false},
        {"task still running", true, 1, {"poll"}, 0, true},
        {"task ended", true, 0, {"poll", "input, no object ran"}, 2, true},
    };
    Code c;
    c.New("a").Looping("zero", 1).Looping("a", 2);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Start(c);
        ASSERT_TRUE(h.scene().drawList.Init());
        CommandScriptEngine engine(h.scene(), h.script());
        h.scene().UseScriptEngine(engine);
        h.scene().level.Tick();  // both objects exist from now on
        h.script().globals.At(0) = 0;
        if (k.taskPending) {
            h.script().resumePosition = 1;
            h.script().resumeObject = 1;
            h.script().resumePc = static_cast<uint32_t>(c.At("a"));
            SetExclusiveTask(h.scene().task, 4);
        }
        h.services.exclusiveTaskAnswer = k.answer;
        h.scene().drawList.RecordShape(0, drawop::kFillRect, 0, 0, 1, 1);
        std::vector<std::string> steps;
        h.services.onInput = [&] {
            steps.push_back(h.script().globals.At(0) == 0 ? "input, no object ran" : "input, objects ran");
        };
        h.services.onPoll = [&] { steps.push_back("poll"); };
        h.services.commandBudget = 100000;
        h.scene().level.Tick();
        EXPECT_EQ(steps, k.steps);
        EXPECT_EQ(h.script().globals.At(0), k.marks);
        EXPECT_EQ(h.scene().drawList.GetWordIndex() != 0, k.drawListKept);  // the objects draw nothing
        h.services.onInput = nullptr;
        h.services.onPoll = nullptr;
        h.scene().task.pending = false;
        h.scene().task.resumed = false;
    }
}

TEST_F(Scheduler, AResumeWhoseObjectIsGoneClearsTheFlag)
{
    Code c;
    c.New("a").Looping("zero", 1).Looping("a", 2);
    Start(c);
    Tick();
    h.script().resumePosition = 1;
    h.script().resumeObject = 1;
    h.Object(1).ownIndex = -1;
    SetExclusiveTask(h.scene().task, 4);
    EXPECT_EQ(Tick(), 0);
    EXPECT_FALSE(h.scene().task.resumed);
}

TEST_F(Scheduler, CallsWithinAndAcrossObjects)
{
    Code c;
    c.New("one").New("two").New("three").Looping("zero", 0);
    c.Label("one").CallObject(3, "sub").Mark(1).Yield().Goto("one");
    c.Looping("two", 2);
    c.Looping("three", 3);
    c.Label("sub").Mark(9).Return();
    Start(c);
    // Object 3 runs the subroutine in object 1's turn; object 1 then continues behind its call.
    EXPECT_EQ(Tick(), 9123);
    EXPECT_EQ(h.Object(3).pc, static_cast<uint32_t>(c.At("three")) + 7);
    EXPECT_EQ(h.Object(1).stackTop, 0);
}

TEST_F(Scheduler, AnObjectThatEndsInACalledObjectEndsTheRoot)
{
    Code c;
    c.New("one").New("two").Looping("zero", 0);
    c.Label("one").CallObject(2, "sub").Mark(1).Yield().Goto("one");
    c.Looping("two", 2);
    // The called object lives on behind its end.
    c.Label("sub").Mark(9).End().Goto("two");
    Start(c);
    EXPECT_EQ(Tick(), 92);
    EXPECT_EQ(h.Object(1).ownIndex, -1);
    EXPECT_EQ(h.Object(2).ownIndex, 2);
}

TEST_F(Scheduler, CallStackDepth)
{
    for (const int depth : {20, 21}) {
        SCOPED_TRACE(depth);
        ScriptHarness fresh;
        fresh.services.settings = Settings(4, 0, false);
        fresh.script().Reset(&fresh.services.settings);
        CScriptObject::CreateObjects(fresh.scene(), fresh.script());
        // inc g1; test_lt g1, depth + 1; jump_if_eq 0 -> bottom; call top
        Code c;
        c.Label("top").Bytes({0x0B, 1, 0x0E, 1, depth + 1, 0x01, 0, 6}).Call("top").Yield().Label("bottom").Yield();
        fresh.Load(c.Build());
        LogCapture log;
        fresh.services.commandBudget = 10000;
        ASSERT_TRUE(BeginScriptObjects(fresh.scene(), fresh.script()));
        RunScriptObjects(fresh.scene(), fresh.script());
        const bool overflow = log.Saw(kLogError, "Attention: The call depth can be max. 20");
        EXPECT_EQ(overflow, depth == 21);
        EXPECT_EQ(fresh.Object(0).stackTop, 100);
        EXPECT_EQ(fresh.services.quitRequests > 0, depth == 21);
    }
}

TEST_F(Scheduler, SixteenBitReturnStack)
{
    Code c;
    // set_return_stack 256; call sub; yield; sub: return
    c.Bytes({0x3F, 0xE9, 0, 1, 0}).Call("sub").Label("back").Yield().Label("sub").Return();
    std::vector<uint8_t> code = c.Build();
    code.resize(300);
    Start(Code());
    h.Load(code);
    h.script().returnMode16 = true;
    CScriptObject& o = h.Object(0);
    h.services.commandBudget = 1000;
    o.Run(0);
    EXPECT_EQ(h.script().bytecode.At(256), static_cast<uint8_t>(c.At("back")));
    EXPECT_EQ(h.script().bytecode.At(257), 0);
    EXPECT_EQ(o.returnSlot, static_cast<int16_t>(256 | 0x8000));  // returned: back at 256
    EXPECT_EQ(o.pc, static_cast<uint32_t>(c.At("back")) + 1);
}

}  // namespace

// Culling against the level's view: 176 x 208 on 16-pixel tiles, a box of 10 x 10 pixels.
TEST_F(Scheduler, ObjectsOutsideTheViewAndItsMarginDoNotRun)
{
    Code c;
    c.New("a").Looping("zero", 1).Looping("a", 2);
    Start(c);
    ASSERT_EQ(Tick(), 12);
    // As a module's first object: never culled.
    h.Object(0).activityMargin = -1;
    LevelState& level = h.scene().map;
    level.tileWidth = 16;
    level.tileHeight = 16;
    level.mapWidth = 100;
    level.viewWidth = 176;
    level.viewHeight = 208;
    h.scene().levelFlags.noMap = false;
    struct Case {
        int32_t margin, left, cameraX;
        bool runs;
    } cases[] = {
        {0, 176, 0, true},    {0, 177, 0, false},  {2, 208, 0, true},   {2, 209, 0, false},
        {-1, 5000, 0, true},  {0, -11, 0, false},  {0, -10, 0, true},   {1, -26, 0, true},
        {1, -27, 0, false},   {0, 200, 24, true},  {0, 201, 24, false},
    };
    for (const Case& k : cases) {
        CScriptObject& o = h.Object(1);
        o.activityMargin = k.margin;
        o.x = k.left;
        o.sprite = 0;
        const int32_t box[4] = {k.left, k.left + 10, 50, 60};
        std::copy(std::begin(box), std::end(box), std::begin(o.spriteBox));
        level.cameraX = k.cameraX;
        EXPECT_EQ(Tick(), k.runs ? 12 : 1) << "margin " << k.margin << " left " << k.left
                                           << " camera " << k.cameraX;
    }
    // An object without a position always runs.
    h.Object(1).x = -1;
    h.Object(1).activityMargin = 0;
    EXPECT_EQ(Tick(), 12);
}
