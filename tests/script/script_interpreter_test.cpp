#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "host/stop_signal.h"
#include "scene/draw_list.h"
#include "script/command_names.h"
#include "tests/script/script_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait_until.h"

using testsupport::LogCapture;

namespace {

struct DecodeCase {
    const char* name;
    const char* needs;
    const char* bytes;
    int length;
};

const DecodeCase kDecodeCases[] = {
#include "tests/script/decode_cases.inc"
};

const char kEscapeNoCommand[] = "Unknown (0x3f) command: 0x3fa3";

// The commands the dispatch runs inline (besides yield).
const std::string kInline[] = {"set_byte", "jump_if_eq", "jump_if_ne", "set_word", "jump", "goto", "test_eq",
                               "set_f", "add", "inc", "sub", "goto_saved", "test_lt", "test_gt", "dec",
                               "store_f", "save_pc", "mul", "shl", "sar"};

std::string OutOfBounds(int i, int length)
{
    return "IndexOutOfBounds in CBuffer. i=" + std::to_string(i) + " length=" + std::to_string(length);
}

// Every row of the command table in the constant, mode 1 and mode 2 encodings, followed by an
// escape code that is no command: the object must reach it right behind the row's operands (or,
// when the command ends the slice, stop there).
TEST(ScriptDecodeTest, EveryRowReadsExactlyItsOperands)
{
    for (const DecodeCase& c : kDecodeCases) {
        ScriptHarness h;
        std::vector<uint8_t> code(c.bytes, c.bytes + c.length);
        code.push_back(0x3F);
        code.push_back(0xA3);
        h.Load(code);
        CScriptObject& object = h.Object(0);
        object.savedPc = static_cast<uint32_t>(c.length);  // goto_saved goes on behind itself
        if (std::strcmp(c.needs, "other") == 0)
            object.other = h.AddObject(1).ownIndex;
        if (std::strcmp(c.needs, "slot") == 0)
            h.scene().imageSlots.Reset(1);
        LogCapture log;
        // In mode 1 the selected table entry is a variable too: entry 0 names global 0, which
        // then holds the offset from the table to the end of the case.
        if (std::strcmp(c.name, "switch_range/1") == 0)
            h.script().globals.At(0) = 4;
        // A jump whose target comes from a variable (0 here) or lies behind it runs in a loop.
        h.services.commandBudget = 1000;
        const uint8_t ended = object.Run(0);
        if (h.services.watchdogFired)
            continue;
        if (ended != 0 && log.Saw(kLogError, kEscapeNoCommand))
            EXPECT_EQ(h.script().resumePc, static_cast<uint32_t>(c.length)) << c.name;
        else
            EXPECT_EQ(object.pc, static_cast<uint32_t>(c.length)) << c.name << "\n" << log.All();
        EXPECT_EQ(log.All().find("IndexOutOfBounds"), std::string::npos) << c.name << "\n" << log.All();
        EXPECT_EQ(log.All().find("invalid other"), std::string::npos) << c.name;
    }
}

// Decoding that depends on state: an invalid image slot ends the slice before the operands of
// img_screen_shot, and other_grid_x reads its byte and ends the slice without a live other.
TEST(ScriptDecodeTest, StateDependentRows)
{
    struct Case {
        std::vector<uint8_t> code;
        uint32_t pc;
        bool quits;
    } cases[] = {
        {{0x3F, 0xCC, 1, 0, 1, 0, 0, 0}, 2, true},
        {{0x3F, 0x59, 0x02}, 3, false},
        {{0x3F, 0x5A, 0x02}, 3, false},
    };
    for (const Case& c : cases) {
        ScriptHarness h;
        h.Load(c.code);
        LogCapture log;
        EXPECT_EQ(h.Object(0).Run(0), 0);
        EXPECT_EQ(h.Object(0).pc, c.pc);
        EXPECT_EQ(h.services.quitRequests > 0, c.quits);
        EXPECT_EQ(log.Saw(kLogError, "img_screen_shot: invalid image number: 0"), c.quits);
    }
}

TEST(ScriptRunTest, EscapeCodesThatAreNoCommandEndTheObject)
{
    for (int code : {0xA3, 0xB6, 0xBA, 0xC0, 0xCB, 0xD8, 0xDF, 0xEA, 0xF1, 0xF9, 0xFC}) {
        ScriptHarness h;
        h.Load({0x3F, static_cast<uint8_t>(code)});
        LogCapture log;
        EXPECT_EQ(h.Object(0).Run(0), 1);
        char expected[64];
        std::snprintf(expected, sizeof expected, "Unknown (0x3f) command: 0x3f%x", code);
        EXPECT_TRUE(log.Saw(kLogError, expected)) << log.All();
        EXPECT_EQ(h.services.quitRequests, 1);
    }
}

// 0x38..0x3e consume their command byte, and the mask byte in mode 2, and nothing else.
TEST(ScriptRunTest, MainNoOperations)
{
    ScriptHarness h;
    h.Load({0x38, 0x7E, 0xB9, 0xFF, 0xFA, 0x3D, 0x3F, 0xA3});
    EXPECT_EQ(h.Object(0).Run(0), 1);
    EXPECT_EQ(h.script().resumePc, 6u);
}

TEST(ScriptRunTest, QuittingEndsTheSliceBeforeTheNextCommand)
{
    ScriptHarness h;
    h.Load({0x38, 0x38});
    h.services.quitRequests = 1;
    EXPECT_EQ(h.Object(0).Run(0), 0);
    EXPECT_EQ(h.Object(0).pc, 0u);
}

TEST(ScriptRunTest, TraceLinesNameEachCommand)
{
    ScriptHarness h;
    h.Load({0x0B, 0x02, 0xBF, 0x00, 0x01, 0x00, 0x3F, 0xA3});
    LogCapture log;
    h.Object(0).Run(0);
    // The frame, the object, where the command starts, its name from the table and its code.
    EXPECT_TRUE(log.Saw(kLogScriptTrace, "f0 obj0 pc=0000 inc Cmd: 0xb")) << log.All();
    EXPECT_TRUE(log.Saw(kLogScriptTrace, "f0 obj0 pc=0002 set_grid_mode Cmd: 0x3f1")) << log.All();
    EXPECT_TRUE(log.Saw(kLogScriptTrace, "f0 obj0 pc=0006 invalid_a3 Cmd: 0x3fa3")) << log.All();

    // A multiplexer's sub-command is named by the byte after the escape code.
    EXPECT_STREQ(ScriptCommandName(true, 0x26, 1), "rms_load");
    EXPECT_STREQ(ScriptCommandName(true, 0x26), "record_area");
    EXPECT_STREQ(ScriptCommandName(true, 0x26, 200), "record_area");
    EXPECT_STREQ(ScriptCommandName(false, 0x40), "?");
}

// The operand mask: mode 1 makes every reader operand a variable; mode 2 takes its bits from the
// mask byte. Locals 10..13 do not exist, so each operand read as a variable names itself in the
// buffer's message.
TEST(ScriptRunTest, OperandMaskModes)
{
    struct Case {
        std::vector<uint8_t> code;
        std::vector<int> variablesRead;
    } cases[] = {
        {{0x0A, 0x02, 70}, {}},                                   // add, mode 0
        {{0x4A, 0x02, 70}, {10}},                                 // add, mode 1
        {{0xBF, 0x05, 0x4A, 70, 71, 72, 73}, {10, 12}},           // set_activity_box, mask 5
        {{0x7F, 0x4A, 70, 71, 72, 73}, {10, 11, 12, 13}},         // mode 1
        {{0xFF, 0x4A, 70, 71, 72, 73}, {10, 11}},                 // mode 3
    };
    for (const Case& c : cases) {
        ScriptHarness h;
        std::vector<uint8_t> code = c.code;
        code.push_back(0x3F);
        code.push_back(0xA3);
        h.Load(code);
        h.Object(0).locals.Allocate(4);
        LogCapture log;
        EXPECT_EQ(h.Object(0).Run(0), 1);
        EXPECT_EQ(h.script().resumePc, c.code.size());
        for (int local = 10; local <= 13; ++local) {
            const bool read = std::find(c.variablesRead.begin(), c.variablesRead.end(), local) !=
                              c.variablesRead.end();
            EXPECT_EQ(log.Saw(kLogError, OutOfBounds(local, 4)), read) << local << "\n" << log.All();
        }
    }
}

TEST(ScriptReaderTest, ReadersTakeOneMaskBitEach)
{
    struct Case {
        std::vector<uint8_t> code;
        int size;
        int32_t mask;
        int32_t value;
        int32_t maskAfter;
    } cases[] = {
        {{0x80}, 1, 0, -128, 0},
        {{0xFF, 0x7F}, 2, 0, 32767, 0},
        {{0x00, 0x00, 0x80}, 3, 0, -8388608, 0},
        {{0xFE, 0xFF, 0xFF, 0xFF}, 4, 0, -2, 0},
        {{0x80, 0x01}, 2, 1, 77, 0},       // 0x0180: the low 8 bits name variable 0x80
        {{0x05}, 1, 6, 5, 3},
        {{0x05}, 1, -1, 55, -1},            // mode 1 stays -1
    };
    for (const Case& c : cases) {
        ScriptHarness h;
        h.Load(c.code);
        CScriptObject& object = h.Object(0);
        object.other = h.AddObject(1).ownIndex;
        h.Object(1).locals[0] = 77;
        h.script().globals[5] = 55;
        object.operandMask = c.mask;
        const int32_t v = c.size == 1 ? object.ReadOperand8()
                          : c.size == 2 ? object.ReadOperand16()
                          : c.size == 3 ? object.ReadOperand24()
                                        : object.ReadOperand32();
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(object.operandMask, c.maskAfter);
        EXPECT_EQ(object.pc, static_cast<uint32_t>(c.size));
    }
}

TEST(ScriptReaderTest, StringOperand)
{
    ScriptHarness h;
    h.Load({'a', 'b', 0, 'c', 0});
    CScriptObject& object = h.Object(0);
    object.operandMask = 1;
    CString8 text;
    EXPECT_EQ(object.ReadStringOperand(text), 2);
    EXPECT_STREQ(text.CStr(), "ab");
    EXPECT_EQ(object.pc, 3u);
    EXPECT_EQ(object.operandMask, 1);
}

// Which storage each variable number reaches, with 60 locals and a windowed base of 52.
TEST(ScriptVariableTest, Numbering)
{
    enum Where { kGlobal, kLocal, kOtherLocal };
    struct Case {
        int32_t n;
        Where where;
        int index;
    } cases[] = {
        {0, kGlobal, 0},       {59, kGlobal, 59},       {60, kLocal, 0},   {119, kLocal, 59},
        {120, kGlobal, 52},    {127, kGlobal, 59},      {128, kOtherLocal, 0},
        {255, kOtherLocal, 127}, {-1, kOtherLocal, 127}, {256 + 7, kGlobal, 7},
    };
    for (const Case& c : cases) {
        ScriptHarness h;
        h.SetGlobals(52);
        CScriptObject& object = h.Object(0);
        object.locals.Allocate(60);
        object.other = h.AddObject(1).ownIndex;
        setVar(object, c.n, 1234);
        CBuffer<int>& storage = c.where == kGlobal ? h.script().globals
                                : c.where == kLocal ? object.locals
                                                    : h.Object(1).locals;
        EXPECT_EQ(storage[c.index], 1234) << c.n;
        storage[c.index] = 4321;
        EXPECT_EQ(getVar(object, c.n), 4321) << c.n;
    }
}

// A number beyond the globals or the locals reads 0 and drops the write, after the buffer's
// message; nothing outside the arrays is touched.
TEST(ScriptVariableTest, BeyondTheArrays)
{
    struct Case {
        int base;
        int locals;
        int32_t n;
        std::string message;
    } cases[] = {
        {40, 60, 59, OutOfBounds(59, 48)},
        {40, 4, 64, OutOfBounds(4, 4)},
        {40, 4, 128 + 4, OutOfBounds(4, 4)},
    };
    for (const Case& c : cases) {
        ScriptHarness h;
        h.SetGlobals(c.base);
        CScriptObject& object = h.Object(0);
        object.locals.Allocate(c.locals);
        CScriptObject& other = h.AddObject(1, c.locals);
        object.other = other.ownIndex;
        LogCapture log;
        setVar(object, c.n, 99);
        EXPECT_EQ(getVar(object, c.n), 0) << c.n;
        EXPECT_TRUE(log.Saw(kLogError, c.message)) << log.All();
        EXPECT_EQ(h.services.quitRequests, 0);
    }
}

TEST(ScriptVariableTest, InvalidOther)
{
    struct Case {
        int32_t other;
        bool dead;
    } cases[] = {{-1, false}, {5000, false}, {2, false}, {1, true}};
    for (const Case& c : cases) {
        ScriptHarness h;
        CScriptObject& object = h.Object(0);
        h.AddObject(1).ownIndex = c.dead ? -1 : 1;
        object.other = c.other;
        LogCapture log;
        setVar(object, 130, 5);
        EXPECT_EQ(getVar(object, 130), 0);
        const std::string tail = "; Object: 0, Other: " + std::to_string(c.other);
        EXPECT_TRUE(log.Saw(kLogError, "setVar: invalid other" + tail)) << log.All();
        EXPECT_TRUE(log.Saw(kLogError, "getVar: invalid other" + tail)) << log.All();
        EXPECT_EQ(h.services.quitRequests, 2);
        EXPECT_EQ(h.Object(1).locals[2], 0);
    }
}

// A pc, an operand or a string that leaves the bytecode is a script error: the buffer's message,
// the quit request, and the object ends.
TEST(ScriptRunTest, LeavingTheBytecode)
{
    struct Case {
        std::vector<uint8_t> code;
        uint32_t start;
        std::string message;
    } cases[] = {
        {{}, 0, OutOfBounds(0, 0)},
        {{0x38}, 1, OutOfBounds(1, 1)},
        {{0x38}, 0x7FFFFFFF, OutOfBounds(0x7FFFFFFF, 1)},
        {{0x03, 0x01, 0x05}, 0, OutOfBounds(3, 3)},                   // set_word without its high byte
        {{0x30, 'a', 'b'}, 0, OutOfBounds(3, 3)},                     // a string without its 0
        {{0xBF}, 0, OutOfBounds(1, 1)},                               // no mask byte
        {{0x3F}, 0, OutOfBounds(1, 1)},                               // no escape code
        {{0x3F, 0x64}, 0, OutOfBounds(2, 2)},                         // no sub-command byte
        {{0x25, 0, 0, 0, 0x10, 0x00, 0, 0}, 0, OutOfBounds(8, 8)},    // switch table cut short
        {{0x3F, 0x14, 0, 0xFF, 0x7F}, 0, OutOfBounds(5, 5)},          // 32767 pairs, none there
    };
    for (const Case& c : cases) {
        ScriptHarness h;
        h.Load(c.code);
        h.Object(0).pc = c.start;
        LogCapture log;
        EXPECT_EQ(h.Object(0).Run(0), 1);
        EXPECT_TRUE(log.Saw(kLogError, c.message)) << log.All();
        EXPECT_EQ(log.All().find("IndexOutOfBounds", log.All().find("IndexOutOfBounds") + 1),
                  std::string::npos)
            << "one message per slice\n" << log.All();
        EXPECT_EQ(h.services.quitRequests, 1);
    }
}

TEST(ScriptRunTest, SliceStartsFromTheObject)
{
    ScriptHarness h;
    h.Load({0x38, 0x3F, 0xA3});
    CScriptObject& object = h.Object(0);
    object.cellWidth = 16;
    object.cellHeight = 24;
    h.script().runningObject = 4;
    object.Run(7);
    EXPECT_EQ(h.script().sliceCellWidth, 16);
    EXPECT_EQ(h.script().sliceCellHeight, 24);
    EXPECT_EQ(h.script().sliceIndex, 7);
    EXPECT_EQ(h.script().runningObject, -1);
    EXPECT_EQ(h.script().resumeObject, 0);
}

// Each slice starts by recording the object's blend weights and light value; the list drops
// what it holds already.
TEST(ScriptRunTest, SliceRecordsTheObjectsDrawingState)
{
    ScriptHarness h;
    CDrawList& list = h.scene().drawList;
    ASSERT_TRUE(list.Init());
    list.Reset();
    h.Load({0x38, 0x3F, 0xA3});
    CScriptObject& object = h.Object(0);
    const int16_t weights[6] = {50, 20, 100, 0, 30, 70};
    std::copy(std::begin(weights), std::end(weights), object.blendWeights);
    object.lightValue = 5;
    object.Run(0);
    h.services.quitRequests = 0;
    object.pc = 0;
    object.Run(0);  // the same state again: nothing more

    list.StartReading();
    EXPECT_EQ(list.ReadBits(drawbits::kOpcode, false), uint32_t{drawop::kBlendChannel});
    EXPECT_EQ(list.ReadSigned(drawbits::kPercent), 50);
    EXPECT_EQ(list.ReadSigned(drawbits::kPercent), 20);
    EXPECT_EQ(list.ReadSigned(drawbits::kChannel), 0);
    EXPECT_EQ(list.ReadBits(drawbits::kOpcode, false), uint32_t{drawop::kBlendChannel});
    EXPECT_EQ(list.ReadSigned(drawbits::kPercent), 30);
    EXPECT_EQ(list.ReadSigned(drawbits::kPercent), 70);
    EXPECT_EQ(list.ReadSigned(drawbits::kChannel), 2);
    EXPECT_EQ(list.ReadBits(drawbits::kOpcode, false), uint32_t{drawop::kLight});
    EXPECT_EQ(list.ReadSigned(drawbits::kLight), 5);
    EXPECT_EQ(list.ReadBits(drawbits::kOpcode, false), uint32_t{drawop::kEnd});
    EXPECT_FALSE(list.ReadFailed());
}

// The rows of the commands the dispatch runs inline, cut short after each of their bytes: the
// buffer's message once, for the end of the bytecode, the quit request, and the object ends with
// resumePc at the command. The readers move on by their whole size, so pc ends behind the row
// unless the mask byte itself is missing; jumps go where their missing offset (0) takes them.
TEST(ScriptDecodeTest, InlineRowsCutShort)
{
    int rows = 0;
    for (const DecodeCase& c : kDecodeCases) {
        const std::string name = c.name;
        const std::string command = name.substr(0, name.find('/'));
        if (std::find(std::begin(kInline), std::end(kInline), command) == std::end(kInline))
            continue;
        ++rows;
        const bool jumps = command == "jump" || command == "jump_if_eq" || command == "jump_if_ne" || command == "goto";
        const bool maskByte = name.substr(name.find('/')) == "/2";
        // Mode 1 again as mode 3: the same length, the fast way's own target.
        std::vector<uint8_t> bytes(c.bytes, c.bytes + c.length);
        std::vector<std::vector<uint8_t>> encodings = {bytes};
        if (name.substr(name.find('/')) == "/1") {
            bytes[0] |= 0xC0;
            encodings.push_back(bytes);
        }
        for (const std::vector<uint8_t>& encoding : encodings) {
            for (int k = 1; k < c.length; ++k) {
                ScriptHarness h;
                h.Load(std::vector<uint8_t>(encoding.begin(), encoding.begin() + k));
                h.script().resumePc = 77;
                CScriptObject& object = h.Object(0);
                LogCapture log;
                const std::string what =
                    name + " mode " + std::to_string(encoding[0] >> 6) + " cut at " + std::to_string(k);
                EXPECT_EQ(object.Run(0), 1) << what;
                const std::string all = log.All();
                EXPECT_TRUE(log.Saw(kLogError, OutOfBounds(k, k))) << what << "\n" << all;
                EXPECT_EQ(all.find("IndexOutOfBounds", all.find("IndexOutOfBounds") + 1), std::string::npos)
                    << what << "\n" << all;
                EXPECT_EQ(h.services.quitRequests, 1) << what;
                EXPECT_EQ(h.script().resumePc, 0u) << what;
                if (maskByte && k == 1) {
                    EXPECT_EQ(object.pc, 1u) << what;
                } else if (!jumps) {
                    EXPECT_EQ(object.pc, static_cast<uint32_t>(c.length)) << what;
                }
            }
        }
    }
    EXPECT_EQ(rows, 3 * static_cast<int>(std::size(kInline)));
}

// An owner that is asked at a script's loops only after a quit request or a signal, as the
// engine is: a loop of inline commands that never yields runs until the stop signal comes (here
// from another thread, once the run has asked its first question, so the signal finds the loop
// running), and then ends at a loop point, naming where it was.
TEST(ScriptRunTest, ARunawayLoopEndsOnTheStopSignal)
{
    ScriptHarness h;
    h.services.askAtEveryLoop = false;
    h.Load({0x0B, 2, 0x44, 3, 0x11, 0x11, 0x11});  // again: inc g2; jump back to again
    std::thread signal([&h] {
        testsupport::WaitUntil([&h] { return h.services.quitQuestions.load() > 0; });
        host::RaiseStopFlag(SIGTERM);
    });
    EXPECT_EQ(h.Object(0).Run(0), 0);
    signal.join();
    host::RaiseStopFlag(0);
    EXPECT_EQ(h.services.stoppedAt, "in object 0 at pc=0000 of module 0");
    EXPECT_EQ(h.Object(0).pc, 0u);
    EXPECT_EQ(h.script().resumePc, 2u);
}

// The inline commands' fast way (operand bytes checked once, variables from the slice's view of
// the buffers) against their checked way, which the last bytes of the bytecode take: one program
// of every inline command, ending at the bytecode's end or followed by 1..6 bytes, with the trace
// on and off, leaves the same state. A variable beyond the locals takes the checked way on the
// next command in the middle of the fast ones.
TEST(ScriptRunTest, FastAndCheckedWaysAgree)
{
    std::vector<uint8_t> code = {
        0x00, 0, 7,                 // set_byte g0, 7
        0x40, 1, 0,                 // set_byte g1, g0 (nonzero mask: a variable)
        0x03, 2, 0x2C, 0x01,        // set_word g2, 300
        0x08, 5,                    // set_f 5
        0x15, 3,                    // store_f g3
        0x0A, 2, 11,                // add g2, 11
        0x0B, 60,                   // inc l0
        0x0B, 63,                   // inc l3 (beyond the locals)
        0x8C, 1, 2, 0,              // sub g2, $g0 (mode 2)
        0x06, 0, 7,                 // test_eq g0, 7
        0x01, 1, 4, 0x00, 4, 9,     // jump_if_eq 1, over set_byte g4, 9
        0x02, 1, 4,                 // jump_if_ne 1 (not taken)
        0x0E, 2, 100,               // test_lt g2, 100
        0x10, 2, 100,               // test_gt g2, 100
        0x14, 1,                    // dec g1
        0x17, 1, 3,                 // mul g1, 3
        0x1E, 1, 2,                 // shl g1, 2
        0x1F, 2, 1,                 // sar g2, 1
        0x00, 121, 4,               // set_byte g(windowed 1), 4
        0x0D,                       // goto_saved (set to behind it)
        0x16,                       // save_pc
        0x04, 1,                    // jump +1 (the next command)
    };
    const uint32_t savedTarget = static_cast<uint32_t>(code.size()) - 3;
    const uint32_t gotoAt = static_cast<uint32_t>(code.size());
    code.insert(code.end(), {0x05, static_cast<uint8_t>(gotoAt + 4), 0, 0});  // goto the next command
    code.push_back(0x11);  // yield

    struct State {
        std::vector<int32_t> globals;
        int32_t local0, accumulator;
        uint32_t pc, savedPc, jumpTarget, resumePc;
        int quitRequests;
        size_t traceLines;
        bool operator==(const State&) const = default;
    };
    const auto run = [&](size_t padding, bool trace) {
        std::vector<uint8_t> bytes = code;
        bytes.insert(bytes.end(), padding, 0x11);
        ScriptHarness h;
        h.SetGlobals(40);
        h.Load(bytes);
        CScriptObject& object = h.Object(0);
        object.locals.Allocate(2);
        object.savedPc = savedTarget;
        std::optional<LogCapture> log;
        if (trace)
            log.emplace();
        EXPECT_EQ(object.Run(0), 0);
        State state{{}, object.locals.At(0), object.accumulator, object.pc, object.savedPc, object.jumpTarget,
                    h.script().resumePc, h.services.quitRequests, 0};
        for (int i = 0; i < 48; ++i)
            state.globals.push_back(h.script().globals.At(i));
        if (log)
            state.traceLines = log->Count([](const std::string& line) { return line.find(" Cmd: 0x") != std::string::npos; });
        return state;
    };
    const State expected = run(6, false);
    EXPECT_EQ(expected.globals[0], 7);
    EXPECT_EQ(expected.globals[1], 72);
    EXPECT_EQ(expected.globals[2], 152);
    EXPECT_EQ(expected.globals[3], 5);
    EXPECT_EQ(expected.globals[4], 0);
    EXPECT_EQ(expected.globals[41], 4);
    EXPECT_EQ(expected.local0, 1);
    EXPECT_EQ(expected.accumulator, 6);
    EXPECT_EQ(expected.pc, static_cast<uint32_t>(code.size()));
    EXPECT_EQ(expected.savedPc, savedTarget + 1);
    EXPECT_EQ(expected.jumpTarget, gotoAt + 4);
    EXPECT_EQ(expected.resumePc, gotoAt + 4);
    for (size_t padding = 0; padding <= 6; ++padding) {
        EXPECT_TRUE(run(padding, false) == expected) << padding;
        const State traced = run(padding, true);
        EXPECT_EQ(traced.traceLines, 24u) << padding;
        State plain = traced;
        plain.traceLines = 0;
        EXPECT_TRUE(plain == expected) << padding;
    }
}

// The fast way picks an inline command's target by its whole first byte, one per mode. Every
// inline command in modes 0, 1 and 3 and with a mask byte of 1 and 3 runs as the same command
// with its mask written out in a mask byte (0 for constants, 0xff for variables), which reads the
// mask as it runs, and leaves the same state and trace line; both end at the same address. Jumps
// go forward to a yield behind the command or back to one at 0, conditions hold with constants
// and not with variables, and goto reads its address from g9 in the forms with variables.
TEST(ScriptRunTest, EveryModeOfTheInlineCommandsAgreesWithItsMaskByte)
{
    struct Row {
        const char* name;
        uint8_t code;
        std::vector<uint8_t> operands;  // goto's and the jumps' are filled in per form
    };
    const Row rows[] = {
        {"set_byte", 0x00, {2, 5}},    {"jump_if_eq", 0x01, {5, 0}}, {"jump_if_ne", 0x02, {5, 0}},
        {"set_word", 0x03, {2, 7, 1}}, {"jump", 0x04, {0}},          {"goto", 0x05, {0, 0, 0}},
        {"test_eq", 0x06, {2, 5}},     {"set_f", 0x08, {5}},         {"add", 0x0A, {2, 5}},
        {"inc", 0x0B, {2}},            {"sub", 0x0C, {2, 5}},        {"goto_saved", 0x0D, {}},
        {"test_lt", 0x0E, {2, 5}},     {"test_gt", 0x10, {2, 5}},    {"yield", 0x11, {}},
        {"dec", 0x14, {2}},            {"store_f", 0x15, {2}},       {"save_pc", 0x16, {}},
        {"mul", 0x17, {2, 5}},         {"shl", 0x1E, {2, 3}},        {"sar", 0x1F, {2, 3}},
    };
    EXPECT_EQ(std::size(rows), std::size(kInline) + 1);
    // Where every form of the command ends: behind a yield at 0 and nops.
    constexpr uint32_t kEnd = 8;

    struct State {
        std::vector<int32_t> globals;
        int32_t accumulator;
        uint32_t pc, savedPc, jumpTarget, resumePc;
        int quitRequests;
        std::string trace;
        bool operator==(const State&) const = default;
    };
    // The first byte's mode and the mask byte (-1: none).
    const auto run = [](const Row& row, int mode, int maskByte, bool trace) {
        const bool variables = mode == 1 || mode == 3 || maskByte > 0;
        std::vector<uint8_t> command = {static_cast<uint8_t>(mode << 6 | row.code)};
        if (maskByte >= 0)
            command.push_back(static_cast<uint8_t>(maskByte));
        command.insert(command.end(), row.operands.begin(), row.operands.end());
        const uint32_t start = kEnd - static_cast<uint32_t>(command.size());
        if (row.code == 0x01 || row.code == 0x02)  // back to 0
            command.back() = static_cast<uint8_t>(-static_cast<int32_t>(kEnd - 1));
        if (row.code == 0x04)  // with a nonzero mask back to 0, otherwise on to the yield
            command.back() = static_cast<uint8_t>(variables ? kEnd - 1 : 1);
        if (row.code == 0x05)
            command[command.size() - 3] = static_cast<uint8_t>(variables ? 9 : kEnd);
        std::vector<uint8_t> code = {0x11};
        code.insert(code.end(), start - 1, 0x38);
        code.insert(code.end(), command.begin(), command.end());
        code.insert(code.end(), 6, 0x11);

        ScriptHarness h;
        h.SetGlobals(40);
        h.Load(code);
        for (int i = 0; i < 48; ++i)
            h.script().globals.At(i) = 100 + 7 * i;
        h.script().globals.At(9) = static_cast<int32_t>(kEnd);
        CScriptObject& object = h.Object(0);
        object.pc = 1;
        object.accumulator = 5;
        object.savedPc = 0;
        std::optional<LogCapture> log;
        if (trace)
            log.emplace();
        EXPECT_EQ(object.Run(0), 0) << row.name;
        State state{{}, object.accumulator, object.pc, object.savedPc, object.jumpTarget,
                    h.script().resumePc, h.services.quitRequests, {}};
        for (int i = 0; i < 48; ++i)
            state.globals.push_back(h.script().globals.At(i));
        if (row.code == 0x11)  // where the yield itself starts
            state.resumePc -= start;
        if (log) {
            // The command's line without its address: "yield Cmd: 0x11".
            const std::string all = log->All();
            const std::string at = "pc=000" + std::to_string(start) + " ";
            const size_t from = all.find(at);
            EXPECT_NE(from, std::string::npos) << row.name << "\n" << all;
            if (from != std::string::npos)
                state.trace = all.substr(from + at.size(), all.find('\n', from) - from - at.size());
        }
        return state;
    };
    const std::array<int, 3> forms[] = {
        // mode, mask byte, the mask byte it agrees with
        {0, -1, 0x00}, {1, -1, 0xFF}, {3, -1, 0xFF}, {2, 0x01, 0xFF}, {2, 0x03, 0xFF},
    };
    for (const Row& row : rows) {
        for (const bool trace : {false, true}) {
            const State constants = run(row, 2, 0x00, trace);
            const State variables = run(row, 2, 0xFF, trace);
            EXPECT_EQ(constants.quitRequests + variables.quitRequests, 0) << row.name;
            if (trace) {
                char line[40];
                std::snprintf(line, sizeof line, "%s Cmd: 0x%x", row.name, row.code);
                EXPECT_EQ(constants.trace, line);
            }
            for (const auto& [mode, maskByte, plain] : forms) {
                EXPECT_TRUE(run(row, mode, maskByte, trace) == (plain == 0 ? constants : variables))
                    << row.name << " mode " << mode << " mask " << maskByte << (trace ? " traced" : "");
            }
        }
    }
}

// The engine is asked whether it quits where a script can loop: at the slice's start, after
// every out-of-line command and after a jump back to or before its own command, not after the
// other inline commands (a forward jump among them). A watchdog that says yes to its question n
// stops the slice there, and resumePc names the last command run.
TEST(ScriptRunTest, QuitIsSeenWhereAScriptCanLoop)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> code;
        // pc, resumePc and g2 when question n (0, 1, ...) says yes; when the code yields, the
        // last: the run without a watchdog.
        std::vector<std::array<uint32_t, 3>> stops;
        bool yields = false;
    };
    const Case cases[] = {
        // inc g2; 0x38; set_word g3, 5; set_f g1; jump +1 (the next command); test_lt g2, 7;
        // 0x39; add l0, 1; yield
        {"out of line",
         {0x0B, 2, 0x38, 0x03, 3, 5, 0, 0x48, 1, 0x04, 1, 0x0E, 2, 7, 0x39, 0x0A, 60, 1, 0x11},
         {{0, 77, 0}, {3, 2, 1}, {15, 14, 1}, {19, 18, 1}},
         true},
        // again: inc g2; jump back to again
        {"jump back", {0x0B, 2, 0x44, 3}, {{0, 77, 0}, {0, 2, 1}, {0, 2, 2}, {0, 2, 3}}},
        // again: inc g2; jump_if_ne 9, again (F = g2); goto_saved (saved: itself); yield
        {"jump_if_ne back", {0x0B, 2, 0x02, 9, static_cast<uint8_t>(-4), 0x0D, 0x11},
         {{0, 77, 0}, {0, 2, 1}, {0, 2, 2}, {0, 2, 3}}},
        // goto_saved back onto itself and goto to before itself
        {"goto_saved", {0x0D, 0x11}, {{0, 77, 0}, {0, 0, 0}, {0, 0, 0}}},
        {"goto", {0x0B, 2, 0x05, 0, 0, 0}, {{0, 77, 0}, {0, 2, 1}, {0, 2, 2}}},
    };
    for (const Case& c : cases) {
        for (size_t n = 0; n < c.stops.size(); ++n) {
            const bool last = c.yields && n + 1 == c.stops.size();
            // Behind the code, bytes that never run: its last commands take the fast way too,
            // as in a module of any size.
            std::vector<uint8_t> code = c.code;
            code.insert(code.end(), 4, 0x11);
            ScriptHarness h;
            h.Load(code);
            h.script().resumePc = 77;
            h.services.commandBudget = last ? -1 : static_cast<int64_t>(n);
            CScriptObject& object = h.Object(0);
            object.locals.Allocate(4);
            EXPECT_EQ(object.Run(0), 0) << c.what << " " << n;
            EXPECT_EQ(h.services.watchdogFired, !last) << c.what << " " << n;
            EXPECT_EQ(object.pc, c.stops[n][0]) << c.what << " " << n;
            EXPECT_EQ(h.script().resumePc, c.stops[n][1]) << c.what << " " << n;
            EXPECT_EQ(h.script().globals.At(2), static_cast<int32_t>(c.stops[n][2])) << c.what << " " << n;
        }
    }

    // An inline command's read of an invalid other asks to quit: its write happens (and asks
    // again), and the slice ends before the next command.
    ScriptHarness h;
    h.Load({0x0A, 130, 1, 0x0B, 2, 0x11});
    CScriptObject& object = h.Object(0);
    object.other = -1;
    LogCapture log;
    EXPECT_EQ(object.Run(0), 0);
    EXPECT_EQ(object.pc, 3u);
    EXPECT_EQ(h.script().resumePc, 0u);
    EXPECT_EQ(h.services.quitRequests, 2);
    EXPECT_EQ(object.accumulator, 1);
    EXPECT_EQ(h.script().globals.At(2), 0);
}

}  // namespace
