/*
 * Calls the natives that parse, read, build and free JSON values and checks their answers. A JSON
 * object of the machine carries a slot number in field 1, and the value itself lives in that slot
 * of the thread's table; results go into a destination object passed as an argument. The tests
 * move from plain reading and building to calls where source and destination are one slot, then to
 * freed slots and the depth and size caps. Throughout, a stored value is a copy, a lookup in a
 * matching container empties its destination first, and a bad slot is logged without a fault.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "net/json_value.h"
#include "tests/vm/data_rig.h"

namespace {

using namespace vmtest;

struct JsonNatives : DataRig {
    // The JSON text of a JSON object's value.
    std::string Written(int32_t json)
    {
        // The native answers with the handle of a new byte array, so the text is copied out of
        // machine memory before it is compared.
        const int32_t array = Call(id::kJsonToUtf8, {json});
        const std::vector<uint8_t> bytes = ArrayBytes(array);
        return std::string(bytes.begin(), bytes.end());
    }
    std::string Scalar(int32_t json)
    {
        // The text comes back through a string object. The native answers 1 even for an object,
        // whose text is empty, so the status alone does not show that a scalar was read.
        const int32_t out = Str("");
        EXPECT_EQ(Call(id::kJsonToString, {json, out}), 1);
        return Text(out);
    }
    int32_t Parsed(const std::string& text)
    {
        const int32_t j = Json();
        // A failed parse is reported but the handle is still returned, so a test goes on with
        // whatever the object then holds.
        EXPECT_EQ(Call(id::kParseString, {j, Str(text)}), 1) << text;
        return j;
    }
};

TEST_F(JsonNatives, ParseAndRead)
{
    const int32_t doc = Parsed(R"({"a":[1,2,{"b":true}],"s":"x"})");
    const int32_t a = Json();
    EXPECT_EQ(Call(id::kGetMember, {doc, Str("a"), a}), 1);
    EXPECT_EQ(Call(id::kArraySize, {a}), 3);
    const int32_t element = Json();
    EXPECT_EQ(Call(id::kGetElement, {a, 2, element}), 1);
    EXPECT_EQ(Written(element), R"({"b":true})");
    EXPECT_EQ(Scalar(element), "");
    // Member names are case-sensitive: "A" does not find "a".
    EXPECT_EQ(Call(id::kGetMember, {doc, Str("A"), element}), 0);
    EXPECT_EQ(Scalar(element), "null");  // emptied before the lookup

    // The top level must be an object, so "[1]" is refused although it is well-formed JSON, as are
    // cut-off and empty texts.
    const struct {
        const char* text;
        int32_t parsed;
    } parses[] = {{"[1]", 0}, {"{\"a\":", 0}, {"{}", 1}, {"", 0}, {"{\"n\":-5}", 1}};
    for (const auto& c : parses)
        EXPECT_EQ(Call(id::kParseString, {Json(), Str(c.text)}), c.parsed) << c.text;
    const std::string body = R"({"k":7})";
    EXPECT_EQ(Call(id::kParseBytes, {Json(), Bytes(std::vector<uint8_t>(body.begin(), body.end()))}), 1);
    // Three elements of 4 bytes are not a byte array: the native answers 0 and also raises a
    // fault, unlike a text that does not parse.
    EXPECT_EQ(Call(id::kParseBytes, {Json(), vm.NewArray(3, 4)}), 0);
    EXPECT_EQ(rig.TakeFault(), "byte array expected");
}

TEST_F(JsonNatives, Scalars)
{
    const int32_t j = Json();
    EXPECT_EQ(Scalar(j), "null");
    EXPECT_EQ(Call(id::kSetInt, {j, -5}), 1);
    EXPECT_EQ(Scalar(j), "-5");
    EXPECT_EQ(Call(id::kSetString, {j, Str("text")}), 1);
    EXPECT_EQ(Scalar(j), "text");
    EXPECT_EQ(Written(j), "\"text\"");
    EXPECT_EQ(Scalar(Parsed(R"({"t":true})")), "");
    const int32_t t = Json();
    // A bare true cannot be parsed at the top level, so it is read out of an object first.
    Call(id::kGetMember, {Parsed(R"({"t":true})"), Str("t"), t});
    EXPECT_EQ(Scalar(t), "true");
    Call(id::kJsonClear, {j});
    EXPECT_EQ(Scalar(j), "null");
}

TEST_F(JsonNatives, BuildObjectsAndArrays)
{
    const int32_t j = Json();
    Call(id::kSetInt, {j, 7});
    const int32_t member = Json();
    Call(id::kSetString, {member, Str("y")});
    // Setting a member turns a number into an object.
    Call(id::kSetMember, {j, Str("x"), member});
    EXPECT_EQ(Written(j), R"({"x":"y"})");  // the number is gone
    Call(id::kSetString, {member, Str("later")});
    EXPECT_EQ(Written(j), R"({"x":"y"})");  // a copy was stored
    // A name already present has its value replaced; no second "x" is added.
    Call(id::kSetMember, {j, Str("x"), member});
    EXPECT_EQ(Written(j), R"({"x":"later"})");

    const int32_t list = Json();
    // -1 marks a value that is not an array. A new object holds null, and the first append turns
    // it into an array.
    EXPECT_EQ(Call(id::kArraySize, {list}), -1);
    Call(id::kAppendElement, {list, member});
    EXPECT_EQ(Call(id::kArraySize, {list}), 1);
    const int32_t out = Json();
    // The destination gets a 3 before each failing lookup, so that null afterwards proves the call
    // emptied it and a 3 proves it did not.
    Call(id::kSetInt, {out, 3});
    EXPECT_EQ(Call(id::kGetElement, {list, 1, out}), 0);  // index == count
    EXPECT_EQ(Scalar(out), "null");
    Call(id::kSetInt, {out, 3});
    EXPECT_EQ(Call(id::kGetElement, {list, -1, out}), 0);
    EXPECT_EQ(Scalar(out), "null");
    Call(id::kSetInt, {out, 3});
    EXPECT_EQ(Call(id::kGetElement, {j, 0, out}), 0);  // not an array: the destination stays
    EXPECT_EQ(Scalar(out), "3");

    // Bytes above 127 are escaped, not written raw.
    const int32_t high = Json();
    Call(id::kSetString, {high, Str("\x80")});
    const int32_t wrapper = Json();
    Call(id::kSetMember, {wrapper, Str("x"), high});
    EXPECT_EQ(Written(wrapper), "{\"x\":\"\\u0080\"}");
}

TEST_F(JsonNatives, OneSlotAsSourceAndDestination)
{
    const int32_t doc = Parsed(R"({"a":1})");
    // Emptying the destination also empties the source when both are one slot, so the member is
    // gone before it is looked up and the answer is 0.
    EXPECT_EQ(Call(id::kGetMember, {doc, Str("a"), doc}), 0);
    EXPECT_EQ(Scalar(doc), "null");

    const int32_t list = Json();
    Call(id::kAppendElement, {list, Parsed(R"({"b":2})")});
    EXPECT_EQ(Call(id::kGetElement, {list, 0, list}), 0);
    EXPECT_EQ(Call(id::kArraySize, {list}), -1);
}

TEST_F(JsonNatives, SlotAsItsOwnMemberGetsACopyOfItsEarlierSelf)
{
    const int32_t doc = Parsed(R"({"x":1})");
    // The copy must be taken before the member is added; otherwise "y" would contain itself.
    Call(id::kSetMember, {doc, Str("y"), doc});
    EXPECT_EQ(Written(doc), R"({"x":1,"y":{"x":1}})");

    const int32_t list = Json();
    Call(id::kSetInt, {list, 1});
    Call(id::kAppendElement, {list, list});  // a number becomes an array of its old self
    EXPECT_EQ(Written(list), "[1]");
    Call(id::kAppendElement, {list, list});
    EXPECT_EQ(Written(list), "[1,[1]]");

    // Nesting itself at the depth cap is refused instead of growing without bound.
    std::string text;
    // The wrappers and the inner {} make kMaxDepth - 1 nested objects. The first self-insertion
    // replaces "d" and reaches kMaxDepth; the next two would go one deeper and change nothing,
    // without a fault.
    for (int i = 0; i < JsonValue::kMaxDepth - 2; ++i)
        text += "{\"d\":";
    text += "{}" + std::string(JsonValue::kMaxDepth - 2, '}');
    const int32_t deep = Parsed(text);
    for (int i = 0; i < 3; ++i)
        Call(id::kSetMember, {deep, Str("d"), deep});
    const std::string written = Written(deep);
    EXPECT_EQ(rig.TakeFault(), "");
    EXPECT_EQ(std::count(written.begin(), written.end(), '{'), JsonValue::kMaxDepth);
}

TEST_F(JsonNatives, FreedAndForeignSlotsFollowTheHandleRule)
{
    testsupport::LogCapture log;
    const int32_t out = Json();
    const int32_t j = Json();
    const int32_t slot = Field(j, 1);
    // A second argument of 0 frees the slot. The object keeps the slot number, so the second call
    // meets a freed slot and logs it.
    Call(id::kCreateJson, {j, 0});
    Call(id::kCreateJson, {j, 0});
    EXPECT_TRUE(log.Saw("invalid handle " + std::to_string(slot) + " in native 240")) << log.All();
    EXPECT_EQ(Call(id::kArraySize, {j}), -1);
    EXPECT_EQ(Call(id::kSetInt, {j, 1}), 0);
    EXPECT_EQ(Call(id::kParseString, {j, Str("{}")}), 0);
    EXPECT_EQ(Call(id::kJsonToUtf8, {j}), -1);
    // With a bad source the destination is left alone, unlike a lookup that merely finds nothing.
    Call(id::kSetInt, {out, 4});
    EXPECT_EQ(Call(id::kGetMember, {j, Str("a"), out}), 0);
    EXPECT_EQ(Scalar(out), "4");
    Call(id::kSetMember, {out, Str("a"), j});
    EXPECT_EQ(Scalar(out), "4");
    // Numbers that were never slots, written straight into the field, follow the same rule as a
    // freed slot.
    for (int32_t bad : {-1, 1000000}) {
        SetField(j, 1, bad);
        Call(id::kJsonClear, {j});
        EXPECT_TRUE(log.Saw("invalid handle " + std::to_string(bad) + " in native 241"));
    }
    // The freed slot is handed out again, holding null.
    const int32_t next = Json();
    EXPECT_EQ(Field(next, 1), slot);
    EXPECT_EQ(Scalar(next), "null");
    EXPECT_EQ(rig.TakeFault(), "");
}

// A package that appends a JSON value into itself doubles it each time: the document stops at
// its cap, the append changes nothing, and the refusal is logged once.
TEST_F(JsonNatives, AppendingItselfStopsAtTheDocumentCap)
{
    testsupport::LogCapture log;
    const int32_t list = Json();
    // The list starts as 5 values: itself, the object, its array, 1 and "two". Each accepted
    // append doubles that and adds one element, so 17 of them give 1 + 17 = 18 elements and
    // 655,360 values; the remaining 47 are refused.
    Call(id::kAppendElement, {list, Parsed(R"({"a":[1,"two"]})")});
    for (int i = 0; i < 64; ++i)
        Call(id::kAppendElement, {list, list});
    EXPECT_EQ(Call(id::kArraySize, {list}), 18);  // 5 * 2^17 values fit, 5 * 2^18 do not
    const JsonValue* value = thread.JsonSlot(Field(list, 1));
    ASSERT_NE(value, nullptr);
    EXPECT_LE(value->NodeCount(), JsonValue::kMaxNodes);
    Call(id::kSetMember, {Parsed("{}"), Str("x"), list});  // a document of its own: fits
    const std::string all = log.All();
    // Equal first and last positions mean at most one message; the next check rules out none at
    // all, where both searches would give npos.
    EXPECT_EQ(all.find("JSON document full"), all.rfind("JSON document full")) << all;
    EXPECT_NE(all.find("JSON document full"), std::string::npos) << all;
    EXPECT_EQ(rig.TakeFault(), "");
}

}  // namespace
