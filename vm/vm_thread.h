#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "core/buffer.h"
#include "core/string8.h"
#include "vm/class_vm.h"

class CImage;
class CVMThread;
class JsonValue;
class NativeHost;
class SceneContext;
struct NativeTables;
struct VmMethod;

// A native's body (vm/natives/): pops its arguments, pushes at most one result and answers true
// when its thread must stop running for now.
using NativeBody = bool (*)(CVMThread&);

// The fault of an instruction whose operand the end of the code cuts off.
inline constexpr const char* kBadOperandFault = "VM bad operand: an instruction runs past the end of the code";

// A cooperative bytecode thread of the machine: a word stack with its pc, sp and fp.
class CVMThread {
public:
    CVMThread(CClassVM& machine, int32_t receiver, int32_t pc, int32_t priority, int32_t stackWords);

    // A string argument of a native: the string object's dynamic line, or a pool constant.
    CString8 GetStringArgument(int32_t refOrOffset, bool fromPool);
    // The dynamic line of a string object (its field 14); 0, logged by the handle rule, when the
    // field names no line in use. A pool string offset given instead is a fault that says so; a
    // String that createOrFreeString never gave a line is told once at its place.
    int32_t StringLineOf(int32_t object);
    // A pool string argument; a String object given instead is told once at its place (it reads
    // as empty, as any offset past the pool does).
    CString8 PoolStringArgument(int32_t offset);
    // Replaces the text of a string object's line; nothing (logged) when it names none.
    void SetStringText(int32_t object, const CString8& text);
    // The bytes of a byte array up to its first zero byte.
    CString8 ByteArrayToString(int32_t ref);
    // A free dynamic line, now in use and unmeasured; the tables grow by 100 lines when none is
    // free (the first call grows them twice and answers line 1).
    int32_t AllocTextLine();
    void FreeTextLine(int32_t line);

    CClassVM& Machine() const { return machine_; }

    // The native frame: what a native body reaches besides the operand stack.
    NativeHost& Host() const;
    NativeTables& Tables() const { return machine_.GetNativeTables(); }
    SceneContext* Scene() const { return machine_.Scene(); }
    // The text of a stack fault; the fault's place gives the pc.
    static const char* StackFaultText(bool overflow) { return overflow ? "VM stack overflow" : "VM stack underflow"; }
    // The id of the native being called (for the handle log and a fault's place); 0 outside one.
    int32_t NativeId() const { return nativeId_; }
    // The handle rule: a handle that names no live entry is logged ("invalid handle %d in
    // native %d") and the native does nothing with it.
    [[gnu::cold]] void InvalidHandle(int32_t handle) const;
    [[gnu::cold]] bool PoolStringForString(int32_t object);
    [[gnu::cold]] void StringWithoutLine(int32_t object);

    // Image slots: the scene context's table (images, names, flags), at most kMaxImageSlots.
    int32_t AllocImageSlot();
    void FreeImageSlot(int32_t slot);
    // The slot's image; null (logged by the handle rule) for a slot without one.
    CImage* ImageSlot(int32_t slot);
    int32_t AllocJsonSlot();
    void FreeJsonSlot(int32_t slot);
    JsonValue* JsonSlot(int32_t slot);
    int32_t AllocHttpConnection();
    void FreeHttpConnection(int32_t slot);
    bool IsHttpConnection(int32_t slot) const;
    // A byte buffer of size zeroed bytes; -1 for a size outside 0..kMaxNativeBytes.
    int32_t AllocByteBuffer(int32_t size);
    void FreeByteBuffer(int32_t slot);
    // The slot's buffer; null (logged by the handle rule) for a free slot. Inline: the buffer
    // natives look theirs up on every call.
    CBuffer<u8>* ByteBuffer(int32_t slot)
    {
        if (CBuffer<u8>* buffer = Tables().ByteBufferAt(slot)) [[likely]]
            return buffer;
        InvalidHandle(slot);
        return nullptr;
    }
    // With a first sprite: the font slot made from it, -1 when none; with -1: the first empty
    // slot (the count grows to include it), -1 when all are taken.
    int32_t FindFontSlot(int32_t firstSprite);

    // Drawing operations: they record into the frame's draw list with the frame's draw flag.
    void DrawImageSlot(int32_t slot, int32_t x, int32_t y, int32_t hAnchor, int32_t vAnchor);
    void DrawLayeredSprite(int32_t first, int32_t n, int32_t x, int32_t y, int32_t mask);
    void DrawLayeredSpriteTransformed(int32_t first, int32_t n, int32_t x, int32_t y, int32_t mask,
                                      int32_t angle, int32_t scaleX, int32_t scaleY,
                                      int32_t anchorX, int32_t anchorY);
    void SetLayeredSprite(int32_t object, int32_t first, int32_t n, int32_t mask);

    // Package files and named blobs; a name the host refuses fails like a missing file.
    int32_t GetFileLength(const CString8& name);
    bool DeleteBlob(const CString8& name);
    // A new byte buffer slot with the blob, else the package file of that name; -1 when neither
    // can be read or it is larger than kMaxNativeBytes.
    int32_t LoadFileToByteBuffer(const CString8& name);
    // count bytes of the byte array from start as the named blob; the blob store's status.
    int32_t SaveByteArrayToBlob(const CString8& name, int32_t array, int32_t start, int32_t count);

