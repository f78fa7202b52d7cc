/*
 * Loads text tables from a fixture package and checks how lines are found, read, edited, measured
 * and saved. A table keeps its lines in fixed slots ended by '|', so an edit can shorten a line
 * but not outgrow its slot. Lines from 0 up come from the file, while negative numbers reach the
 * context's dynamic lines or, once a draw list is switched in, its per-frame strings. Widths are
 * cached per line, with -1 for not measured, and loading or invalidating brings them back to that.
 * The tests read the package directory and write to a temporary data directory, both set before
 * the context is made.
 */
#include "scene/text/text_table.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "host/files.h"
#include "platform/engine_context.h"
#include "platform/engine_control.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_limit.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::LogCapture;

const std::string kFixture = std::string(CORVELLO_FIXTURES_DIR) + "/text_table";

// The text starts as "stale" so that a GetLine that left its output alone would show up. The
// result is built from the length, so a zero byte inside a line would reach the comparison too.
std::string Line(const CTextTable& table, int32_t line)
{
    CString8 text("stale");
    table.GetLine(line, text);
    return std::string(text.CStr(), static_cast<size_t>(text.GetLength()));
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A table of an engine on the fixture package, with a context for the dynamic lines and the
// font state.
class TextTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host::SetPackageDir(kFixture);
        host::SetDataDir(data.Path());
        control.SetBasePath(CString8(kFixture.c_str()));
        context = std::make_unique<EngineContext>(control);
    }
    // The context was built on control and goes first, while control and the directories are still
    // in place.
    void TearDown() override
    {
        context.reset();
        host::SetDataDir("");
        host::SetPackageDir("");
    }
    CTextTable& Table() { return context->textTable; }
    // The engine path of a file, as the table logs it.
    std::string PathOf(const char* name) { return control.MakePath("%s", name).CStr(); }

    testsupport::TempDir data;
    CEngineControl control;
    std::unique_ptr<EngineContext> context;
};

TEST_F(TextTableTest, NamesPickTheFile)
{
    struct Case {
        const char* name;
        const char* firstLine;
    };
    // Only the last extension gives way to .txt: "a.b.dat" reads the file whose first line is
    // "a.b".
    const Case cases[] = {{"", "hello world"}, {"lang", "lang"}, {"a.b.dat", "a.b"}, {"text.txt", "hello world"}};
    for (const Case& c : cases) {
        CTextTable table(*context);
        ASSERT_TRUE(table.Load(CString8(c.name))) << c.name;
        EXPECT_EQ(Line(table, 0), c.firstLine) << c.name;
    }
}

TEST_F(TextTableTest, TheStoredNameLoadsNothing)
{
    // Loading the stored name again succeeds without touching the file, so the edit survives.
    // "lang.txt" leads to the same file but is a different string, so it is read anew and the edit
    // is lost.
    CTextTable& table = Table();
    ASSERT_TRUE(table.Load("lang"));
    table.SetLine(0, "edited");
    EXPECT_TRUE(table.Load("lang"));
    EXPECT_EQ(Line(table, 0), "edit");  // cut to the slot's room, and not read again
    ASSERT_TRUE(table.Load("lang.txt"));
    EXPECT_EQ(Line(table, 0), "lang");
}

TEST_F(TextTableTest, LoadResetsTheFontStateAndTheCaches)
{
    // Non-zero values go in first, so the zeros checked below can only come from Load.
    context->text.currentFont = 3;
    context->text.fonts.defaultFont = 2;
    context->text.inTextLetterSpacing = 4;
    context->text.scriptLetterSpacing = 5;
    CTextTable& table = Table();
    ASSERT_TRUE(table.Load(""));
    EXPECT_EQ(context->text.currentFont, 0);
    EXPECT_EQ(context->text.fonts.defaultFont, 0);
    EXPECT_EQ(context->text.inTextLetterSpacing, 0);
    EXPECT_EQ(context->text.scriptLetterSpacing, 0);
    EXPECT_FALSE(context->loading.loadingScreenShown);
    for (int32_t i = 0; i < table.GetLineCount(); ++i)
        EXPECT_EQ(table.CachedWidth(i), -1) << i;
}

