// The machine's event queue, its listeners and the callback thread.
#include <algorithm>

#include "core/log.h"
#include "core/string8.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"
#include "vm/class_vm.h"
#include "vm/vm_thread.h"
#include "vm/well_known_fields.h"

// Without a scene input counts as open, so events are still queued; DispatchEvents leaves them
// there until a scene exists.
bool CClassVM::InputBlocked() const
{
    return scene_ && scene_->input.inputBlocked;
}

// Checks that a whole entry fits and writes its first word, the argument count. queueLength_ is
// left alone: Post moves it once the entry is complete. The sum is 64-bit so that it can't wrap,
// and it must stay below kEventQueueWords, so the last word is never filled.
bool CClassVM::BeginEvent(int32_t argumentCount)
{
    if (argumentCount < 0 || int64_t{queueLength_} + argumentCount + 3 >= kEventQueueWords)
        return false;
    queue_[static_cast<size_t>(queueLength_)] = argumentCount;
    return true;
}

// An entry is the count, the arguments, the id, then the listener: id 3 with the argument 50
// becomes 1, 50, 3, listener, four words. An event that doesn't fit is dropped silently. The
// listener is fixed here, so a later SetFocusListener doesn't redirect entries already queued.
void CClassVM::Post(int32_t id, int32_t listener, std::initializer_list<int32_t> args)
{
    const int32_t count = static_cast<int32_t>(args.size());
    if (!BeginEvent(count))
        return;
    size_t at = static_cast<size_t>(queueLength_) + 1;
    for (int32_t a : args)
        queue_[at++] = a;
    queue_[at++] = id;
    queue_[at] = listener;
    queueLength_ += count + 3;
}

// Suspend and resume skip the InputBlocked test, unlike keys and pointers, so they are queued even
// while input is blocked.
void CClassVM::PostSuspendEvent()
{
    Post(1, focusListener_, {});
}

void CClassVM::PostResumeEvent()
{
    Post(2, focusListener_, {});
}

void CClassVM::PostKeyEvent(int32_t id, int32_t code)
{
    // Blocked input is dropped, not kept for later.
    if (InputBlocked())
        return;
    Post(id, focusListener_, {code});
}

void CClassVM::PostPointer(int32_t id, int32_t a, int32_t x, int32_t y)
{
    if (InputBlocked())
        return;
    Post(id, focusListener_, {a, x, y});
}

void CClassVM::PostNativeEvent21(int32_t listener, int32_t value)
{
    if (InputBlocked())
        return;
    Post(21, listener, {value});
}

void CClassVM::PostNativeEvent22(int32_t listener, int32_t flagByte, int32_t value)
{
    if (InputBlocked())
        return;
    // The first argument is the inverted low byte: 0 and 256 both give 1, while 5 gives 0.
    Post(22, listener, {(flagByte & 0xFF) == 0 ? 1 : 0, value});
}

void CClassVM::PostNativeEvent24(int32_t listener, int32_t value)
{
    if (InputBlocked())
        return;
    Post(24, listener, {value});
}

void CClassVM::PostHttpFinished(int32_t request, int32_t outcome)
{
    if (!scene_ || !HasRuntime())
        return;
    if (!IsValidReference(request)) {
        Log(kLogInfo, "HTTP request %d ended after its object was deleted", request);
        return;
    }
    // Stored before the event is posted, so the callback finds the outcome in the object; it is
    // kept even when the queue has no room for the event.
    SetWellKnownField(request, kFieldRequestOutcome, outcome);
    if (request == bodyNotReady_)
        bodyNotReady_ = 0;
    // Not an input event: the loading screen keeps it.
    Post(13, request, {});
}

void CClassVM::PurgeEvents(int32_t flags)
{
    // Bit 4 covers ids 1 and 2, bit 1 covers 3 to 6, bit 2 covers 7 to 9. A mask of 3 thus drops 3
    // to 9, and ids such as 13 or 21 survive every mask.
    auto purged = [flags](int32_t id) {
        return ((flags & 4) && (id == 1 || id == 2)) || ((flags & 1) && id >= 3 && id <= 6) ||
               ((flags & 2) && id >= 7 && id <= 9);
    };
    // Packs the surviving entries in place from queueRead_ on. Entries before it have already been
    // taken by DispatchEvents, which may be running the callback that called this; as queueRead_
    // doesn't move, the pass goes on with the first survivor.
    int32_t read = queueRead_;
    int32_t write = queueRead_;
    while (read < queueLength_) {
        const int32_t words = queue_[static_cast<size_t>(read)] + 3;
        // The id is the second word from the end: with one argument the entry has 4 words and the
        // id is at read + 2.
        const int32_t id = queue_[static_cast<size_t>(read + words - 2)];
        if (!purged(id)) {
            std::copy_n(queue_.begin() + read, words, queue_.begin() + write);
            write += words;
        }
        read += words;
    }
    queueLength_ = write;
}

void CClassVM::SetFocusListener(int32_t ref)
{
    focusListener_ = ref == 0 ? firstFocusListener_ : ref;
}