    // Runs until the thread yields, returns from its base frame, stops in a native or the engine
    // quits (through the machine, which keeps a thread stopped meanwhile until the run is over).
    void Run();
    // true: the thread stops running for now.
    bool Invoke(const VmMethod* method);
    bool Return();
    // A native method runs at once, without Invoke's call: most static calls of a script are
    // natives. Inline, for the interpreter's call opcode.
    bool InvokeStatic(int32_t methodId)
    {
        const VmMethod* method = machine_.GetMethod(methodId);
        if (method && method->IsNative())
            return CallNative(static_cast<int32_t>(method->code));
        return Invoke(method);
    }
    bool InvokeVirtual(int32_t slot);
    bool InvokeSuper(int32_t slot);
    bool ReturnValue();
    bool ReturnThis();
    // Calls native id; true when the thread must stop running for now. Inline, so that a call
    // from a loop costs a bounds check, a load from the dispatch and an indirect call (an id
    // without a body has CallNativeRarely's in the dispatch).
    bool CallNative(int32_t id)
    {
        nativeId_ = id;
        bool stop;
        if (static_cast<uint32_t>(id) < dispatchSize_) [[likely]]
            stop = dispatch_[id](*this);
        else
            stop = CallNativeRarely(id);
        // A fault after the call is the bytecode's own.
        nativeId_ = 0;
        return stop;
    }

    // Operand stack access for natives: false after a stack fault. Inline, since a native's
    // arguments cost a call each otherwise. Each bounds check is one unsigned compare against
    // the stack's fixed size (the stack holds fewer than 2^31 words), and sp is written after
    // the element: a stack word may alias sp, so the other order would make the compiler read sp
    // back before the next push or pop.
    bool Push(int32_t value)
    {
        const int32_t at = sp;
        if (static_cast<uint32_t>(at) >= stackWords_) [[unlikely]]
            return StackFault(true);
        stack[static_cast<size_t>(at)] = value;
        sp = at + 1;
        return true;
    }
    bool Pop(int32_t& value)
    {
        const uint32_t at = static_cast<uint32_t>(sp) - 1;  // sp <= 0 wraps past the size
        if (at >= stackWords_) [[unlikely]] {
            value = 0;
            return StackFault(false);
        }
        sp = static_cast<int32_t>(at);
        value = stack[at];
        return true;
    }
    // The top count words (count >= 1), where they start in push order, still on the stack;
    // false when the stack does not hold them all.
    bool PeekBlock(int32_t count, const int32_t*& top) const
    {
        if (count > sp || sp > static_cast<int32_t>(stackWords_)) [[unlikely]]
            return false;
        top = stack.data() + (sp - count);
        return true;
    }
    // Pops the top count words at once; top is where they start, in push order (valid until the
    // next push). false, with nothing popped, when the stack does not hold them all.
    bool PopBlock(int32_t count, const int32_t*& top)
    {
        if (!PeekBlock(count, top)) [[unlikely]]
            return false;
        sp -= count;
        return true;
    }
    // A native that answers one word: replaces the top count words, which PeekBlock found on
    // the stack, with value, so that sp is written once and the room needs no second check.
    void ReplaceBlock(int32_t count, int32_t value)
    {
        const int32_t at = sp - count;
        stack.data()[at] = value;
        sp = at + 1;
    }

    // Both calls of a native that waits for the exclusive task (the text input, the module load
    // and the fade-out). The native pops its arguments, then:
    //   if (BlockInNative(id, kind, {a, b}, [&] { start the work })) return true;
    //   push the result; return false;
    // First call (the task's resumed flag is clear): runs start, pushes the arguments back in
    // the order given (the first pushed first), stores id as the pending native id and sets the
    // exclusive task of that kind; answers true, and the thread leaves its run after the invoke.
    // The tick polls the task each frame; when it has ended the tick sets the resumed flag and
    // calls the native again on the same thread, which pops the same arguments.
    // Resumed call (the flag is set): clears the flag and answers false; the native collects
    // the task's result and pushes its own. Without an engine context it answers false.
    bool BlockInNative(int32_t nativeId, int32_t taskKind, std::initializer_list<int32_t> args,
                       const std::function<void()>& start = {});
    // The native is called again after its task has ended (the second call above).
    bool ResumedInNative() const;

    // Natives by id that a test gives a machine (CClassVM::InstallNatives): they take precedence
    // over the built ones.
    using Native = std::function<bool(CVMThread&)>;
    // The dispatch's body of an id without a native: the rare path's fault.
    static bool CallMissingBody(CVMThread& thread);

    // Set when the thread's object was deleted or its thread stopped while it ran: the run ends
    // after the current instruction and the owner deletes it afterwards.
    bool dead = false;

    int32_t pc = 0;
    int32_t sp = 0;
    int32_t fp = 0;
    int32_t receiver = 0;
    int32_t priority = 0;
    bool runnable = false;
    // Made with its size and never resized: the bounds checks above use the size kept apart.
    std::vector<int32_t> stack;

private:
    friend class CClassVM;
    void RunLoop();
    // The machine fault of Push (overflow) and Pop (underflow); false.
    [[gnu::cold]] bool StackFault(bool overflow);
    // A virtual or super call: the method that lookup finds for the receiver and the slot.
    using MethodLookup = const VmMethod* (CClassVM::*)(int32_t ref, int32_t slot);
    bool InvokeOnReceiver(int32_t slot, MethodLookup lookup);
    // Natives a test gave the machine and the missing-native fault, out of line.
    bool CallNativeRarely(int32_t id);
    // The built dispatch, or none while the machine has a test's natives (every call then takes
    // the rare path, which looks at those first).
    void TakeNatives();
    // Faults the machine: no native has this id; false.
    [[gnu::cold]] bool MissingNative(int32_t id);

    CClassVM& machine_;
    int32_t nativeId_ = 0;
    // The size of stack, which keeps the size the thread was made with.
    uint32_t stackWords_ = 0;

    // The built dispatch; empty when the machine had a test's natives as the thread was made.
    const NativeBody* dispatch_ = nullptr;
    uint32_t dispatchSize_ = 0;
};
