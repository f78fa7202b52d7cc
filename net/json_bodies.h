#pragma once

// The blocks of a JSON document's containers, shared by the tree code and the parser. Nodes are
// plain data whose blocks belong to their document's arena, so they are moved as bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "net/json_value.h"

// Container bodies: arena blocks headed by their capacity.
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

inline void MoveNodes(void* to, const void* from, size_t count, size_t size)
{
    if (count > 0)
        std::memmove(to, from, count * size);
}