TEST_F(TextTableTest, OffsetWidthFollowsTheTextSize)
{
    for (const char* name : {"size16", "size32"}) {
        CTextTable table(*context);
        ASSERT_TRUE(table.Load(CString8(name))) << name;
        EXPECT_EQ(table.GetLineCount(), 2);
        EXPECT_EQ(Line(table, 1), "b") << name;
    }
    // One table takes both files in turn, so the offset width has to be settled by each load and
    // not carried over from the one before.
    CTextTable table(*context);
    ASSERT_TRUE(table.Load("size16"));
    EXPECT_EQ(Line(table, 0), "sixteen");
    ASSERT_TRUE(table.Load("size32"));
    EXPECT_EQ(Line(table, 0), "thirty-two");
}

TEST_F(TextTableTest, ASpaceBeforeQuestionExclamationOrColonStopsBreaking)
{
    CTextTable& table = Table();
    ASSERT_TRUE(table.Load(""));
    const std::pair<int32_t, std::string> cases[] = {
        {7, "Ready\xA0?"}, {8, "a\xA0? b"}, {9, "Go \xA0!"}, {10, "x\xA0:y"}, {0, "hello world"}};
    for (const auto& [line, text] : cases)
        EXPECT_EQ(Line(table, line), text) << line;
    // Here the mark is the first character, so there is nothing before it in the line to replace.
    ASSERT_TRUE(table.Load("q"));
    EXPECT_EQ(Line(table, 0), "?x");
}

TEST_F(TextTableTest, BadFilesFailAndKeepTheOldLines)
{
    struct Case {
        const char* name;
        const char* log;
    };
    const Case cases[] = {
        {"missing", "Error: could not open "},
        {"manylines", "Invalid text format found."},
        {"wrapcount", "Invalid text format found."},
        {"falling", "Invalid text format found."},
        {"beyond", "Invalid text format found."},
        {"huge", "Invalid text format found."},
        {"short", "Invalid text format found."},
    };
    CTextTable& table = Table();
    // A good table comes first, so that each failure has something to spoil. Its two lines and its
    // name must still be there after every bad file, which means a load may replace the table only
    // once the new file has passed its checks.
    ASSERT_TRUE(table.Load("two"));
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_FALSE(table.Load(CString8(c.name))) << c.name;
        std::string expected = c.log;
        // Only the message about opening ends in a space; the path is appended to it, as the table
        // logs the two together.
        if (expected.back() == ' ')
            expected += PathOf((std::string(c.name) + ".txt").c_str());
        EXPECT_TRUE(log.Saw(kLogError, expected)) << c.name << "\n" << log.All();
        // A failed name is not remembered: the next try reads again, and fails again.
        EXPECT_FALSE(table.Load(CString8(c.name))) << c.name;
        EXPECT_EQ(table.GetLineCount(), 2) << c.name;
        EXPECT_EQ(Line(table, 1), "you") << c.name;
        EXPECT_EQ(table.GetFileName(), "two") << c.name;
        EXPECT_FALSE(context->loading.loadingScreenShown) << c.name;
    }
}

