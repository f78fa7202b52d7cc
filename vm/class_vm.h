#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

#include "core/string8.h"
#include "scene/script_engine.h"
#include "scene/script_names.h"
#include "vm/native_host.h"
#include "vm/native_tables.h"
#include "vm/object_heap.h"

class CVMThread;
class SceneContext;

// A class of the class file: its superclass (0 ends the chain) and the words of an instance,
// word 0 (the class id) included.
struct VmClass {
    uint16_t superclass = 0;
    uint16_t objectWords = 0;
};

// A method of the class file: a code offset, or a native id when the native flag is set.
struct VmMethod {
    static constexpr uint8_t kNative = 4;

    uint32_t code = 0;
    uint16_t locals = 0;
    uint8_t argumentCount = 0;  // with the receiver
    uint8_t flags = 0;

    bool IsNative() const { return (flags & kNative) != 0; }
};

// The object virtual machine: the tables of the class file, the word heap with the objects,
// arrays and the global object, and the strings on the text table's dynamic lines. Every fault
// of the machine goes one way: the text is logged and the engine fails with it (exit status 2);
// a read then answers 0 (or the value the operation names) and a write is dropped.
//
// Input, suspend and resume, finished requests and some natives reach the bytecode as queued
// events that the next tick dispatches to listener objects.
class CClassVM : public MachineFaults {
public:
    static constexpr const char* kClassFileName = "allscripts1.bin";
    static constexpr const char* kConstantArrayFileName = "allscripts1.arr";
    // The largest class file and constant-array file: many times the largest game's.
    static constexpr int64_t kMaxClassFileSize = 16 << 20;
    static constexpr int64_t kMaxConstantArrayFileSize = 16 << 20;
    // Limits of the runtime built from the settings.
    static constexpr int64_t kMaxHeapWords = int64_t{1} << 26;
    static constexpr int32_t kMinObjectIds = 2;
    static constexpr int32_t kMaxObjectIds = 65536;
    static constexpr int32_t kMaxArrayLength = (1 << 24) - 1;
    static constexpr uint32_t kMaxArrayDimensions = 255;

    CClassVM();
    ~CClassVM() override;

    // Starts the machine for the package; false (after "unable to load class file") when the
    // class file cannot be loaded, or when the draw list cannot be made.
    bool Init(SceneContext& scene);
    // The engine context whose services, settings and text lines the machine uses.
    void Attach(SceneContext& scene) { scene_ = &scene; }
    // A frame in two steps, with the frame's input released between them (the level's tick does
    // that). BeginTick takes the finished HTTP requests as events; false when nothing is loaded
    // and the frame runs nothing. RunTick runs the rest of the frame.
    bool BeginTick();
    void RunTick();
    // Both steps without the input, for a machine driven on its own.
    void Tick()
    {
        if (BeginTick())
            RunTick();
    }

    // Class file. Unload drops the tables; LoadClassFile reads a package file by name and
    // builds the runtime. LoadClassImage does the same from the file's bytes.
    bool LoadClassFile(const char* name);
    bool LoadClassImage(std::span<const uint8_t> bytes);
    void Unload();
    bool CreateRuntime();
    bool HasRuntime() const { return heap_ != nullptr && globalObject_ > 0; }

    // A constant array of "allscripts1.arr" at a byte offset, elements of 1, 2 or 4 bytes; the
    // null reference when the file or the array is missing or bad.
    int32_t LoadConstantArrayAt(int32_t offset, int32_t elementSize);

