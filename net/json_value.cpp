#include "net/json_value.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "core/font_code_map.h"
#include "core/log.h"

// ---------------------------------------------------------------------------------------------
// Container bodies, arena blocks headed by their capacity.

struct JsonObjectBody {
    static constexpr uint32_t kUnsettled = 1;  // parsed: a name may repeat until settled
    struct Slot {
        uint32_t hash;
        int32_t index;
    };
    int32_t capacity;
    uint32_t flags;
    Slot* index;  // open addressing over the members, built on the first lookup
    uint32_t indexSize;
    uint32_t spare;
    JsonMember* Items() { return reinterpret_cast<JsonMember*>(this + 1); }
    static size_t Bytes(int32_t capacity) { return sizeof(JsonObjectBody) + size_t(capacity) * sizeof(JsonMember); }
};

struct JsonArrayBody {
    int32_t capacity;
    uint32_t spare;
    JsonValue* Items() { return reinterpret_cast<JsonValue*>(this + 1); }
    static size_t Bytes(int32_t capacity) { return sizeof(JsonArrayBody) + size_t(capacity) * sizeof(JsonValue); }
};

// ---------------------------------------------------------------------------------------------
// JsonArena: bump allocation from chunks, with freed blocks kept by size class for reuse, so a
// document that is changed for a long time grows only with what it holds.

class JsonArena {
public:
    JsonArena() = default;
    JsonArena(const JsonArena&) = delete;
    JsonArena& operator=(const JsonArena&) = delete;
    ~JsonArena();

    void* Allocate(size_t bytes);
    void Free(void* block, size_t bytes);
    // A copy of the bytes, counted against the document's text; null for no bytes.
    char* CopyText(const char* bytes, int32_t length);
    void FreeText(const char* bytes, int32_t length);
    // Frees everything below node, which becomes null. Iterative: depth costs no stack.
    void ReleasePayload(JsonValue& node);
    bool Refuse(int64_t nodes, int64_t text, int32_t depth);

    int64_t nodes = 0;  // values below the root
    int64_t textBytes = 0;

private:
    static constexpr size_t kBigBlock = 16384;
    static constexpr int kClasses = 15;  // 2^3 .. 2^14 bytes
    struct Chunk {
        Chunk* next;
        size_t size;
    };
    struct Big {
        Big* prev;
        Big* next;
    };
    static size_t Round(size_t bytes) { return (std::max<size_t>(bytes, 8) + 7) & ~size_t(7); }

    Chunk* chunks_ = nullptr;
    char* bump_ = nullptr;
    char* end_ = nullptr;
    size_t nextChunk_ = 2048;
    Big* big_ = nullptr;
    void* free_[kClasses] = {};
    bool warned_ = false;
};

JsonArena::~JsonArena()
{
    while (chunks_)
        std::free(std::exchange(chunks_, chunks_->next));
    while (big_)
        std::free(std::exchange(big_, big_->next));
}

void* JsonArena::Allocate(size_t bytes)
{
    bytes = Round(bytes);
    if (bytes >= kBigBlock) {
        auto* big = static_cast<Big*>(std::malloc(sizeof(Big) + bytes));
        if (!big)
            throw std::bad_alloc();
        big->prev = nullptr;
        big->next = big_;
        if (big_)
            big_->prev = big;
        big_ = big;
        return big + 1;
    }
    // Any block of the class that holds bytes rounded up to a power of two is large enough.
    const int wanted = std::bit_width(bytes - 1);
    if (void* block = free_[wanted]) {
        std::memcpy(&free_[wanted], block, sizeof(void*));
        return block;
    }
    if (size_t(end_ - bump_) < bytes) {
        const size_t size = std::max(nextChunk_, bytes + sizeof(Chunk));
        nextChunk_ = std::min<size_t>(nextChunk_ * 2, size_t(64) << 10);
        auto* chunk = static_cast<Chunk*>(std::malloc(size));
        if (!chunk)
            throw std::bad_alloc();
        chunk->next = chunks_;
        chunk->size = size;
        chunks_ = chunk;
        bump_ = reinterpret_cast<char*>(chunk + 1);
        end_ = reinterpret_cast<char*>(chunk) + size;
    }
    return std::exchange(bump_, bump_ + bytes);
}

