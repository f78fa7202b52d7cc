// In-app purchases without a store: item values kept in the blob "purchases", a listener per
// purchase object, and the rest of the range answering at once.
//
// The blob: u32 count, then count entries {u16 length, name bytes, s32 value}, little-endian.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/blob_store.h"
#include "core/log.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"
#include "vm/natives/native_support.h"
#include "vm/well_known_fields.h"

namespace {

constexpr const char* kBlobName = "purchases";

struct Entry {
    const uint8_t* name;
    uint16_t length;
    int32_t value;
};

// The entries of the blob in order, read as a stream reads: what lies past the end of the data
// reads as 0 bytes, so a cut entry keeps the bytes it has and each entry the count names beyond
// the data is an empty name with the value 0. Those are counted, not made.
struct Parsed {
    std::vector<Entry> entries;
    uint32_t missing = 0;
};

Parsed ParseEntries(const CBuffer<u8>& blob)
{
    Parsed parsed;
    const uint8_t* data = blob.GetData();
    const int64_t size = data ? blob.GetLength() : 0;
    auto readBytes = [&](int64_t& pos, int64_t n, uint32_t& out) {
        out = 0;
        for (int64_t i = 0; i < n && pos < size; ++i, ++pos)
            out |= static_cast<uint32_t>(data[pos]) << (8 * i);
    };
    int64_t pos = 0;
    uint32_t count = 0;
    readBytes(pos, 4, count);
    for (uint32_t i = 0; i < count; ++i) {
        if (pos >= size) {
            parsed.missing = count - i;
            break;
        }
        uint32_t length = 0, value = 0;
        readBytes(pos, 2, length);
        const uint8_t* name = data + pos;
        const int64_t got = std::min<int64_t>(length, size - pos);
        pos += got;
        readBytes(pos, 4, value);
        parsed.entries.push_back({name, static_cast<uint16_t>(got), static_cast<int32_t>(value)});
    }
    return parsed;
}

bool SameName(const Entry& e, const CString8& name)
{
    return e.length == name.GetLength() && (e.length == 0 || std::memcmp(e.name, name.GetData(), e.length) == 0);
}

void AppendU16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void AppendU32(std::vector<uint8_t>& out, uint32_t v)
{
    AppendU16(out, v & 0xFFFF);
    AppendU16(out, v >> 16);
}

}  // namespace

int32_t CClassVM::GetPurchaseValue(const CString8& name)
{
    if (name.GetLength() == 0)
        return 0;
    CBuffer<u8> blob;
    if (!BlobStoreRead(CString8(kBlobName), blob))
        return 0;
    for (const Entry& e : ParseEntries(blob).entries) {
        if (SameName(e, name))
            return e.value;
    }
    return 0;
}

void CClassVM::SetPurchaseValue(const CString8& name, int32_t value)
{
    if (name.GetLength() > 0xFFFF) {
        Log(kLogWarning, "SetPurchaseValue: name of %d bytes not stored", name.GetLength());
        return;
    }
    CBuffer<u8> blob;
    BlobStoreRead(CString8(kBlobName), blob);
    const Parsed parsed = ParseEntries(blob);
    std::vector<Entry> kept;
    int64_t written = 4 + 2 + int64_t{name.GetLength()} + 4;
    for (const Entry& e : parsed.entries) {
        if (!SameName(e, name)) {
            kept.push_back(e);
            written += 2 + e.length + 4;
        }
    }
    // The empty entries past the data stay, unless the name is empty too; a count far beyond
    // the data keeps as many as a rewrite 255 bytes longer than the old blob holds.
    constexpr int64_t kEmptyEntryBytes = 6;
    int64_t empties = name.GetLength() > 0 ? parsed.missing : 0;
    const int64_t room = std::max<int64_t>(0, int64_t{blob.GetLength()} + 255 - written) / kEmptyEntryBytes;
    if (empties > room) {
        Log(kLogWarning, "SetPurchaseValue: %lld empty entries past the end of the blob dropped",
            static_cast<long long>(empties - room));
        empties = room;
    }
    std::vector<uint8_t> out;
    AppendU32(out, static_cast<uint32_t>(kept.size() + static_cast<size_t>(empties) + 1));
    for (const Entry& e : kept) {
        AppendU16(out, e.length);
        out.insert(out.end(), e.name, e.name + e.length);
        AppendU32(out, static_cast<uint32_t>(e.value));
    }
    out.resize(out.size() + static_cast<size_t>(empties * kEmptyEntryBytes), 0);
    AppendU16(out, static_cast<uint32_t>(name.GetLength()));
    const auto* bytes = reinterpret_cast<const uint8_t*>(name.GetData());
    if (name.GetLength() > 0)
        out.insert(out.end(), bytes, bytes + name.GetLength());
    AppendU32(out, static_cast<uint32_t>(value));
    BlobStoreWrite(CString8(kBlobName), out.data(), 0, static_cast<int>(out.size()), true);
}

namespace {

CString8 TextOf(CVMThread& t, int32_t string)
{
    return t.Machine().GetTextLine(t.StringLineOf(string));
}

// The texts are read, as the script expects, and go nowhere.
template <int32_t Strings>
bool ReadStrings(CVMThread& t)
{
    for (int32_t string : PopArguments<Strings>(t))
        (void)TextOf(t, string);
    return false;
}

bool NotifyListener24(CVMThread& t)
{
    const auto [listener] = PopArguments<1>(t);
    t.Machine().PostNativeEvent24(listener, 1);
    return false;
}

bool NotifyListener21(CVMThread& t)
{
    const auto [listener] = PopArguments<1>(t);
    t.Machine().PostNativeEvent21(listener, 2);
    return false;
}

bool GetPurchaseValue(CVMThread& t)
{
    const auto [name] = PopArguments<1>(t);
    t.Push(t.Machine().GetPurchaseValue(TextOf(t, name)));
    return false;
}

// The reference is compared with the limit as a signed number, as packages expect.
bool ConsumePurchase(CVMThread& t)
{
    const auto [purchase, limit] = PopArguments<2>(t);
    if (purchase > limit) {
        t.Push(0);
        return false;
    }
    CClassVM& vm = t.Machine();
    vm.SetPurchaseValue(TextOf(t, vm.GetWellKnownField(purchase, kFieldPurchaseName)), 0);
    t.Push(1);
    return false;
}

bool SetPurchaseListener(CVMThread& t)
{
    const auto [purchase, listener, unused] = PopArguments<3>(t);
    (void)unused;
    CClassVM& vm = t.Machine();
    vm.SetWellKnownField(purchase, kFieldPurchaseListener, listener);
    if (vm.GetWellKnownField(purchase, kFieldPurchaseState) == 1)
        vm.PostNativeEvent22(listener, 0, purchase);
    t.Push(0);
    return false;
}

}  // namespace

CORVELLO_NATIVE(inertText370, ReadStrings<1>)
CORVELLO_NATIVE(inertText371, ReadStrings<1>)
CORVELLO_NATIVE(inertText372, ReadStrings<2>)
CORVELLO_NATIVE(notifyListener24, NotifyListener24)
CORVELLO_NATIVE(notifyListener21, NotifyListener21)
CORVELLO_NATIVE(getPurchaseValue, GetPurchaseValue)
CORVELLO_NATIVE(consumePurchase, ConsumePurchase)
CORVELLO_NATIVE(setPurchaseListener, SetPurchaseListener)