    // Objects and references.
    int32_t NewObject(int32_t classId);
    void deleteObject(int32_t ref);
    static int32_t HeapIdOf(int32_t ref) { return ref & 0xFFFF; }
    static int32_t ClassIdOf(int32_t ref) { return ref >> 16; }
    bool IsValidReference(int32_t ref) const;
    int32_t InstanceDepth(int32_t ref, int32_t classId);
    // Field access is inline: the natives read their objects' fields on every call.
    int32_t getField(int32_t ref, int32_t index)
    {
        if (ClassIdOf(ref) != 0 && !ClassMatches(ref, "getField: invalid classId in given object"))
            return 0;
        return heap_->GetWord(HeapIdOf(ref), index);
    }
    void setField(int32_t ref, int32_t index, int32_t value)
    {
        if (ClassIdOf(ref) != 0 && !ClassMatches(ref, "setField: invalid classId in given object"))
            return;
        heap_->SetWord(HeapIdOf(ref), index, value);
    }
    // A well-known field names a word of the object's block whatever its class; an unmapped
    // one reads 0 and drops writes.
    int GetWellKnownField(int objectRef, int k)
    {
        if (const int32_t* word = WellKnownWord(objectRef, k)) [[likely]]
            return *word;
        // A field beyond a short map reads 0 without a word: common (the thread loop reads its
        // run mode on every run), so not through the out-of-line path.
        if (static_cast<uint32_t>(k) >= wellKnownMap_.size())
            return 0;
        return GetWellKnownFieldRarely(objectRef, k);
    }
    void SetWellKnownField(int objectRef, int k, int value)
    {
        if (int32_t* word = WellKnownWord(objectRef, k)) [[likely]]
            *word = value;
        else if (static_cast<uint32_t>(k) < wellKnownMap_.size())
            SetWellKnownFieldRarely(objectRef, k, value);
    }
    // Well-known field k of an object in place, for natives that read and then write a field in
    // one call: null where Get/SetWellKnownField would warn or fault (take those then). Valid
    // until the heap next allocates or frees.
    int32_t* WellKnownWord(int32_t objectRef, int32_t k)
    {
        if (static_cast<uint32_t>(k) >= wellKnownMap_.size())
            return nullptr;
        // Entry 65535 is an unmapped field, and so is 0, never the class id, except on the
        // global object: it has no class word, and there 0 is global word 0.
        const int32_t index = wellKnownMap_[static_cast<size_t>(k)];
        int32_t* block = nullptr;
        const bool zeroOrUnmapped = static_cast<uint32_t>(index - 1) >= static_cast<uint32_t>(kWellKnownUnmapped - 1);
        if ((zeroOrUnmapped && !IsMappedFor(objectRef, index)) || !heap_->BlockWith(HeapIdOf(objectRef), index, block))
            return nullptr;
        return block + index;
    }
    // Two well-known fields of one object in place, the block found once; false where either
    // would warn or fault.
    bool WellKnownWords(int32_t objectRef, int32_t k1, int32_t k2, int32_t*& word1, int32_t*& word2)
    {
        const int32_t index1 = MappedWellKnown(k1);
        const int32_t index2 = MappedWellKnown(k2);
        int32_t* block = nullptr;
        if (std::min(index1, index2) == 0 || !heap_->BlockWith(HeapIdOf(objectRef), std::max(index1, index2), block))
            return false;
        word1 = block + index1;
        word2 = block + index2;
        return true;
    }
    // Word map[k] of a well-known field, 0 when k is beyond the map or unmapped. The fields the
    // natives name are found in a copy of the map's start kept in the machine itself, without a
    // size check or a pointer to follow (readInt's two fields on every call).
    // Whether map entry index names a word of ref's block: 65535 never does, and 0 only on the
    // global object.
    bool IsMappedFor(int32_t ref, int32_t index) const
    {
        return index != kWellKnownUnmapped && (index != 0 || HeapIdOf(ref) == globalObject_);
    }
    int32_t MappedWellKnown(int32_t k) const
    {
        if (static_cast<uint32_t>(k) < kNearWellKnown)
            return nearWellKnown_[static_cast<size_t>(k)];
        return static_cast<uint32_t>(k) < wellKnownMap_.size() ? wellKnownMap_[static_cast<size_t>(k)] : 0;
    }
    int32_t GetGlobal(int32_t index);
    void SetGlobal(int32_t index, int32_t value);
    // The global object's well-known fields as the engine reads and writes them: a missing
    // runtime, map entry or word reads 0 and is not written, without a fault.
    int32_t GetEngineField(int32_t k) const;
    // Well-known field k of any object, read the same quiet way (the canvas's touch area).
    int32_t PeekWellKnownField(int32_t ref, int32_t k) const;
    // False when ref is no live array or i lies outside it.
    bool PeekIntArrayElement(int32_t ref, int32_t i, int32_t& value) const;
    void SetEngineField(int32_t k, int32_t value);

