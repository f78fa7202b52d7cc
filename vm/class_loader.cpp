// The class file "allscripts1.bin" and the constant arrays of "allscripts1.arr".
#include <algorithm>

#include "core/engine_file.h"
#include "core/engine_settings.h"
#include "core/log.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"
#include "vm/class_vm.h"
#include "vm/vm_thread.h"

namespace {

// Little-endian reads that fail, rather than answer zeros, past the end of the bytes.
class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    size_t Left() const { return bytes_.size() - pos_; }
    bool Has(uint64_t n) const { return n <= Left(); }
    // The caller proves the room first, with Has or Count. The lowest byte comes first: 34 12 read
    // with n = 2 gives 0x1234. n is at most 4, the size of v.
    uint32_t U(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= uint32_t{bytes_[pos_ + static_cast<size_t>(i)]} << (8 * i);
        pos_ += static_cast<size_t>(n);
        return v;
    }
    // A count of `width` bytes followed by count records of `record` bytes each: false when
    // the file cannot hold them, before anything is allocated.
    bool Count(int width, uint64_t record, uint32_t& n)
    {
        if (!Has(static_cast<uint64_t>(width)))
            return false;
        n = U(width);
        // record is 64 bits wide, so the product of a large count cannot wrap and pass the test.
        return Has(n * record);
    }
    std::span<const uint8_t> Take(size_t n)
    {
        std::span<const uint8_t> s = bytes_.subspan(pos_, n);
        pos_ += n;
        return s;
    }

private:
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
};

bool ReadPackageFile(SceneContext& scene, const char* name, int64_t cap, std::vector<uint8_t>& out)
{
    EngineServices& services = scene.services;
    CEngineFile file;
    if (!file.Open(services.GetPackageFiles(), services.MakePath("%s", name), CEngineFile::kRead, false))
        return false;
    if (!file.WithinCap(services, name, cap))
        return false;
    const int length = file.Length();
    if (length < 0)
        return false;
    out.assign(static_cast<size_t>(length), 0);
    return length == 0 || file.Read(out.data(), length) == length;
}

}  // namespace

void CClassVM::Unload()
{
    ClearThreads();
    // No runtime outlives its tables: a file that is refused leaves none behind.
    heap_ = std::make_unique<CObjectHeap>(this, 1, 1);
    globalObject_ = 0;
    reserved_[0] = reserved_[1] = 0;
    globalWords_ = 0;
    startOffset_ = 0;
    constantArrays_.reset();
    constantArraysMissing_ = false;
    pool_.clear();
    // Entry 0 is a blank placeholder here and in the vtables and methods: the file's records are
    // numbered from 1.
    classes_.assign(1, VmClass{});
    vtables_.assign(1, {});
    eventMap_.clear();
    wellKnownMap_.clear();
    nearWellKnown_.fill(0);
    unmappedWarned_.clear();
    methods_.assign(1, VmMethod{});
    code_.clear();
    httpRequests_.clear();
    imageSize_ = 0;
    names_.Forget();
    methodStarts_.clear();
    faultThread_ = nullptr;
    faultInstruction_ = -1;
}

bool CClassVM::LoadClassFile(const char* name)
{
    Unload();
    if (!scene_)
        return false;
    std::vector<uint8_t> bytes;
    if (!ReadPackageFile(*scene_, name, kMaxClassFileSize, bytes))
        return false;
    return LoadClassImage(bytes);
}

