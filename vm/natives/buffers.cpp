// Array copy and the byte-buffer streams. A read buffer object keeps its slot and read position
// in fields 26 and 27, a write buffer object its slot and write position in fields 28 and 29;
// the slot's bytes are the read data or the write buffer's capacity. Values are little-endian;
// a string is 16-bit units ended by a 0 unit.
#include <algorithm>
#include <vector>

#include "core/blob_store.h"
#include "core/log.h"
#include "scene/engine_services.h"
#include "vm/native_tables.h"
#include "vm/natives/data_support.h"

namespace {

using namespace vmdata;

constexpr int32_t kGrowth = 100;

// The read position of a buffer, and whether it lies inside the data: a position a script moved
// outside 0..length reads as the end.
struct ReadCursor {
    CBuffer<u8>* data = nullptr;
    int32_t position = 0;
    int32_t length = 0;
    bool AtData() const { return data && position >= 0 && position <= length; }
};

ReadCursor ReadBuffer(CVMThread& t, int32_t buffer)
{
    CClassVM& vm = t.Machine();
    ReadCursor c;
    c.data = t.ByteBuffer(vm.GetWellKnownField(buffer, kFieldReadSlot));
    c.position = vm.GetWellKnownField(buffer, kFieldReadPosition);
    c.length = c.data ? c.data->GetLength() : 0;
    return c;
}

// Whether need bytes may be written at the write position p: p lies within the capacity and the
// buffer stays within kMaxNativeBytes. A refused write is logged and dropped whole.
bool WriteAllowed(CVMThread& t, const CBuffer<u8>& data, int32_t p, int64_t need)
{
    if (p >= 0 && p <= data.GetLength() && int64_t{p} + need <= kMaxNativeBytes)
        return true;
    Log(kLogWarning, "write of %d bytes at %d dropped in native %d",
        static_cast<int32_t>(std::min<int64_t>(need, INT32_MAX)), p, t.NativeId());
    return false;
}

// When end bytes do not fit, grows the capacity by what they need and at least 100 bytes (at
// most to kMaxNativeBytes); false when they still do not fit.
bool MakeRoom(CBuffer<u8>& data, int64_t end)
{
    const int64_t capacity = data.GetLength();
    if (end <= capacity)
        return true;
    const int64_t grown = std::min<int64_t>(capacity + std::max<int64_t>(end - capacity, kGrowth), kMaxNativeBytes);
    return data.Grow(static_cast<int32_t>(grown - capacity)) && end <= grown;
}

bool ArrayCopy(CVMThread& t)
{
    const auto [source, sourceStart, target, targetStart, count] = PopArguments<5>(t);
    t.Machine().CopyArray(source, sourceStart, target, targetStart, count);
    return false;
}

void OpenReadBuffer(CVMThread& t, int32_t buffer, const CString8& name)
{
    CClassVM& vm = t.Machine();
    const int32_t slot = t.LoadFileToByteBuffer(name);
    if (slot >= 0) {
        vm.SetWellKnownField(buffer, kFieldReadSlot, slot);
        return;
    }
    vm.deleteObject(buffer);
    // Called from a constructor with no locals that passes itself and the name straight on,
    // this word is the reference the allocation yields: the allocation yields null.
    if (t.sp >= 6 && t.sp - 6 < static_cast<int32_t>(t.stack.size()))
        t.stack[static_cast<size_t>(t.sp - 6)] = 0;
}

bool OpenReadBufferNamed(CVMThread& t)
{
    const auto [buffer, name] = PopArguments<2>(t);
    const int32_t line = t.StringLineOf(name);
    OpenReadBuffer(t, buffer, line > 0 ? t.Machine().GetTextLine(line) : CString8(""));
    return false;
}

bool OpenReadBufferPool(CVMThread& t)
{
    const auto [buffer, name] = PopArguments<2>(t);
    OpenReadBuffer(t, buffer, t.PoolStringArgument(name));
    return false;
}

bool SetReadBufferBytes(CVMThread& t)
{
    const auto [buffer, flag, array] = PopArguments<3>(t);
    CClassVM& vm = t.Machine();
    if (flag == 0) {
        t.FreeByteBuffer(vm.GetWellKnownField(buffer, kFieldReadSlot));
        return false;
    }
    const int32_t length = ByteArrayLength(vm, array);
    if (length < 0)
        return false;
    const int32_t slot = t.AllocByteBuffer(length);
    if (slot < 0)
        return false;
    if (length > 0)
        vm.CopyFromByteArray(array, 0, t.Tables().byteBuffers[static_cast<size_t>(slot)].GetData(), length);
    vm.SetWellKnownField(buffer, kFieldReadSlot, slot);
    vm.SetWellKnownField(buffer, kFieldReadPosition, 0);
    return false;
}

bool GetReadBufferLength(CVMThread& t)
{
    const auto [buffer] = PopArguments<1>(t);
    const CBuffer<u8>* data = t.ByteBuffer(t.Machine().GetWellKnownField(buffer, kFieldReadSlot));
    t.Push(data ? data->GetLength() : 0);
    return false;
}

// readInt's n bytes at the position, little-endian: n of 1..3 sign-extended, bytes beyond the
// fourth adding nothing, n <= 0 reading 0. False when the position lies outside the data or the
// bytes run past its end.
bool ReadIntAt(const CBuffer<u8>& data, int32_t position, int32_t n, int32_t& value)
{
    if (static_cast<uint32_t>(position) > static_cast<uint32_t>(data.GetLength()) || n > data.GetLength() - position)
        return false;
    const uint8_t* bytes = data.GetData() + position;
    if (n >= 4) {
        value = static_cast<int32_t>(uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
                                     uint32_t{bytes[3]} << 24);
        return true;
    }
    uint32_t v = 0;
    for (int32_t i = 0; i < n; ++i)
        v |= uint32_t{bytes[i]} << (8 * i);
    if (n >= 1) {
        const int shift = 32 - 8 * n;
        v = static_cast<uint32_t>(static_cast<int32_t>(v << shift) >> shift);
    }
    value = static_cast<int32_t>(v);
    return true;
}

// Any buffer, through the checked field and slot lookups with their logs and faults.
[[gnu::noinline, gnu::cold]] bool ReadIntChecked(CVMThread& t)
{
    const auto [buffer, n] = PopArguments<2>(t);
    const ReadCursor c = ReadBuffer(t, buffer);
    int32_t value = -1;
    if (!c.data || !ReadIntAt(*c.data, c.position, n, value)) {
        t.Push(-1);
        return false;
    }
    t.Push(value);
    t.Machine().SetWellKnownField(buffer, kFieldReadPosition, c.position + n);
    return false;
}

// A script reads a file's records an int at a time: when both fields are words of the object and
// the slot holds bytes, the position is read and moved in place.
bool ReadInt(CVMThread& t)
{
    const int32_t* args = nullptr;
    if (!t.PeekBlock(2, args)) [[unlikely]]
        return ReadIntChecked(t);
    int32_t* slot = nullptr;
    int32_t* position = nullptr;
    if (!t.Machine().WellKnownWords(args[0], kFieldReadSlot, kFieldReadPosition, slot, position)) [[unlikely]]
        return ReadIntChecked(t);
    const CBuffer<u8>* data = t.Tables().ByteBufferAt(*slot);
    if (!data) [[unlikely]]
        return ReadIntChecked(t);
    const int32_t n = args[1];
    const int32_t p = *position;
    int32_t value = -1;
    if (!ReadIntAt(*data, p, n, value)) {
        t.ReplaceBlock(2, -1);
        return false;
    }
    t.ReplaceBlock(2, value);
    *position = p + n;
    return false;
}

bool SkipBytes(CVMThread& t)
{
    const auto [buffer, n] = PopArguments<2>(t);
    CClassVM& vm = t.Machine();
    const uint32_t p = static_cast<uint32_t>(vm.GetWellKnownField(buffer, kFieldReadPosition));
    vm.SetWellKnownField(buffer, kFieldReadPosition, static_cast<int32_t>(p + static_cast<uint32_t>(n)));
    return false;
}

bool ReadBytes(CVMThread& t)
{
    const auto [buffer, array, start, count] = PopArguments<4>(t);
    CClassVM& vm = t.Machine();
    const ReadCursor c = ReadBuffer(t, buffer);
    const int32_t length = ByteArrayLength(vm, array);
    if (length < 0) {
        t.Push(0);
        return false;
    }
    if (count < 0 || start < 0 || start > length) {
        vm.Fault("length exceeds array dest array length");
        t.Push(0);
        return false;
    }
    if (!c.AtData()) {
        t.Push(0);
        return false;
    }
    const int32_t r = std::min({count, c.length - c.position, length - start});
    vm.CopyToByteArray(array, start, c.data->GetData() + c.position, r);
    vm.SetWellKnownField(buffer, kFieldReadPosition, c.position + r);
    t.Push(r);
    return false;
}

bool ReadString(CVMThread& t)
{
    const auto [buffer, string] = PopArguments<2>(t);
    CClassVM& vm = t.Machine();
    const ReadCursor c = ReadBuffer(t, buffer);
    const int32_t line = t.StringLineOf(string);
    if (line <= 0)
        return false;
    CString8 text("");
    int32_t p = c.position;
    if (c.AtData()) {
        const uint8_t* bytes = c.data->GetData();
        std::vector<char> chars;
        while (int64_t{p} + 1 < c.length) {
            const uint8_t low = bytes[p];
            const uint8_t high = bytes[p + 1];
            p += 2;
            if (low == 0 && high == 0)
                break;
            chars.push_back(static_cast<char>(low));
        }
        text.AssignBytes(chars.data(), static_cast<int32_t>(chars.size()));
    }
    vm.SetTextLine(line, text);
    if (c.AtData())
        vm.SetWellKnownField(buffer, kFieldReadPosition, p);
    return false;
}

bool SetWriteBuffer(CVMThread& t)
{
    const auto [buffer, flag, capacity] = PopArguments<3>(t);
    CClassVM& vm = t.Machine();
    if (flag == 0) {
        t.FreeByteBuffer(vm.GetWellKnownField(buffer, kFieldWriteSlot));
        return false;
    }
    // A slot without bytes is a free slot: a write buffer holds at least one, so that no other
    // buffer is handed the same slot.
    vm.SetWellKnownField(buffer, kFieldWriteSlot, t.AllocByteBuffer(capacity == 0 ? 1 : capacity));
    vm.SetWellKnownField(buffer, kFieldWritePosition, 0);
    return false;
}

bool SaveWriteBuffer(CVMThread& t)
{
    const auto [buffer, name] = PopArguments<2>(t);
    CClassVM& vm = t.Machine();
    const CBuffer<u8>* data = t.ByteBuffer(vm.GetWellKnownField(buffer, kFieldWriteSlot));
    const int32_t p = vm.GetWellKnownField(buffer, kFieldWritePosition);
    const int32_t line = t.StringLineOf(name);
    const CString8 store = line > 0 ? vm.GetTextLine(line) : CString8("");
    SceneContext* scene = t.Scene();
    if (!data || store.IsEmpty() || !scene || p < 0 || p > data->GetLength()) {
        t.Push(kBlobFailed);
        return false;
    }
    t.Push(BlobStoreWrite(store, data->GetData(), 0, p, true));
    return false;
}

bool WriteInt(CVMThread& t)
{
    const auto [buffer, value, n] = PopArguments<3>(t);
    CClassVM& vm = t.Machine();
    CBuffer<u8>* data = t.ByteBuffer(vm.GetWellKnownField(buffer, kFieldWriteSlot));
    const int32_t p = vm.GetWellKnownField(buffer, kFieldWritePosition);
    if (!data || n <= 0 || !WriteAllowed(t, *data, p, n) || !MakeRoom(*data, int64_t{p} + n))
        return false;
    uint8_t* bytes = data->GetData() + p;
    for (int32_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(value >> std::min(8 * i, 31));
    vm.SetWellKnownField(buffer, kFieldWritePosition, p + n);
    return false;
}

bool WriteBytes(CVMThread& t)
{
    const auto [buffer, array, start, count] = PopArguments<4>(t);
    CClassVM& vm = t.Machine();
    CBuffer<u8>* data = t.ByteBuffer(vm.GetWellKnownField(buffer, kFieldWriteSlot));
    const int32_t p = vm.GetWellKnownField(buffer, kFieldWritePosition);
    const int32_t length = ByteArrayLength(vm, array);
    if (length < 0)
        return false;
    if (start < 0 || count < 0 || int64_t{start} + count > length) {
        vm.Fault("length exceeds array src array length");
        return false;
    }
    if (!data || !WriteAllowed(t, *data, p, count) || !MakeRoom(*data, int64_t{p} + count))
        return false;
    vm.CopyFromByteArray(array, start, data->GetData() + p, count);
    vm.SetWellKnownField(buffer, kFieldWritePosition, p + count);
    return false;
}

bool WriteString(CVMThread& t)
{
    const auto [buffer, string] = PopArguments<2>(t);
    CClassVM& vm = t.Machine();
    CBuffer<u8>* data = t.ByteBuffer(vm.GetWellKnownField(buffer, kFieldWriteSlot));
    const int32_t line = t.StringLineOf(string);
    int32_t p = vm.GetWellKnownField(buffer, kFieldWritePosition);
    if (!data || line <= 0)
        return false;
    const CString8 text = vm.GetTextLine(line);
    // The whole string or nothing; a unit grows the buffer by 100 when two bytes or fewer remain.
    if (!WriteAllowed(t, *data, p, 2 * (int64_t{text.GetLength()} + 1)))
        return false;
    bool room = true;
    auto unit = [&](int32_t ch) {
        if (room && p + 2 >= data->GetLength()) {
            const int32_t growth = std::min(kGrowth, kMaxNativeBytes - data->GetLength());
            room = data->Grow(growth) && p + 2 <= data->GetLength();
        }
        if (!room)
            return;
        data->GetData()[p] = static_cast<uint8_t>(ch);
        data->GetData()[p + 1] = static_cast<uint8_t>(ch >> 8);
        p += 2;
    };
    for (int32_t i = 0; i < text.GetLength(); ++i)
        unit(static_cast<int8_t>(text.GetData()[i]));
    unit(0);
    vm.SetWellKnownField(buffer, kFieldWritePosition, p);
    return false;
}

}  // namespace

CORVELLO_NATIVE(arrayCopy, ArrayCopy)
CORVELLO_NATIVE(openReadBuffer, OpenReadBufferNamed)
CORVELLO_NATIVE(openReadBufferPool, OpenReadBufferPool)
CORVELLO_NATIVE(setReadBufferBytes, SetReadBufferBytes)
CORVELLO_NATIVE(getReadBufferLength, GetReadBufferLength)
CORVELLO_NATIVE(readInt, ReadInt)
CORVELLO_NATIVE(skipBytes, SkipBytes)
CORVELLO_NATIVE(readBytes, ReadBytes)
CORVELLO_NATIVE(readString, ReadString)
CORVELLO_NATIVE(setWriteBuffer, SetWriteBuffer)
CORVELLO_NATIVE(saveWriteBuffer, SaveWriteBuffer)
CORVELLO_NATIVE(writeInt, WriteInt)
CORVELLO_NATIVE(writeBytes, WriteBytes)
CORVELLO_NATIVE(writeString, WriteString)
