#include "net/json_value.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "core/font_code_map.h"

// ---------------------------------------------------------------------------------------------
// JsonText

JsonText::JsonText(JsonText&& other) noexcept
{
    Take(other);
}

void JsonText::Take(JsonText& other) noexcept
{
    length_ = other.length_;
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    other.length_ = -1;
}

JsonText& JsonText::operator=(const JsonText& other)
{
    if (&other != this)
        Assign(other);
    return *this;
}

JsonText& JsonText::operator=(JsonText&& other) noexcept
{
    if (&other != this) {
        Release();
        Take(other);
    }
    return *this;
}

void JsonText::Release()
{
    if (length_ > kInline)
        std::free(Heap());
    length_ = -1;
}

void JsonText::SetNull()
{
    Release();
}

void JsonText::Assign(std::string_view bytes)
{
    Release();
    const auto n = static_cast<int32_t>(bytes.size());
    if (n > kInline) {
        char* heap = static_cast<char*>(std::malloc(bytes.size()));
        if (!heap)
            throw std::bad_alloc();
        std::memcpy(heap, bytes.data(), bytes.size());
        std::memcpy(bytes_, &heap, sizeof heap);
    } else if (n > 0) {
        std::memcpy(bytes_, bytes.data(), bytes.size());
    }
    length_ = n;
}

void JsonText::Assign(const JsonText& other)
{
    if (&other == this)
        return;
    if (other.IsNull())
        SetNull();
    else
        Assign(other.View());
}

void JsonText::Assign(const CString8& text)
{
    if (text.IsNull())
        SetNull();
    else
        Assign(text.View());
}

CString8 JsonText::ToString() const
{
    CString8 text;
    if (!IsNull())
        text.AssignBytes(View().data(), length_);
    return text;
}

// ---------------------------------------------------------------------------------------------
// JsonMembers

namespace {

// Objects up to this size are searched in order; larger ones build the hash index.
constexpr size_t kLinearMembers = 8;

uint32_t HashName(std::string_view name, bool nullName)
{
    // FNV-1a; the null name hashes apart from the empty one.
    uint32_t hash = nullName ? 0x9e3779b9u : 2166136261u;
    for (const char ch : name) {
        hash ^= static_cast<uint8_t>(ch);
        hash *= 16777619u;
    }
    return hash;
}

}  // namespace

JsonMembers::JsonMembers() = default;
JsonMembers::JsonMembers(const JsonMembers& other)
    : list_(other.list_),
      index_(other.index_ ? std::make_unique<std::vector<Slot>>(*other.index_) : nullptr)
{
}

JsonMembers::JsonMembers(JsonMembers&& other) noexcept = default;

JsonMembers& JsonMembers::operator=(const JsonMembers& other)
{
    if (&other != this) {
        JsonMembers copy(other);
        *this = std::move(copy);
    }
    return *this;
}

JsonMembers& JsonMembers::operator=(JsonMembers&& other) noexcept = default;
JsonMembers::~JsonMembers() = default;

int32_t JsonMembers::Find(std::string_view name, bool nullName, uint32_t hash) const
{
    const auto same = [&](const JsonMember& member) {
        return member.name.IsNull() == nullName && member.name.View() == name;
    };
    if (!index_) {
        for (size_t i = 0; i < list_.size(); i++)
            if (same(list_[i]))
                return static_cast<int32_t>(i);
        return -1;
    }
    const std::vector<Slot>& index = *index_;
    const size_t mask = index.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = index[at];
        if (slot.index < 0)
            return -1;
        if (slot.hash == hash && same(list_[size_t(slot.index)]))
            return slot.index;
    }
}

void JsonMembers::IndexEntry(int32_t i, uint32_t hash)
{
    std::vector<Slot>& index = *index_;
    const size_t mask = index.size() - 1;
    size_t at = hash & mask;
    while (index[at].index >= 0)
        at = (at + 1) & mask;
    index[at] = Slot{hash, i};
}