void JsonArena::Free(void* block, size_t bytes)
{
    if (!block)
        return;
    bytes = Round(bytes);
    if (bytes >= kBigBlock) {
        Big* big = static_cast<Big*>(block) - 1;
        (big->prev ? big->prev->next : big_) = big->next;
        if (big->next)
            big->next->prev = big->prev;
        std::free(big);
        return;
    }
    const int have = std::bit_width(bytes) - 1;
    std::memcpy(block, &free_[have], sizeof(void*));
    free_[have] = block;
}

char* JsonArena::CopyText(const char* bytes, int32_t length)
{
    if (length <= 0)
        return nullptr;
    char* text = static_cast<char*>(Allocate(size_t(length)));
    std::memcpy(text, bytes, size_t(length));
    textBytes += length;
    return text;
}

void JsonArena::FreeText(const char* bytes, int32_t length)
{
    if (length <= 0)
        return;
    Free(const_cast<char*>(bytes), size_t(length));
    textBytes -= length;
}

bool JsonArena::Refuse(int64_t more, int64_t text, int32_t depth)
{
    if (depth <= JsonValue::kMaxDepth && nodes + 1 + more <= JsonValue::kMaxNodes &&
        textBytes + text <= JsonValue::kMaxTextBytes)
        return false;
    if (!warned_) {
        warned_ = true;
        Log(kLogWarning,
            "JSON document full: a copy of %d values refused (a document holds at most %d values, %d "
            "text bytes, depth %d)",
            static_cast<int32_t>(std::min<int64_t>(more, INT32_MAX)), JsonValue::kMaxNodes,
            static_cast<int32_t>(JsonValue::kMaxTextBytes), JsonValue::kMaxDepth);
    }
    return true;
}

// What a released node held; taken out before its body goes back to the arena.
struct JsonPayload {
    uint8_t type;
    int32_t size;
    void* data;
};

void JsonArena::ReleasePayload(JsonValue& node)
{
    std::vector<JsonPayload> pending;
    JsonPayload next{node.type_, node.size_, node.data_};
    node.type_ = JsonValue::kNull;
    node.size_ = 0;
    node.data_ = nullptr;
    for (;;) {
        switch (next.type) {
        case JsonValue::kString:
            FreeText(static_cast<char*>(next.data), next.size);
            break;
        case JsonValue::kObject:
            if (auto* body = static_cast<JsonObjectBody*>(next.data)) {
                for (int32_t i = 0; i < next.size; i++) {
                    JsonMember& member = body->Items()[i];
                    FreeText(member.name, member.nameLength);
                    pending.push_back({member.value.type_, member.value.size_, member.value.data_});
                }
                nodes -= next.size;
                Free(body->index, size_t(body->indexSize) * sizeof(JsonObjectBody::Slot));
                Free(body, JsonObjectBody::Bytes(body->capacity));
            }
            break;
        case JsonValue::kArray:
            if (auto* body = static_cast<JsonArrayBody*>(next.data)) {
                for (int32_t i = 0; i < next.size; i++) {
                    const JsonValue& element = body->Items()[i];
                    pending.push_back({element.type_, element.size_, element.data_});
                }
                nodes -= next.size;
                Free(body, JsonArrayBody::Bytes(body->capacity));
            }
            break;
        default:
            break;
        }
        if (pending.empty())
            return;
        next = pending.back();
        pending.pop_back();
    }
}

// ---------------------------------------------------------------------------------------------
// Whole-tree helpers. Documents nest at most kMaxDepth deep, so these recurse within a bound.