    // Arrays (heap ids with class id 0).
    int32_t NewArray(int32_t length, int32_t elementSize);
    void FreeArray(int32_t ref);
    int32_t GetArrayLength(int32_t ref);
    int32_t GetByteArrayElement(int32_t ref, int32_t i) { return GetArrayElement(ref, i, 1); }
    int32_t GetShortArrayElement(int32_t ref, int32_t i) { return GetArrayElement(ref, i, 2); }
    int GetIntArrayElement(int ref, int i) { return GetArrayElement(ref, i, 4); }
    void SetByteArrayElement(int32_t ref, int32_t i, int32_t v) { SetArrayElement(ref, i, 1, v); }
    void SetShortArrayElement(int32_t ref, int32_t i, int32_t v) { SetArrayElement(ref, i, 2, v); }
    void SetIntArrayElement(int32_t ref, int32_t i, int32_t v) { SetArrayElement(ref, i, 4, v); }
    int32_t GetArrayElement(int32_t ref, int32_t i, int32_t elementSize);
    void SetArrayElement(int32_t ref, int32_t i, int32_t elementSize, int32_t value);
    void CopyArray(int32_t src, int32_t srcStart, int32_t dst, int32_t dstStart, int32_t count);
    void CopyFromByteArray(int32_t ref, int32_t start, uint8_t* out, int32_t count);
    void CopyToByteArray(int32_t ref, int32_t start, const uint8_t* in, int32_t count);
    // A point of the easing curve in an int array of (time, tangent, value) keys at t (16.16).
    int32_t EvalHermiteCurve(int32_t curve, int32_t t);
    // The header word of the array ref names; false after the fault that tells what ref is
    // instead (no live block, an object of a class, the global object).
    bool ArrayHeader(int32_t ref, int32_t& header)
    {
        if (heap_->PeekWord(ref, 0, header) && IsArrayHeader(ref, header)) [[likely]]
            return true;
        NotAnArray(ref);
        return false;
    }
    // An array's header has element size 1, 2 or 4 in its top byte; word 0 of an object holds
    // its class id, below 65536, and the global object has no header at all.
    bool IsArrayHeader(int32_t ref, int32_t header) const
    {
        const uint32_t size = static_cast<uint32_t>(header) >> 24;
        return ((size - 1) < 2 || size == 4) && ref != globalObject_;
    }
    // httpGetResponseBytes answered 0 for a request still running: a 0 then given where an array
    // stands is told as that.
    void NoteBodyNotReady(int32_t request) { bodyNotReady_ = request; }
    void NoteBodyReady() { bodyNotReady_ = 0; }

    // Methods: null after a lookup that failed (and faulted). Inline: every static call of a
    // script looks its method up.
    const VmMethod* GetMethod(int32_t methodId)
    {
        if (methodId < 1 || static_cast<size_t>(methodId) >= methods_.size()) [[unlikely]]
            return InvalidMethod(methodId);
        return &methods_[static_cast<size_t>(methodId)];
    }
    const VmMethod* getVirtualMethodInfo(int32_t ref, int32_t slot);
    const VmMethod* getSuperMethodInfo(int32_t ref, int32_t slot);

