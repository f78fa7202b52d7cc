#include "net/json_value.h"

#include <algorithm>
#include <charconv>

#include "core/font_code_map.h"

JsonValue::JsonValue(const JsonValue& other)
    : type_(other.type_), number_(other.number_), depth_(other.depth_)
{
    // Every byte: a "\u0000" escape puts a zero byte inside a string.
    if (!other.text_.IsNull())
        text_.AssignBytes(other.text_.GetData(), other.text_.GetLength());
    members_.CopyJsonMembers(other.members_);
    CopyValueList(elements_, other.elements_);
}

JsonValue::JsonValue(JsonValue&& other) noexcept
{
    Swap(other);
}

JsonValue& JsonValue::operator=(const JsonValue& other)
{
    if (&other != this) {
        JsonValue copy(other);
        Swap(copy);
    }
    return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept
{
    if (&other != this) {
        // Through a temporary: other may be a descendant of this, released with the old value.
        JsonValue taken(std::move(other));
        Swap(taken);
    }
    return *this;
}

JsonValue::~JsonValue() = default;

void JsonValue::Swap(JsonValue& other) noexcept
{
    std::swap(type_, other.type_);
    std::swap(number_, other.number_);
    std::swap(text_, other.text_);
    std::swap(members_, other.members_);
    std::swap(elements_, other.elements_);
    std::swap(depth_, other.depth_);
}

void JsonValue::CopyValueList(ValueList& to, const ValueList& from)
{
    ValueList copy;
    copy.reserve(from.size());
    for (const auto& value : from)
        copy.push_back(std::make_unique<JsonValue>(*value));
    std::swap(to, copy);
}

int32_t JsonValue::ExactDepth() const
{
    int32_t deepest = 0;
    for (int32_t i = 0; i < members_.Count(); i++)
        if (const JsonValue* member = members_.JsonValueAt(i))
            deepest = std::max(deepest, member->ExactDepth());
    for (const auto& element : elements_)
        deepest = std::max(deepest, element->ExactDepth());
    const bool container = type_ == kObject || type_ == kArray || deepest > 0;
    depth_ = container ? deepest + 1 : 0;
    return depth_;
}

int32_t JsonValue::DepthAsChild() const
{
    if (depth_ + 1 > kMaxDepth && ExactDepth() + 1 > kMaxDepth)
        return -1;
    return depth_ + 1;
}

bool JsonValue::SetMember(const CString8& name, const JsonValue& value)
{
    if (value.DepthAsChild() < 0)
        return false;
    return SetMemberMoved(name, JsonValue(value));
}

bool JsonValue::SetMemberMoved(const CString8& name, JsonValue&& value)
{
    const int32_t depth = value.DepthAsChild();
    if (depth < 0)
        return false;
    type_ = kObject;
    depth_ = std::max(depth_, depth);
    members_.PutJsonValue(name, std::move(value));
    return true;
}

bool JsonValue::AppendElement(const JsonValue& value)
{
    if (value.DepthAsChild() < 0)
        return false;
    return AppendElementMoved(JsonValue(value));
}

bool JsonValue::AppendElementMoved(JsonValue&& value)
{
    const int32_t depth = value.DepthAsChild();
    if (depth < 0)
        return false;
    type_ = kArray;
    depth_ = std::max(depth_, depth);
    elements_.push_back(std::make_unique<JsonValue>(std::move(value)));
    return true;
}

bool JsonValue::GetMember(const CString8& name, JsonValue& out) const
{
    const JsonValue* member = members_.JsonValueAt(members_.IndexOfName(name));
    if (!member)
        return false;
    out = *member;
    return true;
}

bool JsonValue::GetElement(int32_t index, JsonValue& out) const
{
    if (type_ != kArray || index < 0 || index >= GetArraySize())
        return false;
    out = *elements_[size_t(index)];
    return true;
}

int32_t JsonValue::GetArraySize() const
{
    return type_ == kArray ? static_cast<int32_t>(elements_.size()) : -1;
}

bool JsonValue::ScalarToString(CString8& out) const
{
    switch (type_) {
    case kNull:
        out = "null";
        return true;
    case kNumber:
        out.Format("%d", number_);
        return true;
    case kBool:
        out = number_ ? "true" : "false";
        return true;
    case kString:
        out = text_;
        return true;
    default:
        out = "";
        return false;
    }
}

void JsonValue::Clear()
{
    // Moved out first, so the value is consistent while the old tree is released.
    HeaderMap members = std::move(members_);
    ValueList elements = std::move(elements_);
    members_ = HeaderMap();
    elements_.clear();
    type_ = kNull;
    depth_ = 0;
}

void JsonValue::Escape(std::string& out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char ch : text) {
        const auto byte = static_cast<uint8_t>(ch);
        switch (byte) {
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '"': out += "\\\""; break;
        case 8: out += "\\b"; break;
        case 12: out += "\\f"; break;
        case 10: out += "\\n"; break;
        case 13: out += "\\r"; break;
        case 9: out += "\\t"; break;
        default:
            // Other control bytes are escaped too, so no text can break out of its string.
            if (byte < 0x20 || byte >= 0x80) {
                out += "\\u00";
                out += kHex[byte >> 4];
                out += kHex[byte & 15];
            } else {
                out += ch;
            }
        }
    }
}

