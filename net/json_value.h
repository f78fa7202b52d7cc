#pragma once

// JsonValue: the engine's JSON document model, a tree of values that packages build, send to
// their servers and read back. Every value stored into another is a deep copy owned by its
// parent. JsonParser reads the dialect the servers speak: a top-level object, whole numbers,
// blanks (space and tab) only between tokens on one line. The writer gives compact JSON with
// bytes above 127 as "\u00xx".
//
// A value that is not inside another (a slot's value, a local) is the root of a document. The
// nodes and texts below it live in an arena the root owns, so a parse makes no allocation per
// node, and releasing a document frees its blocks without walking the tree. A document holds
// at most kMaxNodes values, kMaxTextBytes bytes of names and strings and kMaxDepth levels of
// containers: a package that copies a document into itself again and again reaches the caps
// instead of the machine's memory.
//
// Copies behave as deep copies but cost what they change, not what they hold: a copy of a
// whole document shares it, and a large whole document stored into another is borrowed as it
// is (its nodes stay in its arena, which the borrower owns a share of). A shared document is
// never changed: the root that changes it takes a copy of its own first. Handing out a
// pointer into a tree (JsonMembers::JsonValueAt, ElementView) gives the document its own deep
// copy of everything it borrowed and stops it from being shared or borrowing again, since
// the pointer may change it unseen.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/string8.h"

class JsonValue;
class JsonArena;
struct JsonMember;
struct JsonObjectBody;
struct JsonArrayBody;

// Why a text did not parse: what the parser wanted where it stopped, and that byte of the text
// (counted from 0; the text's length when it ended early). The first fault met is kept: the
// dialect lets some faults pass (a value it cannot read inside an array is dropped), and the
// first is where the text went wrong; but a number with a fraction or an exponent, which fails
// the whole document, is the fault told.
struct JsonParseFailure {
    const char* reason = nullptr;  // null: no fault met
    int64_t at = 0;
};

// "REASON, at byte AT of N (WHAT STANDS THERE)" for a failure at byte at of bytes; the bytes
// themselves are not quoted beyond that one (a body may carry what a user typed).
CString8 DescribeJsonFailure(const char* reason, std::string_view bytes, int64_t at);

// The members of a JSON object in the order of their first insertion. Names are compared
// byte for byte. A view: valid while the object is not changed.
class JsonMembers {
public:
    explicit JsonMembers(const JsonValue* object) : object_(object) {}

    int32_t Count() const;
    // The first member whose name equals name exactly (a null name matches only a null name),
    // or -1.
    int32_t IndexOfName(const CString8& name) const;
    // nullopt / null / empty for an index outside 0 .. Count() - 1.
    std::optional<CString8> NameAt(int32_t i) const;
    JsonValue* JsonValueAt(int32_t i) const;
    std::string_view NameViewAt(int32_t i) const;

private:
    const JsonObjectBody* Body() const;
    const JsonValue* object_;
};

class JsonValue {
public:
    enum Type : int32_t { kNull = 0, kNumber = 1, kBool = 2, kString = 3, kObject = 4, kArray = 5 };
    static constexpr int32_t kMaxDepth = 512;
    static constexpr int32_t kMaxNodes = 1 << 20;
    static constexpr int64_t kMaxTextBytes = int64_t(64) << 20;
    // The most values a package may hold in numbered slots at once (the scripts' slot table, the
    // machine's JSON objects).
    static constexpr int32_t kMaxSlots = 65536;
    // Objects with more members than this find names through a hash index, built on the first
    // lookup; smaller ones are searched in order.
    static constexpr int32_t kLinearMembers = 16;

    // The elements of an array, each reached through a pointer.
    class ElementView {
    public:
        explicit ElementView(const JsonValue* array) : array_(array) {}
        JsonValue* operator[](size_t i) const;
        size_t size() const;

    private:
        const JsonValue* array_;
    };

    JsonValue() = default;
    explicit JsonValue(bool value) : type_(kBool), size_(value ? 1 : 0) {}
    explicit JsonValue(int32_t value) : type_(kNumber), size_(value) {}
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
    // stays, and failure (when given) says why.
    bool Parse(const CString8& text, JsonParseFailure* failure = nullptr);

    // Make this an object (or array) and store a copy. False, with nothing changed, when the
    // document would pass one of its caps.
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
    // The number, 1 or 0 for a bool, 0 for other types.
    int32_t GetNumber() const { return type_ == kNumber || type_ == kBool ? size_ : 0; }
    // Every byte of the string value.
    CString8 GetText() const;
    JsonMembers Members() const { return JsonMembers(this); }
    ElementView Elements() const { return ElementView(this); }
    // This value and every value inside it.
    int32_t NodeCount() const;
    // The bytes of the blocks this value's document holds (its nodes, bodies and texts), 0 for
    // a value with no document of its own.
    int64_t DocumentBytes() const;
    // The members and elements this thread has copied one by one so far: what copies cost.
    static int64_t CopiedNodes();

private:
    friend class JsonParser;
    friend class JsonMembers;
    friend struct JsonTree;
    friend struct JsonTextWriter;

