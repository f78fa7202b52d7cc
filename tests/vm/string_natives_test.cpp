/*
 * Runs the natives that scripts use on Strings inside a small VM and checks what they return, what
 * text they leave and which faults or warnings they raise. A String here is an object whose field
 * 1 holds a handle, and the negated handle names its line in the scene's text table. Objects from
 * NewObject get a line through kCreateString before the other natives use them, while Str gives a
 * String that already has text. The thread, pool, scene and text table belong to the fixture, so
 * calls within one test build on each other. The layout tests add a font of fixed size, which
 * makes row breaks simple arithmetic.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "scene/text/font.h"
#include "tests/support/memory_limit.h"
#include "tests/vm/data_rig.h"

namespace {

using namespace vmtest;

struct StringNatives : DataRig {};

TEST_F(StringNatives, LengthsAndNumbers)
{
    const int32_t s = NewObject();
    Call(id::kCreateString, {s, 1});
    // Length tells a line that was never written (-1) from one written with an empty text (0);
    // several later tests rely on that difference.
    EXPECT_EQ(Call(id::kLength, {s}), -1);  // never written
    Call(id::kFromInt, {s, 0});
    EXPECT_EQ(Call(id::kLength, {s}), 1);
    Call(id::kFromInt, {s, -42});
    EXPECT_EQ(Text(s), "-42");
    // INT32_MIN has no positive counterpart in 32 bits, so a conversion that first negates the
    // value would overflow here.
    Call(id::kFromInt, {s, INT32_MIN});
    EXPECT_EQ(Text(s), "-2147483648");

    // Parsing skips leading blanks and tabs, takes one sign and stops at the first character that
    // is not a digit, so "  +17xyz" gives 17; with no digits at all the result is 0. 2147483648 is
    // one more than INT32_MAX and wraps to INT32_MIN instead of being clamped.
    const struct {
        const char* text;
        int32_t value;
    } numbers[] = {{"  +17xyz", 17}, {"abc", 0}, {"\t-8", -8}, {"", 0}, {"2147483648", INT32_MIN}};
    for (const auto& c : numbers)
        EXPECT_EQ(Call(id::kToInt, {Str(c.text)}), c.value) << c.text;
}

TEST_F(StringNatives, Edits)
{
    // Ranges are half open and clamped to the text: deleting 1 to 3 from "hello" drops the "el"
    // and leaves "hlo", and a start of -2 counts as 0. In the last row the search for "aab" in
    // "aaab" fails at its third byte and goes on from there, so the match that begins at index 1
    // is not found and the text stays as it was.
    struct Case {
        const char* what;
        const char* before;
        int32_t native;
        std::vector<int32_t> args;  // after the String; -1000 stands for the second String
        const char* other;
        const char* after;
    } cases[] = {
        {"append a lone bar", "abc", id::kAppend, {-1000}, "|", "abc|"},
        {"append a text ending in a bar", "abc", id::kAppend, {-1000}, "x|", "abcx"},
        {"append to an empty text", "", id::kAppend, {-1000}, "xy", "xy"},
        {"append char 233", "ab", id::kAppendChar, {233}, "", "ab\xe9"},
        {"append the bar code", "ab", id::kAppendChar, {124}, "", "ab|"},
        {"append char keeps the low byte", "ab", id::kAppendChar, {0x141}, "", "abA"},
        {"insert inside", "abc", id::kInsert, {-1000, 1}, "X", "aXbc"},
        {"insert below 0 goes first", "abc", id::kInsert, {-1000, -5}, "X", "Xabc"},
        {"insert past the end goes last", "abc", id::kInsert, {-1000, 99}, "X", "abcX"},
        {"delete 1 to 3", "hello", id::kDeleteChars, {1, 3}, "", "hlo"},
        {"delete past the end", "hello", id::kDeleteChars, {2, 10}, "", "he"},
        {"delete from a negative start", "hello", id::kDeleteChars, {-2, 2}, "", "llo"},
        {"delete from beyond the end", "hello", id::kDeleteChars, {7, 9}, "", "hello"},
        {"substring with end before start", "hello", id::kSubstring, {2, 1}, "", ""},
        {"substring cut at the end", "hello", id::kSubstring, {1, 99}, "", "ello"},
        {"substring from a negative start", "hello", id::kSubstring, {-3, 2}, "", "he"},
        {"substring of negative bounds", "hello", id::kSubstring, {-5, -1}, "", ""},
        {"substring of extreme bounds", "hello", id::kSubstring, {INT32_MIN, INT32_MAX}, "", "hello"},
        {"copy", "old", id::kCopy, {-1000}, "new", "new"},
        {"replace every match", "a-b-c", id::kReplace, {-1000, -1001}, "-", "a+b+c"},
        {"replace does not retest a mismatch", "aaab", id::kReplace, {-1000, -1001}, "aab", "aaab"},
    };
    for (const Case& c : cases) {
        const int32_t s = Str(c.before);
        const int32_t other = Str(c.other);
        if (std::string(c.other) == "|")
            Call(id::kFromConstant, {other, Pool("|")});  // the one way a text is a lone bar
        // Stands for -1001, the replacement text. The mismatch row gets "Z", so a match found
        // there by mistake would show as "aZ".
        const int32_t plus = Str(c.native == id::kReplace && std::string(c.other) == "-" ? "+" : "Z");
        // Read before the pushes: sp being back at base after the call means the native popped the
        // String and all its arguments and left no result behind.
        const int32_t base = thread.sp;
        thread.Push(s);
        for (int32_t a : c.args)
            thread.Push(a == -1000 ? other : a == -1001 ? plus : a);
        thread.CallNative(c.native);
        EXPECT_EQ(thread.sp, base) << c.what;
        EXPECT_EQ(Text(s), c.after) << c.what;
        EXPECT_EQ(rig.TakeFault(), "") << c.what;
    }
}

TEST_F(StringNatives, ConstantsBytesAndCopies)
{
    const int32_t s = NewObject();
    Call(id::kCreateString, {s, 1});
    Call(id::kFromConstant, {s, Pool("|")});
    EXPECT_EQ(Text(s), "|");
    EXPECT_EQ(Call(id::kLength, {s}), 1);
    // The text ends at the zero byte, so the 33 after it is dropped.
    Call(id::kFromBytes, {s, Bytes({104, 105, 0, 33})});
    EXPECT_EQ(Text(s), "hi");
    // A copy takes the raw line: a never-written source gives a never-written destination.
    const int32_t fresh = NewObject();
    Call(id::kCreateString, {fresh, 1});
    Call(id::kCopy, {s, fresh});
    EXPECT_EQ(Call(id::kLength, {s}), -1);

    // An array whose elements are not bytes raises a fault instead of being read as text.
    const int32_t shorts = vm.NewArray(2, 2);
    Call(id::kFromBytes, {s, shorts});
    EXPECT_EQ(rig.TakeFault(), "byte array expected");
}

TEST_F(StringNatives, CharactersComparisonsAndSearches)
{
    // Characters come back as signed bytes: 0xE9 is 233, which reads as 233 - 256 = -23. An index
    // at the end, below 0 or far beyond the text gives 0 without a fault.
    const int32_t s = Str("ab\xe9");
    const struct {
        int32_t index;
        int32_t ch;
    } chars[] = {{0, 'a'}, {2, -23}, {3, 0}, {-1, 0}, {INT32_MAX, 0}};
    for (const auto& c : chars)
        EXPECT_EQ(Call(id::kCharAt, {s, c.index}), c.ch) << c.index;

    // The order is reduced to -1, 0 or 1, and a text that is a prefix of the other comes first.
    // Unlike charAt, the comparison takes bytes as unsigned: 0xE9 is 233 and sorts after 'a' (97),
    // whereas as -23 it would sort before it.
    const struct {
        const char* a;
        const char* b;
        int32_t order;
    } orders[] = {{"abc", "abd", -1}, {"abd", "abc", 1}, {"", "", 0}, {"\xe9", "a", 1}, {"ab", "abc", -1}};
    for (const auto& c : orders)
        EXPECT_EQ(Call(id::kCompare, {Str(c.a), Str(c.b)}), c.order) << c.a << " " << c.b;

    // "ab" occurs in "aabab" at 1 and 3. A start of 2 therefore finds 3, and a negative start
    // searches from the beginning. From 4 only one byte is left, so nothing matches. INT32_MAX
    // must give -1 too, which a bounds check that adds the searched length to the start would get
    // wrong by overflowing.
    const struct {
        const char* text;
        const char* searched;
        int32_t start;
        int32_t index;
    } searches[] = {{"aabab", "ab", 2, 3}, {"aabab", "", 0, 0}, {"aabab", "ab", -7, 1},
                    {"aabab", "ab", 4, -1}, {"aabab", "ab", INT32_MAX, -1}};
    for (const auto& c : searches)
        EXPECT_EQ(Call(id::kIndexOf, {Str(c.text), Str(c.searched), c.start}), c.index) << c.searched;
}

// appendString edits the line in place: a String appended to itself reads its old text twice,
// and appends that grow the line keep every earlier byte.
TEST_F(StringNatives, AppendsInPlace)
{
    const int32_t s = Str("ab");
    Call(id::kAppend, {s, s});
    EXPECT_EQ(Text(s), "abab");
    const int32_t bar = Str("");
    Call(id::kFromConstant, {bar, Pool("|")});
    Call(id::kAppend, {bar, bar});
    EXPECT_EQ(Text(bar), "||");

    const int32_t fresh = NewObject();
    const int32_t empty = NewObject();
    Call(id::kCreateString, {fresh, 1});
    Call(id::kCreateString, {empty, 1});
    Call(id::kAppend, {fresh, empty});  // two lines never written: the empty text, now written
    EXPECT_EQ(Call(id::kLength, {fresh}), 0);
    // The source is only read: appending from it must not turn its unwritten line into an empty
    // one.
    EXPECT_EQ(Call(id::kLength, {empty}), -1);

    const int32_t tail = Str("xyz");
    std::string expected;
    // Grows the line to 600 bytes in steps of three, with the expected text built alongside, so a
    // byte lost when the storage grows shows up in the comparison.
    for (int i = 0; i < 200; ++i) {
        Call(id::kAppend, {fresh, tail});
        expected += "xyz";
    }
    EXPECT_EQ(Text(fresh), expected);
    EXPECT_EQ(Text(tail), "xyz");
    EXPECT_EQ(rig.TakeFault(), "");
}

// A line holds at most DynamicLines::kMaxLineLength bytes. An edit that would pass it leaves
// the line as it was, with one warning a run, whatever native or command makes it.
TEST_F(StringNatives, EditsPastTheLineCapLeaveTheLineAsItWas)
{
    constexpr int32_t kCap = DynamicLines::kMaxLineLength;
    const std::string full(kCap, 'a');
    testsupport::LogCapture log;
    struct Case {
        const char* name;
        std::function<void(int32_t)> edit;
    };
    // Each edit starts from a line exactly at the cap and would lengthen it. The replacement turns
    // every two bytes into three, so it would grow the text by about half. The last case writes to
    // the text table directly, without a native, and must meet the same limit.
    const Case cases[] = {
        {"appendString onto itself", [&](int32_t s) { Call(id::kAppend, {s, s}); }},
        {"appendString of one byte", [&](int32_t s) { Call(id::kAppend, {s, Str("b")}); }},
        {"appendChar", [&](int32_t s) { Call(id::kAppendChar, {s, 'b'}); }},
        {"insertString", [&](int32_t s) { Call(id::kInsert, {s, Str("xy"), 3}); }},
        {"replaceString", [&](int32_t s) { Call(id::kReplace, {s, Str("aa"), Str("bbb")}); }},
        {"a script's text command", [&](int32_t s) {
             rig.scene.textTable.SetLine(-Field(s, 1), CString8((full + "b").c_str()));
         }},
    };
    for (const Case& c : cases) {
        const int32_t s = Str(full);
        c.edit(s);
        EXPECT_EQ(Call(id::kLength, {s}), kCap) << c.name;
        EXPECT_TRUE(Text(s) == full) << c.name;
    }
    const auto warnings = [&log] {
        return log.Count([](const std::string& line) { return line.find("longer than a line holds") != std::string::npos; });
    };
    // All six refused edits together log a single warning.
    EXPECT_EQ(warnings(), 1u) << log.All();

    // Up to the cap itself edits go through.
    const int32_t s = Str(full.substr(1));
    // The text starts one byte short of the cap, so this character fills it exactly: the limit is
    // inclusive.
    Call(id::kAppendChar, {s, 'b'});
    EXPECT_EQ(Call(id::kLength, {s}), kCap);
    EXPECT_EQ(Text(s).back(), 'b');
    EXPECT_EQ(rig.TakeFault(), "");
}

// A script that keeps doubling a string, or replaces each byte of a text by a long one, stays
// within a few megabytes.
TEST_F(StringNatives, GrowingStringsStayWithinTheLineCap)
{
    // Sixteen doublings take 16 bytes to 16 << 16, or 1048576; the next would pass the cap and is
    // refused, as are the rest. Without the cap, 40 doublings would ask for 2^44 bytes. The
    // replacement would need 1024 times the cap, over 1 GiB and far above the 256 MiB allowed
    // here, so it has to be refused before the result is built.
    EXPECT_TRUE(testsupport::RunWithMemoryHeadroom(uint64_t{256} << 20, [this] {
        const int32_t s = Str("0123456789abcdef");
        for (int i = 0; i < 40; ++i)
            Call(id::kAppend, {s, s});
        const int32_t bytes = Str(std::string(1024, 'x'));
        Call(id::kReplace, {bytes, Str("x"), Str(std::string(DynamicLines::kMaxLineLength, 'y'))});
        return Call(id::kLength, {s}) == 16 << 16 && Text(bytes) == std::string(1024, 'x');
    }));
}

TEST_F(StringNatives, FreedLinesFollowTheHandleRule)
{
    testsupport::LogCapture log;
    const int32_t s = Str("kept");
    const int32_t x = Str("x");
    const int32_t abc = Str("abc");
    // Kept from before the String is freed, since both the warning text and the check that the
    // line is reused need the old handle.
    const int32_t line = Field(s, 1);
    Call(id::kCreateString, {s, 0});
    EXPECT_EQ(Call(id::kLength, {s}), -1);
    EXPECT_TRUE(log.Saw("invalid handle " + std::to_string(line) + " in native 211")) << log.All();
    // Writes through a freed handle do nothing, and reads return a neutral value: 0 for a
    // character or a hash, -1 for a search. Appending from a freed String leaves the destination
    // unchanged.
    Call(id::kFromInt, {s, 5});
    Call(id::kAppend, {s, x});
    Call(id::kCopy, {s, x});
    EXPECT_EQ(Call(id::kCharAt, {s, 0}), 0);
    EXPECT_EQ(Call(id::kIndexOf, {abc, s, 0}), -1);
    EXPECT_EQ(Call(id::kHashCode, {s}), 0);
    Call(id::kAppend, {x, s});
    EXPECT_EQ(Text(x), "x");
    // The line stays free: the next String takes it, empty.
    const int32_t next = NewObject();
    Call(id::kCreateString, {next, 1});
    EXPECT_EQ(Field(next, 1), line);
    // Also shows that none of the writes made through the stale handle reached the line, as it
    // would then have a length of 0 or more.
    EXPECT_EQ(Call(id::kLength, {next}), -1);
    // A handle that was never given out is treated like a freed one: a warning in the log, no
    // fault.
    SetField(next, 1, 100000);
    Call(id::kFromInt, {next, 1});
    EXPECT_TRUE(log.Saw("invalid handle 100000 in native 215"));
    // The next line names the native and the code that called it.
    EXPECT_NE(log.All().find("native 215 is setStringFromInt, called in "), std::string::npos) << log.All();
    EXPECT_EQ(rig.TakeFault(), "");
}

TEST_F(StringNatives, Encodings)
{
    const struct {
        int32_t native;
        std::string before;
        std::string after;
    } cases[] = {
        {id::kRecode, "plain text", "plain text"},
        {id::kRecode, "\xc5", "\xc4"},  // both stand for U+00C4: the second becomes the first
        {id::kRecode, "", ""},
        {id::kDecodeUtf8, "\xc3\xa9", "\xe9"},
        {id::kDecodeUtf8, "ascii", "ascii"},
        {id::kDecodeHtml, "a&lt;b&eacute;", "a<b\xe9"},
        {id::kDecodeHtml, "x&amp;lt;", "x<"},  // a produced '&' opens the next reference
        {id::kDecodeHtml, "no refs", "no refs"},
    };
    for (const auto& c : cases) {
        const int32_t s = Str(c.before);
        Call(c.native, {s});
        EXPECT_EQ(Text(s), c.after) << c.native << " " << c.before;
    }

    // The text's own codes are mapped to Unicode before encoding, not copied: 0x80 becomes C4 84,
    // which is 4 * 64 + 4 = 260, or U+0104.
    const struct {
        std::string text;
        std::vector<uint8_t> utf8;
    } utf8[] = {{"\x80", {0xC4, 0x84}}, {"\xe9", {0xC3, 0xA9}}, {"ab", {'a', 'b'}}, {"", {}}};
    for (const auto& c : utf8) {
        const int32_t array = Call(id::kToUtf8Bytes, {Str(c.text)});
        EXPECT_EQ(ArrayBytes(array), c.utf8) << c.text;
    }
    const int32_t array = Call(id::kToUtf8Bytes, {Str("\x80")});
    // Array elements are read as signed bytes: 0xC4 is 196 - 256 = -60, and 0x84 is 132 - 256 =
    // -124.
    EXPECT_EQ(vm.GetByteArrayElement(array, 0), -60);
    EXPECT_EQ(vm.GetByteArrayElement(array, 1), -124);
}

TEST_F(StringNatives, HashesAndDigests)
{
    // The hash starts at 0 and takes 31 * h + byte for each signed byte: "ab" gives 31 * 97 + 98 =
    // 3105. A byte such as 0xE9 adds -23, not 233.
    const struct {
        std::string text;
        int32_t hash;
    } hashes[] = {{"ab", 3105}, {"", 0}, {"\xe9", -23}, {"a\xe9", 31 * 97 - 23}};
    for (const auto& c : hashes)
        EXPECT_EQ(Call(id::kHashCode, {Str(c.text)}), c.hash) << c.text;
    // Wrapping: 31^7 * 'z' overflows.
    uint32_t h = 0;
    // Computed in uint32_t because unsigned arithmetic wraps by definition, while overflow of a
    // signed int is undefined in C++.
    for (char ch : std::string("zzzzzzzzzz"))
        h = 31 * h + static_cast<uint32_t>(ch);
    EXPECT_EQ(Call(id::kHashCode, {Str("zzzzzzzzzz")}), static_cast<int32_t>(h));

    const struct {
        std::string text;
        std::string digest;
    } digests[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        // Recoded first: the second code of U+00C4 digests as the first.
        {"\xc5", "ebcdcb7effcc3f06e0d503638ac621de877fc554"},
    };
    for (const auto& c : digests) {
        const int32_t out = Str("");
        Call(id::kSha1Hex, {Str(c.text), out});
        EXPECT_EQ(Text(out), c.digest) << c.text;
    }
    // The text that is already in its recoded form must give the same digest as the "\xc5" row.
    const int32_t same = Str("\xc4");
    const int32_t out = Str("");
    Call(id::kSha1Hex, {same, out});
    EXPECT_EQ(Text(out), digests[2].digest);
}

TEST_F(StringNatives, TextConstants)
{
    const int32_t out = Str("");
    // A key with no value yet reads back as its own text, so this call has to come before the
    // first kAddConstant.
    Call(id::kGetConstant, {Pool("greeting"), out});
    EXPECT_EQ(Text(out), "greeting");
    Call(id::kAddConstant, {Pool("greeting"), Str("hello")});
    Call(id::kAddConstant, {Pool("greeting"), Str("other")});  // a present key keeps its value
    Call(id::kGetConstant, {Pool("greeting"), out});
    EXPECT_EQ(Text(out), "hello");
}

// Every character 10 pixels wide and 12 high.
class FixedFont : public CFont {
public:
    explicit FixedFont(SceneContext& scene) : CFont(scene) {}
    bool IsSystemFont() const override { return false; }
    void SetHeight(int32_t) override {}
    // Draws nothing and returns x unmoved; only the measuring methods matter to these tests.
    int32_t DrawText(CGraphics&, const char*, int32_t, int32_t x, int32_t, bool) override { return x; }
    int32_t CharWidth(uint8_t) override { return 10; }
    // A negative count measures up to the terminating zero; otherwise the count or the zero ends
    // the text, whichever comes first. "hello" is 50 wide with -1 and 30 with 3.
    int32_t StringWidth(const char* text, int32_t count) override
    {
        int32_t n = 0;
        // The count is tested before the byte is read, so text[count] is not touched and the text
        // needs no terminator when a count is given.
        while ((count < 0 || n < count) && text[n] != 0)
            ++n;
        return 10 * n;
    }
    int32_t Height() override { return 12; }
};

struct StringLayout : StringNatives {
    void SetUp() override
    {
        StringNatives::SetUp();
        // The font table takes ownership of the font, which is built on the rig's own scene. The
        // count is set separately so that it covers slot 0.
        rig.scene.text.fonts.Set(0, std::make_unique<FixedFont>(rig.scene));
        rig.scene.text.fonts.count = 1;
    }
};

TEST_F(StringLayout, MeasuresWrapsAndTruncates)
{
    const int32_t s = Str("hello");
    // The text table's measures of the String's line, in the current font.
    EXPECT_EQ(Call(id::kWidth, {s}), rig.scene.textTable.LineWidth(-Field(s, 1)));
    // Five characters of 10 pixels are the least the width can be; the exact figure is the text
    // table's to decide.
    EXPECT_GE(Call(id::kWidth, {s}), 50);
    EXPECT_EQ(Call(id::kHeight, {s}), 12);

    const int32_t fits = Str("two words");
    EXPECT_EQ(Call(id::kWrap, {fits, 200, 0}), 1);
    EXPECT_EQ(Text(fits), "two words");

    const int32_t two = Str("hello world");
    // The whole text is 110 pixels wide and "hello" only 50, so the row breaks at the blank, which
    // is replaced by a bar in the String itself. The result is the number of rows.
    EXPECT_EQ(Call(id::kWrap, {two, 60, 0}), 2);
    EXPECT_EQ(Text(two), "hello|world");

    // With the bar-break flag a bar ends a row; without it, it is a blank.
    const int32_t bars = Str("a|b");
    EXPECT_EQ(Call(id::kWrap, {bars, 200, 1}), 2);
    const int32_t blank = Str("a|b");
    EXPECT_EQ(Call(id::kWrap, {blank, 200, 0}), 1);
    EXPECT_EQ(Text(blank), "a b");

    const int32_t indented = Str("aa bb cc");
    // The indent is 20 wide and 24 high, which is two rows of 12. Those rows have 30 pixels left,
    // too few for "aa bb" at 50, so each holds one word and "cc" goes to a third.
    const int32_t rows = Call(id::kWrapIndented, {indented, 50, 0, 20, 24});
    EXPECT_EQ(rows, 3);
    // The indent lives in the scene's shared text state, so the native has to clear it again or
    // later wraps would be indented too.
    EXPECT_EQ(rig.scene.text.textIndentWidth, 0);
    EXPECT_EQ(rig.scene.text.textIndentHeight, 0);

    const int32_t narrow = Str("short");
    EXPECT_EQ(Call(id::kTruncate, {narrow, 100}), 0);
    EXPECT_EQ(Text(narrow), "short");
    const int32_t wide = Str("longer text");
    // Three characters take 30 pixels and a fourth would make 40, over the limit of 35, so "lon"
    // remains. The result is 1 when text was cut and 0 when it already fitted.
    EXPECT_EQ(Call(id::kTruncate, {wide, 35}), 1);
    EXPECT_EQ(Text(wide), "lon");
}

}  // namespace
