// JSON commands (escape 0xC7): values in numbered slots, parsed from and written to the bytecode,
// walked member by member and element by element, built up, and read back as text.
//
// A slot number outside the table, like a negative element index, makes a command answer F = 0
// and change nothing.

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "core/log.h"
#include "core/text_codec.h"
#include "net/json_value.h"
#include "scene/package_mistakes.h"
#include "scene/scene_context.h"
#include "script/commands/command_support.h"
#include "script/commands/commands.h"
#include "script/script_object.h"
#include "script/script_state.h"

namespace {

using SlotTable = std::vector<std::unique_ptr<JsonValue>>;

bool ValidSlot(const CScriptObject& o, int32_t slot)
{
    // An empty slot is valid too: this tests the number only, and SlotValue tells whether a value
    // is there.
    return slot >= 0 && static_cast<size_t>(slot) < o.script.jsonSlots.size();
}

// The slot's value; null when the slot is empty or no slot.
JsonValue* SlotValue(CScriptObject& o, int32_t slot)
{
    return ValidSlot(o, slot) ? o.script.jsonSlots[static_cast<size_t>(slot)].get() : nullptr;
}

// A new null value replaces the slot's value (the slot must be valid).
JsonValue& MakeFresh(CScriptObject& o, int32_t slot)
{
    std::unique_ptr<JsonValue>& p = o.script.jsonSlots[static_cast<size_t>(slot)];
    // The old value is destroyed here, so a pointer that SlotValue gave for this slot earlier is
    // dead afterwards. Commands whose two slots may be the same one call SlotValue again after
    // this.
    p = std::make_unique<JsonValue>();
    return *p;
}

char FoldAscii(char c)
{
    // Only A to Z are folded, whatever the locale; bytes of accented letters have to match
    // exactly.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameNameFolded(std::string_view a, const CString8& b)
{
    const std::string_view y = b.View();
    // Equal lengths are required first, which also keeps the loop inside both views.
    if (a.size() != y.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(y[i]))
            return false;
    return true;
}

// The first member, in member order, whose name matches without regard to ASCII case; -1 none.
int32_t FindMemberFolded(const JsonValue& object, const CString8& name)
{
    if (object.GetType() != JsonValue::kObject)
        return -1;
    const JsonMembers& members = object.Members();
    // When an object holds both "ID" and "id", a search for either finds whichever stands first.
    for (int32_t i = 0; i < members.Count(); ++i)
        if (SameNameFolded(members.NameViewAt(i), name))
            return i;
    return -1;
}

bool InCode(const CScriptObject& o, int64_t offset, int64_t length)
{
    // The end is exclusive: offset 90 with length 10 fits a bytecode of 100 bytes, length 11 does
    // not. Callers' 32-bit values are widened before the sum, so it cannot wrap.
    return offset >= 0 && length >= 0 && offset + length <= o.script.bytecode.GetLength();
}

// Tells apart a table that was never made, or was made empty, from a number beyond its end.
// answersF is false for json_new, which leaves F alone, so that the message does not promise F =
// 0.
[[gnu::cold]] void TellSlotOutside(CScriptObject& o, int32_t slot, const char* command, bool answersF)
{
    const auto count = static_cast<int32_t>(o.script.jsonSlots.size());
    const char* f = answersF ? ", F = 0" : "";
    if (count == 0)
        TellMistake(o.scene, PackageMistake::kJsonSlotOutside,
                    "%s: slot %d, but no JSON slots are made (json_alloc makes them): nothing is done%s", command, slot,
                    f);
    else
        TellMistake(o.scene, PackageMistake::kJsonSlotOutside,
                    "%s: slot %d is not one of the %d slots json_alloc made (0 to %d): nothing is done%s", command,
                    slot, count, count - 1, f);
}

// A slot of the table; any other is told where the command stands, since every JSON command
// given one does nothing.
bool UsableSlot(CScriptObject& o, int32_t slot, const char* command, bool answersF = true)
{
    if (ValidSlot(o, slot)) [[likely]]
        return true;
    TellSlotOutside(o, slot, command, answersF);
    return false;
}

// Words for the message of json_get_member, which has set objects and nulls aside before it asks;
// hence no case for an object.
const char* TypeWords(int32_t type)
{
    switch (type) {
    case JsonValue::kNumber: return "a number";
    case JsonValue::kBool: return "a bool";
    case JsonValue::kString: return "a string";
    case JsonValue::kArray: return "an array (json_get_element reads its elements)";
    default: return "null";
    }
}

// The request whose body goes to bytes that overlap [offset, offset + length), or null.
const ScriptHttpRequest* RequestInto(const CScriptObject& o, int64_t offset, int64_t length)
{
    // Both ranges are half-open: a body with room for 50 bytes at 100 overlaps bytes at 149 but
    // not at 150. Records that exist without a request having been made are skipped by the asked
    // flag.
    for (const ScriptHttpRequest& r : o.script.httpRequests)
        if (r.asked && r.dest < offset + length && offset < int64_t{r.dest} + r.max)
            return &r;
    return nullptr;
}

}  // namespace

// The table stays bounded: more slots than kMaxJsonSlots end the program.
ScriptStep CmdJsonAlloc(CScriptObject& o)
{
    const int32_t n = o.ReadOperand8();
    SlotTable& slots = o.script.jsonSlots;
    // All values go before the count is checked, so neither a refused count nor a repeated one
    // keeps the old contents.
    slots.clear();
    if (n > JsonValue::kMaxSlots) {
        o.scene.services.FailWith("json_alloc %d: more JSON slots than the %d a package may have", n,
                                  JsonValue::kMaxSlots);
        return ScriptStep::kEndSlice;
    }
    // Zero or a negative count leaves no slots. New slots are empty, not null values:
    // json_to_label answers F = 0 on one until some command puts a value there.
    slots.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return ScriptStep::kNext;
}

ScriptStep CmdJsonNew(CScriptObject& o)
{
    const int32_t slot = o.ReadOperand8();
    if (UsableSlot(o, slot, "json_new", false))
        MakeFresh(o, slot);
    return ScriptStep::kNext;
}

ScriptStep CmdJsonFromLabel(CScriptObject& o)
{
    const int32_t offset = o.ReadOperand24();
    const int32_t length = o.ReadOperand8();
    const int32_t slot = o.ReadOperand8();
    // A bad slot is told to the author, but a range outside the bytecode only answers F = 0.
    // Either way the slot keeps its former value.
    if (!UsableSlot(o, slot, "json_from_label") || !InCode(o, offset, length)) {
        o.accumulator = 0;
        return ScriptStep::kNext;
    }
    CString8 utf8;
    utf8.AssignBytes(o.script.bytecode.GetData() + offset, length);
    CString8 text;
    utf8.DecodeUtf8(text);
    // The former value is replaced before parsing, so it is gone even when the parse fails.
    JsonValue& value = MakeFresh(o, slot);
    JsonParseFailure failure;
    o.accumulator = value.Parse(text, &failure) ? 1 : 0;
    if (o.accumulator == 0) {
        // The parser read the decoded text; the author knows the bytes.
        const int32_t at = Utf8ByteOfCharacter(utf8, static_cast<int32_t>(failure.at));
        // Positions differ once a character takes several bytes: with one two-byte letter before
        // it, character 5 begins at byte 6, and that byte is what the message has to name.
        const CString8 why = DescribeJsonFailure(failure.reason, utf8.View(), at);
        // The request records explain the commonest causes. While waiting is set, the body has not
        // been copied yet. Afterwards, 5000 bytes received into room for 2000 leave copied at
        // 2000, so the text breaks off. A failed request has received 0 and gets the plain
        // message.
        const ScriptHttpRequest* request = RequestInto(o, offset, length);
        if (request && request->waiting)
            TellMistake(o.scene, PackageMistake::kJsonSyntax,
                        "json_from_label: the bytes are where the body of a request goes, and it has not come yet: "
                        "it is copied there at a later frame, or by the http_status that answers 30 (%s); F = 0",
                        why);
        else if (request && request->received > request->copied)
            TellMistake(o.scene, PackageMistake::kJsonSyntax,
                        "json_from_label: the bytes are not a JSON object: %s; the body there was cut to the %d "
                        "bytes of room its request gave, of %d the server sent; F = 0",
                        why, request->copied, request->received);
        else
            TellMistake(o.scene, PackageMistake::kJsonSyntax,
                        "json_from_label: the bytes are not a JSON object: %s; F = 0", why);
    }
    // The body may carry what a user typed: only its size goes to the log.
    CString8 size;
    size.Format("%d bytes", length);
    Log(kLogInfo, "json_from_label: %s", size);
    return ScriptStep::kNext;
}

// Copies a member into the target slot. F is the number of elements for an array and -1 for any
// other value; 0 means no member was found, or an empty array.
ScriptStep CmdJsonGetMember(CScriptObject& o)
{
    const int32_t source = o.ReadOperand8();
    CString8 name;
    o.ReadStringOperand(name);
    const int32_t target = o.ReadOperand8();
    o.accumulator = 0;
    if (!UsableSlot(o, target, "json_get_member") || !UsableSlot(o, source, "json_get_member"))
        return ScriptStep::kNext;
    // The target is reset before the search, so a miss leaves a null value there and not the
    // result of an earlier lookup.
    JsonValue& out = MakeFresh(o, target);
    // With source == target the lookup runs on the fresh null value.
    const JsonValue* from = SlotValue(o, source);
    if (!from)
        return ScriptStep::kNext;
    // A null source is passed over without a message: it is what a missed lookup leaves behind, so
    // a chain of lookups through an absent member simply ends in F = 0.
    if (const int32_t type = from->GetType(); type != JsonValue::kObject && type != JsonValue::kNull) {
        TellMistake(o.scene, PackageMistake::kJsonNotAnObject,
                    "json_get_member: slot %d holds %s, not an object: no member \"%s\" is found, F = 0", source,
                    TypeWords(type), name);
        return ScriptStep::kNext;
    }
    const int32_t i = FindMemberFolded(*from, name);
    if (i < 0)
        return ScriptStep::kNext;
    // Getting here means that source and target differ, since a fresh null value has no member to
    // find. The member is copied, and the source keeps its own.
    out = *from->Members().JsonValueAt(i);
    o.accumulator = out.GetType() == JsonValue::kArray ? out.GetArraySize() : -1;
    return ScriptStep::kNext;
}

ScriptStep CmdJsonGetElement(CScriptObject& o)
{
    const int32_t array = o.ReadOperand8();
    const int32_t index = o.ReadOperand8();
    const int32_t target = o.ReadOperand8();
    o.accumulator = 0;
    if (!UsableSlot(o, array, "json_get_element"))
        return ScriptStep::kNext;
    const JsonValue* from = SlotValue(o, array);
    // The target is touched only when the source is an array and the index is not negative; in the
    // other cases it keeps its value.
    if (!from || from->GetType() != JsonValue::kArray || index < 0 || !UsableSlot(o, target, "json_get_element"))
        return ScriptStep::kNext;
    JsonValue& out = MakeFresh(o, target);
    // With array == target the array is gone now, and the element with it.
    from = SlotValue(o, array);
    JsonValue element;
    // An index past the end answers F = 0 and leaves the target null, so a script can count
    // upwards until F is 0.
    if (from && from->GetElement(index, element)) {
        out = std::move(element);
        o.accumulator = 1;
    }
    return ScriptStep::kNext;
}

ScriptStep CmdJsonToText(CScriptObject& o)
{
    const int32_t slot = o.ReadOperand8();
    const int32_t line = TextLine(o.ReadOperand8());
    if (!UsableSlot(o, slot, "json_to_text")) {
        o.accumulator = 0;
        return ScriptStep::kNext;
    }
    const JsonValue* value = SlotValue(o, slot);
    CString8 text("");
    // An array or an empty slot gives F = 0 and still empties the line, whereas a bad slot number
    // above leaves the line as it was.
    if (value && value->GetType() != JsonValue::kArray) {
        value->ScalarToString(text);
        o.accumulator = 1;
    } else {
        o.accumulator = 0;
    }
    o.scene.textTable.SetLine(line, text);
    return ScriptStep::kNext;
}

ScriptStep CmdJsonToLabel(CScriptObject& o)
{
    const int32_t offset = o.ReadOperand24();
    const int32_t variable = o.ReadOperand8();
    const int32_t slot = o.ReadOperand8();
    o.accumulator = 0;
    if (!UsableSlot(o, slot, "json_to_label"))
        return ScriptStep::kNext;
    const JsonValue* value = SlotValue(o, slot);
    if (!value)
        return ScriptStep::kNext;
    CString8 json("");
    value->AppendJson(json);
    const CString8 utf8 = CString8::MakeUtf8(json);
    // The length is taken after encoding, since bytes are what must fit: ten characters with one
    // two-byte letter among them need 11.
    const int32_t n = utf8.GetLength();
    // The text is written whole or not at all, and when it does not fit the variable keeps its
    // value too.
    if (!InCode(o, offset, n))
        return ScriptStep::kNext;
    if (n > 0)
        std::memcpy(o.script.bytecode.GetData() + offset, utf8.GetData(), static_cast<size_t>(n));
    // No end mark is written behind the text, so this length is what tells a later reader, such as
    // json_from_label, where it stops.
    setVar(o, variable, n);
    o.accumulator = 1;
    return ScriptStep::kNext;
}

ScriptStep CmdJsonSetMember(CScriptObject& o)
{
    const int32_t object = o.ReadOperand8();
    CString8 name;
    o.ReadStringOperand(name);
    const int32_t valueSlot = o.ReadOperand8();
    o.accumulator = 0;
    // The value is required before the object's slot is touched, so an empty value slot cannot
    // cost the script what the other slot holds.
    if (!UsableSlot(o, valueSlot, "json_set_member") || !SlotValue(o, valueSlot) ||
        !UsableSlot(o, object, "json_set_member"))
        return ScriptStep::kNext;
    JsonValue* target = SlotValue(o, object);
    // Anything but an object is thrown away here: setting a member on a slot that holds an array
    // loses the array.
    if (!target || target->GetType() != JsonValue::kObject)
        target = &MakeFresh(o, object);
    // Taken again: with object == valueSlot the value may just have been made fresh.
    const JsonValue& value = *SlotValue(o, valueSlot);
    // An existing member keeps its spelling: if the object has "Name" and the script sets "name",
    // the value is stored under "Name". For a new name the index is -1 and the script's own
    // spelling is used.
    const int32_t i = FindMemberFolded(*target, name);
    const std::optional<CString8> found = target->Members().NameAt(i);
    // A copy, which like every string copy stops at a zero byte.
    const CString8 key = found ? *found : name;
    o.accumulator = target->SetMember(key, value) ? 1 : 0;
    return ScriptStep::kNext;
}

ScriptStep CmdJsonAppend(CScriptObject& o)
{
    const int32_t array = o.ReadOperand8();
    const int32_t valueSlot = o.ReadOperand8();
    o.accumulator = 0;
    // As in json_set_member, a missing value is found out before the array's slot can be reset.
    if (!UsableSlot(o, valueSlot, "json_append") || !SlotValue(o, valueSlot) || !UsableSlot(o, array, "json_append"))
        return ScriptStep::kNext;
    JsonValue* target = SlotValue(o, array);
    // A slot that is empty or holds another kind of value starts over, so a script need not call
    // json_new before the first append.
    if (!target || target->GetType() != JsonValue::kArray)
        target = &MakeFresh(o, array);
    // The value is looked up again because the reset above has destroyed it if both numbers name
    // the same slot.
    o.accumulator = target->AppendElement(*SlotValue(o, valueSlot)) ? 1 : 0;
    return ScriptStep::kNext;
}

ScriptStep CmdJsonFromText(CScriptObject& o)
{
    const int32_t slot = o.ReadOperand8();
    const int32_t line = TextLine(o.ReadOperand8());
    if (!UsableSlot(o, slot, "json_from_text")) {
        o.accumulator = 0;
        return ScriptStep::kNext;
    }
    // The line becomes the value directly, without Parse: JSON written in the line is not taken
    // apart, as json_from_label would do with bytes.
    o.script.jsonSlots[static_cast<size_t>(slot)] = std::make_unique<JsonValue>(LineText(o, line));
    o.accumulator = 1;
    return ScriptStep::kNext;
}
