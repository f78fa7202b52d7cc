#include "net/json_value.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "core/font_code_map.h"
#include "net/json_arena.h"
#include "net/json_bodies.h"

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
    // What a document of about 300 values holds: smaller ones are copied rather than borrowed.
    static constexpr int64_t kBorrowBytes = 12288;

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
    size_ = 0;
    data_ = nullptr;
    arena_ = nullptr;
}

void JsonValue::TakeRoot(JsonValue& root) noexcept
{
    type_ = root.type_;
    flags_ = root.flags_;
    size_ = root.size_;
    data_ = root.data_;
    arena_ = root.arena_;
    root.flags_ = 0;
    root.ReleaseArena();
}

void JsonValue::Install(JsonValue& node) noexcept
{
    type_ = node.type_;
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
        copy.type_ = other.type_, copy.size_ = other.size_;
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

int64_t JsonValue::DocumentBytes() const
{
    return (flags_ & kOwnsArena) != 0 && arena_ ? arena_->reserved : 0;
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
        out.Format("%d", size_);
        return true;
    case kBool:
        out = size_ ? "true" : "false";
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

namespace {

// What a byte becomes inside a string: 0 for itself, else the letter after the backslash ('u'
// for "\u00xx"). Control bytes without a letter are escaped too, so no text can break out of
// its string.
constexpr auto kEscapes = [] {
    std::array<char, 256> table{};
    for (int byte = 0; byte < 256; byte++)
        table[size_t(byte)] = byte < 0x20 || byte >= 0x80 ? 'u' : 0;
    table['\\'] = '\\';
    table['/'] = '/';
    table['"'] = '"';
    table[8] = 'b';
    table[12] = 'f';
    table[10] = 'n';
    table[13] = 'r';
    table[9] = 't';
    return table;
}();

// JSON text written into one of the thread's blocks, taken at the size the text is expected to
// have, so the text is not grown and copied as it is written.
class JsonText {
public:
    explicit JsonText(size_t expected) : capacity_(std::max<size_t>(expected, 64))
    {
        bytes_ = static_cast<char*>(JsonBlocks::Take(capacity_));
    }
    ~JsonText() { JsonBlocks::Give(bytes_, capacity_); }
    JsonText(const JsonText&) = delete;
    JsonText& operator=(const JsonText&) = delete;

    const char* Data() const { return bytes_; }
    int32_t Length() const { return static_cast<int32_t>(used_); }

    void Room(size_t more)
    {
        if (capacity_ - used_ < more) [[unlikely]]
            Grow(more);
    }
    // The next bytes, after Room.
    void Put(char ch) { bytes_[used_++] = ch; }
    void Put(const char* text, size_t length)
    {
        std::memcpy(bytes_ + used_, text, length);
        used_ += length;
    }
    void Word(const char* word, size_t length)
    {
        Room(length);
        Put(word, length);
    }
    void Number(int32_t number)
    {
        Room(12);
        used_ = size_t(std::to_chars(bytes_ + used_, bytes_ + capacity_, number).ptr - bytes_);
    }

    void Escaped(std::string_view text)
    {
        static constexpr char kHex[] = "0123456789abcdef";
        const auto* in = reinterpret_cast<const uint8_t*>(text.data());
        const auto* end = in + text.size();
        Room(text.size() + 1);
        while (in < end) {
            // Bytes that stand for themselves, copied as they come.
            char* out = bytes_ + used_;
            const uint8_t* start = in;
            while (in < end && kEscapes[*in] == 0)
                *out++ = static_cast<char>(*in++);
            used_ += size_t(in - start);
            if (in == end)
                break;
            const uint8_t byte = *in++;
            // The escape and the rest unescaped, and the closing quote.
            Room(6 + size_t(end - in) + 1);
            Put('\\');
            Put(kEscapes[byte]);
            if (kEscapes[byte] == 'u') {
                Put("00", 2);
                Put(kHex[byte >> 4]);
                Put(kHex[byte & 15]);
            }
        }
    }

private:
    [[gnu::noinline]] void Grow(size_t more)
    {
        size_t capacity = std::max(capacity_ * 2, used_ + more);
        char* grown = static_cast<char*>(JsonBlocks::Take(capacity));
        std::memcpy(grown, bytes_, used_);
        JsonBlocks::Give(bytes_, capacity_);
        bytes_ = grown;
        capacity_ = capacity;
    }

    char* bytes_;
    size_t capacity_;
    size_t used_ = 0;
};

}  // namespace

// The writer. Documents nest within kMaxDepth, so it recurses within a bound.
struct JsonTextWriter {
    static void Write(JsonText& out, const JsonValue& value)
    {
        switch (value.type_) {
        case JsonValue::kNull:
            out.Word("null", 4);
            break;
        case JsonValue::kNumber:
            out.Number(value.size_);
            break;
        case JsonValue::kBool:
            if (value.size_)
                out.Word("true", 4);
            else
                out.Word("false", 5);
            break;
        case JsonValue::kString:
            out.Room(1);
            out.Put('"');
            out.Escaped(value.TextView());
            out.Put('"');
            break;
        case JsonValue::kObject: {
            out.Room(1);
            out.Put('{');
            if (JsonObjectBody* body = value.ObjectBody()) {
                const JsonMember* items = body->Items();
                for (int32_t i = 0; i < value.size_; i++) {
                    out.Room(2);
                    if (i > 0)
                        out.Put(',');
                    out.Put('"');
                    out.Escaped(items[i].Name());
                    out.Room(2);
                    out.Put("\":", 2);
                    Write(out, items[i].value);
                }
            }
            out.Room(1);
            out.Put('}');
            break;
        }
        case JsonValue::kArray: {
            out.Room(1);
            out.Put('[');
            const JsonValue* items = value.size_ > 0 ? value.ArrayBody()->Items() : nullptr;
            for (int32_t i = 0; i < value.size_; i++) {
                if (i > 0) {
                    out.Room(1);
                    out.Put(',');
                }
                Write(out, items[i]);
            }
            out.Room(1);
            out.Put(']');
            break;
        }
        default:
            break;
        }
    }

    // About the length of value's text, from the counts a document keeps: each value's
    // punctuation and short numbers, and its names and strings as they are.
    static size_t Expected(const JsonValue& value)
    {
        const JsonArena* arena = value.arena_;
        if (arena && (value.flags_ & JsonValue::kOwnsArena))
            return size_t(arena->textBytes) + size_t(arena->nodes + 1) * 8 + 16;
        const JsonArena::Size size = JsonTree::Measure(value);
        return size_t(size.text) + size_t(size.nodes) * 8 + 16;
    }
};

CString8 JsonValue::EscapeString(const CString8& text)
{
    JsonText out(size_t(text.GetLength()) + 16);
    out.Escaped(text.View());
    CString8 result;
    result.AssignBytes(out.Data(), out.Length());
    return result;
}

void JsonValue::AppendJson(CString8& out) const
{
    JsonText text(JsonTextWriter::Expected(*this));
    JsonTextWriter::Write(text, *this);
    out.AppendBytes(text.Data(), text.Length());
}

void JsonValue::WriteJson(CString8& out) const
{
    JsonText text(JsonTextWriter::Expected(*this));
    JsonTextWriter::Write(text, *this);
    out.AssignBytes(text.Data(), text.Length());
}

CString8& JsonValue::ToString(CString8& out) const
{
    CString8 text;
    WriteJson(text);
    out = std::move(text);
    return out;
}

void JsonValue::ReleaseNode(JsonArena& arena, JsonValue& node)
{
    JsonTree::Release(arena, node);
}
