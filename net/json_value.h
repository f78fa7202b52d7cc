#pragma once

// JsonValue: the engine's JSON document model, a tree of values that packages build, send to
// their servers and read back. Every value stored into another is a deep copy owned by its
// parent. JsonParser reads the dialect the servers speak: a top-level object, whole numbers,
// blanks (space and tab) only between tokens on one line. The writer gives compact JSON with
// bytes above 127 as "\u00xx".
//
// Nesting is capped at kMaxDepth containers, so parsing, copying, writing and destroying stay
// within a bounded recursion whatever text a server sends.

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/string8.h"

class JsonValue;
struct JsonMember;
struct JsonContainers;

// The bytes of a name or string value, zero bytes included, or null. Short texts sit inside
// the value, so most names and strings of a parsed document need no allocation of their own.
class JsonText {
public:
    JsonText() = default;
    JsonText(const JsonText& other) { Assign(other); }
    JsonText(JsonText&& other) noexcept;
    JsonText& operator=(const JsonText& other);
    JsonText& operator=(JsonText&& other) noexcept;
    ~JsonText() { Release(); }

    void Assign(std::string_view bytes);
    void Assign(const JsonText& other);
    // Every byte of text, a null text staying null.
    void Assign(const CString8& text);
    void SetNull();

    bool IsNull() const { return length_ < 0; }
    std::string_view View() const
    {
        return {length_ > kInline ? Heap() : bytes_, length_ < 0 ? 0 : size_t(length_)};
    }
    CString8 ToString() const;

private:
    static constexpr int32_t kInline = 16;
    void Release();
    void Take(JsonText& other) noexcept;
    char* Heap() const
    {
        char* heap;
        std::memcpy(&heap, bytes_, sizeof heap);
        return heap;
    }

    // The bytes themselves, or the address of the block holding them when they do not fit.
    char bytes_[kInline] = {};
    int32_t length_ = -1;
};

// The members of a JSON object in the order of their first insertion. Names are compared
// byte for byte; a hash index beside the list keeps lookups constant-time in large objects.
class JsonMembers {
public:
    JsonMembers();
    JsonMembers(const JsonMembers& other);
    JsonMembers(JsonMembers&& other) noexcept;
    JsonMembers& operator=(const JsonMembers& other);
    JsonMembers& operator=(JsonMembers&& other) noexcept;
    ~JsonMembers();

    int32_t Count() const;
    // The first member whose name equals name exactly (a null name matches only a null name),
    // or -1.
    int32_t IndexOfName(const CString8& name) const;
    // nullopt / null / empty for an index outside 0 .. Count() - 1.
    std::optional<CString8> NameAt(int32_t i) const;
    JsonValue* JsonValueAt(int32_t i) const;
    std::string_view NameViewAt(int32_t i) const;

private:
    friend class JsonValue;

    // An existing member is assigned value, otherwise a member is appended.
    void Put(std::string_view name, bool nullName, JsonValue&& value);
    int32_t Find(std::string_view name, bool nullName, uint32_t hash) const;
    void IndexEntry(int32_t i, uint32_t hash);
    void Rebuild(size_t slots);

    std::vector<JsonMember> list_;
    // Open addressing over (hash, member index) pairs; absent until the object is large, so a
    // small object costs one pointer for it.
    struct Slot {
        uint32_t hash;
        int32_t index;
    };
    std::unique_ptr<std::vector<Slot>> index_;
};

class JsonValue {
public:
    enum Type : int32_t { kNull = 0, kNumber = 1, kBool = 2, kString = 3, kObject = 4, kArray = 5 };
    static constexpr int32_t kMaxDepth = 512;
    using ValueList = std::vector<JsonValue>;

    // The elements of an array, each reached through a pointer.
    class ElementView {
    public:
        explicit ElementView(const ValueList& list) : list_(&list) {}
        JsonValue* operator[](size_t i) const { return const_cast<JsonValue*>(&(*list_)[i]); }
        size_t size() const { return list_->size(); }

    private:
        const ValueList* list_;
    };