CString8 JsonValue::EscapeString(const CString8& text)
{
    std::string out;
    Escape(out, text.View());
    CString8 result;
    result.AssignBytes(out.data(), static_cast<int32_t>(out.size()));
    return result;
}

void JsonValue::Write(std::string& out) const
{
    switch (type_) {
    case kNull:
        out += "null";
        break;
    case kNumber: {
        char digits[16];
        const auto end = std::to_chars(digits, digits + sizeof digits, number_).ptr;
        out.append(digits, end);
        break;
    }
    case kBool:
        out += number_ ? "true" : "false";
        break;
    case kString:
        out += '"';
        Escape(out, text_.View());
        out += '"';
        break;
    case kObject:
        out += '{';
        for (int32_t i = 0; i < members_.Count(); i++) {
            if (i > 0)
                out += ',';
            out += '"';
            Escape(out, members_.NameAt(i)->View());
            out += "\":";
            if (const JsonValue* member = members_.JsonValueAt(i))
                member->Write(out);
            else
                out += "null";
        }
        out += '}';
        break;
    case kArray:
        out += '[';
        for (size_t i = 0; i < elements_.size(); i++) {
            if (i > 0)
                out += ',';
            elements_[i]->Write(out);
        }
        out += ']';
        break;
    default:
        break;
    }
}

void JsonValue::AppendJson(CString8& out) const
{
    std::string text;
    Write(text);
    out.AppendBytes(text.data(), static_cast<int32_t>(text.size()));
}

void JsonValue::WriteJson(CString8& out) const
{
    std::string text;
    Write(text);
    out.AssignBytes(text.data(), static_cast<int32_t>(text.size()));
}

CString8& JsonValue::ToString(CString8& out) const
{
    CString8 text;
    WriteJson(text);
    out = std::move(text);
    return out;
}

bool JsonValue::Parse(const CString8& text)
{
    JsonParser parser(text);
    const bool parsed = parser.ParseObject(*this);
    return parsed && !parser.TooDeep();
}

// ---------------------------------------------------------------------------------------------

JsonParser::JsonParser(const CString8& text) : text_(text.CStr()), end_(text.GetLength()) {}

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
    while (pos_ < end_)
        if (text_[pos_++] == ch)
            return true;
    return false;
}

bool JsonParser::Enter(int32_t depth)
{
    if (depth <= JsonValue::kMaxDepth)
        return true;
    // The rest of the text is treated as absent, so every level above fails promptly.
    tooDeep_ = true;
    end_ = pos_;
    return false;
}

