#include "net/json_value.h"

#include <algorithm>
#include <cstddef>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "core/font_code_map.h"
#include "net/json_arena.h"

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

thread_local int64_t gCopiedNodes = 0;

// What a released node held; taken out before its body goes back to the arena.
struct JsonPayload {
    uint8_t type;
    int32_t size;
    void* data;
};

}  // namespace

struct JsonTree {
    using Size = JsonArena::Size;
    static constexpr int64_t kBorrowBytes = 16384;

    // The measure of a whole document is kept in its arena until it changes, so a document
    // stored or refused again and again is not walked each time.
    static Size Measure(const JsonValue& value)
    {
        JsonArena* arena = value.arena_;
        if (!arena || !(value.flags_ & (JsonValue::kOwnsArena | JsonValue::kBorrowed)))
            return Walk(value);
        if (!arena->sized) {
            const Size size = Walk(value);
            arena->size = size;
            arena->sized = true;
        }
        return arena->size;
    }

    static Size Walk(const JsonValue& value)
    {
        Size size{1, 0, 0};
        if (value.type_ == JsonValue::kString) {
            size.text = std::max(value.size_, 0);
        } else if (value.type_ == JsonValue::kObject) {
            int32_t deepest = 0;
            if (JsonObjectBody* body = value.ObjectBody()) {
                const JsonMember* items = body->Items();
                for (int32_t i = 0; i < value.size_; i++) {
                    const JsonMember& member = items[i];
                    size.text += member.nameLength > 0 ? member.nameLength : 0;
                    AddInner(size, deepest, member.value);
                }
            }
            size.depth = deepest + 1;
        } else if (value.type_ == JsonValue::kArray) {
            int32_t deepest = 0;
            if (value.size_ > 0) {
                const JsonValue* items = value.ArrayBody()->Items();
                for (int32_t i = 0; i < value.size_; i++)
                    AddInner(size, deepest, items[i]);
            }
            size.depth = deepest + 1;
        }
        return size;
    }

    // Adds a member or element to its container's measure; scalars without a walk.
    static void AddInner(Size& size, int32_t& deepest, const JsonValue& inner)
    {
        if (inner.type_ < JsonValue::kString) {
            size.nodes++;
            return;
        }
        if (inner.type_ == JsonValue::kString) {
            size.nodes++;
            size.text += inner.size_ > 0 ? inner.size_ : 0;
            return;
        }
        const Size measured = (inner.flags_ & JsonValue::kBorrowed) ? Measure(inner) : Walk(inner);
        size.nodes += measured.nodes;
        size.text += measured.text;
        if (measured.depth > deepest)
            deepest = measured.depth;
    }

