#pragma once

// HeaderMap: a small ordered map from names to values. HTTP request and response headers keep
// text values; a JSON object keeps its members as JsonValues. Entries keep the position of
// their first insertion, because headers go on the wire in that order. Names are compared
// byte for byte: the HTTP connection does its own case folding.
//
// An index beside the ordered entries keeps lookups constant-time, so a response with many
// members does not parse in quadratic time.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/string8.h"

class JsonValue;

class HeaderMap {
public:
    // The step is accepted for the callers that name one; the storage grows geometrically.
    explicit HeaderMap(int32_t step = 1);
    ~HeaderMap();
    HeaderMap(HeaderMap&&) noexcept;
    HeaderMap& operator=(HeaderMap&&) noexcept;
    HeaderMap(const HeaderMap&) = delete;
    HeaderMap& operator=(const HeaderMap&) = delete;

    // Text values (header maps).
    void Put(const CString8& name, const CString8& value);
    void Remove(const CString8& name);

    // The first entry whose name equals name exactly (a null name matches only a null name),
    // or -1.
    int32_t IndexOfName(const CString8& name) const;
    int32_t Find(const CString8& name) const { return IndexOfName(name); }

    // Null for an index outside 0 .. Count() - 1.
    CString8* NameAt(int32_t i) const;
    CString8* ValueAt(int32_t i) const;
    JsonValue* JsonValueAt(int32_t i) const;

    int32_t Count() const { return static_cast<int32_t>(entries_.size()); }
    void Clear();

    // JSON members: an existing member is assigned a deep copy, otherwise the name and a deep
    // copy are appended. The value may lie inside this map.
    void PutJsonValue(const CString8& name, const JsonValue& value);
    void PutJsonValue(const CString8& name, JsonValue&& value);
    // Replaces every entry by copies of other's names and deep copies of its values.
    HeaderMap& CopyJsonMembers(const HeaderMap& other);

private:
    struct Entry;
    static std::string Key(const CString8& name);
    void Append(const CString8& name, std::unique_ptr<Entry> entry);

    // Entries are held by pointer so that item addresses handed out stay valid while the map
    // grows.
    std::vector<std::unique_ptr<Entry>> entries_;
    std::unordered_map<std::string, int32_t> index_;
};