    JsonValue();
    explicit JsonValue(bool value);
    explicit JsonValue(int32_t value);
    // The text up to its first zero byte.
    explicit JsonValue(const CString8& text);
    explicit JsonValue(const char* text);
    JsonValue(const JsonValue& other);
    JsonValue(JsonValue&& other) noexcept;
    // Copies first, then replaces: other may be a member or element of this value.
    JsonValue& operator=(const JsonValue& other);
    JsonValue& operator=(JsonValue&& other) noexcept;
    ~JsonValue();

    // Parses an object from text into this value. On a syntax error what was stored before it
    // stays.
    bool Parse(const CString8& text);

    // Make this an object (or array) and store a copy. False, with nothing changed, when the
    // result would nest deeper than kMaxDepth.
    bool SetMember(const CString8& name, const JsonValue& value);
    bool AppendElement(const JsonValue& value);
    // Copy a member or element out; false (out untouched) when absent.
    bool GetMember(const CString8& name, JsonValue& out) const;
    bool GetElement(int32_t index, JsonValue& out) const;
    // The element count of an array, -1 for other types.
    int32_t GetArraySize() const;
    // "null", the number, "true"/"false" or the string itself; false (and an empty out) for
    // objects and arrays.
    bool ScalarToString(CString8& out) const;
    void Clear();

    // The JSON text replaces out / is appended to out.
    void WriteJson(CString8& out) const;
    void AppendJson(CString8& out) const;
    CString8& ToString(CString8& out) const;
    static CString8 EscapeString(const CString8& text);

    int32_t GetType() const { return type_; }
    int32_t GetNumber() const { return number_; }
    // Every byte of the string value.
    CString8 GetText() const { return text_.ToString(); }
    const JsonMembers& Members() const;
    ElementView Elements() const;

private:
    friend class JsonParser;

    bool SetMemberMoved(std::string_view name, bool nullName, JsonValue&& value);
    bool AppendElementMoved(JsonValue&& value);
    // The nesting a value of this as a child would give its parent, or -1 when over the cap.
    int32_t DepthAsChild() const;
    int32_t ExactDepth() const;
    void Swap(JsonValue& other) noexcept;
    void Write(std::string& out) const;
    static void Escape(std::string& out, std::string_view text);

    int32_t type_ = kNull;
    int32_t number_ = 0;
    // Containers nested in this value, itself included: exact, or more when a deep member
    // was replaced by a shallower one. Recomputed before it refuses anything.
    mutable int32_t depth_ = 0;
    JsonText text_;
    // Members and elements, made on the first store: scalars stay small.
    std::unique_ptr<JsonContainers> containers_;
    JsonMembers& MutableMembers();
    ValueList& MutableElements();
};

struct JsonMember {
    JsonText name;
    JsonValue value;
};

inline int32_t JsonMembers::Count() const
{
    return static_cast<int32_t>(list_.size());
}

struct JsonContainers {
    JsonMembers members;
    JsonValue::ValueList elements;
};

// Recursive descent over 8-bit text; reading past the end yields 0.
class JsonParser {
public:
    explicit JsonParser(const CString8& text);

    bool ParseObject(JsonValue& value, int32_t depth = 1);
    bool ParseMember(JsonValue& object, int32_t depth);
    bool ParseValue(JsonValue& value, int32_t depth);
    bool ParseNumber(JsonValue& value, bool negate);
    bool ParseString(JsonText& out);
    bool ParseArray(JsonValue& value, int32_t depth);
    // Skips spaces and tabs; answers the character after them and moves past it.
    int8_t NextNonBlank();
    // Moves past the next ch; false at the end of the text.
    bool SkipPast(char ch);

    // True once the text nested deeper than the cap; the parse then fails as a whole.
    bool TooDeep() const { return tooDeep_; }

private:
    int8_t Next();
    void StepBack() { pos_--; }
    bool Enter(int32_t depth);
    bool HexDigits(int count, uint32_t& out);
    bool ParseEscapedString(JsonText& out, int64_t start);

    const char* text_;
    int64_t pos_ = 0;
    int64_t end_;
    bool tooDeep_ = false;
    std::string scratch_;
};
