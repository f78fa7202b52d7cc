/*
 * Parses short text scripts with host::InputScript, runs them frame by frame and compares the
 * messages that land in the main queue, along with the move points and text answers kept
 * elsewhere. Parse must succeed first. RunDue then delivers what is due up to the given frame, and
 * Drain empties the queue so that the next expectation sees only newer messages. The queue, the
 * hot keys and the text answers are shared by the whole process, so the fixture resets them around
 * each test.
 */
#include "host/input_script.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/message_queue.h"
#include "host/window.h"

namespace {

// The parts of a message that the tests compare. The payload is left out, so a difference there
// would not fail an expectation.
struct Posted {
    uint32_t id;
    uintptr_t wParam;
    intptr_t lParam;
    bool operator==(const Posted& o) const { return id == o.id && wParam == o.wParam && lParam == o.lParam; }
};

// Takes messages until Peek finds none, keeping their order. The queue is left empty, so a second
// call in a row returns an empty list.
std::vector<Posted> Drain()
{
    std::vector<Posted> out;
    host::Message m;
    while (host::MainQueue().Peek(m))
        out.push_back({m.id, m.wParam, m.lParam});
    return out;
}

class InputScriptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host::MainQueue().Clear();
        host::ClearScriptTextAnswers();
    }
    // Hot keys left set would turn a later test's key messages into WM_HOTKEY, so they are dropped
    // here as well as the queued messages.
    void TearDown() override
    {
        host::MainQueue().Clear();
        host::ClearHotKeys();
    }
};

TEST_F(InputScriptTest, KeyNames)
{
    // Letter case does not matter. A single digit names its character, so "5" gives 53, while
    // longer numbers are codes themselves: "200" gives 200 and 255 is not exceeded, as "256" gives
    // -1. Hexadecimal is read too.
    const std::pair<const char*, int> cases[] = {
        {"LEFT", 37}, {"up", 38}, {"Right", 39}, {"DOWN", 40}, {"ENTER", 13}, {"ESCAPE", 27}, {"back", 27},
        {"SOFT1", 0x70}, {"SOFT2", 0x71}, {"TALK", 0x72}, {"END", 0x73}, {"F1", 112}, {"F4", 115},
        {"F12", 123}, {"HOME", 0x5B}, {"backspace", 0x08}, {"STAR", 0x77}, {"POUND", 0x78}, {"5", '5'}, {"a", 'A'},
        {"0x20", 0x20}, {"200", 200},
        {"F0", -1}, {"F13", -1}, {"256", -1}, {"", -1}, {"NOPE", -1}, {"-1", -1},
    };
    for (const auto& [name, code] : cases)
        EXPECT_EQ(host::ScriptKeyCode(name), code) << name;
}

TEST_F(InputScriptTest, RefusesBadLinesWithTheirLineNumber)
{
    const std::pair<const char*, const char*> cases[] = {
        {"down LEFT", "line 1: a line starts with its frame number"},
        {"# ok\n5", "line 2: no command"},
        {"5 jump", "line 1: unknown command 'jump'"},
        {"5 down", "line 1: down: wrong number of arguments"},
        {"5 down NOPE", "line 1: down: unknown key 'NOPE'"},
        {"5 tap 10", "line 1: tap: wrong number of arguments"},
        {"5 tap 10 70000", "line 1: tap: bad coordinate '70000'"},
        {"5 text \"open", "line 1: unterminated quote"},
        {"9 quit\n5 quit", "line 2: frame numbers must not go down"},
        {"5 message", "line 1: message: wrong number of arguments"},
        {"5 message x", "line 1: message: bad number 'x'"},
        {"-3 quit", "line 1: a line starts with its frame number"},
    };
    for (const auto& [text, expected] : cases) {
        host::InputScript script;
        std::string error;
        EXPECT_FALSE(script.Parse(text, error)) << text;
        // Looks for the expected text anywhere in the error, so wording around it may change
        // freely.
        EXPECT_NE(error.find(expected), std::string::npos) << text << " gave: " << error;
    }
}