namespace {

uint32_t HashName(std::string_view name, bool nullName)
{
    // FNV-1a; the null name hashes apart from the empty one.
    uint32_t hash = nullName ? 0x9e3779b9u : 2166136261u;
    for (const char ch : name) {
        hash ^= static_cast<uint8_t>(ch);
        hash *= 16777619u;
    }
    return hash | 1u;  // never 0, so 0 can mean "not hashed yet"
}

bool SameName(const JsonMember& member, std::string_view name, bool nullName)
{
    return (member.nameLength < 0) == nullName && size_t(std::max(member.nameLength, 0)) == name.size() &&
           (name.empty() || std::memcmp(member.name, name.data(), name.size()) == 0);
}

uint32_t MemberHash(JsonMember& member)
{
    if (member.hash == 0)
        member.hash = HashName(member.Name(), member.nameLength < 0);
    return member.hash;
}

// Byte copies of nodes: a node is plain data whose blocks belong to its document's arena.
void MoveNodes(void* to, const void* from, size_t count, size_t size)
{
    if (count > 0)
        std::memmove(to, from, count * size);
}

}  // namespace

struct JsonTree {
    struct Size {
        int64_t nodes = 0;  // the value and everything inside it
        int64_t text = 0;
        int32_t depth = 0;  // containers on the deepest path, the value included
    };

    static Size Measure(const JsonValue& value)
    {
        Size size{1, 0, 0};
        if (value.type_ == JsonValue::kString) {
            size.text = std::max(value.size_, 0);
        } else if (value.type_ == JsonValue::kObject) {
            int32_t deepest = 0;
            if (JsonObjectBody* body = value.ObjectBody()) {
                for (int32_t i = 0; i < value.size_; i++) {
                    const JsonMember& member = body->Items()[i];
                    const Size inner = Measure(member.value);
                    size.nodes += inner.nodes;
                    size.text += inner.text + std::max(member.nameLength, 0);
                    deepest = std::max(deepest, inner.depth);
                }
            }
            size.depth = deepest + 1;
        } else if (value.type_ == JsonValue::kArray) {
            int32_t deepest = 0;
            for (int32_t i = 0; i < value.size_; i++) {
                const Size inner = Measure(value.ArrayBody()->Items()[i]);
                size.nodes += inner.nodes;
                size.text += inner.text;
                deepest = std::max(deepest, inner.depth);
            }
            size.depth = deepest + 1;
        }
        return size;
    }

    // Fills node (kept in arena, its flags kept) with a deep copy of from's content.
    static void Copy(JsonArena& arena, JsonValue& node, const JsonValue& from)
    {
        node.type_ = from.type_;
        node.number_ = from.number_;
        node.size_ = from.size_;
        node.data_ = nullptr;
        node.arena_ = &arena;
        switch (from.type_) {
        case JsonValue::kString:
            node.data_ = arena.CopyText(static_cast<const char*>(from.data_), from.size_);
            break;
        case JsonValue::kObject: {
            JsonObjectBody* source = from.ObjectBody();
            node.size_ = source ? from.size_ : 0;
            if (node.size_ == 0)
                break;
            auto* body = static_cast<JsonObjectBody*>(arena.Allocate(JsonObjectBody::Bytes(node.size_)));
            *body = JsonObjectBody{node.size_, 0, nullptr, 0, 0};
            node.data_ = body;
            for (int32_t i = 0; i < node.size_; i++) {
                const JsonMember& in = source->Items()[i];
                JsonMember* out = new (&body->Items()[i]) JsonMember{nullptr, in.nameLength, in.hash, {}};
                out->name = arena.CopyText(in.name, in.nameLength);
                Copy(arena, out->value, in.value);
            }
            arena.nodes += node.size_;
            break;
        }
        case JsonValue::kArray: {
            if (node.size_ == 0)
                break;
            auto* body = static_cast<JsonArrayBody*>(arena.Allocate(JsonArrayBody::Bytes(node.size_)));
            *body = JsonArrayBody{node.size_, 0};
            node.data_ = body;
            for (int32_t i = 0; i < node.size_; i++)
                Copy(arena, *new (&body->Items()[i]) JsonValue(), from.ArrayBody()->Items()[i]);
            arena.nodes += node.size_;
            break;
        }
        default:
            break;
        }
    }

