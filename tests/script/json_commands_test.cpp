/*
 * Runs short programs of JSON commands through the script harness and checks what they leave in
 * the accumulator F, the script's JSON slots, the text table and the bytecode itself. Small
 * encoders turn a command's arguments into its bytes, Cat joins them, and Run puts the program at
 * address 0 and its data bytes at kDataAt. JSON slots outlive a run, so the fixture parses a
 * document into slot 0 in one run and the code under test works on it in the next. A program that
 * starts from nothing begins with Alloc, since a slot beyond the table is refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "net/json_value.h"
#include "tests/script/media_rig.h"
#include "tests/support/log_capture.h"

using namespace mediarig;
using testsupport::LogCapture;

namespace {

constexpr uint8_t kJson = 0xC7;

std::vector<uint8_t> Bytes(const std::string& s)
{
    return {s.begin(), s.end()};
}

std::vector<uint8_t> Alloc(int n)
{
    return {kEsc, kJson, 0, static_cast<uint8_t>(n)};
}
// The offset takes three little-endian bytes: kDataAt, 256, becomes 00 01 00, and -5 becomes FB FF
// FF. The length has one byte, so a body over 255 bytes cannot be named.
std::vector<uint8_t> FromLabel(int32_t offset, int length, int slot)
{
    return Cat({{kEsc, kJson, 2}, Le(static_cast<uint32_t>(offset), 3),
                {static_cast<uint8_t>(length), static_cast<uint8_t>(slot)}});
}
std::vector<uint8_t> GetMember(int source, const std::string& name, int target)
{
    return Cat({{kEsc, kJson, 3, static_cast<uint8_t>(source)}, Bytes(name), {0, static_cast<uint8_t>(target)}});
}
std::vector<uint8_t> GetElement(int array, int index, int target)
{
    return {kEsc, kJson, 4, static_cast<uint8_t>(array), static_cast<uint8_t>(index), static_cast<uint8_t>(target)};
}
std::vector<uint8_t> ToText(int slot, int line)
{
    return {kEsc, kJson, 5, static_cast<uint8_t>(slot), static_cast<uint8_t>(line + 2)};
}
std::vector<uint8_t> ToLabel(int32_t offset, int variable, int slot)
{
    return Cat({{kEsc, kJson, 6}, Le(static_cast<uint32_t>(offset), 3),
                {static_cast<uint8_t>(variable), static_cast<uint8_t>(slot)}});
}
std::vector<uint8_t> SetMember(int object, const std::string& name, int value)
{
    return Cat({{kEsc, kJson, 7, static_cast<uint8_t>(object)}, Bytes(name), {0, static_cast<uint8_t>(value)}});
}
std::vector<uint8_t> Append(int array, int value)
{
    return {kEsc, kJson, 8, static_cast<uint8_t>(array), static_cast<uint8_t>(value)};
}
std::vector<uint8_t> FromText(int slot, int line)
{
    return {kEsc, kJson, 9, static_cast<uint8_t>(slot), static_cast<uint8_t>(line + 2)};
}

// Written without spaces, as ToString writes it, so Json(0) can be compared with it directly. It
// is 78 bytes long.
const std::string kDocument = R"({"Name":"abc","n":42,"list":[1,2],"empty":[],"b":true,"x":1,"X":2,"o":{"k":7}})";

class JsonCommands : public MediaTest {
protected:
    JsonCommands() { UseLines({{"", 40}, {"", 40}, {"hello", 40}}); }

    // Slot 0 holds the parsed document.
    void LoadDocument()
    {
        Run(Cat({Alloc(6), FromLabel(kDataAt, static_cast<int>(kDocument.size()), 0)}), Bytes(kDocument));
        ASSERT_EQ(F(), 1);
    }
    // The slot keeps ownership, and a slot that was allocated but never filled gives null, so Json
    // needs a filled one. An index beyond the table throws.
    const JsonValue* Slot(int i) { return h.script().jsonSlots.at(static_cast<size_t>(i)).get(); }
    std::string Json(int i)
    {
        CString8 out;
        Slot(i)->ToString(out);
        return out.CStr();
    }
    // Runs code over a fresh copy of the document.
    void RunOnDocument(const std::vector<uint8_t>& code)
    {
        // Two runs are needed because Run replaces the whole bytecode; the parsed value survives
        // in slot 0 while the new code takes the old code's place.
        LoadDocument();
        Run(code, Bytes(kDocument));
    }
};

TEST_F(JsonCommands, ParsesAndLogsOnlyTheSize)
{
    LogCapture log;
    LoadDocument();
    EXPECT_TRUE(log.Saw(kLogInfo, "json_from_label: " + std::to_string(kDocument.size()) + " bytes")) << log.All();
    EXPECT_EQ(log.All().find("abc"), std::string::npos);
    EXPECT_EQ(Json(0), kDocument);
}

TEST_F(JsonCommands, AFailedParseAnswersZero)
{
    const std::string bad = R"({"a":1,)";
    Run(Cat({Alloc(2), FromLabel(kDataAt, static_cast<int>(bad.size()), 1)}), Bytes(bad));
    EXPECT_EQ(F(), 0);
    // Alloc leaves slot 1 empty, so a value here shows that the command fills its target even when
    // the parse fails.
    EXPECT_NE(Slot(1), nullptr);
}

// The body is UTF-8 and the parser reads it decoded: the fault is told at the body's byte, two
// bytes of 'é' before it counting as the bytes they are, and no more of the body is quoted.
TEST_F(JsonCommands, AFailedParseIsToldAtTheBodysByte)
{
    LogCapture log;
    // The 'x' is character 10 but byte 11, since 'é' takes bytes 5 and 6; the body is 13 bytes in
    // all.
    const std::string bad = "{\"caf\xc3\xa9\":1 x}";
    Run(Cat({Alloc(2), FromLabel(kDataAt, static_cast<int>(bad.size()), 1)}), Bytes(bad));
    EXPECT_EQ(F(), 0);
    EXPECT_TRUE(log.Saw(kLogWarning, "json_from_label: the bytes are not a JSON object: expected a member name in '\"' "
                                     "or the '}' that ends the object, at byte 11 of 13 ('x'); F = 0"))
        << log.All();
    EXPECT_EQ(log.All().find("caf"), std::string::npos);
}

TEST_F(JsonCommands, MembersAndElements)
{
    // F is 0 for both an empty array and an absent member; the text tells them apart, "" against
    // "null".
    const struct {
        std::vector<uint8_t> code;
        int32_t f;
        std::string text;  // json_to_text of slot 1 into line 0
        const char* what;
    } cases[] = {
        {GetMember(0, "name", 1), -1, "abc", "a string member, found without regard to case"},
        {GetMember(0, "NAME", 1), -1, "abc", "upper case"},
        {GetMember(0, "n", 1), -1, "42", "a number member gives -1"},
        {GetMember(0, "b", 1), -1, "true", "bool"},
        {GetMember(0, "list", 1), 2, "", "an array member gives its count"},
        {GetMember(0, "empty", 1), 0, "", "an empty array gives 0, like an absent member"},
        {GetMember(0, "missing", 1), 0, "null", "absent: a null value"},
        {GetMember(0, "X", 1), -1, "1", "the first member in member order wins"},
        {GetMember(0, "o", 1), -1, "", "an object has an empty text"},
        {Cat({GetMember(0, "list", 2), GetElement(2, 1, 1)}), 1, "2", "element 1"},
        {Cat({GetMember(0, "list", 2), GetElement(2, 2, 1)}), 0, "null", "an element beyond the count"},
    };
    for (const auto& c : cases) {
        // to_text sets F itself, so the text and the F of the command under test are taken from
        // separate runs.
        RunOnDocument(Cat({c.code, ToText(1, 0)}));
        EXPECT_EQ(Line(0), c.text) << c.what;
        RunOnDocument(c.code);
        EXPECT_EQ(F(), c.f) << c.what;
    }
}

TEST_F(JsonCommands, ToTextOfAnArrayOrEmptySlot)
{
    RunOnDocument(Cat({GetMember(0, "list", 1), ToText(1, 2)}));
    EXPECT_EQ(F(), 0);
    EXPECT_EQ(Line(2), "");
    UseLines({{"", 40}, {"", 40}, {"hello", 40}});
    RunOnDocument(ToText(3, 2));
    EXPECT_EQ(F(), 0);
    EXPECT_EQ(Line(2), "");
}

TEST_F(JsonCommands, SameSlotAsSourceAndTarget)
{
    // The target is made null before the source is read, so the document is gone by the time "n"
    // is looked up and F is 0, not -1.
    RunOnDocument(GetMember(0, "n", 0));
    EXPECT_EQ(F(), 0);
    EXPECT_EQ(Slot(0)->GetType(), JsonValue::kNull);

    RunOnDocument(Cat({GetMember(0, "list", 1), GetElement(1, 0, 1)}));
    EXPECT_EQ(F(), 0);
    EXPECT_EQ(Slot(1)->GetType(), JsonValue::kNull);
}

TEST_F(JsonCommands, ElementOfANonArrayLeavesTheTarget)
{
    // Slot 0 holds an object. Unlike an index beyond an array's count, which puts null in the
    // target, this leaves the 42 there.
    RunOnDocument(Cat({GetMember(0, "n", 1), GetElement(0, 0, 1)}));
    EXPECT_EQ(F(), 0);
    EXPECT_EQ(Json(1), "42");
}

TEST_F(JsonCommands, BuildAndWriteWithoutTerminator)
{
    // The fill byte shows where writing stopped: the JSON takes 39 of the 48 bytes.
    std::vector<uint8_t> data(48, 0xEE);
    Run(Cat({Alloc(4), FromText(1, 2), SetMember(0, "msg", 1), Append(3, 1), Append(3, 1), SetMember(0, "all", 3), ToLabel(kDataAt, 5, 0)}),
        data);
    EXPECT_EQ(F(), 1);
    const std::string expected = R"({"msg":"hello","all":["hello","hello"]})";
    ASSERT_EQ(G(5), static_cast<int32_t>(expected.size()));
    // One byte more than the length is read; it must still be 0xEE, which a terminating zero would
    // have overwritten.
    const std::vector<uint8_t> written = Data(0, G(5) + 1);
    EXPECT_EQ(std::string(written.begin(), written.end() - 1), expected);
    EXPECT_EQ(written.back(), 0xEE);
}

TEST_F(JsonCommands, MemberNamesDifferingOnlyInCaseReplaceTheFirst)
{
    Run(Cat({Alloc(3), FromText(1, 2), SetMember(0, "Key", 1), SetMember(2, "x", 1), SetMember(0, "KEY", 2)}));
    EXPECT_EQ(F(), 1);
    EXPECT_EQ(Json(0), R"({"Key":{"x":"hello"}})");
}

TEST_F(JsonCommands, SetMemberOntoAnArrayAndAppendOntoEmpty)
{
    // Append turns slot 0 into an array, then SetMember drops that array and starts an object, so
    // nothing of it remains.
    Run(Cat({Alloc(3), FromText(1, 2), Append(0, 1), SetMember(0, "a", 1)}));
    EXPECT_EQ(F(), 1);
    EXPECT_EQ(Json(0), R"({"a":"hello"})");
    Run(Cat({Alloc(3), FromText(1, 2), Append(2, 1)}));
    EXPECT_EQ(Json(2), R"(["hello"])");
    // Onto itself: the slot is made fresh first, so the copy is of the new null value.
    Run(Cat({Alloc(3), FromText(1, 2), Append(1, 1)}));
    EXPECT_EQ(F(), 1);
    EXPECT_EQ(Json(1), R"([null])");
}

TEST_F(JsonCommands, EmptyValueSlotsAreRefused)
{
    // Slot 1 was never filled. It is checked before slot 0 is turned into an object or array, so
    // the string there survives.
    Run(Cat({Alloc(3), FromText(0, 2), SetMember(0, "a", 1)}));
    EXPECT_EQ(F(), 0);
    EXPECT_EQ(Json(0), R"("hello")");
    Run(Cat({Alloc(3), FromText(0, 2), Append(0, 1)}));
    EXPECT_EQ(F(), 0);
    EXPECT_EQ(Json(0), R"("hello")");
    Run(Cat({Alloc(3), ToLabel(kDataAt, 5, 1)}));
    EXPECT_EQ(F(), 0);
}

// Slots outside the table, negative element indexes and regions past the bytecode answer F = 0
// and change nothing.
TEST_F(JsonCommands, OutsideAnswersZeroAndChangesNothing)
{
    // F starts at 7 so that a 0 must come from the command under test.
    const std::vector<uint8_t> fTo7 = {0x08, 7};  // set_f 7
    const struct {
        std::vector<uint8_t> code;
        const char* what;
    } cases[] = {
        {GetMember(0, "n", 6), "target beyond the table"},
        {GetMember(-1, "n", 1), "negative source"},
        {GetElement(2, -1, 1), "negative index"},
        {GetElement(6, 0, 1), "array beyond the table"},
        {ToText(6, 0), "to_text beyond the table"},
        {SetMember(0, "a", 6), "value beyond the table"},
        {SetMember(6, "a", 1), "object beyond the table"},
        {Append(6, 1), "array beyond the table"},
        {FromText(6, 2), "from_text beyond the table"},
        {FromLabel(kDataAt, 100, 1), "label past the bytecode"},
        {FromLabel(-5, 10, 1), "label before the bytecode"},
        {FromLabel(kDataAt, 10, 6), "label into a slot beyond the table"},
        {ToLabel(kDataAt + static_cast<int32_t>(kDocument.size()) - 1, 5, 1), "written JSON past the bytecode"},
    };
    for (const auto& c : cases) {
        LoadDocument();
        G(5) = 99;
        // Slots 1 and 2 are filled to show that they survive. The bytecode ends after 78 data
        // bytes, so a label of 100 runs past it, and the last case has one byte left for slot 1's
        // "42", which needs two.
        Run(Cat({GetMember(0, "list", 2), GetMember(0, "n", 1), fTo7, c.code}), Bytes(kDocument));
        EXPECT_EQ(F(), 0) << c.what;
        EXPECT_EQ(Json(0), kDocument) << c.what;
        EXPECT_EQ(Json(1), "42") << c.what;
        EXPECT_EQ(Json(2), "[1,2]") << c.what;
        EXPECT_EQ(G(5), 99) << c.what;
        EXPECT_EQ(Line(0), "") << c.what;
    }
}

TEST_F(JsonCommands, AllocNewAndUnknownSubs)
{
    Run(Cat({Alloc(2), {kEsc, kJson, 1, 1}}));
    ASSERT_EQ(h.script().jsonSlots.size(), 2u);
    EXPECT_EQ(Slot(0), nullptr);
    EXPECT_EQ(Slot(1)->GetType(), JsonValue::kNull);
    F() = 5;
    Run(Cat({Alloc(-1), {kEsc, kJson, 1, 0}, {kEsc, kJson, 10}, {0x08, 3}}));
    EXPECT_TRUE(h.script().jsonSlots.empty());
    EXPECT_EQ(F(), 3);  // sub 10 reads nothing: set_f follows
}

}  // namespace

// Appending a slot's value into itself doubles it each time: the document stops at its cap and
// the refused append answers F = 0, changing nothing.
TEST_F(JsonCommands, AppendingItselfStopsAtTheDocumentCap)
{
    LogCapture log;
    std::vector<uint8_t> code = Cat({Alloc(2), FromText(1, 2), Append(0, 1)});
    // Slot 0 starts as an array of one string, 2 values. Each append adds a copy of the whole,
    // giving 4, then 8, so the 19th reaches 2^20 with 20 elements and the other 21 are refused.
    for (int i = 0; i < 40; ++i)  // as many as the code area holds, twice what fits
        code = Cat({code, Append(0, 0)});
    Run(code);
    EXPECT_EQ(F(), 0);
    ASSERT_NE(Slot(0), nullptr);
    EXPECT_EQ(Slot(0)->GetArraySize(), 20);  // 2^20 values fit, 2^21 would not
    EXPECT_LE(Slot(0)->NodeCount(), JsonValue::kMaxNodes);
    const std::string all = log.All();
    EXPECT_NE(all.find("JSON document full"), std::string::npos) << all;
    // The first and last match are the same, so the message is logged once for all 21 refusals.
    EXPECT_EQ(all.find("JSON document full"), all.rfind("JSON document full")) << all;
}