TEST_F(InputScriptTest, EventsBecomeWindowMessagesOnTheirFrames)
{
    host::InputScript script;
    std::string error;
    // The comment, the line of mixed white space and the empty line yield no events, and the CRLF
    // ending is accepted. The eleven lines left give one event each, even where one event posts
    // two messages, as tap does.
    ASSERT_TRUE(script.Parse("# a comment\n"
                             "\f\v \t\n"
                             "\n"
                             "1 down LEFT\r\n"
                             "1 up LEFT\n"
                             "3 tap 10 20\n"
                             "3 focus-loss\n"
                             "4 focus-gain\n"
                             "4 phone-status\n"
                             "5 talk\n"
                             "5 activate\n"
                             "5 deactivate\n"
                             "6 message 0x2B11 7 -1\n"
                             "7 quit\n",
                             error))
        << error;
    ASSERT_EQ(script.Events().size(), 11u);

    EXPECT_TRUE(script.RunDue(1, false, nullptr));
    // In a key-up lParam the low bits hold the repeat count 1, and bits 30 and 31 say that the key
    // was down and is now released. The cast from unsigned keeps the value positive where intptr_t
    // has 64 bits.
    EXPECT_EQ(Drain(), (std::vector<Posted>{{host::WM_KEYDOWN, 37, 1}, {host::WM_KEYUP, 37, static_cast<intptr_t>(0xC0000001u)}}));
    EXPECT_FALSE(script.RunDue(2, false, nullptr)) << "nothing on frame 2";
    EXPECT_TRUE(Drain().empty());
    EXPECT_TRUE(script.RunDue(3, false, nullptr));
    // A point is packed with x in the low 16 bits and y above them: 10 + (20 << 16) is 1310730.
    EXPECT_EQ(Drain(), (std::vector<Posted>{{host::WM_LBUTTONDOWN, host::MK_LBUTTON, 10 + (20 << 16)},
                                            {host::WM_LBUTTONUP, 0, 10 + (20 << 16)},
                                            {host::WM_KILLFOCUS, 0, 0}}));
    // Suspended: no frame runs, so the next event comes early, one at a time.
    EXPECT_TRUE(script.RunDue(3, true, nullptr));
    // Only the first event of frame 4 has come. The phone-status event of the same frame stays for
    // the next call.
    EXPECT_EQ(Drain(), (std::vector<Posted>{{host::WM_SETFOCUS, 0, 0}}));
    EXPECT_TRUE(script.RunDue(4, false, nullptr));
    EXPECT_EQ(Drain(), (std::vector<Posted>{{host::WM_PHONE_STATUS, 0, 0}}));
    // Frame 5 is never passed in, so its events must come with frame 6, before that frame's own
    // event.
    EXPECT_TRUE(script.RunDue(6, false, nullptr));
    EXPECT_EQ(Drain(), (std::vector<Posted>{{host::WM_KEYDOWN, 0x72, 1},
                                            {host::WM_KEYUP, 0x72, static_cast<intptr_t>(0xC0000001u)},
                                            {host::WM_ACTIVATE, host::WA_ACTIVE, 0},
                                            {host::WM_ACTIVATE, host::WA_INACTIVE, 0},
                                            {host::WM_PLAYER_STATUS, 7, -1}}));
    EXPECT_FALSE(script.Finished());
    EXPECT_TRUE(script.RunDue(100, false, nullptr));
    EXPECT_EQ(Drain(), (std::vector<Posted>{{host::WM_CLOSE, 0, 0}}));
    EXPECT_TRUE(script.Finished());
    // Being suspended brings the next event early only while one is left.
    EXPECT_FALSE(script.RunDue(100, true, nullptr));
}

// The keys the window took as hot keys come as WM_HOTKEY, the press and the release alike; the
// others stay key messages.
TEST_F(InputScriptTest, HotKeysComeAsHotKeyMessages)
{
    host::InputScript script;
    std::string error;
    ASSERT_TRUE(script.Parse("1 key SOFT1\n1 down SOFT2\n1 up SOFT2\n1 key 5\n2 key SOFT1\n", error)) << error;
    // Set after Parse and before RunDue: whether a key is a hot key is decided when its event
    // runs, not when the script is read.
    host::SetHotKey(0x70, true);
    host::SetHotKey(0x71, true);
    script.RunDue(1, false, nullptr);
    const intptr_t up = host::MOD_KEYUP;
    // The key code is in wParam and again in the high word of lParam. The low word is 0 for a
    // press and MOD_KEYUP for a release.
    EXPECT_EQ(Drain(), (std::vector<Posted>{{host::WM_HOTKEY, 0x70, 0x70 << 16},
                                            {host::WM_HOTKEY, 0x70, (0x70 << 16) | up},
                                            {host::WM_HOTKEY, 0x71, 0x71 << 16},
                                            {host::WM_HOTKEY, 0x71, (0x71 << 16) | up},
                                            {host::WM_KEYDOWN, '5', 1},
                                            {host::WM_KEYUP, '5', static_cast<intptr_t>(0xC0000001u)}}));
    // The same key, SOFT1, now runs on frame 2 as plain key messages, which shows that clearing
    // takes effect for events already parsed.
    host::ClearHotKeys();
    EXPECT_FALSE(host::IsHotKey(0x70));
    script.RunDue(2, false, nullptr);
    EXPECT_EQ(Drain(), (std::vector<Posted>{{host::WM_KEYDOWN, 0x70, 1},
                                            {host::WM_KEYUP, 0x70, static_cast<intptr_t>(0xC0000001u)}}));
}