    // Strings on the dynamic lines of the text table.
    CString8 GetPoolString(int32_t offset) const;
    CString8 GetTextLine(int32_t n) const;
    int32_t SetTextLine(int32_t n, const CString8& text);
    // Line n becomes its text followed by line from's, a lone bar appended as two.
    void AppendTextLine(int32_t n, int32_t from);
    int32_t IndexOfTextLine(int32_t line, int32_t searched, int32_t start) const;
    void DeleteFromTextLine(int32_t line, int32_t start, int32_t end);
    void SubTextLine(int32_t line, int32_t start, int32_t count);
    void GrowTextTable(int32_t n);

    // Copies the engine state the machine mirrors into its global object.
    void SyncEngineFields();

    // The machine's global object (0 while no class file is loaded).
    int GetGlobalObject() const { return globalObject_; }
    CObjectHeap* Heap() const { return heap_.get(); }
    SceneContext* Scene() const { return scene_; }

    // The tables of the class file.
    uint8_t ReservedByte(int i) const { return reserved_[i & 1]; }
    uint32_t GlobalWords() const { return globalWords_; }
    uint32_t StartOffset() const { return startOffset_; }
    const std::vector<uint8_t>& Pool() const { return pool_; }
    const std::vector<uint8_t>& Code() const { return code_; }
    int32_t ClassCount() const { return static_cast<int32_t>(classes_.size()) - 1; }
    int32_t MethodCount() const { return static_cast<int32_t>(methods_.size()) - 1; }
    int32_t VirtualTableCount() const { return static_cast<int32_t>(vtables_.size()) - 1; }
    const VmClass* ClassAt(int32_t classId) const;
    const std::vector<uint16_t>* VirtualTable(int32_t classId) const;
    const std::vector<uint16_t>& EventMap() const { return eventMap_; }
    const std::vector<uint16_t>& WellKnownMap() const { return wellKnownMap_; }

    // Threads of objects: one each, running the method of event-map entry 0.
    static constexpr int32_t kMaxThreads = 65535;
    static constexpr int32_t kMaxStackWords = 1 << 20;
    int32_t StartThread(int32_t object, int32_t priority, int32_t stackWords);
    bool StopThread(int32_t object);
    int32_t FindThread(int32_t object) const;
    void SetThreadPriority(int32_t object, int32_t priority);
    void SortThreads(int32_t low, int32_t high);
    int32_t ThreadCount() const { return threadCount_; }
    int32_t ThreadCapacity() const { return static_cast<int32_t>(threads_.size()); }
    CVMThread* ThreadAt(int32_t index) const;
    // Runs a thread; a thread stopped while it runs is deleted once its run has returned.
    void RunThread(CVMThread& thread);