TEST_F(TextTableTest, SetLineKeepsToTheSlot)
{
    CTextTable& table = Table();
    ASSERT_TRUE(table.Load(""));
    const int32_t start = 0;  // line 0 is the first slot
    table.SetLine(0, "abc");
    // The slot held "hello world|". Writing "abc" puts a '|' at index 3 and a zero at index 4, and
    // the old bytes from index 5 on remain. The length 12 is given because the string would
    // otherwise stop at the zero.
    const std::string slot("abc|\0 world|", 12);
    for (size_t i = 0; i < slot.size(); ++i)
        EXPECT_EQ(table.RawCharAt(start + static_cast<int32_t>(i)), static_cast<int8_t>(slot[i])) << i;
    EXPECT_EQ(table.LineLength(0), 3);
    EXPECT_EQ(Line(table, 0), "abc");
    EXPECT_EQ(table.CachedWidth(0), -1);

    struct Case {
        const char* text;
        const char* line;
    };
    // Line 6 holds "Hi" with room for 10 characters.
    const Case cases[] = {{"abc|", "abc"}, {"", ""}, {"two|rows", "two|rows"},
                          {"0123456789", "0123456789"}, {"0123456789ABC", "0123456789"},
                          {"0123456789ABC|", "0123456789"}};
    for (const Case& c : cases) {
        table.SetLine(6, c.text);
        EXPECT_EQ(Line(table, 6), c.line) << c.text;
        EXPECT_TRUE(table.IsBreakAt(6, table.LineLength(6))) << c.text;
    }
    EXPECT_EQ(table.LineCapacity(6), 10);
    // The line after the full slot is untouched.
    EXPECT_EQ(Line(table, 7), "Ready\xA0?");
}

TEST_F(TextTableTest, LengthsOfEmptySlots)
{
    CTextTable& table = Table();
    ASSERT_TRUE(table.Load(""));
    EXPECT_EQ(table.LineLength(5), 0);  // only '|'
    EXPECT_EQ(table.LineCapacity(5), 3);
    // The lines before it take 12 + 6 + 4 + 5 + 4 = 31 bytes, each with its '|'.
    const int32_t start = 31;  // line 5: after "hello world|abcde|abc|abcd|abd|"
    ASSERT_EQ(table.RawCharAt(start), '|');
    table.SetChar(start, 0);
    EXPECT_EQ(table.LineLength(5), 0);  // only zeros
    EXPECT_EQ(Line(table, 5), "");
}

TEST_F(TextTableTest, RemoveCharsAndCompare)
{
    CTextTable& table = Table();
    ASSERT_TRUE(table.Load(""));
    // The range is half open: 1 to 3 takes 'b' and 'c' out of "abcde" and closes the gap. The end
    // may equal the length, as the next removal shows, but a range that starts below 0, is empty
    // or reversed, or ends past the line is ignored.
    table.RemoveChars(1, 1, 3);
    EXPECT_EQ(Line(table, 1), "ade");
    EXPECT_EQ(table.LineLength(1), 3);
    table.RemoveChars(1, 0, 3);
    EXPECT_EQ(Line(table, 1), "");
    EXPECT_EQ(Line(table, 2), "abc");
    // Ranges outside the line change nothing.
    for (auto [from, to] : {std::pair{-1, 2}, {2, 2}, {0, 5}, {3, 1}})
        table.RemoveChars(2, from, to);
    EXPECT_EQ(Line(table, 2), "abc");

    struct Case {
        int32_t a, b, result;
    };
    // The result is the difference of the first characters that differ, so "abd" against "abc"
    // gives 1 and "hello world" against "abd" gives 7. A line that is the start of the other one
    // sorts before it.
    const Case cases[] = {{2, 3, -1}, {4, 2, 1}, {2, 2, 0}, {3, 2, 1}, {0, 4, 'h' - 'a'}};
    for (const Case& c : cases)
        EXPECT_EQ(table.CompareLines(c.a, c.b), c.result) << c.a << " " << c.b;
}