    // Fills node (kept in arena, its flags kept) with a copy of from's content: deep, but a
    // whole document inside it, or from itself when it is a whole document and whole may be
    // borrowed, is borrowed as it is.
    static void Copy(JsonArena& arena, JsonValue& node, const JsonValue& from, bool whole = true)
    {
        if (Borrowable(arena, from, whole)) {
            Borrow(arena, node, from);
            return;
        }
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
            const int32_t count = source ? from.size_ : 0;
            node.size_ = count;
            if (count == 0)
                break;
            auto* body = static_cast<JsonObjectBody*>(arena.Allocate(JsonObjectBody::Bytes(count)));
            *body = JsonObjectBody{count, 0, nullptr, 0, 0};
            node.data_ = body;
            const JsonMember* in = source->Items();
            JsonMember* out = body->Items();
            for (int32_t i = 0; i < count; i++) {
                out[i].name = arena.CopyText(in[i].name, in[i].nameLength);
                out[i].nameLength = in[i].nameLength;
                out[i].hash = in[i].hash;
                CopyInner(arena, out[i].value, in[i].value);
            }
            arena.nodes += count;
            gCopiedNodes += count;
            break;
        }
        case JsonValue::kArray: {
            const int32_t count = from.size_;
            if (count == 0)
                break;
            auto* body = static_cast<JsonArrayBody*>(arena.Allocate(JsonArrayBody::Bytes(count)));
            *body = JsonArrayBody{count, 0};
            node.data_ = body;
            const JsonValue* in = from.ArrayBody()->Items();
            JsonValue* out = body->Items();
            for (int32_t i = 0; i < count; i++)
                CopyInner(arena, out[i], in[i]);
            arena.nodes += count;
            gCopiedNodes += count;
            break;
        }
        default:
            break;
        }
    }

    // A member or element: scalars copied in place, the rest through Copy.
    static void CopyInner(JsonArena& arena, JsonValue& node, const JsonValue& from)
    {
        if (from.type_ < JsonValue::kString) {
            node.type_ = from.type_;
            node.flags_ = 0;
            node.number_ = from.number_;
            node.size_ = from.size_;
            node.data_ = nullptr;
            node.arena_ = &arena;
            return;
        }
        node.flags_ = 0;
        Copy(arena, node, from, false);
    }

    // A copy into arena may borrow from's document when arena's pointers were never handed out
    // and from is a whole document other than arena's own (a document never holds itself). A
    // borrowed document keeps its whole arena, so small documents, and documents whose arena
    // holds far more than they do, are copied.
    static bool Borrowable(const JsonArena& arena, const JsonValue& from, bool whole)
    {
        if (arena.pinned || !from.data_ || from.arena_ == &arena)
            return false;
        if (from.flags_ & JsonValue::kBorrowed)
            return true;
        if (!whole || !(from.flags_ & JsonValue::kOwnsArena) || from.arena_->pinned)
            return false;
        const Size size = Measure(from);
        const int64_t holds = size.nodes * int64_t(sizeof(JsonMember)) + size.text;
        return holds >= kBorrowBytes && from.arena_->reserved <= 4 * holds;
    }

    // Makes node a borrowed copy of from's whole document, which no one changes from now on
    // while it is shared.
    static void Borrow(JsonArena& arena, JsonValue& node, const JsonValue& from)
    {
        const Size size = Measure(from);  // settles it, and keeps its measure for its borrowers
        node.type_ = from.type_;
        node.flags_ = JsonValue::kBorrowed;
        node.number_ = from.number_;
        node.size_ = from.size_;
        node.data_ = from.data_;
        node.arena_ = from.arena_;
        from.arena_->owners++;
        arena.borrowed.push_back(from.arena_);
        arena.nodes += size.nodes - 1;
        arena.textBytes += size.text;
    }

    // node, a borrowed document in arena, becomes null; the document loses an owner.
    static void GiveBack(JsonArena& arena, JsonValue& node)
    {
        JsonArena* source = node.arena_;
        const Size size = Measure(node);
        arena.nodes -= size.nodes - 1;
        arena.textBytes -= size.text;
        auto at = std::find(arena.borrowed.begin(), arena.borrowed.end(), source);
        *at = arena.borrowed.back();
        arena.borrowed.pop_back();
        node.type_ = JsonValue::kNull;
        node.flags_ = 0;
        node.size_ = 0;
        node.data_ = nullptr;
        node.arena_ = &arena;
        JsonArena::Drop(source);
    }

    // Before pointers into root's tree are handed out: every borrowed document in it becomes a
    // deep copy of its own.
    static void TakeBorrowed(JsonArena& arena, JsonValue& node)
    {
        if (node.flags_ & JsonValue::kBorrowed) {
            JsonValue copy;
            Copy(arena, copy, node, false);
            GiveBack(arena, node);
            MoveNodes(&node, &copy, 1, sizeof(JsonValue));
            return;
        }
        if (node.type_ == JsonValue::kObject) {
            if (JsonObjectBody* body = node.ObjectBody())
                for (int32_t i = 0; i < node.size_; i++)
                    TakeBorrowed(arena, body->Items()[i].value);
        } else if (node.type_ == JsonValue::kArray) {
            for (int32_t i = 0; i < node.size_; i++)
                TakeBorrowed(arena, node.ArrayBody()->Items()[i]);
        }
    }

    // Frees everything below node, which becomes null. Iterative: depth costs no stack.
    static void Release(JsonArena& arena, JsonValue& node)
    {
        arena.sized = false;
        if (node.flags_ & JsonValue::kBorrowed) {
            GiveBack(arena, node);
            return;
        }
        if (node.type_ < JsonValue::kString) {
            node.type_ = JsonValue::kNull;
            node.size_ = 0;
            node.data_ = nullptr;
            return;
        }
        std::vector<JsonPayload> pending;
        JsonPayload next{node.type_, node.size_, node.data_};
        node.type_ = JsonValue::kNull;
        node.size_ = 0;
        node.data_ = nullptr;
        for (;;) {
            switch (next.type) {
            case JsonValue::kString:
                arena.FreeText(static_cast<char*>(next.data), next.size);
                break;
            case JsonValue::kObject:
                if (auto* body = static_cast<JsonObjectBody*>(next.data)) {
                    for (int32_t i = 0; i < next.size; i++) {
                        JsonMember& member = body->Items()[i];
                        arena.FreeText(member.name, member.nameLength);
                        if (member.value.flags_ & JsonValue::kBorrowed)
                            GiveBack(arena, member.value);
                        else if (member.value.type_ >= JsonValue::kString)
                            pending.push_back({member.value.type_, member.value.size_, member.value.data_});
                    }
                    arena.nodes -= next.size;
                    arena.Free(body->index, size_t(body->indexSize) * sizeof(JsonObjectBody::Slot));
                    arena.Free(body, JsonObjectBody::Bytes(body->capacity));
                }
                break;
            case JsonValue::kArray:
                if (auto* body = static_cast<JsonArrayBody*>(next.data)) {
                    for (int32_t i = 0; i < next.size; i++) {
                        JsonValue& element = body->Items()[i];
                        if (element.flags_ & JsonValue::kBorrowed)
                            GiveBack(arena, element);
                        else if (element.type_ >= JsonValue::kString)
                            pending.push_back({element.type_, element.size_, element.data_});
                    }
                    arena.nodes -= next.size;
                    arena.Free(body, JsonArrayBody::Bytes(body->capacity));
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

    // Makes root, a value that owns no document yet, another owner of from's document.
    static void Share(JsonValue& root, const JsonValue& from)
    {
        // The root's own count of members is the one field the owners do not share: it is
        // settled now, and changes only once an owner has a document of its own.
        if (from.type_ == JsonValue::kObject)
            from.ObjectBody();
        root.type_ = from.type_;
        root.number_ = from.number_;
        root.size_ = from.size_;
        root.data_ = from.data_;
        root.arena_ = from.arena_;
        root.flags_ = JsonValue::kOwnsArena;
        root.arena_->owners++;
    }

    static bool Shareable(const JsonValue& from)
    {
        return (from.flags_ & JsonValue::kBorrowed) ||
               ((from.flags_ & JsonValue::kOwnsArena) && !from.arena_->pinned);
    }

    // Before a pointer into value's tree is handed out: the document becomes value's own, and
    // is copied from now on rather than shared.
    static void Pin(const JsonValue& value)
    {
        auto& node = const_cast<JsonValue&>(value);
        if (!node.arena_ || (node.flags_ & JsonValue::kBorrowed))
            return;
        if ((node.flags_ & JsonValue::kOwnsArena) && node.arena_->owners > 1)
            node.Unshare();
        JsonArena& arena = *node.arena_;
        if (arena.pinned)
            return;
        arena.pinned = true;
        if (!arena.borrowed.empty())
            TakeBorrowed(arena, node);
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
            JsonTree::Release(arena, items[same].value);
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
    JsonTree::Pin(*object_);
    return &const_cast<JsonObjectBody*>(Body())->Items()[i].value;
}

// ---------------------------------------------------------------------------------------------
// JsonValue

JsonValue* JsonValue::ElementView::operator[](size_t i) const
{
    JsonTree::Pin(*array_);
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
    JsonTree::Release(*other.arena_, other);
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
        JsonTree::Release(*other.arena_, other);
    if (IsRoot()) {
        ReleaseArena();
        TakeRoot(copy);
    } else {
        JsonTree::Release(*arena_, *this);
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
        JsonArena::Drop(arena_);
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
    } else if ((flags_ & kOwnsArena) && arena_->owners > 1) {
        Unshare();
    }
    arena_->sized = false;
    return *arena_;
}

void JsonValue::Unshare()
{
    JsonValue own;
    JsonArena& arena = own.Arena();
    JsonTree::Copy(arena, own, *this, false);
    arena.warned = arena_->warned;
    arena.sized = arena_->sized;
    arena.size = arena_->size;
    ReleaseArena();
    TakeRoot(own);
}

void JsonValue::ReplaceWithCopy(const JsonValue& other)
{
    if (!IsRoot()) {
        JsonValue copy;
        JsonTree::Copy(*arena_, copy, other);
        JsonTree::Release(*arena_, *this);
        Install(copy);
        return;
    }
    JsonValue copy;
    if (!other.data_)
        copy.type_ = other.type_, copy.number_ = other.number_, copy.size_ = other.size_;
    else if (JsonTree::Shareable(other))
        JsonTree::Share(copy, other);
    else
        JsonTree::Copy(copy.Arena(), copy, other);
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

int64_t JsonValue::CopiedNodes()
{
    return gCopiedNodes;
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
    // A member that is replaced gives back what it held.
    JsonTree::Size replaced{0, 0, 0};
    if (member && type_ == kObject) {
        const int32_t old = JsonTree::Lookup(*this, name, nullName);
        if (old >= 0) {
            replaced = JsonTree::Measure(ObjectBody()->Items()[old].value);
            replaced.text += int64_t(name.size());
        }
    }
    // Checked in the document as it stands, shared or not, so a refusal copies nothing.
    JsonArena& current = arena_ ? *arena_ : Arena();
    if (current.Refuse(size.nodes - replaced.nodes, size.text + int64_t(name.size()) - replaced.text, size.depth + 1))
        return false;
    const uint8_t type = member ? kObject : kArray;
    // A whole document's measure follows the change instead of being walked again, unless the
    // member replaced may have been its deepest.
    const bool follow = (flags_ & kOwnsArena) && current.sized && type_ == type &&
                        (replaced.nodes == 0 || replaced.depth + 1 < current.size.depth);
    JsonTree::Size after = current.size;
    after.nodes += size.nodes - replaced.nodes;
    after.text += size.text + int64_t(name.size()) - replaced.text;
    after.depth = std::max(after.depth, size.depth + 1);
    JsonArena& arena = Arena();
    // The copy first: value may lie inside what this value lets go of below.
    JsonValue copy;
    JsonTree::Copy(arena, copy, *value);
    if (type_ != type) {
        JsonTree::Release(arena, *this);
        type_ = type;
    }
    if (member)
        StoreMember(arena, name, nullName, copy);
    else
        StoreElement(arena, copy);
    if (follow) {
        arena.size = after;
        arena.sized = true;
    }
    return true;
}

void JsonValue::StoreElement(JsonArena& arena, JsonValue& copy)
{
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
}

void JsonValue::StoreMember(JsonArena& arena, std::string_view name, bool nullName, JsonValue& copy)
{
    const int32_t found = JsonTree::Lookup(*this, name, nullName);
    auto* body = static_cast<JsonObjectBody*>(data_);
    if (found >= 0) {
        JsonValue& old = body->Items()[found].value;
        JsonTree::Release(arena, old);
        MoveNodes(&old, &copy, 1, sizeof(JsonValue));
        return;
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
}

bool JsonValue::GetMember(const CString8& name, JsonValue& out) const
{
    const int32_t i = JsonTree::Lookup(*this, name.View(), name.IsNull());
    if (i < 0)
        return false;
    out = ObjectBody()->Items()[i].value;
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
        JsonTree::Release(*arena_, *this);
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

JsonParser::JsonParser(const CString8& text) : text_(text.CStr()), end_(text.GetLength()) {}

JsonParser::~JsonParser()
{
    // The stacks go back to the thread's blocks, so a run of parses does not grow them again.
    if (members_.bytes)
        JsonBlocks::Give(members_.bytes, members_.capacity);
    if (elements_.bytes)
        JsonBlocks::Give(elements_.bytes, elements_.capacity);
}

void JsonParser::Push(Stack& stack, const void* item, size_t size)
{
    if (stack.used + size > stack.capacity) {
        size_t capacity = std::max<size_t>(stack.capacity * 2, 64 * size);
        char* grown = static_cast<char*>(JsonBlocks::Take(capacity));
        if (stack.bytes) {
            std::memcpy(grown, stack.bytes, stack.used);
            JsonBlocks::Give(stack.bytes, stack.capacity);
        }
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
        JsonTree::Release(*arena_, value);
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
        JsonTree::Release(*arena_, member);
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
    JsonTree::Release(*arena_, value);
    value.type_ = JsonValue::kArray;
    const size_t first = elements_.used;
    int8_t last;
    for (;;) {
        JsonValue element;
        element.arena_ = arena_;
        if (!ParseValue(element, depth + 1)) {
            JsonTree::Release(*arena_, element);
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