    // Events: a queue of 100 words; an entry is the argument count A, the arguments, the id and
    // the listener (-1 for the first focus listener). A post that would fill the queue is
    // dropped, as are input and native events while the loading screen blocks input.
    static constexpr int32_t kEventQueueWords = 100;
    static constexpr int32_t kFirstFocusListener = -1;
    static constexpr int32_t kCallbackStackWords = 100;
    void PostSuspendEvent();
    void PostResumeEvent();
    void PostKeyPressed(int32_t code) { PostKeyEvent(3, code); }
    void PostKeyReleased(int32_t code) { PostKeyEvent(4, code); }
    void PostKeyDown(int32_t code) { PostKeyEvent(5, code); }
    void PostKeyUp(int32_t code) { PostKeyEvent(6, code); }
    void PostKeyEvent(int32_t id, int32_t code);
    void PostPointerPressed(int32_t a, int32_t x, int32_t y) { PostPointer(7, a, x, y); }
    void PostPointerReleased(int32_t a, int32_t x, int32_t y) { PostPointer(8, a, x, y); }
    void PostPointerDragged(int32_t a, int32_t x, int32_t y) { PostPointer(9, a, x, y); }
    void PostNativeEvent21(int32_t listener, int32_t value);
    void PostNativeEvent22(int32_t listener, int32_t flagByte, int32_t value);
    void PostNativeEvent24(int32_t listener, int32_t value);
    // The item values of the blob "purchases" (vm/natives/purchases.cpp): 0 for an absent item;
    // the setter rewrites the blob with the item's one entry last.
    int32_t GetPurchaseValue(const CString8& name);
    void SetPurchaseValue(const CString8& name, int32_t value);
    // Event 13 to the request object whose HTTP request has finished, with its outcome (the
    // response code or the worker's status at the request's end) in field 17; nothing for an
    // object that is gone.
    void PostHttpFinished(int32_t request, int32_t outcome);
    // The HTTP natives note each request they queue. The drain posts a completion only for a
    // request still noted, and deleting the object forgets its requests, so that an id that a
    // new object reuses never receives an earlier object's outcome.
    void NoteHttpRequest(int32_t request) { httpRequests_.push_back(request); }
    // Bit 2 removes ids 1 and 2, bit 0 ids 3 to 6, bit 1 ids 7 to 9.
    void PurgeEvents(int32_t flags);
    // Runs every queued event, and those its callbacks post, on the callback thread; a callback
    // that blocks in a native leaves the rest for a later frame.
    void DispatchEvents();
    void RunCallback(int32_t id, int32_t listener, int32_t argumentCount);
    // The room test of a post: writes the count word, or answers false (the post is dropped).
    bool BeginEvent(int32_t argumentCount);
    // 0 restores the first focus listener.
    void SetFocusListener(int32_t ref);
    int32_t GetFocusListener() const { return focusListener_; }
    int32_t GetFirstFocusListener() const { return firstFocusListener_; }
    // The queued words from the start of the queue; length and read position both go to 0
    // when it is emptied.
    std::span<const int32_t> QueuedWords() const
    {
        return std::span<const int32_t>(queue_).first(static_cast<size_t>(queueLength_));
    }
    void EmptyEventQueue() { queueLength_ = queueRead_ = 0; }

    // The callback thread: it runs the main code and the callbacks; its stack size applies
    // from the next dispatch.
    CVMThread* CallbackThread() const { return callback_.get(); }
    int32_t GetCallbackStackWords() const { return callbackStackWords_; }
    void SetCallbackStackWords(int32_t words) { callbackStackWords_ = words; }

    // One frame: the HTTP completions and the input become events; the main code on the first
    // tick; a blocked native is polled and resumed; otherwise the frame is prepared and the
    // events dispatched; then the table threads run in priority order.
    void BeginFrame();
    // Hands the finished HTTP requests of the workers to the queue (at the start of a tick).
    void DrainHttpCompletions();

    // The machine-fault path (public for the machine's threads and natives). The engine fails
    // with the text; once the thread that faulted has stopped, the machine names where (its
    // method, pc and class, the native it called), or the place given here when no thread ran.
    void Fault(const char* text) override;
    void FaultAt(const char* text, const CString8& place);
    // Fault of the instruction that holds code offset at (a running thread's): its place then
    // names the instruction too.
    void FaultOfInstruction(const char* text, int32_t at);
    // The same from a call, a return or a native, which run with the thread's pc just past the
    // instruction that made them.
    void FaultOfCall(const char* text);
    // Counts the faults: the interpreter asks the engine whether it quits only when this
    // changed, after calls and on backward jumps, not at every instruction.
    uint32_t FaultCount() const { return faultCount_; }

