// Text, string, font and layout commands of object 0 on a small text table: line edits and their
// room, conversions, dates, the saved table, constants, external variables and grid sizes.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/clock.h"
#include "host/files.h"
#include "scene/text/font.h"
#include "script/commands/commands.h"
#include "tests/script/script_harness.h"
#include "tests/support/log_capture.h"

using testsupport::LogCapture;

namespace {

// Scripts here are raw bytes: this prefix, a command byte, then the operands. Under it an operand
// is a literal signed byte, except where a command stores a result: there the byte is the number
// of a global, so 5 means g5.
constexpr uint8_t kEsc = 0x3F;
// A byte that picks a subcommand stays literal even under this prefix: in {kEscVars, 0x27, 1, 2,
// 1} the first 1 selects extvar_set, while 2 and 1 name g2 and g1.
constexpr uint8_t kEscVars = 0x7F;  // every operand a variable
// It yields only as a command of its own; the same byte behind kEsc is another command, the one
// SizesInGridUnits uses to measure a line.
constexpr uint8_t Y = 0x11;         // yield

// Text id of table line i.
constexpr uint8_t L(int i)
{
    // Table lines start at id 2, so L(0) is 2 and L(19) is 21. Id 1 belongs to no table line,
    // which FailuresEndTheProgram relies on.
    return static_cast<uint8_t>(i + 2);
}

// Keeps the low 8 bits, so -5 becomes 0xFB and reads back as -5 from a signed operand. TimeToText
// also uses it to cut a 32-bit value into bytes.
constexpr uint8_t B(int v)
{
    return static_cast<uint8_t>(v);
}

// Lines as (text, slot size in bytes).
using Lines = std::vector<std::pair<std::string, int>>;

// Tests address these lines by index, so new ones belong at the end, and the count of 21 is part
// of the text SavedTextRoundTrip expects. A slot includes the closing '|': "xy" in 3 bytes is
// full, and the 6 bytes of a time field hold a year such as "2000|" with one to spare.
const Lines kLines = {
    {"AB", 12},           // 0
    {"CD", 12},           // 1
    {"||", 4},            // 2: the text "|"
    {"", 16},             // 3
    {"abc", 8},           // 4
    {"abcdef", 10},       // 5
    {"%0 of %1", 12},     // 6
    {"3||", 6},           // 7: the text "3|"
    {"5", 4},             // 8
    {"12-3", 6},          // 9
    {"1a", 4},            // 10
    {"", 16},             // 11
    {"", 6},              // 12..17: time fields
    {"", 6},
    {"", 6},
    {"", 6},
    {"", 6},
    {"", 6},
    {"xy", 3},            // 18: no spare room
    {"hello world", 14},  // 19
    {"ABCD", 8},          // 20
};

// "text.txt" in the table's binary form: sizes, 16-bit offsets, the slots.
std::string TableFile(const Lines& lines)
{
    // Offsets are taken before each slot is appended, so they run 0, 12, 24, 28, 44 and so on for
    // kLines. They are 16 bits wide, so the block has to stay below 65536 bytes.
    std::string block;
    std::vector<uint16_t> offsets;
    for (const auto& [text, slot] : lines) {
        offsets.push_back(static_cast<uint16_t>(block.size()));
        std::string s = text;
        // Text that already ends in '|' gets no second terminator: "||" stays as it is and reads
        // as "|", while "AB" becomes "AB|".
        if (s.empty() || s.back() != '|')
            s += '|';
        // Pads with zeros up to the slot size, so "AB" in 12 bytes is "AB|" and nine zeros. A slot
        // too small for its text would cut the terminator off.
        s.resize(static_cast<size_t>(slot), '\0');
        block += s;
    }
    // One offset more than there are lines: the end of the block closes the last slot, so the size
    // of slot i is offset i+1 minus offset i.
    offsets.push_back(static_cast<uint16_t>(block.size()));
    std::string out;
    // Writes the low byte first whatever the host's byte order; the offsets below follow the same
    // order.
    const auto u32 = [&out](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>(v >> (8 * i));
    };
    u32(static_cast<uint32_t>(block.size()));
    u32(static_cast<uint32_t>(lines.size()));
    for (uint16_t o : offsets) {
        out += static_cast<char>(o & 0xFF);
        out += static_cast<char>(o >> 8);
    }
    return out + block;
}

// Every character 10 pixels wide, 12 high; remembers what the commands told it.
class FixedFont : public CFont {
public:
    explicit FixedFont(SceneContext& scene, bool system = false) : CFont(scene), system_(system) {}
    bool IsSystemFont() const override { return system_; }
    void OnDefaultSpacingChanged(int32_t oldSpacing, int32_t newSpacing) override
    {
        spacingChanges.emplace_back(oldSpacing, newSpacing);
    }
    int32_t DrawText(CGraphics&, const char*, int32_t, int32_t x, int32_t, bool) override { return x; }
    int32_t CharWidth(uint8_t) override { return 10; }
    // A negative count measures up to the NUL, otherwise the NUL or the count ends it, whichever
    // comes first: "abc" gives 30 for -1 and 20 for 2. No letter spacing is added, which keeps
    // expected widths multiples of 10.
    int32_t StringWidth(const char* text, int32_t count) override
    {
        int32_t n = 0;
        while ((count < 0 || n < count) && text[n] != 0)
            ++n;
        return 10 * n;
    }
    int32_t Height() override { return height; }
    void SetHeight(int32_t value) override
    {
        // A system font ignores the new height, the behaviour
        // SetFontHeightOnTheSystemFontChangesNoMeasure depends on.
        if (!system_)
            height = value;
    }
    void SetSpacing(int32_t value) override { spacing_ = value; }
    int32_t Spacing() const { return spacing_; }

