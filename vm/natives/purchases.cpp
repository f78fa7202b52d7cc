// In-app purchases without a store: item values kept in the blob "purchases", a listener per
// purchase object, and the rest of the range answering at once.
//
// The blob: u32 count, then count entries {u16 length, name bytes, s32 value}, little-endian.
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

uint32_t ReadU32(const uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The whole entries of the blob in order. A count larger than the entries present stops at the
// first entry that does not fit: what lies beyond it would only read as empty names with 0.
std::vector<Entry> ParseEntries(const CBuffer<u8>& blob)
{
    std::vector<Entry> entries;
    const uint8_t* data = blob.GetData();
    const int64_t size = blob.GetLength();
    if (!data || size < 4)
        return entries;
    const uint32_t count = ReadU32(data);
    int64_t pos = 4;
    for (uint32_t i = 0; i < count; ++i) {
        if (pos + 2 > size)
            break;
        const uint16_t length = static_cast<uint16_t>(data[pos] | data[pos + 1] << 8);
        if (pos + 2 + length + 4 > size)
            break;
        entries.push_back({data + pos + 2, length, static_cast<int32_t>(ReadU32(data + pos + 2 + length))});
        pos += 2 + length + 4;
    }
    return entries;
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
    for (const Entry& e : ParseEntries(blob)) {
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
    std::vector<Entry> kept;
    for (const Entry& e : ParseEntries(blob)) {
        if (!SameName(e, name))
            kept.push_back(e);
    }
    std::vector<uint8_t> out;
    AppendU32(out, static_cast<uint32_t>(kept.size() + 1));
    for (const Entry& e : kept) {
        AppendU16(out, e.length);
        out.insert(out.end(), e.name, e.name + e.length);
        AppendU32(out, static_cast<uint32_t>(e.value));
    }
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