    // Places in the package's terms, from the names the package's builder kept
    // (scene/script_names.h), else by number: "Player.run" or "method 7", "class Player" or
    // "class 3". MethodAt: the bytecode method whose code holds pc, 0 when none does.
    int32_t MethodAt(int32_t pc);
    // The opcode of the instruction whose bytes hold code offset at, walked from the start of
    // the method that holds it; -1 when no instruction does.
    int32_t OpcodeHolding(int32_t at);
    CString8 MethodName(int32_t methodId);
    CString8 ClassName(int32_t classId);
    CString8 NativeName(int32_t id) const;
    // "in Player.run at pc=0042, the thread of class Player", "in native drawSprite called from
    // ...": where a thread stands. afterInstruction: pc is just past the instruction meant (a
    // fault's), so the method holding pc - 1 is named.
    CString8 ThreadPlace(const CVMThread& thread, int32_t nativeId, bool afterInstruction);
    // The thread that runs now, as ThreadPlace names it (just past its last instruction, in
    // the native it calls): its key, and the place. False while no thread runs.
    bool RunningPlaceKey(CodePlaceKey& key) const;
    CString8 RunningPlace();
    // The trace line of the instruction at pc of the thread.
    void TraceInstruction(const CVMThread& thread, uint32_t frame, int32_t pc);

    // What the natives reach of the platform; without one, a host with the defaults.
    void SetNativeHost(NativeHost* host) { nativeHost_ = host; }
    NativeHost& GetNativeHost() { return nativeHost_ ? *nativeHost_ : defaultNativeHost_; }
    // The handle tables of the natives; a new machine, made by every start, has them empty.
    NativeTables& GetNativeTables() { return nativeTables_; }

    // Natives by id that a test puts ahead of the built ones (null: none), for the threads made
    // after the call; the table outlives them.
    using InstalledNativeTable = std::vector<std::function<bool(CVMThread&)>>;
    void InstallNatives(const InstalledNativeTable* natives) { installedNatives_ = natives; }
    const InstalledNativeTable* InstalledNatives() const { return installedNatives_; }

private:
    // GetMethod's fault; null.
    [[gnu::cold]] const VmMethod* InvalidMethod(int32_t methodId);
    // A post: the room test, then the arguments, the id and the listener.
    void Post(int32_t id, int32_t listener, std::initializer_list<int32_t> args);
    void PostPointer(int32_t id, int32_t a, int32_t x, int32_t y);
    // Input and native events are dropped while the loading screen blocks input.
    bool InputBlocked() const;
    void ResumeBlockedNative(CVMThread& thread);
    // Runs native id on a thread outside its run loop, as the running thread.
    void CallNativeOn(CVMThread& thread, int32_t id);
    // The place of an event dispatch's fault: the event and the listener's class, or what the
    // listener is when it is no object of a class.
    CString8 ListenerPlace(int32_t id, int32_t listener);
    // After a thread's run: names the place of the fault it made, if any.
    void NoteFaultPlace(const CVMThread& thread);
    // Takes one note of the request; false when there is none.
    bool TakeHttpRequest(int32_t request);
    void ClearThreads();
    bool ReadConstantArrays();
    int32_t BuildConstantArray(size_t& pos, uint32_t dimensions, int32_t elementSize,
                               std::vector<int32_t>& built);
    // Word map[k] of ref, or -1 when k is beyond the map or unmapped: an entry of 65535 (no
    // object has that word), and an entry of 0 on an object of a class, where it would name the
    // class id. Such a field reads 0 and drops writes, with one warning per number.
    int32_t WellKnownIndex(int32_t ref, int32_t k) const
    {
        if (k < 0 || k >= static_cast<int32_t>(wellKnownMap_.size()))
            return -1;
        const int32_t index = wellKnownMap_[static_cast<size_t>(k)];
        return IsMappedFor(ref, index) ? index : UnmappedWellKnown(k);
    }