    int32_t height = 12;
    std::vector<std::pair<int32_t, int32_t>> spacingChanges;

private:
    bool system_;
};

// Runs short byte scripts on object 0 of a harness that is new for each test. Results show up in
// the text table, the globals, the accumulator, the log and the count of quit requests. Within one
// test that state carries over from one Run to the next, so loops reset what they check.
class TextCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The file has to be in the folder before the table is loaded at the end of this method.
        WriteFile("text.txt", TableFile(kLines));
        h.SetGlobals(52);
        h.Object(0).locals.Allocate(16);
        // As module loading does: the empty name is "text.txt".
        ASSERT_TRUE(h.scene().textTable.Load(CString8("")));
    }

    // The fixture's texts again, in their slots.
    void Restore()
    {
        // Goes through SetLine instead of loading the file again, so the slots and their sizes
        // stay those of the loaded table.
        for (size_t i = 0; i < kLines.size(); ++i)
            h.scene().textTable.SetLine(static_cast<int32_t>(i), CString8(kLines[i].first.c_str()));
        h.services.quitRequests = 0;
        G(6) = 0;
    }

    void WriteFile(const std::string& name, const std::string& bytes)
    {
        // The stream is a temporary, closed at the end of the statement, so the bytes are in the
        // file before a script or a load opens it.
        std::ofstream(h.folder.Path() + "/" + name, std::ios::binary) << bytes;
    }
    // A file that cannot be opened reads as an empty string.
    std::string ReadFile(const std::string& name)
    {
        std::ifstream in(h.folder.Path() + "/" + name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The code, then set_byte g6, 7 and a yield: g6 = 7 shows the script went on behind it.
    void Run(std::vector<uint8_t> code)
    {
        // The parameter is a copy, so the tail never reaches the case tables. Run does not clear
        // g6 itself: a caller that expects the script to stop must set it to 0 first, or a 7 from
        // an earlier run makes WentOn true.
        for (uint8_t b : {uint8_t{0x00}, uint8_t{6}, uint8_t{7}, Y})
            code.push_back(b);
        h.Load(code);
        // Set again for every run, so what earlier runs used up does not count.
        h.services.commandBudget = 1000;
        h.Object(0).Run(0);
    }
    bool WentOn() { return G(6) == 7; }

    std::string Line(int i)
    {
        CString8 text;
        h.scene().textTable.GetLine(i, text);
        return std::string(text.CStr(), static_cast<size_t>(text.GetLength()));
    }
    int32_t& G(int n) { return h.script().globals.At(n); }
    int32_t F() { return h.Object(0).accumulator; }
    FixedFont& AddFont(bool system = false)
    {
        auto font = std::make_unique<FixedFont>(h.scene(), system);
        // The reference is taken before the pointer moves into the scene, which then owns the
        // font; it is valid as long as slot 0 keeps that font.
        FixedFont& ref = *font;
        h.scene().text.fonts.Set(0, std::move(font));
        // With a count of 1 only font number 0 is valid; FontSettings uses number 1 to provoke the
        // error.
        h.scene().text.fonts.count = 1;
        return ref;
    }

    ScriptHarness h;
};

TEST_F(TextCommands, LineEdits)
{
    const struct {
        const char* what;
        std::vector<uint8_t> code;
        int line;
        // The expected "abc\xAA" "0" is split into two literals because a hex escape takes every
        // hex digit after it, and \xAA0 would be read as one character.
        std::string text;
    } cases[] = {
        {"str_append AB + CD", {kEsc, 0x0D, L(0), L(1)}, 0, "ABCD"},
        {"str_append of a lone '|' stores it twice", {kEsc, 0x0D, L(0), L(2)}, 0, "AB|"},
        {"str_clear", {kEsc, 0x4F, L(0)}, 0, ""},
        {"str_copy", {kEsc, 0x50, L(0), L(1)}, 0, "CD"},
        {"str_copy cut to the room", {kEsc, 0x50, L(18), L(19)}, 18, "he"},
        {"str_copy keeps the next line", {kEsc, 0x50, L(18), L(19)}, 19, "hello world"},
        {"str_insert_num unsigned", {kEsc, 0x77, L(3), B(-1), B(-5), 0}, 3, "4294967291"},
        {"str_insert_num signed", {kEsc, 0x77, L(0), 1, B(-5), 1}, 0, "A-5B"},
        {"str_insert_num past the end", {kEsc, 0x77, L(0), 9, 7, 1}, 0, "AB7"},
        {"set_text_char beyond an empty line", {kEsc, 0x35, 'x', L(3), 2}, 3, "  x"},
        {"set_text_char 0 deletes", {kEsc, 0x35, 0, L(4), 0}, 4, "bc"},
        {"set_text_char replaces", {kEsc, 0x35, 'Z', L(4), 1}, 4, "aZc"},
        {"set_text_char code gets its digit", {kEsc, 0x35, 0xAA, L(4), 3}, 4, "abc\xAA" "0"},
        {"set_text_char 0 beyond the text", {kEsc, 0x35, 0, L(4), 5}, 4, "abc"},
        {"set_text_char negative position", {kEsc, 0x35, 'q', L(4), B(-1)}, 4, "abc"},
        {"set_text_char cut to the room", {kEsc, 0x35, 'z', L(18), 5}, 18, "xy"},
        {"set_text_char keeps the next line", {kEsc, 0x35, 'z', L(18), 5}, 19, "hello world"},
        {"str_remove 1..3", {kEsc, 0xAE, L(5), 1, 3}, 5, "adef"},
        {"str_remove 4..9 keeps the last", {kEsc, 0xAE, L(5), 4, 9}, 5, "abcdf"},
        {"str_remove from < 0 starts at 0", {kEsc, 0xAE, L(5), B(-3), 2}, 5, "cdef"},
        {"str_remove empty range", {kEsc, 0xAE, L(5), 3, 3}, 5, "abcdef"},
        {"set_game_action_text", {kEsc, 0xA2, L(11)}, 11, "game action"},
        {"str_from_int", {kEsc, 0x8E, 0, L(11), B(-42)}, 11, "-42"},
        {"str_format", {kEsc, 0xA4, L(11), L(6), L(7), L(8), 1}, 11, "3 of 5"},
        {"str_format one argument", {kEsc, 0xA4, L(11), L(6), L(8), 0, 0}, 11, "5 of "},
    };
    for (const auto& c : cases) {
        // Each case starts from the fixture's texts, so the cases do not depend on their order.
        Restore();
        LogCapture log;
        Run(c.code);
        EXPECT_EQ(Line(c.line), c.text) << c.what;
        EXPECT_TRUE(WentOn()) << c.what << "\n" << log.All();
        EXPECT_EQ(h.services.quitRequests, 0) << c.what;
    }
}

TEST_F(TextCommands, Queries)
{
    const struct {
        const char* what;
        std::vector<uint8_t> code;
        // A value of -1 is also what the loop presets: for get_text_char and get_text_len it means
        // that the command leaves the accumulator alone. str_compare gives the difference of the
        // first unequal characters, 'A' - 'C' = -2, and for a prefix -3, which is 3 characters
        // minus 6.
        int32_t f;
        // 99 is the preset and means that the command writes no result to g5.
        int32_t g5;
    } cases[] = {
        {"str_to_int 12-3", {kEsc, 0x8E, 1, L(9), 5}, 1, CString8("12-3").ToInt(10)},
        {"str_to_int 1a", {kEsc, 0x8E, 1, L(10), 5}, 0, 0},
        {"str_to_int of an empty line", {kEsc, 0x8E, 1, L(3), 5}, 1, 0},
        {"get_text_char", {kEsc, 0x34, 5, L(4), 1}, -1, 'b'},
        {"get_text_char past the end", {kEsc, 0x34, 5, L(4), 3}, -1, 0},
        {"get_text_len", {kEsc, 0xB1, 5, L(5)}, -1, 6},
        {"str_compare", {kEsc, 0x7F, L(0), L(1)}, 'A' - 'C', 99},
        {"str_compare prefix", {kEsc, 0x7F, L(4), L(5)}, -3, 99},
        {"str_find", {kEsc, 0x8E, 4, L(5), L(4), 0}, 0, 99},
        {"str_find from 1", {kEsc, 0x8E, 4, L(5), L(4), 1}, -1, 99},
        {"str_find cd", {kEsc, 0x8E, 4, L(19), L(4), 0}, -1, 99},
    };
    for (const auto& c : cases) {
        G(5) = 99;
        h.Object(0).accumulator = -1;
        Run(c.code);
        EXPECT_EQ(F(), c.f) << c.what;
        EXPECT_EQ(G(5), c.g5) << c.what;
        EXPECT_TRUE(WentOn()) << c.what;
        G(6) = 0;
    }
}

TEST_F(TextCommands, FailuresEndTheProgram)
{
    const struct {
        const char* what;
        std::vector<uint8_t> code;
        const char* message;  // null: none
    } cases[] = {
        {"str_append bad first", {kEsc, 0x0D, 100, L(1)}, "str_append: invalid string id 100 of string 1"},
        {"str_append bad second", {kEsc, 0x0D, L(0), 100}, nullptr},
        {"get_text_len of a dynamic line goes on", {kEsc, 0xB1, 5, 1}, "get_text_len: invalid string id 1 of string 1"},
        {"extvar_get -6", {kEsc, 0x27, 0, 5, B(-6)}, "invalid ext var index: -6"},
        {"extvar_set -1", {kEsc, 0x27, 1, 3, B(-1)}, "invalid ext var index: -1"},
        {"text_load_file missing", {kEsc, 0x7C, 'n', 'o', 0}, "Unable to load text file no"},
        {"text_load_file up", {kEsc, 0x7C, '.', '.', '/', 'x', 0}, "Unable to load text file ../x"},
        {"text_load_file absolute", {kEsc, 0x7C, '/', 't', 'm', 'p', '/', 'x', 0}, "Unable to load text file /tmp/x"},
    };
    for (const auto& c : cases) {
        h.services.quitRequests = 0;
        G(6) = 0;
        LogCapture log;
        Run(c.code);
        // Compared with exactly 1, so a failure that asks twice to quit is caught as well as one
        // that does not ask.
        EXPECT_EQ(h.services.quitRequests, 1) << c.what;
        if (c.message)
            EXPECT_TRUE(log.Saw(kLogError, c.message)) << c.what << "\n" << log.All();
        else
            EXPECT_FALSE(log.Saw(kLogError, "str_append")) << c.what;
    }
}

// Operand 250 does not fit a signed byte: the index comes from a variable.
TEST_F(TextCommands, ExternalVariablesEndAt250)
{
    // 249 is the last valid index. The value goes in and comes back through the script, and the
    // slot table is read directly as well, so a set and a get that agree on a wrong slot would
    // still fail.
    G(1) = 249;
    G(2) = 1234;
    // extvar_set g2 -> [g1], extvar_get g5 <- [g1].
    Run({kEscVars, 0x27, 1, 2, 1, kEscVars, 0x27, 0, 5, 1});
    EXPECT_EQ(G(5), 1234);
    EXPECT_EQ(h.script().slotTable.At(249), 1234);
    G(1) = 250;
    // The first run left 7 here, which would make the WentOn check below fail.
    G(6) = 0;
    LogCapture log;
    Run({kEscVars, 0x27, 0, 5, 1});
    EXPECT_TRUE(log.Saw(kLogError, "invalid ext var index: 250"));
    EXPECT_FALSE(WentOn());
}

TEST_F(TextCommands, TextConstants)
{
    // const_set K1 = v1; const_set_text K2 = line 0; const_set K1 again (kept); const_get.
    Run({kEsc, 0x27, 2, 'K', '1', 0, 'v', '1', 0,
         kEsc, 0x27, 3, 'K', '2', 0, L(0),
         kEsc, 0x27, 2, 'K', '1', 0, 'z', 0,
         kEsc, 0x27, 4, 'K', '1', 0, L(11),
         kEsc, 0x27, 4, 'K', '2', 0, L(3),
         kEsc, 0x27, 4, 'N', 'O', 0, L(4)});
    // The first value of a constant wins, so the later "z" is dropped. A constant set from a line
    // yields that line's text, and a name that was never set yields the name itself.
    EXPECT_EQ(Line(11), "v1");
    EXPECT_EQ(Line(3), "AB");
    EXPECT_EQ(Line(4), "NO");
    EXPECT_TRUE(WentOn());
}

// Fields come as day, month, year, hour, minute, second in UTC. 951786123 is 59 days and 3723
// seconds into 2000, so 29 February, 01:02:03. 2147483647 is the largest signed 32-bit time, and a
// negative time leaves the fields empty.
TEST_F(TextCommands, TimeToText)
{
    const struct {
        int32_t secs;
        std::vector<std::string> fields;
    } cases[] = {
        {0, {"01", "01", "1970", "00", "00", "00"}},
        {951786123, {"29", "02", "2000", "01", "02", "03"}},
        {2147483647, {"19", "01", "2038", "03", "14", "07"}},
        {-1, {"", "", "", "", "", ""}},
    };
    for (const auto& c : cases) {
        // Cleared first, so the empty fields expected for -1 cannot be passed or failed by what
        // the previous case wrote.
        for (int i = 12; i < 18; ++i)
            h.scene().textTable.SetLine(i, CString8(""));
        // Unsigned, so the shifts are well defined for -1 too. The bytes go in low first:
        // 951786123 is 0x38BB1A8B and becomes 8B 1A BB 38.
        const auto s = static_cast<uint32_t>(c.secs);
        Run({kEsc, 0x78, 2, B(s), B(s >> 8), B(s >> 16), B(s >> 24), L(12), L(13), L(14), L(15), L(16), L(17)});
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(Line(12 + i), c.fields[static_cast<size_t>(i)]) << c.secs << " field " << i;
        EXPECT_TRUE(WentOn());
        G(6) = 0;
    }
}

// The virtual clock stands at 2011-01-01 00:00 UTC.
TEST_F(TextCommands, ClockCommandsOnAPinnedClock)
{
    host::UseVirtualClock(0);
    const struct {
        int year;
        // Seconds from the start of the year to the clock's time: 2012 lies 365 days ahead, hence
        // -31536000. Years before 1970 give 0. For 2100 the difference of -2808604800 wraps to
        // 1486362496.
        int32_t f;
    } cases[] = {
        {1969, 0},
        {1970, 1293840000},
        {1973, 1293840000 - 94694400},
        {2000, 1293840000 - 946684800},
        {2011, 0},
        {2012, -31536000},
        // Seconds to 2100 pass 2^31: the difference wraps as the 32-bit clock does.
        {2100, static_cast<int32_t>(1293840000u - 4102444800u)},
    };
    for (const auto& c : cases) {
        // A year does not fit a signed byte operand, so it is passed in g1.
        G(1) = c.year;
        Run({kEscVars, 0x78, 1, 1});
        EXPECT_EQ(F(), c.f) << c.year;
    }
    Run({kEsc, 0x8F, L(11)});
    EXPECT_EQ(Line(11), "20110101");
    // The clock setting belongs to the host and not to the fixture, so it has to be put back
    // before other tests run.
    host::UseRealClock();
}

TEST_F(TextCommands, LocaleComesFromTheHost)
{
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    // Copies of the values, since the pointer from getenv may not survive the unsetenv below. All
    // three variables are cleared because LC_ALL and LC_MESSAGES take precedence over LANG.
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char* n : names) {
        if (const char* v = getenv(n))
            saved.emplace_back(n, v);
        unsetenv(n);
    }
    setenv("LANG", "de_DE.UTF-8", 1);
    // Any value but 0, so that the 0 checked below must come from the command.
    h.Object(0).accumulator = 5;
    Run({kEsc, 0x78, 3, L(11)});
    EXPECT_EQ(Line(11), "de_DE");
    EXPECT_EQ(F(), 0);
    unsetenv("LANG");
    Run({kEsc, 0x78, 3, L(11)});
    EXPECT_EQ(Line(11), "en_US");
    // Variables that were not set before stay unset, as LANG was removed again above.
    for (const auto& [n, v] : saved)
        setenv(n.c_str(), v.c_str(), 1);
}