void JsonMembers::Rebuild(size_t slots)
{
    // From the old slots, whose hashes are kept; the first time from the names.
    std::unique_ptr<std::vector<Slot>> old =
        std::exchange(index_, std::make_unique<std::vector<Slot>>(slots, Slot{0, -1}));
    if (old) {
        for (const Slot& slot : *old)
            if (slot.index >= 0)
                IndexEntry(slot.index, slot.hash);
        return;
    }
    for (size_t i = 0; i < list_.size(); i++) {
        const JsonText& name = list_[i].name;
        IndexEntry(static_cast<int32_t>(i), HashName(name.View(), name.IsNull()));
    }
}

int32_t JsonMembers::IndexOfName(const CString8& name) const
{
    const std::string_view view = name.View();
    return Find(view, name.IsNull(), index_ ? HashName(view, name.IsNull()) : 0);
}

std::optional<CString8> JsonMembers::NameAt(int32_t i) const
{
    if (i < 0 || i >= Count())
        return std::nullopt;
    return list_[size_t(i)].name.ToString();
}

std::string_view JsonMembers::NameViewAt(int32_t i) const
{
    return i >= 0 && i < Count() ? list_[size_t(i)].name.View() : std::string_view();
}

JsonValue* JsonMembers::JsonValueAt(int32_t i) const
{
    return i >= 0 && i < Count() ? const_cast<JsonValue*>(&list_[size_t(i)].value) : nullptr;
}

void JsonMembers::Put(std::string_view name, bool nullName, JsonValue&& value)
{
    const uint32_t hash = list_.size() >= kLinearMembers ? HashName(name, nullName) : 0;
    const int32_t i = Find(name, nullName, hash);
    if (i >= 0) {
        list_[size_t(i)].value = std::move(value);
        return;
    }
    if (list_.empty())
        list_.reserve(2);
    list_.emplace_back();
    JsonMember& member = list_.back();
    if (nullName)
        member.name.SetNull();
    else
        member.name.Assign(name);
    member.value = std::move(value);
    const size_t count = list_.size();
    if (count <= kLinearMembers)
        return;
    if (!index_) {
        Rebuild(32);
        return;
    }
    // At most about half full, so probes stay short.
    if (count * 2 > index_->size())
        Rebuild(index_->size() * 2);
    IndexEntry(static_cast<int32_t>(count - 1), hash);
}

// ---------------------------------------------------------------------------------------------
// JsonValue

JsonValue::JsonValue() = default;
JsonValue::JsonValue(bool value) : type_(kBool), number_(value ? 1 : 0) {}
JsonValue::JsonValue(int32_t value) : type_(kNumber), number_(value) {}

JsonValue::JsonValue(const CString8& text) : type_(kString)
{
    if (!text.IsNull())
        text_.Assign(std::string_view(text.CStr()));
}

JsonValue::JsonValue(const char* text) : type_(kString)
{
    if (text)
        text_.Assign(std::string_view(text));
}