    int32_t UnmappedWellKnown(int32_t k) const;
    // Map[k] without the warning, -1 beyond the map or unmapped: the engine's own reads and
    // writes of fields a package may leave out (it mirrors the camera and the level into them).
    int32_t EngineWellKnownIndex(int32_t ref, int32_t k) const
    {
        if (k < 0 || k >= static_cast<int32_t>(wellKnownMap_.size()))
            return -1;
        const int32_t index = wellKnownMap_[static_cast<size_t>(k)];
        return IsMappedFor(ref, index) ? index : -1;
    }
    // The field accesses WellKnownWord does not serve: the warning, the fault, or nothing.
    [[gnu::cold]] int32_t GetWellKnownFieldRarely(int32_t ref, int32_t k);
    [[gnu::cold]] void SetWellKnownFieldRarely(int32_t ref, int32_t k, int32_t value);
    // A reference with a class id names a live block of that class; faults (with the text when
    // the class differs) otherwise.
    bool ClassMatches(int32_t ref, const char* fault);
    // The class of an object for a method lookup, 0 after a fault.
    int32_t LookupClass(int32_t ref, const char* who);
    // Checks an element index against the array's length; faults when outside.
    bool ElementInRange(int32_t ref, int32_t i);
    [[gnu::cold, gnu::noinline]] void NotAnArray(int32_t ref);

    SceneContext* scene_ = nullptr;
    const InstalledNativeTable* installedNatives_ = nullptr;
    uint32_t faultCount_ = 0;
    // The first fault of a running thread whose place is still to be named, and the native it
    // was in (0 none); the callback thread's event and listener (event -1: the main code).
    const CVMThread* faultThread_ = nullptr;
    int32_t faultNative_ = 0;
    // The instruction that made that fault, when the interpreter knows it (a stack fault), or
    // kInstructionBeforePc: the one that ends where the thread stopped.
    int32_t faultInstruction_ = -1;
    static constexpr int32_t kInstructionBeforePc = -2;
    int32_t bodyNotReady_ = 0;
    int32_t callbackEvent_ = -1;
    int32_t callbackListener_ = 0;
    // The class file's size, its names, and its bytecode methods by code offset.
    int64_t imageSize_ = 0;
    ScriptNames names_;
    std::vector<std::pair<uint32_t, int32_t>> methodStarts_;
    std::unique_ptr<CObjectHeap> heap_;
    int globalObject_ = 0;

    uint8_t reserved_[2] = {};
    uint32_t globalWords_ = 0;
    uint32_t startOffset_ = 0;
    std::vector<uint8_t> pool_;
    std::vector<VmClass> classes_;
    std::vector<std::vector<uint16_t>> vtables_;
    std::vector<uint16_t> eventMap_;
    std::vector<uint16_t> wellKnownMap_;
    static constexpr uint32_t kNearWellKnown = 96;
    // The map entry of a well-known field a class file leaves out (the assembler writes it).
    static constexpr int32_t kWellKnownUnmapped = 0xFFFF;
    std::array<uint16_t, kNearWellKnown> nearWellKnown_{};  // the map's start, zeros beyond it
    mutable std::vector<bool> unmappedWarned_;  // by field number, since the last load
    std::vector<VmMethod> methods_;
    std::vector<uint8_t> code_;

    // The bytes of "allscripts1.arr", read on first use and kept until the next unload.
    std::unique_ptr<std::vector<uint8_t>> constantArrays_;
    // Set when that file could not be read: it is not looked for again until the next unload.
    bool constantArraysMissing_ = false;

    std::vector<std::unique_ptr<CVMThread>> threads_;
    int32_t threadCount_ = 0;
    bool resortNeeded_ = false;
    bool removalsPending_ = false;
    bool activationPending_ = false;
    CVMThread* running_ = nullptr;
    std::vector<std::unique_ptr<CVMThread>> retired_;

    std::vector<int32_t> queue_ = std::vector<int32_t>(kEventQueueWords, 0);
    std::vector<int32_t> httpRequests_;
    int32_t queueLength_ = 0;
    int32_t queueRead_ = 0;
    int32_t firstFocusListener_ = 0;
    int32_t focusListener_ = 0;

    std::unique_ptr<CVMThread> callback_;
    int32_t callbackStackWords_ = 100;
    bool firstTick_ = false;
    // The main code blocked in a native on its first tick: its word 0 names the focus listener
    // once its run ends.
    bool mainCodeBlocked_ = false;

    NativeHost* nativeHost_ = nullptr;
    NativeHost defaultNativeHost_;
    NativeTables nativeTables_;
};