TEST_F(TextCommands, SavedTextRoundTrip)
{
    Run({kEsc, 0x0D, L(0), L(1), kEsc, 0x90, kEsc, 0x91});
    EXPECT_EQ(h.services.quitRequests, 0);
    EXPECT_TRUE(WentOn());
    const std::string saved = ReadFile("text.txt");
    EXPECT_EQ(saved.substr(0, 18), "21\nABCD\nCD\n|\n\nabc\n");
    // The table was loaded from "text.txt": loading it again keeps the lines as they are.
    EXPECT_EQ(Line(0), "ABCD");
    EXPECT_EQ(Line(19), "hello world");
}

TEST_F(TextCommands, AFailedSaveLeavesTheOldFile)
{
    // The table is already in memory from SetUp, so overwriting its file changes only what the
    // save would replace.
    WriteFile("text.txt", "old");
    struct rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Going over the limit raises SIGXFSZ, which by default ends the process; ignored, it lets the
    // write fail with an error that the command can report. It has to come before the limit is
    // lowered.
    host::IgnoreFileSizeSignal();
    struct rlimit small = saved;
    // Only the soft limit drops, so the process may raise it again. Eight bytes are far fewer than
    // the saved table needs.
    small.rlim_cur = 8;
    setrlimit(RLIMIT_FSIZE, &small);
    LogCapture log;
    Run({kEsc, 0x90});
    // The limit holds for the whole process, so it is lifted right after the run, before the
    // checks write or read anything.
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_TRUE(log.Saw(kLogError, "str_save failed"));
    EXPECT_EQ(h.services.quitRequests, 1);
    EXPECT_FALSE(WentOn());
    EXPECT_EQ(ReadFile("text.txt"), "old");
}

