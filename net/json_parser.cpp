// JsonParser: recursive descent over the 8-bit text of a server's answer, building the nodes
// straight into the document's arena.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "core/font_code_map.h"
#include "net/json_arena.h"
#include "net/json_bodies.h"
#include "net/json_value.h"

bool JsonValue::Parse(const CString8& text, JsonParseFailure* failure)
{
    JsonParser parser(text);
    const bool parsed = parser.ParseObject(*this) && !parser.Stopped();
    if (!parsed && failure)
        *failure = parser.Failure();
    return parsed;
}

CString8 DescribeJsonFailure(const char* reason, std::string_view bytes, int64_t at)
{
    const auto size = static_cast<int64_t>(bytes.size());
    CString8 found;
    if (at < 0 || at >= size) {
        found = "the end of the text";
    } else {
        const auto c = static_cast<unsigned char>(bytes[static_cast<size_t>(at)]);
        if (c == '\n' || c == '\r')
            found = "a line break: this parser reads JSON written on one line";
        else if (c == ' ')
            found = "a space";
        else if (c == '\t')
            found = "a tab";
        else if (c > 0x20 && c < 0x7F)
            found.Format("'%c'", static_cast<char>(c));
        else
            found.Format("byte 0x%02x", static_cast<int32_t>(c));
    }
    return CString8::Formatted("%s, at byte %d of %d (%s)", reason ? reason : "not a JSON object",
                               std::clamp<int64_t>(at, 0, size), size, found);
}

// ---------------------------------------------------------------------------------------------

namespace {

// The size each stack grew to in the thread's last parse that used it: the next parse takes a
// block of that size at once (from the thread's blocks, which keep it), rather than growing one
// again. A parse that used less than half of it halves it, so after a huge document the size
// comes down again with the documents that follow.
thread_local size_t gMembersGrewTo = 0;
thread_local size_t gElementsGrewTo = 0;

// The member stack starts past the room of a big block's head and an object body's, so that the
// outermost object's members, when they take a big block, stay where they are: the stack's block
// becomes their body instead of being copied into a new one, which a document parsed once would
// pay for twice in fresh pages.
constexpr size_t kMembersLead = JsonArena::kBigLead + sizeof(JsonObjectBody);
static_assert(kMembersLead % alignof(JsonMember) == 0);

}  // namespace

JsonParser::JsonParser(const CString8& text) : text_(text.CStr()), end_(text.GetLength())
{
    members_.grewTo = &gMembersGrewTo;
    members_.used = kMembersLead;
    elements_.grewTo = &gElementsGrewTo;
}

JsonParser::~JsonParser()
{
    for (Stack* stack : {&members_, &elements_}) {
        if (!stack->bytes)
            continue;
        JsonBlocks::Give(stack->bytes, stack->capacity);
        const size_t next = stack->peak > stack->capacity / 2 ? stack->capacity : stack->capacity / 2;
        *stack->grewTo = std::min(next, JsonBlocks::kKeptBytes / 4);
    }
}

void JsonParser::Push(Stack& stack, const void* item, size_t size)
{
    if (stack.used + size > stack.capacity) {
        // Grown in place rather than taken anew: the blocks it grew out of would be kept for
        // sizes no later parse asks for, each of them pages the first parse touched.
        size_t capacity = std::max({stack.capacity * 2, 64 * size, *stack.grewTo});
        stack.bytes = static_cast<char*>(JsonBlocks::Grow(stack.bytes, capacity));
        stack.capacity = capacity;
    }
    std::memcpy(stack.bytes + stack.used, item, size);
    stack.used += size;
    stack.peak = std::max(stack.peak, stack.used);
}

int8_t JsonParser::Next()
{
    const int64_t at = pos_++;
    return at >= 0 && at < end_ ? static_cast<int8_t>(text_[at]) : 0;
}

int8_t JsonParser::NextNonBlank()
{
    int8_t ch;
    do
        ch = Next();
    while (ch == ' ' || ch == '\t');
    return ch;
}

bool JsonParser::SkipPast(char ch)
{
    if (pos_ >= end_)
        return false;
    const void* found = std::memchr(text_ + pos_, ch, size_t(end_ - pos_));
    if (!found) {
        pos_ = end_;
        return false;
    }
    pos_ = static_cast<const char*>(found) - text_ + 1;
    return true;
}

