// Objects, fields, arrays and method lookup on the machine's heap.
#include <algorithm>

#include "core/log.h"
#include "vm/class_vm.h"

namespace {

// The class id fills the upper 16 bits and the heap id the lower 16, so class 3 at heap id 5 gives
// 0x30005. The heap id must fit in 16 bits, or its upper bits would run into the class id. The
// shift is done unsigned so that a large class id does not overflow a signed value.
int32_t MakeReference(int32_t classId, int32_t heapId)
{
    return static_cast<int32_t>((static_cast<uint32_t>(classId) << 16) | static_cast<uint32_t>(heapId));
}

// Words an array of n elements of the size takes after its header.
int64_t ElementWords(int64_t n, int32_t size)
{
    // Small elements are packed and the last word is rounded up: 5 elements of size 2 take 3
    // words, 5 of size 1 take 2.
    return size == 4 ? n : size == 2 ? (n + 1) / 2 : (n + 3) / 4;
}

}  // namespace

const VmClass* CClassVM::ClassAt(int32_t classId) const
{
    // Id 0 is refused because a class half of 0 marks a reference without a class, such as an
    // array's.
    if (classId < 1 || classId >= static_cast<int32_t>(classes_.size()))
        return nullptr;
    return &classes_[static_cast<size_t>(classId)];
}

const std::vector<uint16_t>* CClassVM::VirtualTable(int32_t classId) const
{
    if (classId < 1 || classId >= static_cast<int32_t>(vtables_.size()))
        return nullptr;
    return &vtables_[static_cast<size_t>(classId)];
}

// On success the result carries both the class id and the heap id. Both failures raise a fault and
// give -1.
int32_t CClassVM::NewObject(int32_t classId)
{
    const VmClass* c = ClassAt(classId);
    if (!c) {
        Fault(CString8::Formatted("invalid class id %d", classId).CStr());
        return -1;
    }
    // Word 0 holds the class id, even for a class that claims no words.
    const int32_t id = heap_->Alloc(std::max<int32_t>(c->objectWords, 1));
    if (id < 0) {
        Fault("Allocation of object memory failed.");
        return -1;
    }
    // Later checks compare this word with the class half of a reference. A reference whose block
    // now belongs to another class is caught by the mismatch.
    heap_->SetWord(id, 0, classId);
    return MakeReference(classId, id);
}

void CClassVM::deleteObject(int32_t ref)
{
    if (ref == 0) {
        Fault("Null Pointer Exception: Cannot delete object with id = 0");
        return;
    }
    const int32_t id = HeapIdOf(ref);
    // GetWord comes before the validity test because it raises the fault for a bad id. The test
    // below then just has to leave.
    const int32_t word0 = heap_->GetWord(id, 0);
    if (!heap_->IsValidId(id))
        return;
    if (word0 != ClassIdOf(ref)) {
        Fault("deleteObject: invalid classId in given object");
        return;
    }
    // The object's thread and its pending requests go before the block is freed, so neither is
    // left naming a block that no longer exists.
    StopThread(ref);
    std::erase_if(httpRequests_, [id](int32_t request) { return HeapIdOf(request) == id; });
    heap_->Free(id);
}

// Answers without raising a fault, since it reads through PeekWord.
bool CClassVM::IsValidReference(int32_t ref) const
{
    if (ref == 0)
        return false;
    const int32_t id = HeapIdOf(ref);
    // Arrays and the global object have no class half to compare, so a live heap id is all that
    // can be checked for them.
    if (ClassIdOf(ref) == 0)
        return heap_->IsValidId(id);
    int32_t word0 = 0;
    return heap_->PeekWord(id, 0, word0) && word0 == ClassIdOf(ref);
}

// Counts the superclass steps from the object's class up to classId: 0 for the class itself, 2 for
// its grandparent, -1 if the chain does not contain it.
int32_t CClassVM::InstanceDepth(int32_t ref, int32_t classId)
{
    // Arrays and the global object have no class; neither do ids beyond the table.
    if (ref == 0 || ClassIdOf(ref) <= 0 || !ClassAt(classId))
        return -1;
    int32_t c = heap_->GetWord(HeapIdOf(ref), 0);
    // A superclass cycle ends after every class has been passed once.
    for (int32_t steps = 0; steps <= ClassCount(); ++steps) {
        if (c == classId)
            return steps;
        // The chain ends at a superclass id that ClassAt refuses, such as 0, and the answer is
        // then -1.
        const VmClass* record = ClassAt(c);
        if (!record)
            return -1;
        c = record->superclass;
    }
    return -1;
}