// Copies the sections in the file's order, each size proven by Count before its table is resized.
// The reader only moves forward, so a field read at the wrong width would shift all that follows.
// bytes is not needed after the return.
bool CClassVM::LoadClassImage(std::span<const uint8_t> bytes)
{
    Unload();
    ByteReader r(bytes);
    // The header is 4 bytes of magic, two single bytes and two 4-byte words, so this one test
    // covers all five reads. Has must come before U.
    if (!r.Has(14) || r.U(4) != 0x4E49424Bu)  // "KBIN"
        return false;
    imageSize_ = static_cast<int64_t>(bytes.size());
    reserved_[0] = static_cast<uint8_t>(r.U(1));
    reserved_[1] = static_cast<uint8_t>(r.U(1));
    globalWords_ = r.U(4);
    startOffset_ = r.U(4);

    // From here on fields are set, so each refusal goes through Unload and a file cut short leaves
    // no half-filled tables.
    auto fail = [this] {
        Unload();
        return false;
    };
    uint32_t n = 0;
    if (!r.Count(4, 1, n))
        return fail();
    const std::span<const uint8_t> pool = r.Take(n);
    pool_.assign(pool.begin(), pool.end());

    if (!r.Count(2, 8, n))
        return fail();
    classes_.resize(size_t{n} + 1);
    for (uint32_t i = 1; i <= n; ++i) {
        VmClass& c = classes_[i];
        c.superclass = static_cast<uint16_t>(r.U(2));
        c.objectWords = static_cast<uint16_t>(r.U(2));
        r.U(4);  // a reserved word
    }

    // Each table holds at least its slot count.
    if (!r.Count(2, 2, n))
        return fail();
    vtables_.resize(size_t{n} + 1);
    for (uint32_t i = 1; i <= n; ++i) {
        uint32_t m = 0;
        // The outer count proved just the 2-byte slot count of each table; the slots need their
        // own test. A table of 3 slots takes 2 + 6 bytes.
        if (!r.Count(2, 2, m))
            return fail();
        std::vector<uint16_t>& table = vtables_[i];
        table.resize(m);
        for (uint16_t& method : table)
            method = static_cast<uint16_t>(r.U(2));
    }

    for (std::vector<uint16_t>* map : {&eventMap_, &wellKnownMap_}) {
        if (!r.Count(2, 2, n))
            return fail();
        map->resize(n);
        for (uint16_t& entry : *map)
            entry = static_cast<uint16_t>(r.U(2));
    }
    nearWellKnown_.fill(0);
    // A map shorter than kNearWellKnown is copied whole and the remaining entries stay 0.
    std::copy_n(wellKnownMap_.begin(), std::min<size_t>(wellKnownMap_.size(), kNearWellKnown), nearWellKnown_.begin());

    if (!r.Count(2, 8, n))
        return fail();
    methods_.resize(size_t{n} + 1);
    for (uint32_t i = 1; i <= n; ++i) {
        VmMethod& m = methods_[i];
        m.code = r.U(4);
        m.locals = static_cast<uint16_t>(r.U(2));
        m.argumentCount = static_cast<uint8_t>(r.U(1));
        m.flags = static_cast<uint8_t>(r.U(1));
    }

    if (!r.Count(4, 1, n))
        return fail();
    const std::span<const uint8_t> code = r.Take(n);
    code_.assign(code.begin(), code.end());

    if (!CreateRuntime())
        return fail();
    return true;
}

// Builds the heap, thread slots and global object from globalWords_ and the settings, so the
// header must be read first. A failed attempt leaves a heap of one word and one id in place, not a
// null pointer, and globalObject_ at 0.
bool CClassVM::CreateRuntime()
{
    constantArrays_.reset();
    constantArraysMissing_ = false;
    // make_unique builds the new heap before the assignment destroys the old one; the reset lets
    // the old memory go first.
    heap_.reset();
    globalObject_ = 0;
    heap_ = std::make_unique<CObjectHeap>(this, 1, 1);

    const EngineSettings* settings = scene_ ? scene_->services.GetSettings() : nullptr;
    const int64_t heapWords = settings ? std::max<int32_t>(settings->GetVmHeapWords(), 0) : 0;
    // Summed in 64 bits so that a large globalWords_ meets the limit below instead of wrapping.
    // With 10 global words and a setting of 4096 the capacity is 4106.
    const int64_t capacity = int64_t{globalWords_} + heapWords;
    if (capacity > kMaxHeapWords) {
        Log(kLogError, "the machine's heap of %d words is beyond the limit of %d",
            static_cast<int32_t>(std::min<int64_t>(capacity, INT32_MAX)),
            static_cast<int32_t>(kMaxHeapWords));
        return false;
    }
    const int32_t wanted = settings ? settings->GetVmMaxObjectIds() : kMinObjectIds;
    const int32_t ids = std::clamp(wanted, kMinObjectIds, kMaxObjectIds);
    if (ids != wanted)
        Log(kLogWarning, "the machine's object ids %d are taken as %d", wanted, ids);

    heap_ = std::make_unique<CObjectHeap>(this, static_cast<int32_t>(std::max<int64_t>(capacity, 1)), ids);
    const uint32_t threads = settings ? std::min<uint32_t>(settings->GetMaxScriptObjects(), kMaxThreads) : 0;
    ClearThreads();
    threads_.resize(threads);
    const int32_t global = heap_->Allocated() ? heap_->Alloc(static_cast<int32_t>(globalWords_)) : -1;
    if (global <= 0) {
        Log(kLogError, "Allocation of object memory failed.");
        heap_ = std::make_unique<CObjectHeap>(this, 1, 1);
        return false;
    }
    globalObject_ = global;
    // Queued events and focus listeners name objects by id, and ids of an earlier heap mean
    // nothing in the new one.
    EmptyEventQueue();
    firstFocusListener_ = focusListener_ = 0;
    SyncEngineFields();
    return true;
}

// Reads the file at the first request and keeps it. A failure is remembered too, so later requests
// answer false without opening the file again until Unload or CreateRuntime clears the mark.
bool CClassVM::ReadConstantArrays()
{
    if (constantArrays_)
        return true;
    if (!scene_ || constantArraysMissing_)
        return false;
    auto bytes = std::make_unique<std::vector<uint8_t>>();
    if (!ReadPackageFile(*scene_, kConstantArrayFileName, kMaxConstantArrayFileSize, *bytes)) {
        constantArraysMissing_ = true;
        return false;
    }
    constantArrays_ = std::move(bytes);
    return true;
}