    // Merges repeated names as a parse that stored them one by one would have: a member keeps
    // the position of the first of its name and the value of the last. Large objects get their
    // index on the way.
    static void Settle(JsonValue& object, JsonObjectBody& body)
    {
        JsonArena& arena = *object.arena_;
        JsonMember* items = body.Items();
        const int32_t count = object.size_;
        const bool indexed = count > JsonValue::kLinearMembers;
        if (indexed)
            NewIndex(arena, body, count);
        int32_t kept = 0;
        for (int32_t i = 0; i < count; i++) {
            JsonMember& member = items[i];
            const int32_t same = indexed ? Find(body, kept, member.Name(), member.nameLength < 0, MemberHash(member))
                                         : Find(body, kept, member.Name(), member.nameLength < 0, 0);
            if (same < 0) {
                if (kept != i)
                    MoveNodes(&items[kept], &member, 1, sizeof(JsonMember));
                if (indexed)
                    Insert(body, kept, items[kept].hash);
                kept++;
                continue;
            }
            arena.ReleasePayload(items[same].value);
            MoveNodes(&items[same].value, &member.value, 1, sizeof(JsonValue));
            arena.FreeText(member.name, member.nameLength);
            arena.nodes--;
        }
        object.size_ = kept;
        body.flags &= ~JsonObjectBody::kUnsettled;
    }

    static void NewIndex(JsonArena& arena, JsonObjectBody& body, int32_t members)
    {
        uint32_t size = 32;
        while (size < uint32_t(members) * 2)
            size *= 2;
        arena.Free(body.index, size_t(body.indexSize) * sizeof(JsonObjectBody::Slot));
        body.index = static_cast<JsonObjectBody::Slot*>(arena.Allocate(size * sizeof(JsonObjectBody::Slot)));
        body.indexSize = size;
        for (uint32_t i = 0; i < size; i++)
            body.index[i] = {0, -1};
    }

    static void Insert(JsonObjectBody& body, int32_t i, uint32_t hash)
    {
        const uint32_t mask = body.indexSize - 1;
        uint32_t at = hash & mask;
        while (body.index[at].index >= 0)
            at = (at + 1) & mask;
        body.index[at] = {hash, i};
    }

    // The member among the first count with this name, or -1; through the index when the body
    // has one.
    static int32_t Find(JsonObjectBody& body, int32_t count, std::string_view name, bool nullName, uint32_t hash)
    {
        JsonMember* items = body.Items();
        if (!body.index) {
            for (int32_t i = 0; i < count; i++)
                if (SameName(items[i], name, nullName))
                    return i;
            return -1;
        }
        const uint32_t mask = body.indexSize - 1;
        for (uint32_t at = hash & mask;; at = (at + 1) & mask) {
            const JsonObjectBody::Slot& slot = body.index[at];
            if (slot.index < 0)
                return -1;
            if (slot.hash == hash && slot.index < count && SameName(items[slot.index], name, nullName))
                return slot.index;
        }
    }

    // The member named so in a settled object, building the index of a large one first.
    static int32_t Lookup(const JsonValue& object, std::string_view name, bool nullName)
    {
        JsonObjectBody* body = object.ObjectBody();
        if (!body)
            return -1;
        if (object.size_ <= JsonValue::kLinearMembers && !body->index)
            return Find(*body, object.size_, name, nullName, 0);
        if (!body->index) {
            NewIndex(*object.arena_, *body, object.size_);
            for (int32_t i = 0; i < object.size_; i++)
                Insert(*body, i, MemberHash(body->Items()[i]));
        }
        return Find(*body, object.size_, name, nullName, HashName(name, nullName));
    }
};

// ---------------------------------------------------------------------------------------------
// JsonMembers

const JsonObjectBody* JsonMembers::Body() const
{
    return object_->ObjectBody();
}