bool JsonParser::ParseObject(JsonValue& value, int32_t depth)
{
    if (!Enter(depth) || NextNonBlank() != '{')
        return false;
    value.type_ = JsonValue::kObject;
    value.depth_ = std::max(value.depth_, 1);
    while (ParseMember(value, depth)) {
    }
    return NextNonBlank() == '}';
}

bool JsonParser::ParseMember(JsonValue& object, int32_t depth)
{
    if (NextNonBlank() != '"') {
        StepBack();
        return false;
    }
    CString8 name;
    if (!ParseString(name) || !SkipPast(':'))
        return false;
    JsonValue member;
    const bool parsed = ParseValue(member, depth + 1);
    if (NextNonBlank() != ',')
        StepBack();
    if (!parsed)
        return false;
    object.SetMemberMoved(name, std::move(member));
    return true;
}

bool JsonParser::ParseValue(JsonValue& value, int32_t depth)
{
    const int8_t ch = NextNonBlank();
    auto rest = [this](const char* word) {
        for (; *word; word++) {
            int8_t c = Next();
            if (c >= 'A' && c <= 'Z')
                c = static_cast<int8_t>(c - 'A' + 'a');
            if (c != *word)
                return false;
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
    case '"':
        value = JsonValue(CString8());
        return ParseString(value.text_);
    case '{':
        StepBack();
        return ParseObject(value, depth);
    case '[':
        StepBack();
        return ParseArray(value, depth);
    case 't':
    case 'T':
        value = JsonValue(true);
        return rest("rue");
    case 'f':
    case 'F':
        value = JsonValue(false);
        return rest("alse");
    case 'n':
    case 'N':
        value = JsonValue();
        return rest("ull");
    case ']':
    case '}':
        StepBack();
        return false;
    default:
        return false;
    }
}

bool JsonParser::ParseNumber(JsonValue& value, bool negate)
{
    if (pos_ >= end_)
        return false;
    // Whole numbers wrap around in 32 bits, as the servers' clients always did.
    uint32_t number = 0;
    int8_t ch;
    while ((ch = Next()) >= '0' && ch <= '9')
        number = number * 10u + uint32_t(ch - '0');
    StepBack();
    if (negate)
        number = 0u - number;
    value = JsonValue(static_cast<int32_t>(number));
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

bool JsonParser::ParseString(CString8& out)
{
    std::string text;
    for (;;) {
        int8_t ch = Next();
        if (ch == 0 || ch == '\n' || ch == '\r')
            return false;
        if (ch == '"')
            break;
        if (ch == '\\') {
            ch = Next();
            uint32_t code;
            switch (ch) {
            case 0: return false;
            case 'b': ch = 8; break;
            case 'f': ch = 12; break;
            case 'n': ch = 10; break;
            case 'r': ch = 13; break;
            case 't': ch = 9; break;
            case 'u':
                if (!HexDigits(4, code))
                    return false;
                ch = static_cast<int8_t>(WideCharToFontCode(static_cast<char16_t>(code)));
                break;
            case 'x':
                if (!HexDigits(2, code))
                    return false;
                ch = static_cast<int8_t>(code);
                break;
            default:
                break;
            }
        }
        text += static_cast<char>(ch);
    }
    out.AssignBytes(text.data(), static_cast<int32_t>(text.size()));
    return true;
}

bool JsonParser::ParseArray(JsonValue& value, int32_t depth)
{
    if (!Enter(depth) || NextNonBlank() != '[')
        return false;
    value.Clear();
    value.type_ = JsonValue::kArray;
    value.depth_ = 1;
    int8_t last;
    for (;;) {
        JsonValue element;
        if (!ParseValue(element, depth + 1)) {
            last = NextNonBlank();
            break;
        }
        value.AppendElementMoved(std::move(element));
        last = NextNonBlank();
        if (last != ',')
            break;
    }
    return last == ']';
}