namespace {

// Walks one node of d dimensions without building it: false when a count claims more bytes
// than are left.
bool CheckConstantNode(std::span<const uint8_t> bytes, size_t& pos, uint32_t d, int32_t e)
{
    if (bytes.size() - pos < 4)
        return false;
    ByteReader r(bytes.subspan(pos));
    const uint32_t n = r.U(4);
    pos += 4;
    // The last dimension holds n elements of e bytes. Above it each child has at least its own
    // 4-byte count, so n * 4 is the least it can take. With d = 2, e = 2 and children of 1 and 2
    // elements, need is 8, then 2, then 4, and pos ends 18 bytes on.
    const uint64_t need = d == 1 ? uint64_t{n} * static_cast<uint32_t>(e) : uint64_t{n} * 4;
    if (need > bytes.size() - pos || n > static_cast<uint32_t>(CClassVM::kMaxArrayLength))
        return false;
    if (d == 1) {
        pos += static_cast<size_t>(need);
        return true;
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (!CheckConstantNode(bytes, pos, d - 1, e))
            return false;
    }
    return true;
}

}  // namespace

// Reads the node at pos depth first and leaves pos behind it. CheckConstantNode must have passed
// the same node, as sizes are not tested again here. Each array made is added to built; on 0 the
// outermost caller frees what built holds.
int32_t CClassVM::BuildConstantArray(size_t& pos, uint32_t d, int32_t e, std::vector<int32_t>& built)
{
    const std::vector<uint8_t>& bytes = *constantArrays_;
    ByteReader r(std::span<const uint8_t>(bytes).subspan(pos));
    const int32_t n = static_cast<int32_t>(r.U(4));
    pos += 4;
    const int32_t array = NewArray(n, d == 1 ? e : 4);
    if (array <= 0)
        return 0;
    built.push_back(array);
    for (int32_t i = 0; i < n; ++i) {
        int32_t value = 0;
        if (d == 1) {
            ByteReader element(std::span<const uint8_t>(bytes).subspan(pos));
            const uint32_t raw = element.U(e);
            pos += static_cast<size_t>(e);
            // Widens with the sign: a raw 0xFF gives -1 for e = 1, and 0x8000 gives -32768 for e =
            // 2.
            value = e == 1 ? static_cast<int8_t>(raw) : e == 2 ? static_cast<int16_t>(raw) : static_cast<int32_t>(raw);
        } else {
            value = BuildConstantArray(pos, d - 1, e, built);
            if (value == 0)
                return 0;
        }
        SetArrayElement(array, i, d == 1 ? e : 4, value);
    }
    return array;
}

int32_t CClassVM::LoadConstantArrayAt(int32_t offset, int32_t elementSize)
{
    if (!HasRuntime() || !ReadConstantArrays())
        return 0;
    const std::vector<uint8_t>& bytes = *constantArrays_;
    auto invalid = [&] {
        Log(kLogError, "invalid constant array at offset %d", offset);
        return 0;
    };
    // The offset is compared with the size before the subtraction, which is unsigned and would
    // wrap for an offset past the end.
    if (offset < 0 || static_cast<size_t>(offset) > bytes.size() || bytes.size() - static_cast<size_t>(offset) < 4)
        return invalid();
    if (elementSize != 1 && elementSize != 2 && elementSize != 4)
        return invalid();
    size_t pos = static_cast<size_t>(offset);
    const uint32_t d = ByteReader(std::span<const uint8_t>(bytes).subspan(pos)).U(4);
    pos += 4;
    if (d < 1 || d > kMaxArrayDimensions)
        return invalid();
    // The check advances its own copy, so pos still points at the first node for the build.
    size_t check = pos;
    if (!CheckConstantNode(bytes, check, d, elementSize))
        return invalid();
    // The layout is sound: only a full heap can stop the build now, and it has faulted.
    std::vector<int32_t> built;
    const int32_t array = BuildConstantArray(pos, d, elementSize, built);
    if (array == 0) {
        for (int32_t id : built)
            FreeArray(id);
    }
    return array;
}

// Warns once for each k but answers -1 every time; Unload forgets the warnings. k must be an index
// of wellKnownMap_, since the flags are sized to that map.
int32_t CClassVM::UnmappedWellKnown(int32_t k) const
{
    const size_t at = static_cast<size_t>(k);
    if (unmappedWarned_.size() <= at)
        unmappedWarned_.resize(wellKnownMap_.size());
    if (!unmappedWarned_[at]) {
        unmappedWarned_[at] = true;
        Log(kLogWarning, "well-known field %d is not mapped by the class file", k);
    }
    return -1;
}