int32_t JsonMembers::Count() const
{
    return Body() ? object_->size_ : 0;
}

int32_t JsonMembers::IndexOfName(const CString8& name) const
{
    return JsonTree::Lookup(*object_, name.View(), name.IsNull());
}

std::optional<CString8> JsonMembers::NameAt(int32_t i) const
{
    if (i < 0 || i >= Count())
        return std::nullopt;
    const JsonMember& member = const_cast<JsonObjectBody*>(Body())->Items()[i];
    CString8 name;
    if (member.nameLength >= 0)
        name.AssignBytes(member.name, member.nameLength);
    return name;
}

std::string_view JsonMembers::NameViewAt(int32_t i) const
{
    if (i < 0 || i >= Count())
        return {};
    return const_cast<JsonObjectBody*>(Body())->Items()[i].Name();
}

JsonValue* JsonMembers::JsonValueAt(int32_t i) const
{
    if (i < 0 || i >= Count())
        return nullptr;
    return &const_cast<JsonObjectBody*>(Body())->Items()[i].value;
}

// ---------------------------------------------------------------------------------------------
// JsonValue

JsonValue* JsonValue::ElementView::operator[](size_t i) const
{
    return &array_->ArrayBody()->Items()[i];
}

size_t JsonValue::ElementView::size() const
{
    return array_->type_ == kArray ? size_t(array_->size_) : 0;
}

JsonValue::JsonValue(const CString8& text) : type_(kString)
{
    if (!text.IsNull()) {
        const int32_t length = static_cast<int32_t>(std::strlen(text.CStr()));
        data_ = length > 0 ? Arena().CopyText(text.CStr(), length) : nullptr;
        size_ = length;
    }
}

JsonValue::JsonValue(const char* text) : type_(kString)
{
    if (text) {
        const int32_t length = static_cast<int32_t>(std::strlen(text));
        data_ = length > 0 ? Arena().CopyText(text, length) : nullptr;
        size_ = length;
    }
}

JsonValue::JsonValue(const JsonValue& other)
{
    ReplaceWithCopy(other);
}

JsonValue::JsonValue(JsonValue&& other) noexcept
{
    if (other.IsRoot()) {
        TakeRoot(other);
        return;
    }
    ReplaceWithCopy(other);
    other.arena_->ReleasePayload(other);
}

