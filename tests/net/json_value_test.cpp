#include "net/json_value.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

// Under AddressSanitizer the address space cannot be limited (its shadow takes terabytes); the
// child is held by ASan's own RSS limit instead.
#include "tests/support/sanitizers.h"

namespace {

std::string Json(const JsonValue& value)
{
    CString8 out;
    value.WriteJson(out);
    return std::string(out.View());
}

// "m12", and "\"text\"": names built by appending, as gcc 12 warns falsely of "literal" + string.
std::string Numbered(char prefix, int i)
{
    std::string name(1, prefix);
    return name.append(std::to_string(i));
}

std::string Quoted(std::string_view text)
{
    std::string quoted = "\"";
    return quoted.append(text).append("\"");
}

// Parses text; "!" prefixed to the result when the parse failed.
std::string ParseThenWrite(const std::string& text)
{
    JsonValue value;
    CString8 in;
    in.AssignBytes(text.data(), static_cast<int32_t>(text.size()));
    std::string result = value.Parse(in) ? "" : "!";
    return result.append(Json(value));
}

TEST(JsonParse, Grammar)
{
    struct Case {
        std::string text;
        std::string result;
    } cases[] = {
        {"{}", "{}"},
        {" \t{ \"a\" : 1 }", "{\"a\":1}"},
        {"{\"a\":1,\n\"b\":2}", "!{\"a\":1}"},  // a line break is not a blank
        {"{\"a\":1 \"b\":2}", "{\"a\":1,\"b\":2}"},  // commas are optional
        {"{\"a\":1,\"a\":2}", "{\"a\":2}"},
        {"[1]", "!null"},
        {"\"s\"", "!null"},
        {"{\"a\":[],\"b\":[1,2,],\"c\":[\"x\",[true]]}", "{\"a\":[],\"b\":[1,2],\"c\":[\"x\",[true]]}"},
        {"{\"a\":[1 2]}", "!{}"},
        {"{\"t\":True,\"u\":TRUE,\"v\":tRuE,\"f\":fALSE,\"n\":NuLl}",
         "{\"t\":true,\"u\":true,\"v\":true,\"f\":false,\"n\":null}"},
        {"{\"t\":tru}", "!{}"},
        {"{\"a\":1.5}", "!{\"a\":1}"},  // fractions fail the object
        {"{\"a\":1e5}", "!{\"a\":1}"},
        // also deep inside, where a value that fails would only end its member list
        {"{\"questions\":[{\"right\":1.0}]}", "!{}"},
        {"{\"a\":1,\"b\":{\"c\":2E3},\"d\":3}", "!{\"a\":1}"},
        {"{\"a\":[[-.5]],\"b\":1}", "!{}"},
        {"{\"a\":\"1.5e3\",\"b\":[\"2.0\"]}", "{\"a\":\"1.5e3\",\"b\":[\"2.0\"]}"},  // text, not numbers
        {"{\"a\":{\"b\":},\"c\":[1,]}", "{\"a\":{},\"c\":[1]}"},  // the other leniencies stay
        {"{\"a\":+1}", "!{}"},
        {"{\"a\":-}", "{\"a\":0}"},
        {"{\"a\":-12,\"b\":007}", "{\"a\":-12,\"b\":7}"},
        {"{\"a\":-", "!{}"},
        {"{\"a\":1,\"b\":x}", "{\"a\":1}"},
        {"{\"a\":1,\"b\":x,\"c\":2}", "!{\"a\":1}"},  // partial result kept
        {"{\"a\":{\"b\":{}}}", "{\"a\":{\"b\":{}}}"},
        {"{\"a\" junk : 1}", "{\"a\":1}"},  // everything up to ':' is skipped
        {"{\"a\"", "!{}"},
        {"{\"a\":\"x}", "!{}"},
        {"", "!null"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseThenWrite(c.text), c.result) << c.text;
}

// The first fault the parse meets, and the byte where it stands; the parse result stays the
// grammar's (the case above).
TEST(JsonParse, AFailureSaysWhyAndAtWhichByte)
{
    struct Case {
        std::string text;
        const char* reason;
        int64_t at;
    } cases[] = {
        {"", "the text does not start with an object ('{')", 0},
        {"[1]", "the text does not start with an object ('{')", 0},
        {"{\"a\":1,\n\"b\":2}", "expected a member name in '\"' or the '}' that ends the object", 7},
        {"{\"a\" 1}", "no ':' after the member name", 4},
        {"{\"a\":}x", nullptr, 0},  // a member without a value is dropped: no fault
        {"{\"a\":x,\"b\":2,", "expected a value: a number, a string, an object, an array, true, false or null", 5},
        {"{\"t\":tru}", "a word that is not true, false or null", 8},
        {"{\"a\":1.5}", "a fraction or an exponent: this parser reads whole numbers only", 6},
        {"{\"a\":[1,2e3]}", "a fraction or an exponent: this parser reads whole numbers only", 9},
        {"{\"a\":-1E5,\"b\":2}", "a fraction or an exponent: this parser reads whole numbers only", 7},
        {"{\"a\":-.5}", "a fraction or an exponent: this parser reads whole numbers only", 6},
        {"{\"a\":12.", "a fraction or an exponent: this parser reads whole numbers only", 7},
        {"{\"questions\":[{\"right\":1.0}]}", "a fraction or an exponent: this parser reads whole numbers only", 24},
        {"{\"a\":{\"b\":[3e1]}}", "a fraction or an exponent: this parser reads whole numbers only", 12},
        // told rather than an earlier fault the dialect let pass
        {"{\"a\":[x],\"q\":[{\"r\":1.0}]}", "a fraction or an exponent: this parser reads whole numbers only", 20},
        {"{\"a\":\"\\u1.50\"}", "\\u without four hexadecimal digits", 9},  // in a string it is text
        {"{\"a\":\"1\"e}", "expected a member name in '\"' or the '}' that ends the object", 8},
        {"{\"a\":[1 2]}", "expected ',' or the ']' that ends the array", 8},
        {"{\"a\":-", "the text ends after '-'", 6},
        {"{\"a\":\"x}", "a string that does not end (no closing '\"')", 8},
        {"{\"a\":\"x\ny\"}", "a line break inside a string", 7},
        {"{\"a\":\"\\u12g4\"}", "\\u without four hexadecimal digits", 10},
        {"{\"a\":\"\\x4\"", "\\x without two hexadecimal digits", 9},  // the first fault is told
        {"{\"a\":" + std::string(600, '[') + std::string(600, ']') + "}", "objects and arrays nest deeper than 512 levels",
         5 + 511},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        JsonValue value;
        JsonParseFailure failure;
        CString8 in;
        in.AssignBytes(c.text.data(), static_cast<int32_t>(c.text.size()));
        const bool parsed = value.Parse(in, &failure);
        if (!c.reason) {
            EXPECT_TRUE(parsed);
            continue;
        }
        ASSERT_FALSE(parsed);
        ASSERT_NE(failure.reason, nullptr);
        EXPECT_STREQ(failure.reason, c.reason);
        EXPECT_EQ(failure.at, c.at);
    }
    // What stands at the byte, without quoting the rest of the text.
    EXPECT_EQ(std::string(DescribeJsonFailure("R", "{\"a\" 1}", 4).View()), "R, at byte 4 of 7 (a space)");
    EXPECT_EQ(std::string(DescribeJsonFailure("R", "{\"a\":x", 5).View()), "R, at byte 5 of 6 ('x')");
    EXPECT_EQ(std::string(DescribeJsonFailure("R", "{\n", 1).View()),
              "R, at byte 1 of 2 (a line break: this parser reads JSON written on one line)");
    EXPECT_EQ(std::string(DescribeJsonFailure("R", "{\xc3", 1).View()), "R, at byte 1 of 2 (byte 0xc3)");
    EXPECT_EQ(std::string(DescribeJsonFailure("R", "{", 1).View()), "R, at byte 1 of 1 (the end of the text)");
}

TEST(JsonParse, Strings)
{
    struct Case {
        std::string text;
        std::string value;  // "!" when the parse fails
    } cases[] = {
        {R"(plain)", "plain"},
        {R"(\"\\\/\b\f\n\r\t)", "\"\\/\b\f\n\r\t"},
        {R"(\q\')", "q'"},
        {R"(\x41\xe9)", "A\xe9"},
        {R"(\u0041\u00e9\u0001)", "A\xe9\x01"},
        {R"(\u4e2d)", "\xa0"},  // no font code for it
        {R"(\u12)", "!"},
        {R"(\u12zz)", "!"},
        {R"(\x4)", "!"},
        {"a\rb", "!"},
        {"a\nb", "!"},
        {std::string("a\0b", 3), "!"},
        {"\xe9\xff\x80", "\xe9\xff\x80"},
    };
    for (const Case& c : cases) {
        const std::string text = "{\"s\":\"" + c.text + "\"}";
        CString8 in;
        in.AssignBytes(text.data(), static_cast<int32_t>(text.size()));
        JsonValue value;
        JsonValue member;
        const bool parsed = value.Parse(in) && value.GetMember("s", member);
        if (c.value == "!") {
            EXPECT_FALSE(parsed) << c.text;
            continue;
        }
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(std::string(member.GetText().View()), c.value) << c.text;
    }
}

TEST(JsonParse, StringAtEndOfTextFails)
{
    for (const char* text : {"{\"s\":\"\\u12", "{\"s\":\"\\", "{\"s\":\"ab", "{\"s"}) {
        JsonValue value;
        EXPECT_FALSE(value.Parse(text)) << text;
    }
}

TEST(JsonParse, NumbersWrapInThirtyTwoBits)
{
    struct Case {
        const char* text;
        int32_t number;
    } cases[] = {
        {"2147483647", 2147483647},
        {"2147483648", INT32_MIN},
        {"-2147483648", INT32_MIN},
        {"4294967296", 0},
        {"4294967297", 1},
        {"-4294967295", 1},
    };
    for (const Case& c : cases) {
        JsonValue value;
        JsonValue member;
        ASSERT_TRUE(value.Parse(CString8("{\"n\":") + c.text + "}")) << c.text;
        ASSERT_TRUE(value.GetMember("n", member));
        EXPECT_EQ(member.GetNumber(), c.number) << c.text;
    }
    JsonValue value;
    EXPECT_TRUE(value.Parse(CString8(("{\"n\":" + std::string(10000, '9') + "}").c_str())));
}

TEST(JsonParse, FailedParseKeepsEarlierMembers)
{
    JsonValue value;
    value.SetMember("old", JsonValue(1));
    EXPECT_FALSE(value.Parse("{\"new\":2, \"cut\":1.5}"));
    EXPECT_EQ(Json(value), "{\"old\":1,\"new\":2,\"cut\":1}");
}

TEST(JsonParse, DeepNestingFailsCleanly)
{
    const std::string brackets = "{\"a\":" + std::string(1000000, '[');
    EXPECT_EQ(ParseThenWrite(brackets).substr(0, 1), "!");
    // Balanced but too deep still fails rather than parsing a cut-down tree.
    const std::string balanced = "{\"a\":" + std::string(600, '[') + std::string(600, ']') + "}";
    EXPECT_EQ(ParseThenWrite(balanced), "!{}");
    // At the cap (the top object counts as one) the text parses.
    const int arrays = JsonValue::kMaxDepth - 1;
    const std::string atCap =
        "{\"a\":" + std::string(size_t(arrays), '[') + std::string(size_t(arrays), ']') + "}";
    EXPECT_EQ(ParseThenWrite(atCap), atCap);
}

TEST(JsonValue, BuildingRefusesValuesDeeperThanTheCap)
{
    JsonValue deep;
    int32_t levels = 0;
    for (;; levels++) {
        JsonValue outer;
        if (!outer.AppendElement(deep))
            break;
        deep = std::move(outer);
    }
    EXPECT_EQ(levels, JsonValue::kMaxDepth);
    JsonValue object;
    EXPECT_FALSE(object.SetMember("x", deep));
    EXPECT_EQ(object.GetType(), JsonValue::kNull);
    // A deep member replaced by a scalar no longer counts.
    JsonValue inner;
    ASSERT_TRUE(deep.GetElement(0, inner));
    JsonValue parent;
    ASSERT_TRUE(parent.SetMember("m", inner));
    ASSERT_TRUE(parent.SetMember("m", JsonValue(2)));
    JsonValue top;
    EXPECT_TRUE(top.SetMember("p", parent));
}

TEST(JsonValue, AccessorsAndTypes)
{
    JsonValue array;
    EXPECT_EQ(array.GetArraySize(), -1);
    array.AppendElement(JsonValue(7));
    array.AppendElement(JsonValue("s"));
    EXPECT_EQ(array.GetType(), JsonValue::kArray);
    EXPECT_EQ(array.GetArraySize(), 2);
    JsonValue out(99);
    for (int32_t index : {-1, 2}) {
        EXPECT_FALSE(array.GetElement(index, out));
        EXPECT_EQ(out.GetNumber(), 99);
    }
    EXPECT_TRUE(array.GetElement(1, out));
    EXPECT_EQ(out.GetText(), "s");
    EXPECT_FALSE(array.GetMember("a", out));

    // A text's length and a container's count are no number: each reads 0, copied or not.
    struct Case {
        JsonValue value;
        bool scalar;
        const char* text;
        int32_t number;
    } cases[] = {
        {JsonValue(), true, "null", 0},
        {JsonValue(-5), true, "-5", -5},
        {JsonValue(true), true, "true", 1},
        {JsonValue(false), true, "false", 0},
        {JsonValue("a\"b"), true, "a\"b", 0},
        {array, false, "", 0},
    };
    for (const Case& c : cases) {
        CString8 text("leftover");
        EXPECT_EQ(c.value.ScalarToString(text), c.scalar) << c.text;
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(c.value.GetNumber(), c.number) << c.text;
        JsonValue holder;
        ASSERT_TRUE(holder.SetMember("m", c.value));
        JsonValue copy;
        ASSERT_TRUE(holder.GetMember("m", copy));
        EXPECT_EQ(copy.GetNumber(), c.number) << c.text;
    }
    // A string of a null text stays null through copies; an empty one stays empty.
    for (const bool null : {true, false}) {
        JsonValue holder;
        ASSERT_TRUE(holder.SetMember("s", JsonValue(null ? CString8() : CString8(""))));
        JsonValue copy;
        ASSERT_TRUE(holder.GetMember("s", copy));
        EXPECT_EQ(copy.GetType(), JsonValue::kString);
        EXPECT_EQ(copy.GetText().IsNull(), null);
        EXPECT_EQ(copy.GetText().GetLength(), 0);
    }

    array.Clear();
    EXPECT_EQ(array.GetType(), JsonValue::kNull);
    EXPECT_EQ(Json(array), "null");
    CString8 appended("x=");
    JsonValue(3).AppendJson(appended);
    EXPECT_EQ(appended, "x=3");
    CString8 replaced("junk");
    EXPECT_EQ(JsonValue(3).ToString(replaced), "3");
}

TEST(JsonValue, AssignmentFromInsideItself)
{
    JsonValue value;
    ASSERT_TRUE(value.Parse("{\"a\":{\"b\":[1,{\"c\":2}]},\"d\":3}"));
    const JsonValue& alias = value;
    value = alias;
    EXPECT_EQ(Json(value), "{\"a\":{\"b\":[1,{\"c\":2}]},\"d\":3}");

    // A member assigned to its parent and a member stored into its own parent.
    JsonValue copy(value);
    JsonValue* member = copy.Members().JsonValueAt(0);
    copy = *member;
    EXPECT_EQ(Json(copy), "{\"b\":[1,{\"c\":2}]}");
    JsonValue* array = copy.Members().JsonValueAt(0);
    ASSERT_TRUE(copy.SetMember("b", *array->Elements()[1]));
    EXPECT_EQ(Json(copy), "{\"b\":{\"c\":2}}");
    ASSERT_TRUE(copy.SetMember("b", copy));
    EXPECT_EQ(Json(copy), "{\"b\":{\"b\":{\"c\":2}}}");

    JsonValue list;
    list.AppendElement(JsonValue(1));
    list.AppendElement(list);
    list.AppendElement(*list.Elements()[1]);
    EXPECT_EQ(Json(list), "[1,[1],[1]]");
    JsonValue moved(5);
    moved = std::move(*list.Elements()[1]);
    list = std::move(*list.Elements()[2]);
    EXPECT_EQ(Json(list), "[1]");
}

TEST(JsonWrite, Escapes)
{
    struct Case {
        std::string text;
        std::string json;
    } cases[] = {
        {"a/b", "\"a\\/b\""},
        {"\\\"\b\f\n\r\t", "\"\\\\\\\"\\b\\f\\n\\r\\t\""},
        {"\xe9", "\"\\u00e9\""},
        {"\x80\xff", "\"\\u0080\\u00ff\""},
        {"\x01\x1f", "\"\\u0001\\u001f\""},
    };
    for (const Case& c : cases) {
        CString8 text;
        text.AssignBytes(c.text.data(), static_cast<int32_t>(c.text.size()));
        EXPECT_EQ(Json(JsonValue(text)), c.json) << c.json;
        EXPECT_EQ(Quoted(JsonValue::EscapeString(text).View()), c.json);
    }
}

TEST(JsonWrite, HostileNamesAndValuesRoundTrip)
{
    JsonValue value;
    value.SetMember("na\"me\\", JsonValue("v\x01" "a/l\xe9"));
    value.SetMember("\x02", JsonValue(-1));
    const std::string json = Json(value);
    EXPECT_EQ(json, "{\"na\\\"me\\\\\":\"v\\u0001a\\/l\\u00e9\",\"\\u0002\":-1}");
    JsonValue back;
    ASSERT_TRUE(back.Parse(CString8(json.c_str())));
    EXPECT_EQ(Json(back), json);
    JsonValue member;
    ASSERT_TRUE(back.GetMember("na\"me\\", member));
    EXPECT_EQ(member.GetText(), "v\x01" "a/l\xe9");
}

TEST(JsonParse, ZeroBytesInNamesAndStringsSurviveCopies)
{
    const std::string json = "{\"a\\u0000b\":\"x\\u0000y\"}";
    JsonValue value;
    ASSERT_TRUE(value.Parse("{\"a\\u0000b\":1,\"a\\u0000b\":\"x\\u0000y\"}"));
    const JsonValue copy(value);
    EXPECT_EQ(Json(copy), json);
    EXPECT_EQ(copy.Members().Count(), 1);
}

TEST(JsonParse, ManyMembersKeepOrder)
{
    std::string text = "{";
    for (int i = 0; i < 20000; i++)
        text += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text += "}";
    JsonValue value;
    ASSERT_TRUE(value.Parse(CString8(text.c_str())));
    ASSERT_EQ(value.Members().Count(), 20000);
    EXPECT_EQ(*value.Members().NameAt(12345), "m12345");
    JsonValue member;
    ASSERT_TRUE(value.GetMember("m19999", member));
    EXPECT_EQ(member.GetNumber(), 19999);
}

// The outermost object's members, when many, keep the parser's block as their body: the
// document reads, grows, parses into itself again and is released as one built member by member,
// and holds no more than its members need (not the block the parse grew through). Counts on
// both sides of the size from which a body takes a block of its own, an object inside one.
TEST(JsonParse, LargeOutermostObjectsReadChangeAndReparse)
{
    for (const int count : {100, 408, 409, 410, 5000, 20000}) {
        SCOPED_TRACE(count);
        std::string text = "{";
        for (int i = 0; i < count; i++)
            text += (i > 0 ? ",\"m" : "\"m") + std::to_string(i) + "\":" + std::to_string(i);
        text += "}";
        for (int round = 0; round < 2; round++) {
            JsonValue value;
            ASSERT_TRUE(value.Parse(CString8(text.c_str())));
            // Each member and its name's block, a quarter for the block size, the name chunks.
            const int64_t memberBytes = int64_t(count) * int64_t(sizeof(JsonMember) + 8);
            EXPECT_LE(value.DocumentBytes(), memberBytes + memberBytes / 4 + 65536);
            EXPECT_EQ(Json(value), text);
            ASSERT_TRUE(value.SetMember("extra", JsonValue(-1)));
            EXPECT_EQ(Json(value), text.substr(0, text.size() - 1) + ",\"extra\":-1}");
            ASSERT_TRUE(value.Parse("{\"late\":true}"));
            JsonValue member;
            ASSERT_TRUE(value.GetMember("late", member));
            EXPECT_EQ(member.GetNumber(), 1);
            EXPECT_EQ(value.Members().Count(), count + 2);
            EXPECT_EQ(*value.Members().NameAt(count - 1), CString8(Numbered('m', count - 1).c_str()));
        }
        JsonValue outer;
        ASSERT_TRUE(outer.Parse(CString8(("{\"inner\":" + text + "}").c_str())));
        EXPECT_EQ(Json(outer), "{\"inner\":" + text + "}");
    }
}

}  // namespace

namespace {

// Strings are taken whole when they hold no escape and rebuilt byte by byte when they do; both
// ways, and where a string fails part-way, must give the same results.
TEST(JsonParse, StringsTakenWholeOrRebuiltAgree)
{
    struct Case {
        std::string text;
        std::string result;
    } cases[] = {
        {"{\"a\n\"}", "!{}"},
        {"{\"ab\ncd\":1}", "!{}"},
        {"{\"a\\tb\nc\":1,\"d\":2}", "!{}"},
        {"{\"abc\\q\\u00e9xyz\":\"p\\x41q\"}", "{\"abcq\\u00e9xyz\":\"pAq\"}"},
        {"{\"abcdefghijklmnopqrstuvwxyz\":\"0123456789abcdefghij\"}",
         "{\"abcdefghijklmnopqrstuvwxyz\":\"0123456789abcdefghij\"}"},
        {"{\"long\\tname with an escape\":\"and a long value\\/ too\"}",
         "{\"long\\tname with an escape\":\"and a long value\\/ too\"}"},
        {"{\"x\":\"ab\rcd\"}", "!{}"},
        {"{\"x\":\"ab\\", "!{}"},
        {"{\"s\":\"plain\\\"quote\"}", "{\"s\":\"plain\\\"quote\"}"},
        {"{\"\":1,\"a\":{\"\":2}}", "{\"\":1,\"a\":{\"\":2}}"},
        {"{\"k\":\"abc\\u12\",\"z\":1}", "!{}"},
        {"{\"k\" :\"v\" , \"k2\":[\"a\",\"b\\n\"]}", "{\"k\":\"v\",\"k2\":[\"a\",\"b\\n\"]}"},
        {"{\"a\":[\"x\ny\"],\"b\":1}", "!{}"},
        {"{\"a\\\"b\":1}", "{\"a\\\"b\":1}"},
        {"{\"a\":\"\xe9\xff\",\"\xe9\":2}", "{\"a\":\"\\u00e9\\u00ff\",\"\\u00e9\":2}"},
        {"{\"m\":{\"a\":1,\"a\":[1],\"b\":2}}", "{\"m\":{\"a\":[1],\"b\":2}}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseThenWrite(c.text), c.result) << c.text;
}

// Small objects are searched in order, larger ones through an index built once they grow:
// lookups, replacement and order must not change across that point.
TEST(JsonValue, MembersFoundBelowAndAboveTheIndexSize)
{
    for (int count : {1, 7, 8, 9, 10, 16, 17, 33, 100}) {
        JsonValue object;
        for (int i = 0; i < count; i++)
            ASSERT_TRUE(object.SetMember(CString8(Numbered('m', i).c_str()), JsonValue(i)));
        ASSERT_TRUE(object.SetMember("", JsonValue("empty")));
        ASSERT_TRUE(object.SetMember(CString8(), JsonValue("null")));
        for (int i = 0; i < count; i += 3)
            ASSERT_TRUE(object.SetMember(CString8(Numbered('m', i).c_str()), JsonValue(-i)));
        ASSERT_EQ(object.Members().Count(), count + 2) << count;
        for (int i = 0; i < count; i++) {
            const std::string name = Numbered('m', i);
            EXPECT_EQ(*object.Members().NameAt(i), name.c_str());
            JsonValue member;
            ASSERT_TRUE(object.GetMember(CString8(name.c_str()), member)) << count << name;
            EXPECT_EQ(member.GetNumber(), i % 3 == 0 ? -i : i) << count << name;
        }
        JsonValue member;
        EXPECT_FALSE(object.GetMember(CString8(Numbered('m', count).c_str()), member));
        ASSERT_TRUE(object.GetMember("", member));
        EXPECT_EQ(member.GetText(), "empty");
        ASSERT_TRUE(object.GetMember(CString8(), member));
        EXPECT_EQ(member.GetText(), "null");
        EXPECT_TRUE(object.Members().NameAt(count + 1)->IsNull());
        EXPECT_FALSE(object.Members().NameAt(count + 2).has_value());
        // A copy keeps its own working index.
        const JsonValue copy(object);
        ASSERT_TRUE(copy.GetMember(CString8(Numbered('m', count - 1).c_str()), member));
        EXPECT_EQ(Json(copy), Json(object));
    }
}

}  // namespace

#include <cstdlib>
#include <map>
#include <sys/resource.h>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/run_program.h"

namespace {

// The plain model of an object: names in order of first insertion, each with its last value,
// found by a scan.
struct PlainObject {
    std::vector<std::pair<std::string, int>> members;
    void Put(const std::string& name, int value)
    {
        for (auto& member : members)
            if (member.first == name) {
                member.second = value;
                return;
            }
        members.emplace_back(name, value);
    }
    std::string Json() const
    {
        std::string text = "{";
        for (const auto& [name, value] : members)
            text.append(text.size() > 1 ? "," : "").append(Quoted(name)).append(":").append(std::to_string(value));
        return text + "}";
    }
};

// Objects searched in order, objects searched through their index, objects parsed with repeated
// names (merged on first use) and objects built member by member must all agree with the plain
// model: order, values, every lookup, and what is written.
TEST(JsonMembers, FastPathsAgreeWithThePlainModel)
{
    const int linear = JsonValue::kLinearMembers;
    for (int count : {1, 2, linear - 1, linear, linear + 1, linear + 2, 2 * linear, 100, 1000}) {
        for (int repeat : {0, 1, 3}) {
            // Names repeat every so often, before and after the index would be built.
            std::vector<std::pair<std::string, int>> puts;
            for (int i = 0; i < count; i++) {
                puts.emplace_back(Numbered('n', i), i);
                if (repeat && i % repeat == 0)
                    puts.emplace_back(Numbered('n', i / 2), -i);
            }
            PlainObject plain;
            std::string text = "{";
            JsonValue built;
            for (const auto& [name, value] : puts) {
                plain.Put(name, value);
                text += "\"" + name + "\":" + std::to_string(value) + ",";
                ASSERT_TRUE(built.SetMember(CString8(name.c_str()), JsonValue(value)));
            }
            text += "}";
            JsonValue parsed;
            ASSERT_TRUE(parsed.Parse(CString8(text.c_str())));
            JsonValue parsedLookedUpFirst;
            ASSERT_TRUE(parsedLookedUpFirst.Parse(CString8(text.c_str())));
            JsonValue probe;
            EXPECT_FALSE(parsedLookedUpFirst.GetMember("absent", probe));

            const std::string what = std::to_string(count) + "/" + std::to_string(repeat);
            for (const JsonValue* object : {&built, &parsed, &parsedLookedUpFirst}) {
                ASSERT_EQ(object->Members().Count(), static_cast<int32_t>(plain.members.size())) << what;
                for (size_t i = 0; i < plain.members.size(); i++) {
                    const auto& [name, value] = plain.members[i];
                    EXPECT_EQ(object->Members().NameViewAt(static_cast<int32_t>(i)), name) << what;
                    EXPECT_EQ(object->Members().IndexOfName(CString8(name.c_str())), static_cast<int32_t>(i)) << what;
                    JsonValue member;
                    ASSERT_TRUE(object->GetMember(CString8(name.c_str()), member)) << what << name;
                    EXPECT_EQ(member.GetNumber(), value) << what << name;
                }
                EXPECT_EQ(object->Members().IndexOfName("n"), -1);
                EXPECT_EQ(object->Members().IndexOfName(CString8()), -1);
                EXPECT_EQ(Json(*object), plain.Json()) << what;
                EXPECT_EQ(object->NodeCount(), static_cast<int32_t>(plain.members.size()) + 1) << what;
                // A copy, and members added after the merge, keep agreeing.
                JsonValue copy(*object);
                ASSERT_TRUE(copy.SetMember("n0", JsonValue(77)));
                ASSERT_TRUE(copy.SetMember("late", JsonValue(78)));
                JsonValue member;
                ASSERT_TRUE(copy.GetMember("n0", member));
                EXPECT_EQ(member.GetNumber(), 77);
                ASSERT_TRUE(copy.GetMember("late", member));
                EXPECT_EQ(member.GetNumber(), 78);
                EXPECT_EQ(*copy.Members().NameAt(0), "n0");
                EXPECT_EQ(copy.Members().Count(), static_cast<int32_t>(plain.members.size()) + 1);
            }
        }
    }
}

// Appends a copy of a document into itself until the document is full.
int SelfAppend(JsonValue& doc, int times)
{
    int refused = 0;
    for (int i = 0; i < times; i++)
        if (!doc.AppendElement(doc))
            refused++;
    return refused;
}

TEST(JsonCaps, CopyingADocumentIntoItselfStopsAtTheNodeCap)
{
    testsupport::LogCapture log;
    JsonValue doc;
    ASSERT_TRUE(doc.Parse("{\"a\":[1,\"two\"]}"));
    JsonValue list;
    ASSERT_TRUE(list.AppendElement(doc));
    const int refused = SelfAppend(list, 64);
    EXPECT_EQ(refused, 64 - 17);  // 5 * 2^n values: the 17th doubling is the last that fits
    EXPECT_LE(list.NodeCount(), JsonValue::kMaxNodes);
    EXPECT_GT(list.NodeCount(), JsonValue::kMaxNodes / 2);
    // The refusal changed nothing, and was told once.
    const int32_t size = list.GetArraySize();
    EXPECT_FALSE(list.SetMember("x", list));
    EXPECT_EQ(list.GetType(), JsonValue::kArray);
    EXPECT_EQ(list.GetArraySize(), size);
    const std::string all = log.All();
    size_t warnings = 0;
    for (size_t at = all.find("JSON document full"); at != std::string::npos; at = all.find("JSON document full", at + 1))
        warnings++;
    EXPECT_EQ(warnings, 1u) << all;
    // A member replaced over and over reuses the document's storage: it does not fill up.
    JsonValue holder;
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(holder.SetMember("m", list)) << i;
    EXPECT_EQ(holder.NodeCount(), list.NodeCount() + 1);
}

TEST(JsonCaps, TextBytesAndParsedValuesAreCapped)
{
    JsonValue doc;
    ASSERT_TRUE(doc.AppendElement(JsonValue(CString8(std::string(1 << 20, 's').c_str()))));
    // 1 MiB doubled six times is the whole text allowance; the seventh is refused.
    EXPECT_EQ(SelfAppend(doc, 8), 2);
    EXPECT_EQ(doc.GetArraySize(), 7);

    // A parse holding more values than a document may fails as a whole; one under the cap parses.
    for (const int values : {JsonValue::kMaxNodes - 2, JsonValue::kMaxNodes}) {
        std::string text = "{\"a\":[";
        text.reserve(size_t(values) * 2 + 16);
        for (int i = 0; i < values; i++)
            text += "1,";
        text += "]}";
        JsonValue parsed;
        EXPECT_EQ(parsed.Parse(CString8(text.c_str())), values < JsonValue::kMaxNodes) << values;
    }
}

// The loop that used to take gigabytes, run in a child process whose memory is limited.
TEST(JsonCaps, SelfAppendLoopStaysWithinMemory)
{
    if (std::getenv("CORVELLO_JSON_CHILD")) {
#if !defined(CORVELLO_TEST_ASAN)
        struct rlimit limit = {size_t(1) << 30, size_t(1) << 30};
        setrlimit(RLIMIT_AS, &limit);
#endif
        JsonValue doc;
        ASSERT_TRUE(doc.Parse("{\"a\":[1,\"two\",{\"b\":null}]}"));
        for (int i = 0; i < 64; i++)
            doc.SetMember("self", doc);
        EXPECT_LE(doc.NodeCount(), JsonValue::kMaxNodes);
        return;
    }
    testsupport::RunningProgram child(
        {"/proc/self/exe", "--gtest_filter=JsonCaps.SelfAppendLoopStaysWithinMemory"},
        {{"CORVELLO_JSON_CHILD", "1"}, {"ASAN_OPTIONS", "detect_leaks=1:hard_rss_limit_mb=1024"}});
    ASSERT_TRUE(child.Started());
    const testsupport::ProgramResult result = child.Wait(120000);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
}

// A package copies a document into itself through its slots: the natives take a copy of the
// source first (it may be the target), then store it. Each row runs 64 such calls, far past the
// cap. Copies of whole documents are shared or borrowed, so the calls copy only what is small,
// however large the document grows; the refused calls change nothing.
TEST(JsonCaps, CopiesIntoItselfCostWhatTheyAdd)
{
    enum Step { kAppend, kSetSame, kSetTwoNames, kAppendThenReplace };
    for (const Step step : {kAppend, kSetSame, kSetTwoNames, kAppendThenReplace}) {
        testsupport::LogCapture log;
        JsonValue doc;
        ASSERT_TRUE(doc.Parse("{\"a\":[1,{\"b\":\"x\"}],\"n\":-5}"));
        const int64_t copiedBefore = JsonValue::CopiedNodes();
        int refused = 0;
        for (int i = 0; i < 64; i++) {
            const JsonValue copy(doc);
            bool stored = false;
            switch (step) {
            case kAppend:
                stored = doc.AppendElement(copy);
                break;
            case kSetSame:
                stored = doc.SetMember("self", copy);
                break;
            case kSetTwoNames:
                stored = doc.SetMember(i % 2 ? "odd" : "even", copy);
                break;
            case kAppendThenReplace:
                if (i < 32) {
                    stored = doc.AppendElement(copy);
                } else {
                    if (doc.GetType() != JsonValue::kObject)
                        doc = JsonValue();
                    stored = doc.SetMember("self", copy);
                }
                break;
            }
            refused += stored ? 0 : 1;
        }
        const int64_t copied = JsonValue::CopiedNodes() - copiedBefore;
        EXPECT_LE(doc.NodeCount(), JsonValue::kMaxNodes) << step;
        EXPECT_LT(copied, 20000) << step << " nodes " << doc.NodeCount();
        if (step == kAppend || step == kSetTwoNames) {
            EXPECT_GT(refused, 0) << step;
            EXPECT_GT(doc.NodeCount(), JsonValue::kMaxNodes / 2) << step;
        }
        if (doc.NodeCount() < 100000) {
            // What the shared documents hold reads back as a deep copy would.
            CString8 text;
            doc.WriteJson(text);
            JsonValue reread;
            ASSERT_TRUE(reread.Parse(text)) << step;
            EXPECT_EQ(reread.NodeCount(), doc.NodeCount()) << step;
        }
    }
}

// Documents built by copying slots into one another, with and without sharing, agree at every
// step. The model's documents were handed a pointer into their tree, so every copy into or out
// of them is made node by node.
TEST(JsonValue, SharedAndBorrowedDocumentsAgreeWithDeepCopies)
{
    constexpr int kSlots = 4;
    JsonValue fast[kSlots];
    JsonValue deep[kSlots];
    const auto pin = [](JsonValue& value) {
        if (value.GetType() == JsonValue::kObject && value.Members().Count() > 0)
            static_cast<void>(value.Members().JsonValueAt(0));
        if (value.GetType() == JsonValue::kArray && value.GetArraySize() > 0)
            static_cast<void>(value.Elements()[0]);
    };
    for (int i = 0; i < kSlots; i++) {
        const std::string text = "{\"slot\":" + std::to_string(i) + ",\"list\":[1,\"two\",{\"three\":3}]}";
        ASSERT_TRUE(fast[i].Parse(CString8(text.c_str())));
        ASSERT_TRUE(deep[i].Parse(CString8(text.c_str())));
        pin(deep[i]);
    }
    uint32_t seed = 12345;
    const auto next = [&seed](uint32_t bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % bound;
    };
    const char* names[] = {"a", "b", "list", "slot"};
    for (int round = 0; round < 600; round++) {
        const uint32_t op = next(16);
        const uint32_t to = next(kSlots);
        const uint32_t from = next(kSlots);
        const CString8 name(names[next(4)]);
        const std::string what = std::to_string(round) + ": op " + std::to_string(op);
        for (JsonValue* slots : {fast, deep}) {
            JsonValue& target = slots[to];
            const JsonValue copy(slots[from]);
            // Stores most often, so the documents grow large enough to be borrowed.
            if (op < 6) {
                if (target.GetType() != JsonValue::kObject)
                    target = JsonValue();
                target.SetMember(name, copy);
            } else if (op < 10) {
                if (target.GetType() != JsonValue::kArray)
                    target = JsonValue();
                target.AppendElement(copy);
            } else if (op == 10) {
                JsonValue out;
                if (copy.GetMember(name, out) || copy.GetElement(0, out))
                    target = out;
            } else if (op == 11) {
                target = copy;
            } else if (op == 12) {
                // Names repeat, so the document's members are merged on first use.
                target.Parse("{\"a\":[true],\"slot\":7,\"a\":{\"list\":[]}}");
            } else if (op == 13) {
                target = JsonValue(static_cast<int32_t>(round));
            } else if (target.NodeCount() > 4000) {
                // A document that grew large is started again, so the texts stay small.
                target = JsonValue();
            } else if (target.GetType() == JsonValue::kObject) {
                target.SetMember("n", JsonValue(static_cast<int32_t>(round)));
            }
            if (slots == deep)
                pin(target);
        }
        // The slot changed; the source too, since a copy of it may have been borrowed. Both are
        // read through copies, which leaves the slots as the next step finds them (a parsed
        // object, say, whose repeated names are merged only when it is first read).
        for (const uint32_t i : {to, from}) {
            const JsonValue seen(fast[i]);
            const JsonValue model(deep[i]);
            ASSERT_EQ(Json(seen), Json(model)) << what << " slot " << i;
            ASSERT_EQ(seen.NodeCount(), model.NodeCount()) << what << " slot " << i;
        }
    }
}

}  // namespace