// Faults with the caller's own text when word 0 and the class half differ. For a bad id GetWord
// has already raised the fault, so the text is not used.
bool CClassVM::ClassMatches(int32_t ref, const char* fault)
{
    const int32_t id = HeapIdOf(ref);
    const int32_t word0 = heap_->GetWord(id, 0);
    if (!heap_->IsValidId(id))
        return false;
    if (word0 != ClassIdOf(ref)) {
        Fault(fault);
        return false;
    }
    return true;
}

// Translates k into the field index this object's class uses, then reads by heap id. A negative
// index means there is no such field, and the read gives 0.
int32_t CClassVM::GetWellKnownFieldRarely(int32_t ref, int32_t k)
{
    const int32_t index = WellKnownIndex(ref, k);
    return index < 0 ? 0 : getField(HeapIdOf(ref), index);
}

void CClassVM::SetWellKnownFieldRarely(int32_t ref, int32_t k, int32_t value)
{
    const int32_t index = WellKnownIndex(ref, k);
    if (index >= 0)
        setField(HeapIdOf(ref), index, value);
}

// Reads through PeekWord instead of getField, so a word that cannot be read gives 0.
int32_t CClassVM::PeekWellKnownField(int32_t ref, int32_t k) const
{
    int32_t value = 0;
    const int32_t index = EngineWellKnownIndex(ref, k);
    if (index < 0 || !heap_->PeekWord(HeapIdOf(ref), index, value))
        return 0;
    return value;
}

bool CClassVM::PeekIntArrayElement(int32_t ref, int32_t i, int32_t& value) const
{
    int32_t header = 0;
    // The order of the tests matters: the header must be read and recognised before its low 24
    // bits can serve as the length. Element i is taken as word i + 1, the layout of 4-byte
    // elements.
    return ref != 0 && heap_->PeekWord(ref, 0, header) && IsArrayHeader(ref, header) && i >= 0 &&
           i < (header & 0xFFFFFF) && heap_->PeekWord(ref, i + 1, value);
}

int32_t CClassVM::GetEngineField(int32_t k) const
{
    return HasRuntime() ? PeekWellKnownField(globalObject_, k) : 0;
}

void CClassVM::SetEngineField(int32_t k, int32_t value)
{
    const int32_t index = HasRuntime() ? EngineWellKnownIndex(globalObject_, k) : -1;
    // The index is held against the block's real size, so a global object with fewer words than
    // the index needs is left untouched and the write is dropped.
    if (!HasRuntime() || index < 0 || index >= heap_->SizeOf(globalObject_))
        return;
    heap_->SetWord(globalObject_, index, value);
}

int32_t CClassVM::GetGlobal(int32_t index)
{
    // The global object's reference has no class half, so it serves directly as the heap id that
    // getField takes.
    return getField(globalObject_, index);
}

void CClassVM::SetGlobal(int32_t index, int32_t value)
{
    setField(globalObject_, index, value);
}

int32_t CClassVM::NewArray(int32_t length, int32_t elementSize)
{
    // The length shares the header word with the element size and has to fit in its low 24 bits.
    // Length 0 is allowed and takes just the header word.
    if (length < 0 || length > kMaxArrayLength || (elementSize != 1 && elementSize != 2 && elementSize != 4)) {
        Fault("Allocation of memory failed.");
        return -1;
    }
    const int32_t id = heap_->Alloc(static_cast<int32_t>(ElementWords(length, elementSize) + 1));
    if (id < 0) {
        Fault("Allocation of memory failed.");
        return -1;
    }
    // The element size goes into the top byte and the length below it. Ten elements of size 2 give
    // the header 0x0200000A in a block of 6 words. The bare heap id is the array's reference.
    heap_->SetWord(id, 0, length | elementSize << 24);
    return id;
}

void CClassVM::FreeArray(int32_t ref)
{
    // An object freed as an array would leave its references dangling, its thread running.
    int32_t header = 0;
    // A reference with a class half is an object if it is still valid. One without may still be
    // the global object, which shows by a word 0 that is not an array header.
    const bool object = ClassIdOf(ref) != 0 ? IsValidReference(ref)
                                            : heap_->PeekWord(ref, 0, header) && !IsArrayHeader(ref, header);
    if (object) {
        NotAnArray(ref);
        return;
    }
    heap_->Free(ref);
}