TEST_F(TextCommands, TextLoadFileNamesTheModulesText)
{
    WriteFile("lang.txt", TableFile({{"Hallo", 8}}));
    // The '|' is dropped from the name and ".txt" is added, so the file opened is lang.txt and the
    // module keeps the plain name "lang".
    Run({kEsc, 0x7C, 'l', 'a', '|', 'n', 'g', 0});
    EXPECT_EQ(h.services.quitRequests, 0);
    EXPECT_EQ(Line(0), "Hallo");
    EXPECT_EQ(std::string(h.scene().module.names[kModuleTextFileName].CStr()), "lang");
}

// A name holding a NUL cannot come from a string operand; it fails like a missing file.
TEST_F(TextCommands, TextLoadFileRefusesANameHoldingANul)
{
    WriteFile("lang.txt", TableFile({{"Hallo", 8}}));
    CString8 name;
    name.AssignBytes("lang.txt\0x", 10);
    LogCapture log;
    EXPECT_EQ(LoadTextFile(h.Object(0), name), ScriptStep::kEndSlice);
    EXPECT_TRUE(log.Saw(kLogError, "Unable to load text file lang.txt"));
    EXPECT_EQ(h.services.quitRequests, 1);
    EXPECT_EQ(Line(0), "AB");
}

// The file gmg is asked first: "t" in its first row releases the text in the second. Without it,
// ini is read, with the flag in row 4 and the text in row 12, counted from 0. When nothing is
// taken, F is 0, the line keeps its text and the program goes on.
TEST_F(TextCommands, GmgFileOrIni)
{
    const struct {
        const char* gmg;  // null: no file
        const char* ini;
        int32_t f;
        std::string line;
    } cases[] = {
        {"t\nHello\n", nullptr, 1, "Hello"},
        {"t\r\nNull\r\n", nullptr, 0, "keep"},
        {"f\nHello\n", nullptr, 0, "keep"},
        {nullptr, "0\n1\n2\n3\nt\n5\n6\n7\n8\n9\n10\n11\nFromIni\n", 1, "FromIni"},
        {nullptr, nullptr, 0, "keep"},
    };
    for (const auto& c : cases) {
        // All cases share the folder, so files of the previous case must go first; removing one
        // that is not there does no harm.
        std::remove((h.folder.Path() + "/gmg").c_str());
        std::remove((h.folder.Path() + "/ini").c_str());
        if (c.gmg)
            WriteFile("gmg", c.gmg);
        if (c.ini)
            WriteFile("ini", c.ini);
        h.scene().textTable.SetLine(11, CString8("keep"));
        Run({kEsc, 0xEF, L(11)});
        EXPECT_EQ(F(), c.f) << (c.gmg ? c.gmg : c.ini ? c.ini : "none");
        EXPECT_EQ(Line(11), c.line);
        EXPECT_EQ(h.services.quitRequests, 0);
    }
}