// The caps as the fault texts give them.
static_assert(JsonValue::kMaxDepth == 512 && JsonValue::kMaxNodes == 1048576 &&
              JsonValue::kMaxTextBytes == int64_t{64} << 20);

bool JsonParser::FailAt(const char* reason, int64_t at, bool inString)
{
    if (!inString && !stopped_ && NumberGoesOnAt(at)) {
        // Not one of the faults the dialect lets pass: a value that would read as another number
        // fails the whole document, however deep it stands, and is the fault told.
        failure_ = {"a fraction or an exponent: this parser reads whole numbers only", at};
        StopHere();
        return false;
    }
    if (!failure_.reason)
        failure_ = {reason, std::clamp<int64_t>(at, 0, end_)};
    return false;
}

// Whether the text fails at at because a number goes on there with a fraction or an exponent:
// a whole number stops at '.', 'e' or 'E', and what reads the text after it fails there.
bool JsonParser::NumberGoesOnAt(int64_t at) const
{
    if (at <= 0 || at >= end_)
        return false;
    const char ch = text_[at];
    const char before = text_[at - 1];
    return (ch == '.' || ch == 'e' || ch == 'E') && ((before >= '0' && before <= '9') || before == '-');
}

void JsonParser::StopHere()
{
    // The rest of the text is treated as absent, so every level above fails promptly.
    stopped_ = true;
    end_ = pos_;
}

bool JsonParser::Enter(int32_t depth)
{
    if (depth <= JsonValue::kMaxDepth)
        return true;
    FailHere("objects and arrays nest deeper than 512 levels");
    StopHere();
    return false;
}

// Counts one more value of the document; false once it holds more than it may.
bool JsonParser::Count()
{
    arena_->nodes++;
    if (arena_->nodes < JsonValue::kMaxNodes && arena_->textBytes <= JsonValue::kMaxTextBytes)
        return true;
    FailRead(arena_->nodes >= JsonValue::kMaxNodes ? "the document holds more than 1048576 values"
                                                   : "the document holds more than 64 MiB of names and strings");
    arena_->Refuse(0, 0, 0);
    StopHere();
    return false;
}

bool JsonParser::ParseObject(JsonValue& value, int32_t depth)
{
    if (!Enter(depth))
        return false;
    if (NextNonBlank() != '{')
        return FailRead(depth == 1 ? "the text does not start with an object ('{')" : "expected '{'");
    if (!arena_)
        arena_ = &value.Arena();
    if (value.type_ != JsonValue::kObject) {
        JsonValue::ReleaseNode(*arena_, value);
        value.type_ = JsonValue::kObject;
    }
    const size_t first = members_.used;
    while (ParseMember(depth)) {
    }
    FinishObject(value, first);
    return NextNonBlank() == '}' || FailRead("expected a member name in '\"' or the '}' that ends the object");
}

void JsonParser::FinishObject(JsonValue& object, size_t first)
{
    const auto added = static_cast<int32_t>((members_.used - first) / sizeof(JsonMember));
    if (added == 0)
        return;
    auto* old = static_cast<JsonObjectBody*>(object.data_);
    const int32_t had = old ? object.size_ : 0;
    const int32_t count = had + added;
    if (!old && first == kMembersLead && JsonObjectBody::Bytes(count) >= JsonArena::kBigBlock) {
        AdoptMembers(object, count);
        return;
    }
    auto* body = static_cast<JsonObjectBody*>(arena_->Allocate(JsonObjectBody::Bytes(count)));
    *body = JsonObjectBody{count, count > 1 ? JsonObjectBody::kUnsettled : 0, nullptr, 0, 0};
    if (old) {
        MoveNodes(body->Items(), old->Items(), size_t(had), sizeof(JsonMember));
        arena_->Free(old->index, size_t(old->indexSize) * sizeof(JsonObjectBody::Slot));
        arena_->Free(old, JsonObjectBody::Bytes(old->capacity));
    }
    MoveNodes(body->Items() + had, members_.bytes + first, size_t(added), sizeof(JsonMember));
    members_.used = first;
    object.data_ = body;
    object.size_ = count;
}