int32_t CClassVM::GetArrayLength(int32_t ref)
{
    int32_t header = 0;
    return ArrayHeader(ref, header) ? header & 0xFFFFFF : 0;
}

// Chooses the most telling fault for a reference used as an array: a response body fetched too
// early, a dead or mismatched reference, or a live object named by its class.
void CClassVM::NotAnArray(int32_t ref)
{
    int32_t word0 = 0;
    const int32_t id = HeapIdOf(ref);
    if (ref == 0 && bodyNotReady_ != 0) {
        Fault(CString8::Formatted("the array is 0: httpGetResponseBytes answered 0 because request %d (%s) had not "
                                  "ended; wait for its event",
                                  bodyNotReady_, ClassName(ClassIdOf(bodyNotReady_)))
                  .CStr());
        return;
    }
    if (!heap_->PeekWord(id, 0, word0) || (ClassIdOf(ref) != 0 && word0 != ClassIdOf(ref))) {
        heap_->GetWord(ref, 0);  // the fault of a bad id or an empty block
        return;
    }
    const CString8 what = id == globalObject_ ? CString8("the global object")
                                              : CString8::Formatted("an object of %s", ClassName(word0));
    FaultOfInstruction(CString8::Formatted("not an array: %d is %s", ref, what).CStr(), kInstructionBeforePc);
}

bool CClassVM::ElementInRange(int32_t ref, int32_t i)
{
    int32_t header = 0;
    if (!ArrayHeader(ref, header))
        return false;
    const int32_t length = header & 0xFFFFFF;
    if (i < 0 || i >= length) {
        Fault(CString8::Formatted("array index out of bounds: index %d, length %d", i, length).CStr());
        return false;
    }
    return true;
}

// Returns the element sign-extended to 32 bits. The element size is the caller's and is not
// compared with the header's.
int32_t CClassVM::GetArrayElement(int32_t ref, int32_t i, int32_t elementSize)
{
    if (elementSize != 1 && elementSize != 2 && elementSize != 4)
        return 0;
    if (!ElementInRange(ref, i))
        return 0;
    if (elementSize == 4) {
        const int32_t v = heap_->GetWord(ref, i + 1);
        // An int read of a byte array can pass the length test and still leave the block: 10 bytes
        // take 4 words, but element 9 as an int is word 10. Such a read gives 0.
        return heap_->SizeOf(ref) > i + 1 ? v : 0;
    }
    const int32_t perWord = 4 / elementSize;
    // The added 1 skips the header. Element 5 of size 2 lies in word 3, shifted by 16 bits.
    const int32_t wordIndex = i / perWord + 1;
    int32_t word = 0;
    if (!heap_->PeekWord(ref, wordIndex, word)) {
        // PeekWord fails silently, so the same read is repeated through GetWord to raise the
        // fault.
        heap_->GetWord(ref, wordIndex);
        return 0;
    }
    const uint32_t bits = static_cast<uint32_t>(word) >> (8 * elementSize * (i % perWord));
    // The narrow casts carry the sign: a stored byte 0xFF comes back as -1.
    return elementSize == 1 ? static_cast<int8_t>(bits) : static_cast<int16_t>(bits);
}

void CClassVM::SetArrayElement(int32_t ref, int32_t i, int32_t elementSize, int32_t value)
{
    if (elementSize != 1 && elementSize != 2 && elementSize != 4)
        return;
    if (!ElementInRange(ref, i))
        return;
    if (elementSize == 4) {
        heap_->SetWord(ref, i + 1, value);
        return;
    }
    const int32_t perWord = 4 / elementSize;
    const int32_t wordIndex = i / perWord + 1;
    int32_t word = 0;
    if (!heap_->PeekWord(ref, wordIndex, word)) {
        heap_->GetWord(ref, wordIndex);
        return;
    }
    const int shift = 8 * elementSize * (i % perWord);
    const uint32_t mask = (elementSize == 1 ? 0xFFu : 0xFFFFu) << shift;
    // Only the element's own bits change, and its neighbours in the word are kept. For byte
    // element 6 the word is 2, the shift 16 and the mask 0x00FF0000; a value of 0x1FF is cut to
    // 0xFF.
    const uint32_t merged = (static_cast<uint32_t>(word) & ~mask) | ((static_cast<uint32_t>(value) << shift) & mask);
    heap_->SetWord(ref, wordIndex, static_cast<int32_t>(merged));
}