TEST_F(InputScriptTest, DragsCoalesceIntoOneMoveMessageWithEveryPoint)
{
    auto window = host::CreateHeadlessWindow({}, nullptr);
    host::InputScript script;
    std::string error;
    ASSERT_TRUE(script.Parse("2 press 5 5\n2 drag 6 7\n2 drag 8 9\n2 drag 10 11\n2 release 10 11\n", error)) << error;
    script.RunDue(2, false, window.get());
    // Three drags leave one WM_MOUSEMOVE, carrying the first point (6, 7). The later points are
    // read from the window, which is why RunDue is given one here.
    EXPECT_EQ(Drain(), (std::vector<Posted>{{host::WM_LBUTTONDOWN, host::MK_LBUTTON, 5 + (5 << 16)},
                                            {host::WM_MOUSEMOVE, host::MK_LBUTTON, 6 + (7 << 16)},
                                            {host::WM_LBUTTONUP, 0, 10 + (11 << 16)}}));
    host::MovePoint points[64];
    // With room for two of the three points, the oldest two are taken: (6, 7) becomes (24, 28) and
    // x 8 becomes 32.
    ASSERT_EQ(window->TakeMovePoints(points, 2), 2);
    EXPECT_EQ(points[0].x, 24);  // quarter pixels
    EXPECT_EQ(points[0].y, 28);
    EXPECT_EQ(points[1].x, 32);
    ASSERT_EQ(window->TakeMovePoints(points, 64), 1) << "the rest stays for the next read";
    EXPECT_EQ(points[0].y, 44);
    EXPECT_EQ(window->TakeMovePoints(points, 64), 0);
}

TEST_F(InputScriptTest, TextAnswersAndAddedCommands)
{
    std::vector<std::string> seen;
    // The first function checks the arguments during Parse: an empty string accepts them, other
    // text becomes the error after the command's name. The second runs when the event is due. The
    // arguments do not include the command's name, so args[0] is "440".
    host::RegisterScriptCommand("beep", {[](const std::vector<std::string>& args) {
                                             return args.size() == 1 ? std::string() : std::string("one tone");
                                         },
                                         [&seen](const std::vector<std::string>& args) { seen.push_back(args[0]); }});
    host::InputScript script;
    std::string error;
    EXPECT_FALSE(script.Parse("1 beep", error));
    EXPECT_NE(error.find("beep: one tone"), std::string::npos) << error;
    ASSERT_TRUE(script.Parse("1 text \"Ann \\\"B\\\" \\\\ x\"\n1 text-cancel\n1 type \"a b\"\n2 beep 440\n", error)) << error;
    script.RunDue(2, false, nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"440"}));

    std::string text;
    // Starts as Cancel so that the Apply expected below can only come from the call.
    host::TextAnswerKind kind = host::TextAnswerKind::Cancel;
    ASSERT_TRUE(host::TakeScriptTextAnswer(text, kind));
    EXPECT_EQ(text, "Ann \"B\" \\ x");
    EXPECT_EQ(kind, host::TextAnswerKind::Apply);
    ASSERT_TRUE(host::TakeScriptTextAnswer(text, kind));
    EXPECT_EQ(kind, host::TextAnswerKind::Cancel);
    ASSERT_TRUE(host::TakeScriptTextAnswer(text, kind));
    EXPECT_EQ(kind, host::TextAnswerKind::Type);
    EXPECT_EQ(text, "a b");
    // Answers come in script order and each is taken once, so the fourth call finds none.
    EXPECT_FALSE(host::TakeScriptTextAnswer(text, kind));
}

}  // namespace