void JsonParser::AdoptMembers(JsonValue& object, int32_t count)
{
    // The block gives back what the members do not use (a stack that doubled may hold nearly
    // twice as much), and the next parse starts with a stack of the size this one reached.
    size_t bytes = members_.used;
    void* block = JsonBlocks::Grow(members_.bytes, bytes);
    *members_.grewTo = std::min(members_.peak, JsonBlocks::kKeptBytes / 4);
    members_.bytes = nullptr;
    members_.capacity = 0;
    members_.used = kMembersLead;
    auto* body = static_cast<JsonObjectBody*>(arena_->AdoptBig(block, bytes));
    *body = JsonObjectBody{count, count > 1 ? JsonObjectBody::kUnsettled : 0, nullptr, 0, 0};
    object.data_ = body;
    object.size_ = count;
}

void JsonParser::FinishArray(JsonValue& array, size_t first)
{
    const auto count = static_cast<int32_t>((elements_.used - first) / sizeof(JsonValue));
    if (count == 0)
        return;
    auto* body = static_cast<JsonArrayBody*>(arena_->Allocate(JsonArrayBody::Bytes(count)));
    *body = JsonArrayBody{count, 0};
    MoveNodes(body->Items(), elements_.bytes + first, size_t(count), sizeof(JsonValue));
    elements_.used = first;
    array.data_ = body;
    array.size_ = count;
}

bool JsonParser::ParseMember(int32_t depth)
{
    if (NextNonBlank() != '"') {
        StepBack();
        return false;
    }
    const char* name = nullptr;
    int32_t nameLength = 0;
    if (!ParseString(name, nameLength))
        return false;
    if (const int64_t afterName = pos_; !SkipPast(':')) {
        arena_->FreeText(name, nameLength);
        return FailAt("no ':' after the member name", afterName);
    }
    JsonValue member;
    member.arena_ = arena_;
    const bool parsed = ParseValue(member, depth + 1);
    if (NextNonBlank() != ',')
        StepBack();
    if (!parsed) {
        arena_->FreeText(name, nameLength);
        JsonValue::ReleaseNode(*arena_, member);
        return false;
    }
    // The name's fields, then the value node, as one item.
    const JsonMember entry{name, nameLength, 0, {}};
    char item[sizeof(JsonMember)];
    std::memcpy(item, static_cast<const void*>(&entry), offsetof(JsonMember, value));
    std::memcpy(item + offsetof(JsonMember, value), static_cast<const void*>(&member), sizeof(JsonValue));
    Push(members_, item, sizeof item);
    return Count();
}

bool JsonParser::ParseValue(JsonValue& value, int32_t depth)
{
    const int8_t ch = NextNonBlank();
    auto rest = [this](const char* word, const char* reason) {
        for (; *word; word++) {
            int8_t c = Next();
            if (c >= 'A' && c <= 'Z')
                c = static_cast<int8_t>(c - 'A' + 'a');
            if (c != *word)
                return FailRead(reason);
        }
        return true;
    };
    if (ch >= '0' && ch <= '9') {
        StepBack();
        return ParseNumber(value, false);
    }
    switch (ch) {
    case '-':
        return ParseNumber(value, true);
    case '"': {
        const char* bytes = nullptr;
        int32_t length = 0;
        if (!ParseString(bytes, length))
            return false;
        value.type_ = JsonValue::kString;
        value.data_ = const_cast<char*>(bytes);
        value.size_ = length;
        return true;
    }
    case '{':
        StepBack();
        return ParseObject(value, depth);
    case '[':
        StepBack();
        return ParseArray(value, depth);
    case 't':
    case 'T':
        value.type_ = JsonValue::kBool;
        value.size_ = 1;
        return rest("rue", "a word that is not true, false or null");
    case 'f':
    case 'F':
        value.type_ = JsonValue::kBool;
        value.size_ = 0;
        return rest("alse", "a word that is not true, false or null");
    case 'n':
    case 'N':
        return rest("ull", "a word that is not true, false or null");
    case ']':
    case '}':
        StepBack();
        return false;
    default:
        return FailRead("expected a value: a number, a string, an object, an array, true, false or null");
    }
}