// The headers, sizes and both ranges are checked before the first write, so a refused copy changes
// nothing. Copying 3 elements from 0 to 1 within {1, 2, 3, 4} leaves {1, 1, 1, 1}.
void CClassVM::CopyArray(int32_t src, int32_t srcStart, int32_t dst, int32_t dstStart, int32_t count)
{
    int32_t srcHeader = 0, dstHeader = 0;
    if (!ArrayHeader(src, srcHeader) || !ArrayHeader(dst, dstHeader))
        return;
    const int32_t size = static_cast<uint32_t>(srcHeader) >> 24;
    if (size != static_cast<int32_t>(static_cast<uint32_t>(dstHeader) >> 24)) {
        Fault("type of arrays differs");
        return;
    }
    // The sum is taken in 64 bits because a start near the int32 limit plus count would overflow
    // and could pass the test. A start equal to the length is accepted when count is 0.
    if (srcStart < 0 || count < 0 || int64_t{srcStart} + count > (srcHeader & 0xFFFFFF)) {
        Fault("length exceeds array src array length");
        return;
    }
    if (dstStart < 0 || int64_t{dstStart} + count > (dstHeader & 0xFFFFFF)) {
        Fault("length exceeds array dest array length");
        return;
    }
    // Ascending, element by element: a copy up inside one array repeats its first elements.
    for (int32_t i = 0; i < count; ++i)
        SetArrayElement(dst, dstStart + i, size, GetArrayElement(src, srcStart + i, size));
}

// The caller's buffer must hold count bytes. If a word cannot be read midway, the bytes already
// copied stay and the rest of the buffer is not written.
void CClassVM::CopyFromByteArray(int32_t ref, int32_t start, uint8_t* out, int32_t count)
{
    int32_t header = 0;
    if (!ArrayHeader(ref, header))
        return;
    if (start < 0 || count < 0 || int64_t{start} + count > (header & 0xFFFFFF)) {
        Fault("length exceeds array src array length");
        return;
    }
    int32_t word = 0;
    // No element lies in word -1, so the first pass always loads a word. After that a word is
    // loaded once for up to four bytes.
    int32_t wordIndex = -1;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t at = start + i;
        if (at / 4 + 1 != wordIndex) {
            wordIndex = at / 4 + 1;
            if (!heap_->PeekWord(ref, wordIndex, word)) {
                heap_->GetWord(ref, wordIndex);
                return;
            }
        }
        // Byte 0 is the low byte of the word whatever the host's byte order. Position 6 is word 2
        // shifted by 16.
        out[i] = static_cast<uint8_t>(static_cast<uint32_t>(word) >> (8 * (at % 4)));
    }
}

void CClassVM::CopyToByteArray(int32_t ref, int32_t start, const uint8_t* in, int32_t count)
{
    int32_t header = 0;
    if (!ArrayHeader(ref, header))
        return;
    if (start < 0 || count < 0 || int64_t{start} + count > (header & 0xFFFFFF)) {
        Fault("length exceeds array dest array length");
        return;
    }
    // The inner loop advances i, one heap word per round. Starting at 3 with 3 bytes, the first
    // round fills the top byte of word 1, the second the two low bytes of word 2.
    for (int32_t i = 0; i < count;) {
        const int32_t at = start + i;
        const int32_t wordIndex = at / 4 + 1;
        int32_t word = 0;
        if (!heap_->PeekWord(ref, wordIndex, word)) {
            heap_->GetWord(ref, wordIndex);
            return;
        }
        // Starts from the stored word so that bytes outside the copied range survive at both ends.
        uint32_t w = static_cast<uint32_t>(word);
        for (int32_t b = at % 4; b < 4 && i < count; ++b, ++i) {
            w = (w & ~(0xFFu << (8 * b))) | (uint32_t{in[i]} << (8 * b));
        }
        heap_->SetWord(ref, wordIndex, static_cast<int32_t>(w));
    }
}