void CClassVM::DispatchEvents()
{
    if (!HasRuntime() || !scene_)
        return;
    // The thread is rebuilt only here, before any event runs, so a stack size set by a callback
    // takes effect at the next dispatch and never under a running callback.
    if (!callback_ || static_cast<int32_t>(callback_->stack.size()) != callbackStackWords_)
        callback_ = std::make_unique<CVMThread>(*this, 0, 0, 0, callbackStackWords_);
    CVMThread& thread = *callback_;
    const int32_t stackWords = static_cast<int32_t>(thread.stack.size());
    queueRead_ = 0;
    // A callback may post (appended, run in this pass) or empty the queue: both positions are
    // read afresh after each one.
    while (queueRead_ < queueLength_) {
        const size_t at = static_cast<size_t>(queueRead_);
        const int32_t count = queue_[at];
        const int32_t id = queue_[at + static_cast<size_t>(count) + 1];
        const int32_t listener = queue_[at + static_cast<size_t>(count) + 2];
        // Moved past the entry before its callback runs, so that neither a purge in the callback
        // nor the early exit below meets this entry again.
        queueRead_ += count + 3;
        if (count + 1 > stackWords) {
            FaultAt(CVMThread::StackFaultText(true), ListenerPlace(id, listener));
            EmptyEventQueue();
            return;
        }
        // Word 0 takes the listener and the arguments follow from word 1, which leaves sp at count
        // + 1. The check above makes sure that these words fit.
        std::copy_n(queue_.begin() + static_cast<std::ptrdiff_t>(at) + 1, count, thread.stack.begin() + 1);
        thread.stack[0] = listener;
        thread.sp = count + 1;
        RunCallback(id, listener, count);
        if (scene_->services.IsQuitting()) {
            EmptyEventQueue();
            return;
        }
        if (scene_->task.pending) {
            // The rest runs in a frame after the blocked native has finished.
            const int32_t rest = std::max(queueLength_ - queueRead_, 0);
            // Unread entries move to the front: with queueRead_ at 4 and queueLength_ at 11, seven
            // words are kept. The lower limit of 0 covers a queue that the callback has emptied.
            std::copy_n(queue_.begin() + queueRead_, rest, queue_.begin());
            queueLength_ = rest;
            queueRead_ = 0;
            return;
        }
    }
    EmptyEventQueue();
}

CString8 CClassVM::ListenerPlace(int32_t id, int32_t listener)
{
    if (ClassIdOf(listener) != 0)
        return CString8::Formatted("for event %d to %s", id, ClassName(ClassIdOf(listener)));
    // Class 0: no object of a class but an array or the global object, most often a value the
    // main code left in word 0 of its stack where the listener belongs.
    const char* what = listener == globalObject_ ? "the global object" : "an array";
    if (listener == firstFocusListener_)
        return CString8::Formatted("for event %d: the main code left no listener in word 0 of its stack, which holds %s",
                                   id, what);
    return CString8::Formatted("for event %d to %s, not an object of a class", id, what);
}

// Finds the method in steps: the event map turns the id into a virtual slot, and the slot in the
// listener's virtual table gives an index into methods_. An invalid listener is skipped silently,
// but a valid one without a method is a fault. The caller has already laid out the listener and
// arguments on the callback stack.
void CClassVM::RunCallback(int32_t id, int32_t listener, int32_t argumentCount)
{
    if (!callback_)
        return;
    // Must come before the test below, which would discard the negative marker.
    if (listener == kFirstFocusListener)
        listener = firstFocusListener_;
    if (listener <= 0 || !IsValidReference(listener))
        return;
    const VmMethod* method = nullptr;
    // Which table fell short, for the fault: most often one entry the class file lacks.
    CString8 missing;
    const int32_t classId = ClassIdOf(listener);
    if (id >= 0 && id < static_cast<int32_t>(eventMap_.size())) {
        const std::vector<uint16_t>* table = VirtualTable(classId);
        const int32_t slot = eventMap_[static_cast<size_t>(id)];
        const int32_t slots = table ? static_cast<int32_t>(table->size()) : 0;
        if (slot >= 0 && slot < slots) {
            const uint16_t m = (*table)[static_cast<size_t>(slot)];
            // Index 0 means no method, so valid ones run from 1 to the size less one.
            if (m >= 1 && m < methods_.size())
                method = &methods_[m];
            else
                missing = CString8::Formatted("virtual slot %d of %s names no method (%d)", slot,
                                              ClassName(classId), m);
        } else {
            missing = CString8::Formatted("the event map gives virtual slot %d, but the virtual table of %s has "
                                          "%d slots",
                                          slot, ClassName(classId), slots);
        }
    } else {
        missing = CString8::Formatted("the class file's event map has %d entries, events 0 to %d",
                                      static_cast<int32_t>(eventMap_.size()),
                                      static_cast<int32_t>(eventMap_.size()) - 1);
    }
    if (!method) {
        CString8 place = ListenerPlace(id, listener);
        // For class 0 the place text already explains the fault, so the table detail is left out.
        if (classId != 0)
            place.Append(CString8::Formatted(": %s", missing));
        FaultAt("Error in callback function, the given listener is not derived from the needed object.", place);
        return;
    }
    CVMThread& thread = *callback_;
    callbackEvent_ = id;
    callbackListener_ = listener;
    // The receiver of the callback is the listener found, also where the entry named it -1.
    if (!thread.stack.empty())
        thread.stack[0] = listener;
    if (method->IsNative()) {
        // The listener and the arguments are the native's own.
        CallNativeOn(thread, static_cast<int32_t>(method->code));
        return;
    }
    // The callback's base frame: its return ends the run.
    if (!thread.Push(-2) || !thread.Push(0) || !thread.Push(argumentCount + 1))
        return;
    // With three arguments sp is 4 before the pushes and 7 after, so fp becomes 7. A nonzero fp
    // makes CVMThread::Return read this frame; the caller pc of -2 is negative, which ends the
    // run, and differs from -1, the value that can stop a thread.
    thread.fp = thread.sp;
    if (int64_t{thread.sp} + method->locals > static_cast<int64_t>(thread.stack.size())) {
        FaultAt(CVMThread::StackFaultText(true), ListenerPlace(id, listener));
        return;
    }
    // The locals lie directly above the frame; sp moves past them only after the check that they
    // fit.
    thread.sp += method->locals;
    thread.pc = static_cast<int32_t>(method->code);
    RunThread(thread);
}