TEST_F(TextCommands, SizesInGridUnits)
{
    AddFont();
    CScriptObject& o = h.Object(0);
    o.cellWidth = 16;
    o.cellHeight = 8;
    h.scene().text.letterSpacing = 0;
    CTextTable& table = h.scene().textTable;
    ASSERT_EQ(table.LineWidth(20), 40);
    const int32_t height = table.LineHeight(20);
    Run({kEsc, 0x53, 5, L(20), kEsc, 0x11, L(20), 7, 8});
    // A grid unit is a 64th of a cell: 40 pixels * 64 / 16 = 160.
    EXPECT_EQ(G(5), 160);
    EXPECT_EQ(G(7), 160);
    EXPECT_EQ(G(8), height * 64 / 8);

    // The result packs two sizes: the width in the low 16 bits, the height in the bits above.
    const int32_t minus7 = MeasureNumberWidth(table, -7, 0);
    ASSERT_GT(minus7 & 0xFFFF, MeasureNumberWidth(table, 7, 0) & 0xFFFF) << "the sign is measured";
    Run({kEsc, 0x79, B(-7), 5, 7});
    EXPECT_EQ(G(5), (minus7 & 0xFFFF) * 64 / 16);
    EXPECT_EQ(G(7), (minus7 >> 16) * 64 / 8);

    // A cell size of 0 gives 0.
    o.cellWidth = 0;
    o.cellHeight = 0;
    // Preset to 99, so each 0 below has to be written by a command.
    G(5) = G(7) = G(8) = 99;
    Run({kEsc, 0x53, 5, L(20), kEsc, 0x11, L(20), 7, 8});
    EXPECT_EQ(G(5), 0);
    EXPECT_EQ(G(7), 0);
    EXPECT_EQ(G(8), 0);
}

