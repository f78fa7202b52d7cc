/*
 * Keeps named values in insertion order in a vector, with a hash index from name to position for
 * lookups. Every change has to keep the two in step: Append adds to both, and Remove renumbers
 * what moves. One entry type serves text headers and JSON members alike.
 */
#include "net/header_map.h"

#include "net/json_value.h"

// An entry made by Put has a null json; one made by PutJsonValue has a default text.
struct HeaderMap::Entry {
    CString8 name;
    CString8 text;
    std::unique_ptr<JsonValue> json;
};

HeaderMap::HeaderMap(int32_t) {}
// The destructor and the moves are defined here because unique_ptr needs Entry and JsonValue to be
// complete types.
HeaderMap::~HeaderMap() = default;
HeaderMap::HeaderMap(HeaderMap&&) noexcept = default;
HeaderMap& HeaderMap::operator=(HeaderMap&&) noexcept = default;

namespace {

// Every byte of the name, zero bytes included, so the stored name is the one indexed.
CString8 CopyName(const CString8& name)
{
    CString8 copy;
    if (!name.IsNull())
        copy.AssignBytes(name.GetData(), name.GetLength());
    return copy;
}

}  // namespace

// Null gives an empty key, "" gives one byte and "A" gives two.
std::string HeaderMap::Key(const CString8& name)
{
    // The leading byte keeps the null name apart from the empty one.
    if (name.IsNull())
        return std::string();
    std::string key(1, '\1');
    key.append(name.View());
    return key;
}

int32_t HeaderMap::IndexOfName(const CString8& name) const
{
    const auto found = index_.find(Key(name));
    return found == index_.end() ? -1 : found->second;
}

// The name must not be in the map yet, as emplace would keep the old position. Count() is read
// before the push, so it is the new entry's index.
void HeaderMap::Append(const CString8& name, std::unique_ptr<Entry> entry)
{
    index_.emplace(Key(name), Count());
    entries_.push_back(std::move(entry));
}

void HeaderMap::Put(const CString8& name, const CString8& value)
{
    const int32_t i = IndexOfName(name);
    if (i >= 0) {
        entries_[size_t(i)]->text = CString8(value);
        return;
    }
    auto entry = std::make_unique<Entry>();
    entry->name = CopyName(name);
    entry->text = value;
    Append(name, std::move(entry));
}

void HeaderMap::Remove(const CString8& name)
{
    const int32_t i = IndexOfName(name);
    if (i < 0)
        return;
    index_.erase(Key(name));
    entries_.erase(entries_.begin() + i);
    // Entries behind the gap moved down by one: removing index 1 of 4 turns 2 and 3 into 1 and 2.
    for (int32_t k = i; k < Count(); k++)
        index_[Key(entries_[size_t(k)]->name)] = k;
}

// The index does not follow a change made through this pointer, so the name must stay as it is.
CString8* HeaderMap::NameAt(int32_t i) const
{
    return i >= 0 && i < Count() ? &entries_[size_t(i)]->name : nullptr;
}

CString8* HeaderMap::ValueAt(int32_t i) const
{
    return i >= 0 && i < Count() ? &entries_[size_t(i)]->text : nullptr;
}

JsonValue* HeaderMap::JsonValueAt(int32_t i) const
{
    return i >= 0 && i < Count() ? entries_[size_t(i)]->json.get() : nullptr;
}

void HeaderMap::Clear()
{
    // Moved out first: a value's destructor must not see a half-cleared map.
    auto entries = std::move(entries_);
    entries_.clear();
    index_.clear();
}

void HeaderMap::PutJsonValue(const CString8& name, const JsonValue& value)
{
    // The copy is made before the map changes, so value may be one of its own members.
    PutJsonValue(name, JsonValue(value));
}

void HeaderMap::PutJsonValue(const CString8& name, JsonValue&& value)
{
    const int32_t i = IndexOfName(name);
    if (i >= 0) {
        Entry& entry = *entries_[size_t(i)];
        // Assigning into the existing object keeps pointers from JsonValueAt valid.
        if (entry.json)
            *entry.json = std::move(value);
        else
            entry.json = std::make_unique<JsonValue>(std::move(value));
        return;
    }
    auto entry = std::make_unique<Entry>();
    entry->name = CopyName(name);
    entry->json = std::make_unique<JsonValue>(std::move(value));
    Append(name, std::move(entry));
}

HeaderMap& HeaderMap::CopyJsonMembers(const HeaderMap& other)
{
    if (&other == this)
        return *this;
    HeaderMap copy;
    copy.entries_.reserve(other.entries_.size());
    for (const auto& from : other.entries_) {
        auto entry = std::make_unique<Entry>();
        entry->name = CopyName(from->name);
        entry->text = from->text;
        if (from->json)
            entry->json = std::make_unique<JsonValue>(*from->json);
        copy.Append(from->name, std::move(entry));
    }
    // Swapped in last: other may lie inside one of the values this map releases.
    std::swap(entries_, copy.entries_);
    std::swap(index_, copy.index_);
    return *this;
}