// Evaluates a cubic Hermite curve in 16.16 fixed point, where 65536 is 1.0. The curve is an int
// array of three words per key: time, tangent, value. Keys must be in ascending order of time, as
// the search below stops at the first one not passed.
int32_t CClassVM::EvalHermiteCurve(int32_t curve, int32_t t)
{
    if (curve == 0)
        return 0;
    t = std::clamp(t, 0, 65536);
    const int32_t keys = GetArrayLength(curve) / 3;
    auto key = [&](int32_t k, int32_t part) { return GetIntArrayElement(curve, 3 * k + part); };
    if (keys < 2)
        return keys == 1 ? key(0, 2) : 0;
    int32_t k = 0;
    // Finds the segment whose end is not before t. A t exactly on a key's time stays in the
    // segment that ends there.
    while (k + 1 < keys && t > key(k + 1, 0))
        ++k;
    // Past the last key the curve holds that key's value.
    if (k + 1 >= keys)
        return key(keys - 1, 2);
    const int64_t t0 = key(k, 0);
    const int64_t t1 = key(k + 1, 0);
    // Two keys at the same time would make the division below divide by zero, so the later key's
    // value is taken.
    if (t1 <= t0)
        return key(k + 1, 2);
    auto fixed = [](int64_t a, int64_t b) { return static_cast<int32_t>((a * b) >> 16); };
    // The position within the segment: with keys at 0 and 32768, t = 16384 gives s = 32768, one
    // half.
    const int32_t s = static_cast<int32_t>(((int64_t{t} - t0) * 65536) / (t1 - t0));
    const int32_t s2 = fixed(s, s);
    const int32_t s3 = fixed(s2, s);
    auto wrap = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); };
    // The four Hermite weights. At s = 32768 they are 32768, 8192, 32768 and -8192: half of each
    // value, an eighth of the first tangent, less an eighth of the second. The tangents are used
    // per segment, not scaled by its duration.
    const int32_t h00 = wrap(2 * int64_t{s3} - 3 * int64_t{s2} + 65536);
    const int32_t h10 = wrap(int64_t{s3} - 2 * int64_t{s2} + s);
    const int32_t h01 = wrap(3 * int64_t{s2} - 2 * int64_t{s3});
    const int32_t h11 = wrap(int64_t{s3} - s2);
    // Added unsigned so that extreme keys wrap around instead of overflowing a signed sum.
    const uint32_t sum = static_cast<uint32_t>(fixed(h00, key(k, 2))) + static_cast<uint32_t>(fixed(h10, key(k, 1))) +
                         static_cast<uint32_t>(fixed(h01, key(k + 1, 2))) +
                         static_cast<uint32_t>(fixed(h11, key(k + 1, 1)));
    return static_cast<int32_t>(sum);
}

const VmMethod* CClassVM::InvalidMethod(int32_t methodId)
{
    Fault(CString8::Formatted("invalid method id %d", methodId).CStr());
    return nullptr;
}

// Returns the object's class id, or 0 once a fault has been raised, so callers just return null on
// 0. The name in who goes into the mismatch message.
int32_t CClassVM::LookupClass(int32_t ref, const char* who)
{
    const int32_t id = HeapIdOf(ref);
    const int32_t word0 = heap_->GetWord(id, 0);
    if (!heap_->IsValidId(id) || heap_->SizeOf(id) < 1)
        return 0;
    // An array reference ends here too: its class half is 0, while its header word is not.
    if (word0 != ClassIdOf(ref)) {
        Fault(CString8::Formatted("%s: invalid classId in given object", who).CStr());
        return 0;
    }
    if (word0 == 0) {
        Fault("classId is null in given object");
        return 0;
    }
    return word0;
}

// The slot is looked up in the table of the object's own class, so an override in that class is
// the method found.
const VmMethod* CClassVM::getVirtualMethodInfo(int32_t ref, int32_t slot)
{
    const int32_t c = LookupClass(ref, "getVirtualMethodInfo");
    if (c == 0)
        return nullptr;
    const std::vector<uint16_t>* table = VirtualTable(c);
    if (!table || slot < 0 || slot >= static_cast<int32_t>(table->size())) {
        Fault("getVirtualMethodInfo: invalid classId in given object");
        return nullptr;
    }
    return GetMethod((*table)[static_cast<size_t>(slot)]);
}

const VmMethod* CClassVM::getSuperMethodInfo(int32_t ref, int32_t slot)
{
    const int32_t c = LookupClass(ref, "getSuperMethodInfo");
    if (c == 0)
        return nullptr;
    const VmClass* record = ClassAt(c);
    // A class without a superclass has no table here and ends in the fault below, like a slot
    // beyond the table.
    const std::vector<uint16_t>* table = record ? VirtualTable(record->superclass) : nullptr;
    if (!table || slot < 0 || slot >= static_cast<int32_t>(table->size())) {
        Fault("getSuperMethodInfo: invalid classId in given object");
        return nullptr;
    }
    return GetMethod((*table)[static_cast<size_t>(slot)]);
}