    // A root: the value owns its document's arena, alone or with others that share it.
    static constexpr uint8_t kOwnsArena = 1;
    // A node whose content is a whole document borrowed from another arena (the node's arena),
    // which it holds one ownership of.
    static constexpr uint8_t kBorrowed = 2;

    bool IsRoot() const { return (flags_ & kOwnsArena) != 0 || arena_ == nullptr; }
    // The arena this value changes in: a root that shares its document takes a copy first.
    JsonArena& Arena();
    JsonObjectBody* ObjectBody() const;
    JsonArrayBody* ArrayBody() const;
    std::string_view TextView() const;
    void ReleaseArena() noexcept;
    // Frees everything below node, which becomes null.
    static void ReleaseNode(JsonArena& arena, JsonValue& node);
    // Gives this root a document of its own before it changes one that others share.
    void Unshare();
    void TakeRoot(JsonValue& root) noexcept;
    // Takes node's content, a copy made in this value's arena.
    void Install(JsonValue& node) noexcept;
    void ReplaceWithCopy(const JsonValue& other);
    bool Store(std::string_view name, bool nullName, const JsonValue* value, bool member);
    void StoreElement(JsonArena& arena, JsonValue& copy);
    void StoreMember(JsonArena& arena, std::string_view name, bool nullName, JsonValue& copy);

    // A node: its type; its number or bool (1 or 0), the length of its text (-1: the null
    // text) or the count of its members or elements; and the text or container body in the
    // arena. 24 bytes: a document's size is mostly its nodes.
    uint8_t type_ = kNull;
    uint8_t flags_ = 0;
    int32_t size_ = -1;
    void* data_ = nullptr;
    JsonArena* arena_ = nullptr;
};

struct JsonMember {
    const char* name;
    int32_t nameLength;  // -1: the null name
    uint32_t hash;
    JsonValue value;
    std::string_view Name() const { return {name, nameLength < 0 ? 0 : size_t(nameLength)}; }
};

// Recursive descent over 8-bit text; reading past the end yields 0.
class JsonParser {
public:
    explicit JsonParser(const CString8& text);
    ~JsonParser();
    JsonParser(const JsonParser&) = delete;
    JsonParser& operator=(const JsonParser&) = delete;

    bool ParseObject(JsonValue& value, int32_t depth = 1);

    // True once the text nested deeper, or held more values, than a document may, or held a
    // number with a fraction or an exponent; the parse then fails as a whole.
    bool Stopped() const { return stopped_; }
    const JsonParseFailure& Failure() const { return failure_; }

private:
    bool ParseMember(int32_t depth);
    bool ParseValue(JsonValue& value, int32_t depth);
    bool ParseNumber(JsonValue& value, bool negate);
    bool ParseString(const char*& bytes, int32_t& length);
    bool ParseArray(JsonValue& value, int32_t depth);
    // Skips spaces and tabs; answers the character after them and moves past it.
    int8_t NextNonBlank();
    // Moves past the next ch; false at the end of the text.
    bool SkipPast(char ch);
    int8_t Next();
    void StepBack() { pos_--; }
    bool Enter(int32_t depth);
    bool Count();
    void StopHere();
    // Keeps the first fault: at the byte just read (Read) or at the next one (Here). False, for
    // the caller to answer.
    [[gnu::cold]] bool FailAt(const char* reason, int64_t at, bool inString = false);
    bool FailRead(const char* reason) { return FailAt(reason, pos_ - 1); }
    bool FailHere(const char* reason) { return FailAt(reason, pos_); }
    // Inside a string a digit and a '.' are text, not a number going on.
    bool FailInString(const char* reason) { return FailAt(reason, pos_ - 1, true); }
    bool NumberGoesOnAt(int64_t at) const;
    bool HexDigits(int count, uint32_t& out);
    bool ParseEscapedString(const char*& bytes, int32_t& length, int64_t start);
    void FinishObject(JsonValue& object, size_t first);
    // The outermost object's members become its body where they lie in the member stack.
    void AdoptMembers(JsonValue& object, int32_t count);
    void FinishArray(JsonValue& array, size_t first);

    const char* text_;
    int64_t pos_ = 0;
    int64_t end_;
    bool stopped_ = false;
    JsonParseFailure failure_;
    JsonArena* arena_ = nullptr;
    std::string scratch_;
    // Members and elements of the open containers, moved into the arena at each close.
    struct Stack {
        char* bytes = nullptr;
        size_t used = 0;
        size_t capacity = 0;
        size_t peak = 0;
        size_t* grewTo = nullptr;
    };
    static void Push(Stack& stack, const void* item, size_t size);
    Stack members_;
    Stack elements_;
};