TEST_F(TextTableTest, LinesThatDoNotExistReadEmptyAndIgnoreWrites)
{
    CTextTable& table = Table();
    ASSERT_TRUE(table.Load("two"));
    for (int32_t line : {2, 1000, -1, -5, INT32_MIN}) {
        table.SetLine(line, "x");
        table.SetCachedWidth(line, 10);
        table.SetCachedHeight(line, 10);
        table.SetLineFlags(line, 0x81);
        table.RemoveChars(line, 0, 1);
        table.InvalidateLine(line);
        EXPECT_EQ(Line(table, line), "") << line;
        EXPECT_EQ(table.LineLength(line), 0) << line;
        EXPECT_EQ(table.LineCapacity(line), 0) << line;
        EXPECT_EQ(table.CharAt(line, 0), 0) << line;
        EXPECT_EQ(table.CachedWidth(line), 0) << line;
        EXPECT_EQ(table.CachedHeight(line), 0) << line;
        EXPECT_EQ(table.LineFlags(line), 0) << line;
    }
    EXPECT_EQ(table.CharAt(0, -1), 0);
    EXPECT_EQ(table.CharAt(0, 3), 0);  // behind the slot
    EXPECT_EQ(table.RawCharAt(-1), 0);
    EXPECT_EQ(table.RawCharAt(1000), 0);
    table.SetChar(1000, 'x');
    EXPECT_EQ(table.GetLineCount(), 2);
}

TEST_F(TextTableTest, DynamicLinesAndFrameStrings)
{
    CTextTable& table = Table();
    ASSERT_TRUE(table.Load("two"));
    // Two lines in use, as the machine hands them out.
    DynamicLines& dynamic = context->text.dynamicLines;
    // Slot n is reached as line -n. Both the texts and the in-use marks need their size before a
    // slot can be marked.
    dynamic.Resize(DynamicLines::kGrowth);
    dynamic.inUse.resize(dynamic.texts.size(), 0);
    const int32_t first = 1;
    const int32_t second = 2;
    dynamic.inUse[first] = dynamic.inUse[second] = 1;
    EXPECT_EQ(table.CachedWidth(-first), -1);

    table.SetLine(-first, "dyn");
    table.SetLine(-second, "ended|");
    EXPECT_EQ(Line(table, -first), "dyn");
    EXPECT_EQ(Line(table, -second), "ended");
    EXPECT_EQ(table.LineLength(-first), 3);
    // "dyn" was given without an end mark, so SetLine supplied it.
    EXPECT_EQ(table.CharAt(-first, 3), '|');
    table.SetCachedWidth(-first, 40);
    table.SetLineFlags(-first, 0x82);

    CDrawList& list = context->drawList;
    ASSERT_TRUE(list.Init());
    CDrawList::FrameString* entry = list.GetFrameString(first);
    ASSERT_NE(entry, nullptr);
    entry->text = "frame|";
    entry->width = 77;
    // From here negative lines read the draw list's strings: line -1 gives "frame" and width 77
    // instead of "dyn" and 40. The dynamic line keeps its own text and comes back when the switch
    // is turned off.
    table.SetDrawList(&list, true);
    EXPECT_EQ(table.LineLength(-first), 5);
    EXPECT_EQ(table.CharAt(-first, 0), 'f');
    EXPECT_EQ(table.CachedWidth(-first), 77);
    EXPECT_EQ(table.LineLength(-10), 0);  // no such per-frame string
    // Invalidating a per-frame string forgets the dynamic line's width too.
    table.InvalidateLine(-first);
    EXPECT_EQ(entry->width, kWidthUnknown);
    table.SetDrawList(&list, false);
    EXPECT_EQ(table.CachedWidth(-first), -1);

    table.SetCachedWidth(-second, 20);
    table.SetLineFlags(-second, 0x83);
    table.SetCachedWidth(0, 30);
    table.SetLineFlags(0, 0x02);
    table.SetCachedWidth(1, 30);
    table.SetLineFlags(1, 0x03);
    // The font is matched on the low bits of the flags: 0x02 is hit, while 0x03 and 0x83 belong to
    // font 3 and keep their widths. The later call for font 3 hits 0x03, 0x43 and 0x83 alike, so
    // bits 0x40 and 0x80 play no part.
    table.InvalidateLinesOfFont(2);
    EXPECT_EQ(table.CachedWidth(0), -1);
    EXPECT_EQ(table.CachedWidth(1), 30);
    EXPECT_EQ(table.CachedWidth(-second), 20);
    table.SetCachedWidth(-first, 40);
    table.SetLineFlags(-first, 0x43);
    table.InvalidateLinesOfFont(3);
    EXPECT_EQ(table.CachedWidth(1), -1);
    EXPECT_EQ(table.CachedWidth(-first), -1);
    EXPECT_EQ(table.CachedWidth(-second), -1);

    table.SetCachedWidth(0, 5);
    table.SetCachedWidth(-first, 5);
    table.InvalidateAll();
    EXPECT_EQ(table.CachedWidth(0), -1);
    EXPECT_EQ(table.CachedWidth(-first), -1);

    // Once freed, the slot reads as empty and drops writes, like a line that does not exist.
    dynamic.Free(first);
    EXPECT_EQ(Line(table, -first), "");
    table.SetLine(-first, "gone");
    EXPECT_EQ(Line(table, -first), "");
}