JsonValue::JsonValue(const JsonValue& other)
    : type_(other.type_),
      number_(other.number_),
      depth_(other.depth_),
      text_(other.text_),
      containers_(other.containers_ ? std::make_unique<JsonContainers>(*other.containers_) : nullptr)
{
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

const JsonMembers& JsonValue::Members() const
{
    static const JsonMembers kNone;
    return containers_ ? containers_->members : kNone;
}

JsonValue::ElementView JsonValue::Elements() const
{
    static const ValueList kNone;
    return ElementView(containers_ ? containers_->elements : kNone);
}

JsonMembers& JsonValue::MutableMembers()
{
    if (!containers_)
        containers_ = std::make_unique<JsonContainers>();
    return containers_->members;
}

JsonValue::ValueList& JsonValue::MutableElements()
{
    if (!containers_)
        containers_ = std::make_unique<JsonContainers>();
    return containers_->elements;
}

void JsonValue::Swap(JsonValue& other) noexcept
{
    std::swap(type_, other.type_);
    std::swap(number_, other.number_);
    std::swap(text_, other.text_);
    std::swap(containers_, other.containers_);
    std::swap(depth_, other.depth_);
}

int32_t JsonValue::ExactDepth() const
{
    int32_t deepest = 0;
    if (containers_) {
        for (const JsonMember& member : containers_->members.list_)
            deepest = std::max(deepest, member.value.ExactDepth());
        for (const JsonValue& element : containers_->elements)
            deepest = std::max(deepest, element.ExactDepth());
    }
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
    return SetMemberMoved(name.View(), name.IsNull(), JsonValue(value));
}

bool JsonValue::SetMemberMoved(std::string_view name, bool nullName, JsonValue&& value)
{
    const int32_t depth = value.DepthAsChild();
    if (depth < 0)
        return false;
    type_ = kObject;
    depth_ = std::max(depth_, depth);
    MutableMembers().Put(name, nullName, std::move(value));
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
    ValueList& elements = MutableElements();
    if (elements.empty())
        elements.reserve(4);
    elements.push_back(std::move(value));
    return true;
}

bool JsonValue::GetMember(const CString8& name, JsonValue& out) const
{
    const JsonMembers& members = Members();
    const JsonValue* member = members.JsonValueAt(members.IndexOfName(name));
    if (!member)
        return false;
    out = *member;
    return true;
}

bool JsonValue::GetElement(int32_t index, JsonValue& out) const
{
    if (type_ != kArray || index < 0 || index >= GetArraySize())
        return false;
    out = containers_->elements[size_t(index)];
    return true;
}

int32_t JsonValue::GetArraySize() const
{
    return type_ == kArray ? static_cast<int32_t>(Elements().size()) : -1;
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
    case kString: {
        // Copied as a string is copied: up to its first zero byte.
        const CString8 text = text_.ToString();
        out = text;
        return true;
    }
    default:
        out = "";
        return false;
    }
}

void JsonValue::Clear()
{
    // Moved out first, so the value is consistent while the old tree is released.
    const std::unique_ptr<JsonContainers> containers = std::move(containers_);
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
    case kObject: {
        out += '{';
        const JsonMembers& members = Members();
        for (int32_t i = 0; i < members.Count(); i++) {
            if (i > 0)
                out += ',';
            out += '"';
            Escape(out, members.NameViewAt(i));
            out += "\":";
            if (const JsonValue* member = members.JsonValueAt(i))
                member->Write(out);
            else
                out += "null";
        }
        out += '}';
        break;
    }
    case kArray: {
        out += '[';
        const ElementView elements = Elements();
        for (size_t i = 0; i < elements.size(); i++) {
            if (i > 0)
                out += ',';
            elements[i]->Write(out);
        }
        out += ']';
        break;
    }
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
    JsonText name;
    if (!ParseString(name) || !SkipPast(':'))
        return false;
    JsonValue member;
    const bool parsed = ParseValue(member, depth + 1);
    if (NextNonBlank() != ',')
        StepBack();
    if (!parsed)
        return false;
    object.SetMemberMoved(name.View(), false, std::move(member));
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

namespace {

// Bytes a string copies as they stand; the others end it, fail it or start an escape.
constexpr bool IsPlain(char ch)
{
    return ch != '"' && ch != '\\' && ch != 0 && ch != '\n' && ch != '\r';
}

}  // namespace

bool JsonParser::ParseString(JsonText& out)
{
    // Most strings have no escape: they are taken from the text in one piece.
    const int64_t start = pos_;
    int64_t at = pos_;
    while (at < end_ && IsPlain(text_[at]))
        at++;
    if (at < end_ && text_[at] == '"') {
        out.Assign(std::string_view(text_ + start, size_t(at - start)));
        pos_ = at + 1;
        return true;
    }
    return ParseEscapedString(out, start);
}

bool JsonParser::ParseEscapedString(JsonText& out, int64_t start)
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
    out.Assign(text);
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
