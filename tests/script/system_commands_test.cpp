/*
 * Checks script commands by running short hand-assembled bytecode on a script object and comparing
 * what it leaves behind: globals, accumulator, program counter, text lines, input and render
 * state, log lines. The fixture owns a harness and a fake device; the harness reaches the device
 * through its services, and the tests read back what the device recorded. Several calls of Run in
 * one test share the same harness state, so a later step often depends on an earlier one and their
 * order matters. Values are commonly preset before a run so that an untouched result cannot pass
 * for an answer. Googletest builds a new fixture for each test, so that state does not carry over
 * between tests.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/random.h"
#include "host/files.h"
#include "host/phone_outbox.h"
#include "platform/sms.h"
#include "scene/module_loader.h"
#include "script/commands/commands.h"
#include "tests/script/script_harness.h"
#include "tests/support/gzip.h"
#include "tests/support/log_capture.h"
#include "tests/support/script_settings.h"
#include "tests/support/temp_dir.h"

using testsupport::LogCapture;

namespace {

// Prefix byte: the command byte follows it, then for grouped commands such as 0xC2 a sub-command
// byte, then the operands.
constexpr uint8_t kEsc = 0x3F;
constexpr uint8_t kEscVars = 0x7F;  // every operand names a variable
// Run appends this to end the slice, so code of n bytes that runs through leaves pc at n + 1.
constexpr uint8_t kYield = 0x11;

// Phone and shell services that record what the commands asked for.
class FakeDevice : public DeviceHost {
public:
    void OpenUrlFormatted(const CString8& url) override { opened.emplace_back(url.CStr()); }
    // A refused layout is recorded as well, because the push comes before the range check; layouts
    // 0 to 3 are accepted.
    bool LoadKeyMap(uint8_t layout) override
    {
        keyMapLoads.push_back(layout);
        return layout < 4;
    }
    int32_t GetKeyLayout() override { return 2; }
    // The value that command 0xFD is expected to put into a variable.
    int32_t GetLastKey() override { return 13; }
    void SuspendEngine() override { ++suspends; }
    void ResumeEngine() override { ++resumes; }
    // Reports a dialog as shown but delivers no text and ends no task; a test has to play the end
    // of the dialog itself.
    bool ShowTextInput(int32_t line, int32_t maxLength, int32_t) override
    {
        dialogs.push_back({line, maxLength});
        return true;
    }
    bool GetDeviceID(CString8& out) override
    {
        out = "0123456789ABCDEF0123456789ABCDEF01234567";
        return true;
    }

    std::vector<std::string> opened;
    std::vector<int> keyMapLoads;
    std::vector<std::pair<int32_t, int32_t>> dialogs;
    int suspends = 0;
    int resumes = 0;
};

class SystemCommands : public ::testing::Test {
protected:
    // Both members are constructed before this body runs, so the device's address can be handed to
    // the harness here. The tests address globals by index within the 52 set up here.
    SystemCommands()
    {
        h.services.device = &device;
        h.SetGlobals(52);
        h.services.commandBudget = 10000;
    }

    // Copies files of the fixture package into the test's package folder.
    void UseFixture(std::initializer_list<const char*> names)
    {
        // A fixture file that is missing makes copy_file throw, which googletest reports as a
        // failure of the test.
        for (const char* name : names)
            std::filesystem::copy_file(std::string(CORVELLO_FIXTURES_DIR) + "/system_cmds/" + name,
                                       h.folder.Path() + "/" + name,
                                       std::filesystem::copy_options::overwrite_existing);
    }
    void UseText()
    {
        UseFixture({"text.txt"});
        ASSERT_TRUE(h.scene().textTable.Load(CString8("text")));
    }
    // A null text becomes an empty string, because building a std::string from a null pointer is
    // undefined. A line without text and an empty line therefore look the same to a test.
    std::string Line(int32_t line)
    {
        CString8 text;
        h.scene().textTable.GetLine(line, text);
        return text.IsNull() ? std::string() : std::string(text.CStr());
    }

    // Runs the code and a yield; returns what Run answered.
    uint8_t Run(std::vector<uint8_t> code)
    {
        // The parameter is a copy, so the caller's vector keeps its length and can still be used
        // to work out the expected pc.
        code.push_back(kYield);
        h.Load(code);
        return h.Object(0).Run(0);
    }
    // Returns a reference, so tests preset a global with the same call that reads it; F and Pc
    // return copies.
    int32_t& G(int n) { return h.script().globals.At(n); }
    int32_t F() { return h.Object(0).accumulator; }
    uint32_t Pc() { return h.Object(0).pc; }

    ScriptHarness h;
    FakeDevice device;
};

// Bytes each command consumes, told by where a following set_byte lands.
TEST_F(SystemCommands, SubCommandsReadExactlyTheirOperands)
{
    // Each entry holds one command with exactly the operands it should consume, including numbers
    // without a handler and reserved ones.
    const struct {
        std::vector<uint8_t> code;
        const char* what;
    } cases[] = {
        {{kEsc, 0xC2, 30}, "system sub 30 has no row"},
        {{kEsc, 0xC2, 21}, "system sub 21 has no row"},
        {{kEsc, 0xC2, 54}, "system sub 54 has no row"},
        {{kEsc, 0xC2, 24, 1, 2, 3}, "weekday_get reads three operands"},
        {{kEsc, 0xC2, 51, 9}, "reserved_51"},
        {{kEsc, 0xC4, 12}, "ad sub 12 reads nothing"},
        {{kEsc, 0xC4, 2}, "ad_reserved_2"},
        {{kEsc, 0xC4, 16, 1, 2, 3, 4, 5}, "ad_reserved_16"},
        {{kEsc, 0x94, 0, 9}, "stats_snapshot sub 0 reads one operand"},
        {{kEsc, 0x94, 2}, "stats_snapshot sub 2 reads none"},
        {{kEsc, 0x73, 5}, "display_turn sub 5"},
        {{kEsc, 0xBC, 9}, "sms sub 9"},
        {{kEsc, 0xBF, 0x80}, "input sub -128"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> code = c.code;
        // Appends set_byte, which writes 7 into global 5. If the command before it read one
        // operand too many, the 0x00 would be swallowed and 5 taken for a command.
        code.insert(code.end(), {0x00, 5, 7});
        // Clears the 7 left by the case before, which would otherwise hide a set_byte that did not
        // run.
        G(5) = 0;
        Run(code);
        EXPECT_EQ(G(5), 7) << c.what;
        // The weekday_get case has 6 bytes, set_byte adds 3 and the yield 1, so pc must end at 10.
        EXPECT_EQ(Pc(), code.size() + 1) << c.what;
    }
}

TEST_F(SystemCommands, IniLinesHaveTheirRoles)
{
    UseFixture({"ini"});
    UseText();
    Run({kEsc, 0xC2, 0});
    EXPECT_EQ(F(), 42);
    EXPECT_EQ(h.script().iniNumber, 42);
    Run({kEsc, 0xC2, 1});
    EXPECT_EQ(F(), 1);
    Run({kEsc, 0xC2, 2});
    EXPECT_EQ(F(), 0) << "\"tt\" is no flag";
    Run({kEsc, 0xC2, 4});
    EXPECT_EQ(F(), 1);
    Run({kEsc, 0xC2, 8});
    EXPECT_EQ(F(), 1) << "the tick count is below line 1";
    Run({kEsc, 0xC2, 3, 3, 5});
    EXPECT_EQ(F(), 10);
    EXPECT_EQ(Line(3), "three line");
}

TEST_F(SystemCommands, WithoutIniTheNumberIsCachedAsZero)
{
    LogCapture log;
    Run({kEsc, 0xC2, 0});
    EXPECT_EQ(F(), 0);
    EXPECT_EQ(h.script().iniNumber, 0);
    EXPECT_TRUE(log.Saw(kLogError, "ini file not found"));
    UseFixture({"ini"});
    Run({kEsc, 0xC2, 0});
    EXPECT_EQ(F(), 0) << "a file that appears later is not read";
    // The flag is read from the file that has appeared since, although the number stays at its
    // cached zero.
    Run({kEsc, 0xC2, 1});
    EXPECT_EQ(F(), 1);
}

TEST_F(SystemCommands, MissingPreviewOpensTheIniAddressAndEndsTheSlice)
{
    UseFixture({"ini"});
    EXPECT_EQ(Run({kEsc, 0xC2, 6, 0, 2, 0x00, 5, 7}), 0);
    // The command takes 5 bytes, so pc rests right behind it and the set_byte that follows has not
    // run.
    EXPECT_EQ(Pc(), 5u);
    EXPECT_EQ(G(5), 0);
    ASSERT_EQ(device.opened.size(), 1u);
    EXPECT_EQ(device.opened[0], "http://example.com/fallback");
}

TEST_F(SystemCommands, FileNamesFromScriptsStayInsideThePackage)
{
    UseFixture({"ini"});
    UseText();
    const struct {
        // Sub 7 carries the name inline, ended by a zero byte; sub 15 takes it from a text line.
        // Both must refuse a parent folder and an absolute path.
        std::vector<uint8_t> code;
        int32_t want;
    } cases[] = {
        {{kEsc, 0xC2, 7, 'i', 'n', 'i', 0}, 1},
        {{kEsc, 0xC2, 7, '.', '.', '/', 'i', 'n', 'i', 0}, 0},
        {{kEsc, 0xC2, 7, '/', 'e', 't', 'c', '/', 'h', 'o', 's', 't', 'n', 'a', 'm', 'e', 0}, 0},
        {{kEsc, 0xC2, 7, 0}, 0},
        {{kEsc, 0xC2, 15, 6}, 1},   // line 4: "ini"
        {{kEsc, 0xC2, 15, 7}, 0},   // "../ini"
        {{kEsc, 0xC2, 15, 8}, 0},   // "/etc/hostname"
        {{kEsc, 0xC2, 15, 9}, 0},   // "missing"
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // 5 is neither of the expected answers, so a command that leaves the accumulator alone
        // fails the case.
        h.Object(0).accumulator = 5;
        Run(cases[i].code);
        EXPECT_EQ(F(), cases[i].want) << i;
    }
}

// UTC dates: a change of the local clock between them does not cost a day.
TEST_F(SystemCommands, CalendarDaysCountInUtc)
{
    const char* oldTz = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer getenv returned. The pointer itself is
    // later tested for null only, to tell an unset variable from an empty one.
    const std::string saved = oldTz ? oldTz : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    // Years count from 1900 and months from 0, so 111, 2, 1 is 1 March 2011. In local time the
    // span to 1 April is an hour short of 31 days and would round down to 30. The leap year case
    // is 31 + 29 = 60. Year 200 is 2100, about 4.1 billion seconds after 1970 and more than a
    // signed 32-bit count holds.
    const struct {
        int32_t y1, m1, d1, y2, m2, d2, want;
    } cases[] = {
        {111, 2, 1, 111, 3, 1, 31},     // 1 March -> 1 April across the March change
        {112, 0, 1, 112, 2, 1, 60},     // leap year
        {112, 5, 9, 112, 5, 9, 0},
        {112, 2, 1, 112, 0, 1, 60},     // order does not matter
        {111, 11, 32, 112, 0, 1, 0},    // 32 December carries into 1 January
        {69, 0, 1, 70, 0, 1, 0},        // before 1970: no answer
        {200, 0, 1, 70, 0, 1, 0},       // beyond 32 bits
    };
    for (const auto& c : cases) {
        G(1) = c.y1, G(2) = c.m1, G(3) = c.d1, G(4) = c.y2, G(6) = c.m2, G(7) = c.d2;
        // Preset to a value no case expects, so the zeros in the table have to be written by the
        // command.
        h.Object(0).accumulator = -5;
        Run({kEscVars, 0xC2, 42, 1, 2, 3, 4, 6, 7});
        EXPECT_EQ(F(), c.want) << c.y1 << "/" << c.m1 << "/" << c.d1 << " " << c.y2 << "/" << c.m2 << "/" << c.d2;
    }
    const struct {
        // Here months count from 1 and years are given in full, unlike the dates above. 1900 is
        // divisible by 100 but not by 400 and has no leap day, 2000 has one, and month 13 answers
        // 31.
        int32_t year, month, want;
    } months[] = {{1900, 2, 28}, {2000, 2, 29}, {12, 2, 29}, {2001, 13, 31}, {2001, 4, 30}, {2001, 1, 31}};
    for (const auto& c : months) {
        G(1) = c.year, G(2) = c.month;
        Run({kEscVars, 0xC2, 25, 1, 2});
        EXPECT_EQ(F(), c.want) << c.year << "/" << c.month;
    }
    // The time zone belongs to the whole process, so it is put back for later tests. The checks
    // above are EXPECT, not ASSERT, so a failing one does not return before this point.
    if (oldTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(SystemCommands, ViewportTableIsCheckedAndRecordZeroSetsTheNextTarget)
{
    RenderState& render = h.scene().render;
    render.areaWidth = 176;
    render.areaHeight = 208;
    Run({kEsc, 0xC2, 43, 3});
    ASSERT_EQ(render.frameRects.size(), 3u);
    EXPECT_EQ(render.frameRects[2].width, 176);
    // Neither 0 nor 0xFF, which is -1 as a signed byte, is a valid count; the three records must
    // survive both.
    Run({kEsc, 0xC2, 43, 0});
    Run({kEsc, 0xC2, 43, 0xFF});
    EXPECT_EQ(render.frameRects.size(), 3u) << "a count below 1 leaves the table";
    // With three records the last index is 2, so 3 is just past the end and 0xFF stands for -1.
    // The operands after the index are x, y, width and height.
    Run({kEsc, 0xC2, 44, 3, 1, 2, 3, 4});
    Run({kEsc, 0xC2, 44, 0xFF, 1, 2, 3, 4});
    EXPECT_EQ(h.scene().input.pointerInLevel, 0) << "an index outside the table is ignored";
    Run({kEsc, 0xC2, 44, 0, 1, 2, 100, 80});
    EXPECT_EQ(h.scene().input.pointerInLevel, -1);
    EXPECT_EQ(render.frameRects[0].width, 100);
    // After the reset the area has the 100 x 80 of record 0 in place of 176 x 208.
    ASSERT_TRUE(ResetModuleState(h.scene()));
    EXPECT_EQ(render.areaWidth, 100);
    EXPECT_EQ(render.areaHeight, 80);
}

TEST_F(SystemCommands, PointerPointsConvertOnlyWhenPresent)
{
    InputState& input = h.scene().input;
    CScriptObject& o = h.Object(0);
    o.cellWidth = o.cellHeight = 16;
    h.scene().map.cameraX = 100;
    G(1) = G(2) = 99;
    // No pointer is down yet, so both commands must leave the 99s in place.
    Run({kEsc, 0xC2, 19, 0, 1, 2});
    Run({kEsc, 0xC2, 46, 1, 2});
    EXPECT_EQ(G(1), 99);
    EXPECT_EQ(G(2), 99);
    input.pointerCount = 1;
    input.pointerX.GetData()[0] = 8;
    input.pointerY.GetData()[0] = 8;
    Run({kEsc, 0xC2, 19, 3, 1, 2});
    EXPECT_EQ(G(1), 99) << "point 3 does not exist";
    Run({kEsc, 0xC2, 19, 0, 1, 2});
    // The position is scaled by 4 for cells of 16: x is (8 + 100) * 4 = 432 with the camera, y is
    // 8 * 4 = 32. Sub 46 below gives the unscaled 8.
    EXPECT_EQ(G(1), 432);
    EXPECT_EQ(G(2), 32);
    Run({kEsc, 0xC2, 46, 1, 2});
    EXPECT_EQ(G(1), 8);
    Run({kEsc, 0xC2, 18});
    EXPECT_EQ(F(), 1);
    // Record 0 of the viewport table takes the camera out of the conversion.
    h.scene().render.frameRects.assign(1, FrameRect{0, 0, 176, 208});
    // The table was given one record first because sub 44 ignores an index outside it. Both
    // commands run in one slice, and x is now 8 * 4 = 32 without the camera's 100.
    Run({kEsc, 0xC2, 44, 0, 0, 0, 100, 100, kEsc, 0xC2, 19, 0, 1, 2});
    EXPECT_EQ(G(1), 32);
}

TEST_F(SystemCommands, HaltKeysAndPriority)
{
    InputState& input = h.scene().input;
    // The tables get 35 entries here, so that entries 4, 5 and 31 exist and key 100 is out of
    // range.
    for (CBuffer<u8>* t : {&input.keyPressed, &input.keyReleased, &input.keyHeld})
        t->Allocate(35);
    EXPECT_EQ(Run({kEsc, 0xC2, 9, 0x00, 5, 7}), 0);
    EXPECT_EQ(G(5), 0) << "level_halt ends the slice";
    EXPECT_TRUE(h.scene().levelFlags.haltRequest);
    EXPECT_EQ(h.scene().levelFlags.haltingObject, 0);
    Run({kEsc, 0xC2, 10});
    EXPECT_TRUE(h.scene().levelFlags.resumeRequest);
    EXPECT_EQ(h.scene().levelFlags.haltingObject, -1);
    // Three commands in one slice: key 5 is pressed, which sets both pressed and held, while 100
    // and 0xFF (-1) lie outside the tables and must be passed over.
    Run({kEsc, 0xC2, 16, 5, kEsc, 0xC2, 16, 100, kEsc, 0xC2, 17, 0xFF});
    EXPECT_EQ(input.keyPressed[5], 1);
    EXPECT_EQ(input.keyHeld[5], 1);
    Run({kEsc, 0xC2, 17, 5});
    EXPECT_EQ(input.keyReleased[5], 1);
    EXPECT_EQ(input.keyHeld[5], 0);
    Run({kEsc, 0xC2, 52, 0xFF});
    // The operand is -1 and the priority is kept in 16.16 fixed point: -1 * 65536 is 0xFFFF0000.
    EXPECT_EQ(static_cast<uint32_t>(h.script().minPriority), 0xFFFF0000u);
    input.keyHeld[31] = 1;
    input.keyHeld[4] = 1;
    // A command without the prefix byte. Entry 31 sits in the same table as the keys but has to
    // outlive the clearing.
    Run({0x34});
    EXPECT_EQ(input.keyHeld[31], 1) << "keys_clear keeps the suspend stamp";
    EXPECT_EQ(input.keyHeld[4], 0);
}

TEST_F(SystemCommands, RandomNumbersNeverDivideByZero)
{
    // Starts in the same state as the engine's generator, so it predicts each draw as long as both
    // advance together.
    MersenneTwister twin;
    Run({kEsc, 0x09, 1, 1});
    // The command draws even when n = 1 can give nothing but 0, so the twin has to skip one number
    // to stay in step.
    twin.Next();
    EXPECT_EQ(G(1), 0);
    // 0xFF is -1 as a signed byte; the draw comes back unreduced, as it does for 0 below.
    Run({kEsc, 0x09, 1, 0xFF});
    EXPECT_EQ(static_cast<uint32_t>(G(1)), twin.Next());
    EXPECT_LE(G(1), 65535);
    Run({kEsc, 0x09, 1, 0});
    EXPECT_EQ(static_cast<uint32_t>(G(1)), twin.Next()) << "n = 0 gives the draw";
    // The expected answers for 0 and 1 do not depend on the draw, so the twin is no longer
    // consulted.
    Run({kEsc, 0x0A, 0});
    EXPECT_EQ(F(), 0);
    Run({kEsc, 0x0A, 1});
    EXPECT_EQ(F(), 1);
}

TEST_F(SystemCommands, RemapPairsChangeTheirOffsetOrGrow)
{
    // The key 3 is followed by a 24-bit value, low byte first. The second command finds the key
    // and replaces 10 by 20, so one pair remains; the new key 4 below adds a pair.
    Run({kEsc, 0x74, 3, 10, 0, 0, kEsc, 0x74, 3, 20, 0, 0});
    auto& pairs = h.scene().map.remap.pairs;
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].second, 20);
    Run({kEsc, 0x74, 4, 30, 0, 0});
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[1].first, 4);
}

TEST_F(SystemCommands, DisplayTurnSwapsViewportsOnlyBetweenUprightAndTurned)
{
    testsupport::ScriptTableSizes sizes;
    // Without this setting the command changes nothing and logs a warning, as the next test shows.
    sizes.rotationEnabled = true;
    sizes.layoutWidth = 176;
    sizes.layoutHeight = 208;
    ASSERT_TRUE(testsupport::MakeScriptSettings(h.services.settings, sizes));
    RenderState& render = h.scene().render;
    render.rotationDirection = 0;
    render.areaWidth = 176;
    render.areaHeight = 208;
    render.frameRects.assign(2, FrameRect{0, 0, 176, 208});
    // Going from 0 to 1 exchanges width and height, 176 x 208 to 208 x 176, in the area and in the
    // viewport records alike.
    Run({kEsc, 0x73, 0, 1});
    EXPECT_EQ(render.rotationDirection, 1);
    EXPECT_EQ(render.areaWidth, 208);
    EXPECT_EQ(render.frameRects[1].width, 208);
    EXPECT_EQ(device.keyMapLoads, std::vector<int>{2});
    Run({kEsc, 0x73, 0, 2});
    EXPECT_EQ(render.areaWidth, 208);
    EXPECT_EQ(render.frameRects[0].width, 208) << "1 -> 2 swaps nothing";
    Run({kEsc, 0x73, 0, 2});
    // The second key map load came from the turn 1 -> 2, which swaps no sizes but still loads a
    // map; repeating direction 2 adds none.
    EXPECT_EQ(device.keyMapLoads.size(), 2u) << "the same rotation does nothing";
    Run({kEsc, 0x73, 1});
    EXPECT_EQ(F(), 2);
}

TEST_F(SystemCommands, DisplayTurnWithoutRotationOnlyLogs)
{
    LogCapture log;
    h.scene().render.rotationDirection = 0;
    Run({kEsc, 0x73, 0, 1, 0x00, 5, 7});
    EXPECT_EQ(G(5), 7);
    EXPECT_EQ(h.scene().render.rotationDirection, 0);
    EXPECT_TRUE(log.Saw(kLogWarning,
                        "Turning of the display only works when \"Turn Display\" is set in the sku settings."));
}

TEST_F(SystemCommands, TextInputWaitsForTheDialogAndOnlyResumesAfterIt)
{
    UseText();
    EXPECT_EQ(Run({kEsc, 0xBF, 0, 4, 20, 0, 0x00, 5, 7}), 0);
    EXPECT_EQ(G(5), 0);
    EXPECT_TRUE(h.scene().task.pending);
    EXPECT_EQ(h.scene().task.kind, 4);
    ASSERT_EQ(device.dialogs.size(), 1u);
    EXPECT_EQ(device.dialogs[0], std::make_pair(2, 20));
    EXPECT_EQ(device.suspends, 1);
    // The scheduler runs the command again once the task has ended.
    h.scene().task.resumed = true;
    // Loading the same code again stands for the command being repeated. It sees the resumed mark,
    // clears it, resumes the engine and goes on without opening a second dialog.
    Run({kEsc, 0xBF, 0, 4, 20, 0, 0x00, 5, 7});
    EXPECT_EQ(G(5), 7);
    EXPECT_FALSE(h.scene().task.resumed);
    EXPECT_EQ(device.dialogs.size(), 1u);
    EXPECT_EQ(device.resumes, 1);
}

TEST_F(SystemCommands, DeviceIdentityAndDigestGoIntoTextLines)
{
    UseText();
    Run({kEsc, 0xBF, 2, 4});
    EXPECT_EQ(F(), 1);
    EXPECT_EQ(Line(2), "0123456789ABCDEF0123456789ABCDEF01234567");
    // RFC 2202, test case 2.
    Run({kEsc, 0xCE, 2, 3, 5});
    EXPECT_EQ(Line(3), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    Run({kEsc, 0xFD, 1});
    EXPECT_EQ(G(1), 13);
}

TEST_F(SystemCommands, GunzipBytecodeGivesTheBytesProduced)
{
    const std::string text = "hello hello hello hello";
    const std::vector<uint8_t> gz = testsupport::Gzip(std::vector<uint8_t>(text.begin(), text.end()));
    // The length travels in a single signed byte, and data starting at 32 must end before the
    // output at 160.
    ASSERT_LT(gz.size(), 100u);
    // The command, a yield, the compressed data at 32 and room for the output at 160.
    const auto run = [&](int32_t src, int32_t len, int32_t dst, int32_t cap) {
        // Source and target are 24-bit offsets into the bytecode, low byte first; length and room
        // are one byte each. With the yield that makes 11 bytes, well before the data at 32.
        std::vector<uint8_t> code = {kEsc,
                                     0xCF,
                                     static_cast<uint8_t>(src),
                                     static_cast<uint8_t>(src >> 8),
                                     static_cast<uint8_t>(src >> 16),
                                     static_cast<uint8_t>(len),
                                     static_cast<uint8_t>(dst),
                                     static_cast<uint8_t>(dst >> 8),
                                     static_cast<uint8_t>(dst >> 16),
                                     static_cast<uint8_t>(cap),
                                     kYield};
        code.resize(256, 0);
        std::copy(gz.begin(), gz.end(), code.begin() + 32);
        // Loaded directly instead of through Run, which would put its yield behind the data rather
        // than behind the command.
        h.Load(code);
        // -1 tells a command that answered 0 from one that wrote no answer.
        h.Object(0).accumulator = -1;
        h.Object(0).Run(0);
        return h.Object(0).accumulator;
    };
    const int32_t n = static_cast<int32_t>(gz.size());
    LogCapture log;
    EXPECT_EQ(run(32, n, 160, 60), static_cast<int32_t>(text.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.script().bytecode.GetData() + 160), text.size()), text);
    // Inflate's success without the stream's end still gives the bytes produced.
    EXPECT_EQ(run(32, n - 6, 160, 60), static_cast<int32_t>(text.size())) << "a stream without its trailer";
    std::fill_n(h.script().bytecode.GetData() + 160, 60, uint8_t{0});
    EXPECT_EQ(run(32, n, 160, 10), 10) << "output cut by the room";
    // Reads one byte more than the room of 10; the eleventh must still be zero, so nothing was
    // written past it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.script().bytecode.GetData() + 160), 11),
              text.substr(0, 10) + std::string(1, '\0'));
    // 250 + 60 is 310, past the 256 bytes loaded. This and the next two calls must answer 0
    // without a quit request or an index error in the log.
    EXPECT_EQ(run(32, n, 250, 60), 0) << "room beyond the bytecode";
    EXPECT_EQ(run(0x7FFFFF, n, 160, 60), 0) << "source beyond the bytecode";
    EXPECT_EQ(run(32, n, 160, -1), 0);
    EXPECT_EQ(h.services.quitRequests, 0);
    EXPECT_FALSE(log.Saw("IndexOutOfBounds"));
}

// The record area saved and loaded under a name from the script or from a text line; names
// that would leave the data folder fail.
TEST_F(SystemCommands, RecordAreaUnderAScriptName)
{
    testsupport::ScriptTableSizes sizes;
    sizes.rmsSize = 4;
    ASSERT_TRUE(testsupport::MakeScriptSettings(h.services.settings, sizes));
    // The record area takes its length from the settings at this reset, so they have to be made
    // first; the globals are set up again after it.
    h.script().Reset(&h.services.settings);
    h.SetGlobals(52);
    UseText();
    CBuffer<u8>& area = h.script().recordArea;
    ASSERT_EQ(area.GetLength(), 4);
    area[0] = 7;
    area[3] = 9;
    Run({kEsc, 0xC2, 13, 's', 'v', 0});
    EXPECT_EQ(F(), 1);
    // Wipes the area between saving and loading, so 7 and 9 can come back from the stored data
    // alone.
    area[0] = area[3] = 0;
    Run({kEsc, 0xC2, 14, 's', 'v', 0});
    EXPECT_EQ(F(), 1);
    EXPECT_EQ(area[0], 7);
    EXPECT_EQ(area[3], 9);
    for (std::vector<uint8_t> code : {std::vector<uint8_t>{kEsc, 0xC2, 13, '.', '.', '/', 's', 0},
                                      std::vector<uint8_t>{kEsc, 0xC2, 13, '/', 't', 'm', 'p', '/', 's', 0},
                                      std::vector<uint8_t>{kEsc, 0xC2, 49, 7},     // "../ini"
                                      std::vector<uint8_t>{kEsc, 0xC2, 50, 8}}) {  // "/etc/hostname"
        h.Object(0).accumulator = 5;
        Run(code);
        EXPECT_EQ(F(), 0) << int{code[2]} << " " << int{code[3]};
    }
}

// Without a current table the data messages read their operands and fail.
TEST_F(SystemCommands, DataMessagesWithoutATableFail)
{
    h.Object(0).accumulator = 5;
    Run({kEsc, 0xBC, 2, 2, 0, 100, 0x00, 5, 7});
    EXPECT_EQ(F(), 0);
    EXPECT_EQ(G(5), 7);
    h.Object(0).accumulator = 5;
    G(5) = 0;
    Run({kEsc, 0xBC, 4, 0, 100, 0x00, 5, 7});
    EXPECT_EQ(F(), 0);
    EXPECT_EQ(G(5), 7);
}

// Data messages through the desktop stand-in: the bytes of the current table go to the outbox
// as lower-case hex, and that text, delivered back, is decoded into the table.
TEST_F(SystemCommands, DataMessagesRoundTripThroughTheOutbox)
{
    // Sends and receives data through a real CSMS while the rest of the device stays fake.
    struct SmsDevice : FakeDevice {
        bool SendDataSms(const CString8& number, const uint8_t* bytes, int32_t length) override
        {
            return sms.SendDataSms(number, bytes, length);
        }
        bool PopReceivedData(uint8_t* bytes, int32_t length) override
        {
            return sms.PopReceivedData(bytes, length);
        }
        CSMS sms;
    } phone;
    testsupport::TempDir data;
    host::SetDataDir(data.Path());
    h.services.device = &phone;
    UseText();
    ScriptState& script = h.script();
    // Four tables with rows one byte wide, so offsets and lengths in the commands count single
    // bytes; table 1 holds six.
    script.tableWidths.assign(4, 1);
    script.tables.assign(4, {});
    script.tables[1] = {0x00, 0xAB, 0x0F, 0x7E, 0x10, 0xFF};
    h.Object(0).currentTable = 1;
    const auto outbox = [&] {
        const std::vector<uint8_t> bytes = data.Get(host::kOutboxFileName);
        return std::string(bytes.begin(), bytes.end());
    };

    // Bytes 1 to 3 are AB 0F 7E, hence the text ab0f7e in the outbox line.
    Run({kEsc, 0xBC, 2, 2, 1, 3});  // number: line 0, bytes 1..3
    EXPECT_EQ(F(), 1);
    const std::string sent = outbox();
    EXPECT_EQ(sent, host::SmsOutbox::FormatLine(host::SmsAddressType::National, u"Jefe", u"ab0f7e"));
    // 4 + 3 is 7, one more than the table's six bytes. The whole message is refused, not
    // shortened.
    Run({kEsc, 0xBC, 2, 2, 4, 3});  // past the table's end: nothing is sent
    EXPECT_EQ(F(), 0);
    EXPECT_EQ(outbox(), sent);

    // The message is the last tab-separated field; taking 6 characters leaves off whatever ends
    // the line.
    const std::string hex = sent.substr(sent.rfind('\t') + 1, 6);
    // Messages are taken in the order delivered: this one goes into bytes 3 to 5 first, and C0DE
    // stays behind it. Its upper-case digits must decode too.
    phone.sms.Deliver(CString8(hex.c_str()));
    phone.sms.Deliver("C0DE");
    Run({kEsc, 0xBC, 4, 3, 3});  // into bytes 3..5
    EXPECT_EQ(F(), 1);
    EXPECT_EQ(script.tables[1], (std::vector<uint8_t>{0x00, 0xAB, 0x0F, 0xAB, 0x0F, 0x7E}));
    // 5 + 2 exceeds six, and the check comes before the message is taken, which the successful
    // receive after it proves.
    Run({kEsc, 0xBC, 4, 5, 2});  // off 5 + max 2 passes the end: the message stays queued
    EXPECT_EQ(F(), 0);
    // Room for one byte takes C0 and drops DE: byte 1 keeps AB, and the next receive finds the
    // queue empty.
    Run({kEsc, 0xBC, 4, 0, 1});  // at most one byte of the next message
    EXPECT_EQ(F(), 1);
    EXPECT_EQ(script.tables[1][0], 0xC0);
    EXPECT_EQ(script.tables[1][1], 0xAB);
    Run({kEsc, 0xBC, 4, 0, 6});  // nothing left
    EXPECT_EQ(F(), 0);
    host::SetDataDir("");
}

TEST_F(SystemCommands, WaitForKeyModeZeroEndsTheSliceOnly)
{
    InputState& input = h.scene().input;
    for (CBuffer<u8>* t : {&input.keyPressed, &input.keyReleased, &input.keyHeld})
        t->Allocate(35);
    // Entry 31 is set next to an ordinary key to show that the wait clears the key and keeps this
    // entry.
    input.keyPressed[31] = 4;
    input.keyPressed[3] = 1;
    EXPECT_EQ(Run({kEsc, 0xA1, 0, 0x00, 5, 7}), 0);
    EXPECT_EQ(G(5), 0);
    EXPECT_EQ(input.keyWait, 0u);
    EXPECT_EQ(input.keyPressed[31], 4);
    EXPECT_EQ(input.keyPressed[3], 0);
}

// n frames of 5 bytes hold n nested calls; the object calls itself until the stack is full.
TEST_F(SystemCommands, CallStackSizeGivesNestedCalls)
{
    for (int n : {21, 1}) {
        ScriptHarness g;
        g.SetGlobals(52);
        g.services.commandBudget = 10000;
        // 0x07 calls offset 4, low byte first, which is the call itself. It nests until the stack
        // is full, leaving the top at 105 for 21 frames and 5 for one.
        g.Load({kEsc, 0xC4, 8, static_cast<uint8_t>(n), 0x07, 4, 0, 0});
        g.Object(0).Run(0);
        EXPECT_EQ(g.Object(0).stackTop, n * 5) << n;
    }
    CScriptObject& o = h.Object(0);
    o.stackTop = 10;
    // One frame is 5 bytes, less than the 10 in use, so the request is refused. Two frames below
    // are exactly 10 and are accepted.
    Run({kEsc, 0xC4, 8, 1});
    EXPECT_EQ(o.callStack.GetLength(), 100) << "below the stack top: the stack stays";
    Run({kEsc, 0xC4, 8, 0xFF});
    EXPECT_EQ(o.callStack.GetLength(), 100);
    Run({kEsc, 0xC4, 8, 2});
    EXPECT_EQ(o.callStack.GetLength(), 10);
}

TEST_F(SystemCommands, AdCommands)
{
    LogCapture log;
    // Two slots, ids 0 and 1, with an image in slot 1 alone; the later commands depend on this
    // layout.
    h.scene().imageSlots.Reset(2);
    h.scene().imageSlots.Put(1, std::make_unique<CImage>());
    G(1) = G(2) = 9;
    Run({kEsc, 0xC4, 3, 1, kEsc, 0xC4, 7, 2});
    EXPECT_EQ(G(1), 0);
    EXPECT_EQ(G(2), 0);
    Run({kEsc, 0xC4, 9, 1, 'x', 0});
    EXPECT_EQ(F(), 1);
    Run({kEsc, 0xC4, 9, 5, 0});
    EXPECT_EQ(F(), 0) << "a slot outside the table";
    // Slot 0 is empty but a valid id, so no error is logged. This check has to come before id 7,
    // which does log one; id 1 then empties its slot.
    Run({kEsc, 0xC4, 4, 0, 0});
    EXPECT_FALSE(log.Saw("invalid image id"));
    Run({kEsc, 0xC4, 4, 0, 7});
    EXPECT_TRUE(log.Saw(kLogError, "invalid image id"));
    Run({kEsc, 0xC4, 4, 0, 1});
    EXPECT_FALSE(h.scene().imageSlots.Image(1));
    Run({kEsc, 0xC4, 5, 1, 2});
    EXPECT_TRUE(log.Saw(kLogError, "invalid start text id"));
    Run({kEsc, 0xC4, 1, 50, 7, 3});
    EXPECT_TRUE(log.Saw(kLogInfo, "ad_game_over: perc: 50, score: 7, level: 3"));
    // Following the link ends the slice before set_byte and asks the program to quit once.
    EXPECT_EQ(Run({kEsc, 0xC4, 6, 4, 0x00, 5, 7}), 0);
    EXPECT_TRUE(log.Saw(kLogInfo, "opening ad link 4"));
    EXPECT_EQ(h.services.quitRequests, 1);
}

}  // namespace

namespace {

// Commands whose whole effect is a log line (the reference quotes each): the line comes, at its
// level, and the run goes on.
TEST_F(SystemCommands, CommandsThatOnlyLogSaySo)
{
    struct Case {
        std::vector<uint8_t> code;
        int level;
        const char* line;
    };
    const Case cases[] = {
        {{kEsc, 0x8E, 2}, kLogInfo, "Image cache cleared"},
        {{kEsc, 0xD1}, kLogInfo, "mrc_cancel_recurrence"},
        // The set's keyword picture is missing.
        {{kEsc, 0xE6}, kLogError, "switch_package, unable to load packeges"},
    };
    std::filesystem::copy_file(std::string(CORVELLO_FIXTURES_DIR) + "/sprite_sets/missing.bin",
                               h.folder.Path() + "/missing.bin");
    // The last case needs a loaded object set for its command to reach the keyword picture that is
    // not there.
    ASSERT_TRUE(h.scene().moduleObjectSet.LoadByName("missing", true));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A new capture for each case, so a line logged by an earlier command cannot satisfy a
        // later one.
        LogCapture log;
        Run(c.code);
        EXPECT_TRUE(log.Saw(c.level, c.line)) << log.All();
        // One more than the command's own length, for the yield: the two bytes of 0xD1 with its
        // prefix end at pc 3.
        EXPECT_EQ(Pc(), c.code.size() + 1) << "the run goes on behind the command";
        EXPECT_EQ(h.services.quitRequests, 0);
    }
}

}  // namespace
