// JSON natives: a JSON object names a JSON value slot through its field 15. Every value a native
// stores is a copy made before the slot changes, so a slot may be given as its own member.
#include "net/json_value.h"
#include "scene/package_mistakes.h"
#include "vm/natives/data_support.h"

namespace {

using namespace vmdata;

// Reads the text behind a script string. The flag tells a missing string from an empty one, as
// both come back as empty text; callers must test it before they use the text.
CString8 TextOf(CVMThread& t, int32_t string, bool& ok)
{
    const int32_t line = t.StringLineOf(string);
    ok = line > 0;
    return ok ? t.Machine().GetTextLine(line) : CString8("");
}

// Allocates a slot and stores its number in the object, or frees the slot the object names. The
// check makes a free of a number that names no slot do nothing.
bool CreateOrFreeJson(CVMThread& t)
{
    const auto [json, create] = PopArguments<2>(t);
    CClassVM& vm = t.Machine();
    if (create != 0) {
        vm.SetWellKnownField(json, kFieldJsonSlot, t.AllocJsonSlot());
        return false;
    }
    const int32_t slot = vm.GetWellKnownField(json, kFieldJsonSlot);
    if (t.JsonSlot(slot))
        t.FreeJsonSlot(slot);
    return false;
}

bool JsonClear(CVMThread& t)
{
    const auto [json] = PopArguments<1>(t);
    if (JsonValue* value = JsonOf(t, json))
        *value = JsonValue();
    return false;
}

// Shared by both parse natives. The slot is emptied first, so a syntax error costs the former
// content. A missing slot returns 0 without a report; a syntax error is reported when there is a
// scene and returns 0 either way.
int32_t Parse(CVMThread& t, const char* native, JsonValue* value, const CString8& text)
{
    if (!value)
        return 0;
    *value = JsonValue();
    JsonParseFailure failure;
    if (value->Parse(text, &failure))
        return 1;
    if (SceneContext* scene = t.Scene())
        TellMistake(*scene, PackageMistake::kJsonSyntax, "%s: the text is not a JSON object: %s; the result is 0",
                    native, DescribeJsonFailure(failure.reason, text.View(), failure.at));
    return 0;
}

bool JsonParseString(CVMThread& t)
{
    const auto [json, string] = PopArguments<2>(t);
    JsonValue* value = JsonOf(t, json);
    bool ok = false;
    const CString8 text = TextOf(t, string, ok);
    // Without a string the parser is not called, so the slot keeps what it held.
    t.Push(ok ? Parse(t, "jsonParseString", value, text) : 0);
    return false;
}

bool JsonParseBytes(CVMThread& t)
{
    const auto [json, array] = PopArguments<2>(t);
    JsonValue* value = JsonOf(t, json);
    // A negative length means the argument is no usable byte array, and the slot is then left
    // alone. An empty array passes and is left to the parser to judge.
    const bool ok = ByteArrayLength(t.Machine(), array) >= 0;
    t.Push(ok ? Parse(t, "jsonParseBytes", value, t.ByteArrayToString(array)) : 0);
    return false;
}

// Stores the text itself as the slot's value, without parsing it. Pushes 1 when both the slot and
// the string exist; otherwise nothing changes and the result is 0.
bool JsonSetString(CVMThread& t)
{
    const auto [json, string] = PopArguments<2>(t);
    JsonValue* value = JsonOf(t, json);
    bool ok = false;
    const CString8 text = TextOf(t, string, ok);
    if (value && ok)
        *value = JsonValue(text);
    t.Push(value && ok ? 1 : 0);
    return false;
}

// Writes the scalar's text into the destination string's line. Pushes 0 only when the slot or the
// line is missing.
bool JsonToString(CVMThread& t)
{
    const auto [json, destination] = PopArguments<2>(t);
    JsonValue* value = JsonOf(t, json);
    const int32_t line = t.StringLineOf(destination);
    if (!value || line <= 0) {
        t.Push(0);
        return false;
    }
    // Starts from empty text, which is what the destination receives if the conversion adds
    // nothing.
    CString8 text("");
    value->ScalarToString(text);
    t.Machine().SetTextLine(line, text);
    t.Push(1);
    return false;
}

bool JsonGetMember(CVMThread& t)
{
    const auto [json, name, destination] = PopArguments<3>(t);
    JsonValue* value = JsonOf(t, json);
    bool ok = false;
    const CString8 key = TextOf(t, name, ok);
    JsonValue* out = JsonOf(t, destination);
    // These checks come before the destination is emptied, so a missing slot or name leaves it
    // untouched. A member that is not found leaves it empty.
    if (!value || !ok || !out) {
        t.Push(0);
        return false;
    }
    // Emptied first: with one slot as source and destination the lookup finds nothing.
    *out = JsonValue();
    t.Push(value->GetType() == JsonValue::kObject && value->GetMember(key, *out) ? 1 : 0);
    return false;
}

// Pushes no result. A slot that holds something other than an object loses that content and starts
// afresh with this one member.
bool JsonSetMember(CVMThread& t)
{
    const auto [json, name, member] = PopArguments<3>(t);
    JsonValue* value = JsonOf(t, json);
    bool ok = false;
    const CString8 key = TextOf(t, name, ok);
    const JsonValue* from = JsonOf(t, member);
    if (!value || !ok || !from)
        return false;
    // The copy must precede the reset, because both arguments may name one slot: a slot holding 5,
    // set as its own member "a", ends as {"a":5}.
    const JsonValue copy(*from);
    if (value->GetType() != JsonValue::kObject)
        *value = JsonValue();
    value->SetMember(key, copy);
    return false;
}

bool JsonGetElement(CVMThread& t)
{
    const auto [json, index, destination] = PopArguments<3>(t);
    JsonValue* value = JsonOf(t, json);
    JsonValue* out = JsonOf(t, destination);
    // The type is tested before the destination is emptied, so a source that is no array leaves
    // the destination as it was, unlike in JsonGetMember. An index that is not found does empty
    // it.
    if (!value || !out || value->GetType() != JsonValue::kArray) {
        t.Push(0);
        return false;
    }
    *out = JsonValue();
    t.Push(value->GetElement(index, *out) ? 1 : 0);
    return false;
}

bool JsonAppendElement(CVMThread& t)
{
    const auto [json, element] = PopArguments<2>(t);
    JsonValue* value = JsonOf(t, json);
    const JsonValue* from = JsonOf(t, element);
    if (!value || !from)
        return false;
    // Copied first for the same reason as in JsonSetMember: appending a slot holding [1,2] to
    // itself gives [1,2,[1,2]], and one holding 7 becomes [7].
    const JsonValue copy(*from);
    if (value->GetType() != JsonValue::kArray)
        *value = JsonValue();
    value->AppendElement(copy);
    return false;
}

// The -1 here stands for a missing slot; for a value that is no array the answer is whatever
// GetArraySize gives.
bool JsonArraySize(CVMThread& t)
{
    const auto [json] = PopArguments<1>(t);
    const JsonValue* value = JsonOf(t, json);
    t.Push(value ? value->GetArraySize() : -1);
    return false;
}

// Serialises the whole value, nested content included, then converts the text to UTF-8 and pushes
// a new byte array, or -1 without a slot.
bool JsonToUtf8Bytes(CVMThread& t)
{
    const auto [json] = PopArguments<1>(t);
    const JsonValue* value = JsonOf(t, json);
    if (!value) {
        t.Push(-1);
        return false;
    }
    CString8 text;
    value->WriteJson(text);
    t.Push(NewByteArray(t.Machine(), CString8::MakeUtf8(text)));
    return false;
}

// Replaces whatever the slot held, of any type, with the number. Pushes 0 when there is no slot to
// store it in.
bool JsonSetInt(CVMThread& t)
{
    const auto [json, number] = PopArguments<2>(t);
    JsonValue* value = JsonOf(t, json);
    if (value)
        *value = JsonValue(number);
    t.Push(value ? 1 : 0);
    return false;
}

}  // namespace

CORVELLO_NATIVE(createOrFreeJson, CreateOrFreeJson)
CORVELLO_NATIVE(jsonClear, JsonClear)
CORVELLO_NATIVE(jsonParseString, JsonParseString)
CORVELLO_NATIVE(jsonParseBytes, JsonParseBytes)
CORVELLO_NATIVE(jsonSetString, JsonSetString)
CORVELLO_NATIVE(jsonToString, JsonToString)
CORVELLO_NATIVE(jsonGetMember, JsonGetMember)
CORVELLO_NATIVE(jsonSetMember, JsonSetMember)
CORVELLO_NATIVE(jsonGetElement, JsonGetElement)
CORVELLO_NATIVE(jsonAppendElement, JsonAppendElement)
CORVELLO_NATIVE(jsonArraySize, JsonArraySize)
CORVELLO_NATIVE(jsonToUtf8Bytes, JsonToUtf8Bytes)
CORVELLO_NATIVE(jsonSetInt, JsonSetInt)