JsonValue& JsonValue::operator=(const JsonValue& other)
{
    if (&other != this)
        ReplaceWithCopy(other);
    return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept
{
    if (&other == this)
        return *this;
    if (other.IsRoot() && IsRoot()) {
        ReleaseArena();
        TakeRoot(other);
        return *this;
    }
    // Copied, then other emptied, then the old content let go: other may lie inside it.
    JsonValue copy;
    if (IsRoot())
        copy.ReplaceWithCopy(other);
    else
        JsonTree::Copy(*arena_, copy, other);
    if (other.IsRoot())
        other.ReleaseArena();
    else
        other.arena_->ReleasePayload(other);
    if (IsRoot()) {
        ReleaseArena();
        TakeRoot(copy);
    } else {
        arena_->ReleasePayload(*this);
        Install(copy);
    }
    return *this;
}

JsonValue::~JsonValue()
{
    if (flags_ & kOwnsArena)
        ReleaseArena();
}

void JsonValue::ReleaseArena() noexcept
{
    if (flags_ & kOwnsArena)
        delete arena_;
    type_ = kNull;
    flags_ = 0;
    number_ = 0;
    size_ = 0;
    data_ = nullptr;
    arena_ = nullptr;
}

void JsonValue::TakeRoot(JsonValue& root) noexcept
{
    type_ = root.type_;
    flags_ = root.flags_;
    number_ = root.number_;
    size_ = root.size_;
    data_ = root.data_;
    arena_ = root.arena_;
    root.flags_ = 0;
    root.ReleaseArena();
}

void JsonValue::Install(JsonValue& node) noexcept
{
    type_ = node.type_;
    number_ = node.number_;
    size_ = node.size_;
    data_ = node.data_;
    node.type_ = kNull;
    node.data_ = nullptr;
}

JsonArena& JsonValue::Arena()
{
    if (!arena_) {
        arena_ = new JsonArena();
        flags_ |= kOwnsArena;
    }
    return *arena_;
}

void JsonValue::ReplaceWithCopy(const JsonValue& other)
{
    if (!IsRoot()) {
        JsonValue copy;
        JsonTree::Copy(*arena_, copy, other);
        arena_->ReleasePayload(*this);
        Install(copy);
        return;
    }
    JsonValue copy;
    if (other.data_)
        JsonTree::Copy(copy.Arena(), copy, other);
    else
        copy.type_ = other.type_, copy.number_ = other.number_, copy.size_ = other.size_;
    ReleaseArena();
    TakeRoot(copy);
}

JsonObjectBody* JsonValue::ObjectBody() const
{
    if (type_ != kObject || !data_)
        return nullptr;
    auto* body = static_cast<JsonObjectBody*>(data_);
    if (body->flags & JsonObjectBody::kUnsettled)
        JsonTree::Settle(const_cast<JsonValue&>(*this), *body);
    return body;
}

JsonArrayBody* JsonValue::ArrayBody() const
{
    return type_ == kArray ? static_cast<JsonArrayBody*>(data_) : nullptr;
}

std::string_view JsonValue::TextView() const
{
    return {static_cast<const char*>(data_), size_t(std::max(size_, 0))};
}

CString8 JsonValue::GetText() const
{
    CString8 text;
    if (type_ == kString && size_ >= 0)
        text.AssignBytes(data_ ? static_cast<const char*>(data_) : "", size_);
    return text;
}

int32_t JsonValue::NodeCount() const
{
    return static_cast<int32_t>(JsonTree::Measure(*this).nodes);
}

bool JsonValue::SetMember(const CString8& name, const JsonValue& value)
{
    return Store(name.View(), name.IsNull(), &value, true);
}

bool JsonValue::AppendElement(const JsonValue& value)
{
    return Store({}, false, &value, false);
}

bool JsonValue::Store(std::string_view name, bool nullName, const JsonValue* value, bool member)
{
    const JsonTree::Size size = JsonTree::Measure(*value);
    JsonArena& arena = Arena();
    // A member that is replaced gives back what it held.
    JsonTree::Size replaced{0, 0, 0};
    if (member && type_ == kObject) {
        if (const JsonValue* old = Members().JsonValueAt(JsonTree::Lookup(*this, name, nullName))) {
            replaced = JsonTree::Measure(*old);
            replaced.text += int64_t(name.size());
        }
    }
    if (arena.Refuse(size.nodes - replaced.nodes, size.text + int64_t(name.size()) - replaced.text, size.depth + 1))
        return false;
    // The copy first: value may lie inside what this value lets go of below.
    JsonValue copy;
    JsonTree::Copy(arena, copy, *value);
    const uint8_t type = member ? kObject : kArray;
    if (type_ != type) {
        arena.ReleasePayload(*this);
        type_ = type;
    }
    if (!member) {
        auto* body = static_cast<JsonArrayBody*>(data_);
        if (!body || body->capacity == size_) {
            const int32_t capacity = std::max(4, size_ * 2);
            auto* grown = static_cast<JsonArrayBody*>(arena.Allocate(JsonArrayBody::Bytes(capacity)));
            *grown = JsonArrayBody{capacity, 0};
            if (body) {
                MoveNodes(grown->Items(), body->Items(), size_t(size_), sizeof(JsonValue));
                arena.Free(body, JsonArrayBody::Bytes(body->capacity));
            }
            data_ = body = grown;
        }
        MoveNodes(&body->Items()[size_], &copy, 1, sizeof(JsonValue));
        size_++;
        arena.nodes++;
        return true;
    }
    const int32_t found = JsonTree::Lookup(*this, name, nullName);
    auto* body = static_cast<JsonObjectBody*>(data_);
    if (found >= 0) {
        JsonValue& old = body->Items()[found].value;
        arena.ReleasePayload(old);
        MoveNodes(&old, &copy, 1, sizeof(JsonValue));
        return true;
    }
    if (!body || body->capacity == size_) {
        const int32_t capacity = std::max(2, size_ * 2);
        auto* grown = static_cast<JsonObjectBody*>(arena.Allocate(JsonObjectBody::Bytes(capacity)));
        *grown = JsonObjectBody{capacity, 0, nullptr, 0, 0};
        if (body) {
            MoveNodes(grown->Items(), body->Items(), size_t(size_), sizeof(JsonMember));
            std::swap(grown->index, body->index);
            std::swap(grown->indexSize, body->indexSize);
            arena.Free(body, JsonObjectBody::Bytes(body->capacity));
        }
        data_ = body = grown;
    }
    JsonMember* added = new (&body->Items()[size_]) JsonMember{nullptr, nullName ? -1 : int32_t(name.size()), 0, {}};
    added->name = arena.CopyText(name.data(), added->nameLength);
    MoveNodes(&added->value, &copy, 1, sizeof(JsonValue));
    size_++;
    arena.nodes++;
    if (body->index) {
        // At most about half full, so probes stay short.
        if (uint32_t(size_) * 2 > body->indexSize) {
            JsonTree::NewIndex(arena, *body, size_);
            for (int32_t i = 0; i < size_; i++)
                JsonTree::Insert(*body, i, MemberHash(body->Items()[i]));
        } else {
            JsonTree::Insert(*body, size_ - 1, MemberHash(*added));
        }
    }
    return true;
}

bool JsonValue::GetMember(const CString8& name, JsonValue& out) const
{
    const JsonValue* member = Members().JsonValueAt(Members().IndexOfName(name));
    if (!member)
        return false;
    out = *member;
    return true;
}

bool JsonValue::GetElement(int32_t index, JsonValue& out) const
{
    if (type_ != kArray || index < 0 || index >= GetArraySize())
        return false;
    out = ArrayBody()->Items()[index];
    return true;
}

int32_t JsonValue::GetArraySize() const
{
    return type_ == kArray ? size_ : -1;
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
        const CString8 text = GetText();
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
    if (IsRoot())
        ReleaseArena();
    else
        arena_->ReleasePayload(*this);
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
        Escape(out, TextView());
        out += '"';
        break;
    case kObject: {
        out += '{';
        JsonObjectBody* body = ObjectBody();
        for (int32_t i = 0; body && i < size_; i++) {
            if (i > 0)
                out += ',';
            out += '"';
            Escape(out, body->Items()[i].Name());
            out += "\":";
            body->Items()[i].value.Write(out);
        }
        out += '}';
        break;
    }
    case kArray: {
        out += '[';
        for (int32_t i = 0; i < size_; i++) {
            if (i > 0)
                out += ',';
            ArrayBody()->Items()[i].Write(out);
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
    return parsed && !parser.OverCap();
}

// ---------------------------------------------------------------------------------------------

namespace {

// The parser's stacks outlive a parse, so a run of parses does not grow them again each time;
// one that grew large for a huge text is let go.
struct ParserStacks {
    char* members = nullptr;
    size_t membersCapacity = 0;
    char* elements = nullptr;
    size_t elementsCapacity = 0;
    ~ParserStacks()
    {
        std::free(members);
        std::free(elements);
    }
};
thread_local ParserStacks gStacks;
constexpr size_t kKeptStack = size_t(4) << 20;

void KeepOrFree(char*& kept, size_t& keptCapacity, char* bytes, size_t capacity)
{
    std::free(kept);
    kept = capacity <= kKeptStack ? bytes : nullptr;
    keptCapacity = capacity <= kKeptStack ? capacity : 0;
    if (!kept)
        std::free(bytes);
}

}  // namespace

JsonParser::JsonParser(const CString8& text) : text_(text.CStr()), end_(text.GetLength())
{
    members_ = {std::exchange(gStacks.members, nullptr), 0, std::exchange(gStacks.membersCapacity, 0)};
    elements_ = {std::exchange(gStacks.elements, nullptr), 0, std::exchange(gStacks.elementsCapacity, 0)};
}

JsonParser::~JsonParser()
{
    KeepOrFree(gStacks.members, gStacks.membersCapacity, members_.bytes, members_.capacity);
    KeepOrFree(gStacks.elements, gStacks.elementsCapacity, elements_.bytes, elements_.capacity);
}

void JsonParser::Push(Stack& stack, const void* item, size_t size)
{
    if (stack.used + size > stack.capacity) {
        const size_t capacity = std::max<size_t>(stack.capacity * 2, 64 * size);
        char* grown = static_cast<char*>(std::realloc(stack.bytes, capacity));
        if (!grown)
            throw std::bad_alloc();
        stack.bytes = grown;
        stack.capacity = capacity;
    }
    std::memcpy(stack.bytes + stack.used, item, size);
    stack.used += size;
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

void JsonParser::StopHere()
{
    // The rest of the text is treated as absent, so every level above fails promptly.
    overCap_ = true;
    end_ = pos_;
}

bool JsonParser::Enter(int32_t depth)
{
    if (depth <= JsonValue::kMaxDepth)
        return true;
    StopHere();
    return false;
}

// Counts one more value of the document; false once it holds more than it may.
bool JsonParser::Count()
{
    arena_->nodes++;
    if (arena_->nodes < JsonValue::kMaxNodes && arena_->textBytes <= JsonValue::kMaxTextBytes)
        return true;
    arena_->Refuse(0, 0, 0);
    StopHere();
    return false;
}

bool JsonParser::ParseObject(JsonValue& value, int32_t depth)
{
    if (!Enter(depth) || NextNonBlank() != '{')
        return false;
    if (!arena_)
        arena_ = &value.Arena();
    if (value.type_ != JsonValue::kObject) {
        arena_->ReleasePayload(value);
        value.type_ = JsonValue::kObject;
    }
    const size_t first = members_.used;
    while (ParseMember(depth)) {
    }
    FinishObject(value, first);
    return NextNonBlank() == '}';
}

void JsonParser::FinishObject(JsonValue& object, size_t first)
{
    const auto added = static_cast<int32_t>((members_.used - first) / sizeof(JsonMember));
    if (added == 0)
        return;
    auto* old = static_cast<JsonObjectBody*>(object.data_);
    const int32_t had = old ? object.size_ : 0;
    const int32_t count = had + added;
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
    if (!SkipPast(':')) {
        arena_->FreeText(name, nameLength);
        return false;
    }
    JsonValue member;
    member.arena_ = arena_;
    const bool parsed = ParseValue(member, depth + 1);
    if (NextNonBlank() != ',')
        StepBack();
    if (!parsed) {
        arena_->FreeText(name, nameLength);
        arena_->ReleasePayload(member);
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
        value.number_ = 1;
        return rest("rue");
    case 'f':
    case 'F':
        value.type_ = JsonValue::kBool;
        value.number_ = 0;
        return rest("alse");
    case 'n':
    case 'N':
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
    value.type_ = JsonValue::kNumber;
    value.number_ = static_cast<int32_t>(number);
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
    length = static_cast<int32_t>(text.size());
    bytes = arena_->CopyText(text.data(), length);
    return true;
}

bool JsonParser::ParseArray(JsonValue& value, int32_t depth)
{
    if (!Enter(depth) || NextNonBlank() != '[')
        return false;
    arena_->ReleasePayload(value);
    value.type_ = JsonValue::kArray;
    const size_t first = elements_.used;
    int8_t last;
    for (;;) {
        JsonValue element;
        element.arena_ = arena_;
        if (!ParseValue(element, depth + 1)) {
            arena_->ReleasePayload(element);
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
    return last == ']';
}