TEST_F(TextCommands, TruncateAndWrap)
{
    AddFont();
    h.Object(0).cellWidth = 10;
    // Fits: F = 0, unchanged.
    Run({kEsc, 0x93, 3, L(20), 50});
    EXPECT_EQ(F(), 0);
    EXPECT_EQ(Line(20), "ABCD");
    // The same limit in cells: 5 cells of 10 pixels are 50, and "ABCD" needs 40.
    Run({kEsc, 0x93, 2, L(20), 5});
    EXPECT_EQ(F(), 0);
    // Too narrow: cut.
    Run({kEsc, 0x93, 3, L(20), 25});
    EXPECT_EQ(F(), 1);
    EXPECT_LT(Line(20).size(), 4u);
    // hello world in 60 pixels: two rows into lines 11 and 12.
    Run({kEsc, 0x93, 1, 0, L(19), L(11), 60});
    EXPECT_EQ(F(), 2);
    EXPECT_EQ(Line(11), "hello");
    EXPECT_EQ(Line(12), "world");
    // The same width in cells.
    Run({kEsc, 0x93, 0, 0, L(19), L(11), 6});
    EXPECT_EQ(F(), 2);
    EXPECT_TRUE(WentOn());
}

TEST_F(TextCommands, FontSettings)
{
    FixedFont& font = AddFont();
    h.scene().text.letterSpacing = -1;
    LogCapture log;
    // set_default_spacing 3; font_set_spacing 0 to 4 and 7 (no font); set_font_height 0 to 20.
    Run({kEsc, 0x75, 3, kEsc, 0x7A, 2, 0, 4, kEsc, 0x7A, 2, 7, 9, kEsc, 0x7A, 0, 1, 2, 3,
         kEsc, 0x7A, 1, 1, 2, 3, 4, kEsc, 0xFA, 0, 20});
    EXPECT_EQ(h.scene().text.letterSpacing, 3);
    // The font hears of the new default once, with the old and the new value.
    ASSERT_EQ(font.spacingChanges.size(), 1u);
    EXPECT_EQ(font.spacingChanges[0], std::make_pair(-1, 3));
    EXPECT_EQ(font.Spacing(), 4);
    // set_font_height comes last in the script, so it also shows that the commands before it,
    // including those that change nothing here, consume all their operands.
    EXPECT_EQ(font.height, 20);
    EXPECT_TRUE(log.Saw("font_set_outline works only with WIN32/systemfonts!"));
    EXPECT_TRUE(WentOn());
    EXPECT_EQ(h.services.quitRequests, 0);

    G(6) = 0;
    Run({kEsc, 0xFA, 1, 20});
    EXPECT_TRUE(log.Saw(kLogError, "invalid font number 1 in set_font_height"));
    EXPECT_FALSE(WentOn());
}

TEST_F(TextCommands, SetFontHeightOnTheSystemFontChangesNoMeasure)
{
    AddFont(true);
    CTextTable& table = h.scene().textTable;
    // Measured before the change instead of written as a number, so the test does not depend on
    // how LineHeight derives its value from the font.
    const int32_t before = table.LineHeight(20);
    Run({kEsc, 0xFA, 0, 30});
    EXPECT_EQ(table.LineHeight(20), before);
    EXPECT_EQ(h.services.quitRequests, 0);
}

}  // namespace
