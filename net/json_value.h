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
#include <memory>
#include <string>
#include <vector>

#include "core/string8.h"
#include "net/header_map.h"

class JsonValue {
public:
    enum Type : int32_t { kNull = 0, kNumber = 1, kBool = 2, kString = 3, kObject = 4, kArray = 5 };
    static constexpr int32_t kMaxDepth = 512;
    using ValueList = std::vector<std::unique_ptr<JsonValue>>;

    JsonValue() = default;
    explicit JsonValue(bool value) : type_(kBool), number_(value ? 1 : 0) {}
    explicit JsonValue(int32_t value) : type_(kNumber), number_(value) {}
    explicit JsonValue(const CString8& text) : type_(kString), text_(text) {}
    explicit JsonValue(const char* text) : type_(kString), text_(text) {}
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

    // to becomes deep copies of from's values, in order.
    static void CopyValueList(ValueList& to, const ValueList& from);

    int32_t GetType() const { return type_; }
    int32_t GetNumber() const { return number_; }
    const CString8& GetText() const { return text_; }
    const HeaderMap& Members() const { return members_; }
    const ValueList& Elements() const { return elements_; }

private:
    friend class JsonParser;

    bool SetMemberMoved(const CString8& name, JsonValue&& value);
    bool AppendElementMoved(JsonValue&& value);
    // The nesting a value of this as a child would give its parent, or -1 when over the cap.
    int32_t DepthAsChild() const;
    int32_t ExactDepth() const;
    void Swap(JsonValue& other) noexcept;
    void Write(std::string& out) const;
    static void Escape(std::string& out, std::string_view text);

    int32_t type_ = kNull;
    int32_t number_ = 0;
    CString8 text_;
    HeaderMap members_;
    ValueList elements_;
    // Containers nested in this value, itself included: exact, or more when a deep member
    // was replaced by a shallower one. Recomputed before it refuses anything.
    mutable int32_t depth_ = 0;
};

// Recursive descent over 8-bit text; reading past the end yields 0.
class JsonParser {
public:
    explicit JsonParser(const CString8& text);

    bool ParseObject(JsonValue& value, int32_t depth = 1);
    bool ParseMember(JsonValue& object, int32_t depth);
    bool ParseValue(JsonValue& value, int32_t depth);
    bool ParseNumber(JsonValue& value, bool negate);
    bool ParseString(CString8& out);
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

    const char* text_;
    int64_t pos_ = 0;
    int64_t end_;
    bool tooDeep_ = false;
};