TEST_F(TextTableTest, SaveWritesTheLinesAsText)
{
    CTextTable& table = Table();
    ASSERT_TRUE(table.Load("two"));
    // The file goes to the data directory. It starts with the line count, and a newline stands
    // where the slot has its '|'.
    ASSERT_TRUE(table.Save("saved.txt"));
    EXPECT_EQ(ReadAll(data.File("saved.txt")), "2\nHi\nyou\n");
}

TEST_F(TextTableTest, AFailedSaveLeavesTheOldFileWhole)
{
    CTextTable& table = Table();
    ASSERT_TRUE(table.Load("two"));
    // This leaves a 9-byte file; the larger table loaded next no longer fits under the limit set
    // below.
    ASSERT_TRUE(table.Save("saved.txt"));
    ASSERT_TRUE(table.Load(""));

    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    // Passing the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored the write reports an error instead, and Save can return false.
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered, so the process may raise it again. Limit and handler are put
    // back before the checks, which could otherwise be unable to write their own output.
    small.rlim_cur = 16;
    setrlimit(RLIMIT_FSIZE, &small);
    LogCapture log;
    const bool saved = table.Save("saved.txt");
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(saved);
    EXPECT_TRUE(log.Saw(kLogError, "could not open " + PathOf("saved.txt")));
    EXPECT_EQ(ReadAll(data.File("saved.txt")), "2\nHi\nyou\n");
    // A name that is a format is written as it stands.
    ASSERT_TRUE(table.Load("two"));
    EXPECT_TRUE(table.Save("%d%s.txt"));
    EXPECT_TRUE(std::filesystem::exists(data.File("%d%s.txt")));
}

}  // namespace

namespace {

// A text file past the largest a table can address is refused before it is read: the load
// fails, and the run ends naming the file and its size. The 2 GiB file is sparse.
TEST_F(TextTableTest, AFilePastTheSizeCapIsNotRead)
{
    data.Put("huge.txt", std::vector<uint8_t>{0xFF, 0xFF, 0, 0, 1, 0, 0, 0});
    // The shift is done in off_t, because 2 << 30 overflows an int.
    ASSERT_EQ(::truncate((data / "huge.txt").c_str(), off_t{2} << 30), 0);
    EXPECT_TRUE(testsupport::RunWithMemoryHeadroom(uint64_t{64} << 20, [this] { return !Table().Load(CString8("huge")); }));
    EXPECT_FALSE(Table().Load(CString8("huge")));
    EXPECT_NE(std::string(control.GetFailure().CStr()).find("\"huge.txt\" is 2147483648 bytes"), std::string::npos)
        << control.GetFailure().CStr();

    // At the cap the file is read: zeros all through are a table of no lines.
    data.Put("edge.txt", std::vector<uint8_t>{});
    ASSERT_EQ(::truncate((data / "edge.txt").c_str(), CTextTable::kMaxFileSize), 0);
    EXPECT_TRUE(Table().Load(CString8("edge")));
    // The check looks for the name rather than for no failure at all, since the refusal of
    // huge.txt was recorded on the same control.
    EXPECT_EQ(std::string(control.GetFailure().CStr()).find("edge.txt"), std::string::npos);
}

}  // namespace