bool JsonParser::ParseNumber(JsonValue& value, bool negate)
{
    if (pos_ >= end_)
        return FailHere("the text ends after '-'");
    // Whole numbers wrap around in 32 bits, as the servers' clients always did.
    uint32_t number = 0;
    int8_t ch;
    while ((ch = Next()) >= '0' && ch <= '9')
        number = number * 10u + uint32_t(ch - '0');
    StepBack();
    // A fraction or an exponent ends the number here, and the text then fails where it goes on;
    // FailAt sees it there and fails the whole document, off the path of every number that parses.
    if (negate)
        number = 0u - number;
    value.type_ = JsonValue::kNumber;
    value.size_ = static_cast<int32_t>(number);
    return true;
}

bool JsonParser::HexDigits(int count, uint32_t& out)
{
    out = 0;
    for (int i = 0; i < count; i++) {
        const int8_t ch = Next();
        uint32_t digit;
        if (ch >= '0' && ch <= '9')
            digit = uint32_t(ch - '0');
        else if (ch >= 'a' && ch <= 'f')
            digit = uint32_t(ch - 'a' + 10);
        else if (ch >= 'A' && ch <= 'F')
            digit = uint32_t(ch - 'A' + 10);
        else
            return false;
        out = out * 16 + digit;
    }
    return true;
}

namespace {

// Bytes a string copies as they stand; the others end it, fail it or start an escape.
constexpr bool IsPlain(char ch)
{
    return ch != '"' && ch != '\\' && ch != 0 && ch != '\n' && ch != '\r';
}

}  // namespace

bool JsonParser::ParseString(const char*& bytes, int32_t& length)
{
    // Most strings have no escape: they are taken from the text in one piece.
    const int64_t start = pos_;
    int64_t at = pos_;
    while (at < end_ && IsPlain(text_[at]))
        at++;
    if (at < end_ && text_[at] == '"') {
        length = static_cast<int32_t>(at - start);
        bytes = arena_->CopyText(text_ + start, length);
        pos_ = at + 1;
        return true;
    }
    return ParseEscapedString(bytes, length, start);
}

bool JsonParser::ParseEscapedString(const char*& bytes, int32_t& length, int64_t start)
{
    std::string& text = scratch_;
    text.clear();
    pos_ = start;
    for (;;) {
        int64_t at = pos_;
        while (at < end_ && IsPlain(text_[at]))
            at++;
        text.append(text_ + pos_, size_t(at - pos_));
        pos_ = at;
        int8_t ch = Next();
        if (ch == 0 || ch == '\n' || ch == '\r')
            return FailInString(ch == 0 ? "a string that does not end (no closing '\"')" : "a line break inside a string");
        if (ch == '"')
            break;
        if (ch == '\\') {
            ch = Next();
            uint32_t code;
            switch (ch) {
            case 0: return FailInString("a string that does not end (no closing '\"')");
            case 'b': ch = 8; break;
            case 'f': ch = 12; break;
            case 'n': ch = 10; break;
            case 'r': ch = 13; break;
            case 't': ch = 9; break;
            case 'u':
                if (!HexDigits(4, code))
                    return FailInString("\\u without four hexadecimal digits");
                ch = static_cast<int8_t>(WideCharToFontCode(static_cast<char16_t>(code)));
                break;
            case 'x':
                if (!HexDigits(2, code))
                    return FailInString("\\x without two hexadecimal digits");
                ch = static_cast<int8_t>(code);
                break;
            default:
                break;
            }
        }
        text += static_cast<char>(ch);
    }
    length = static_cast<int32_t>(text.size());
    bytes = arena_->CopyText(text.data(), length);
    return true;
}

bool JsonParser::ParseArray(JsonValue& value, int32_t depth)
{
    if (!Enter(depth) || NextNonBlank() != '[')
        return false;
    JsonValue::ReleaseNode(*arena_, value);
    value.type_ = JsonValue::kArray;
    const size_t first = elements_.used;
    int8_t last;
    for (;;) {
        JsonValue element;
        element.arena_ = arena_;
        if (!ParseValue(element, depth + 1)) {
            JsonValue::ReleaseNode(*arena_, element);
            last = NextNonBlank();
            break;
        }
        Push(elements_, static_cast<const void*>(&element), sizeof(JsonValue));
        if (!Count()) {
            last = 0;
            break;
        }
        last = NextNonBlank();
        if (last != ',')
            break;
    }
    FinishArray(value, first);
    return last == ']' || FailRead("expected ',' or the ']' that ends the array");
}
