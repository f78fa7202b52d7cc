// The machine's thread table.
#include <new>
#include <utility>

#include "core/log.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"
#include "vm/class_vm.h"
#include "vm/vm_thread.h"
#include "vm/well_known_fields.h"

namespace {
// Index into eventMap_, whose entry gives the virtual slot of the method a new thread starts in.
constexpr int32_t kThreadBodyEvent = 0;
}  // namespace

// A running thread is moved to retired_ rather than destroyed, because RunLoop is still executing
// on it; RunThread frees it later. The clear also leaves the table without slots, so StartThread
// answers -1 until the table has been sized again.
void CClassVM::ClearThreads()
{
    for (auto& t : threads_) {
        if (t && t.get() == running_) {
            t->dead = true;
            retired_.push_back(std::move(t));
        }
    }
    threads_.clear();
    threadCount_ = 0;
    resortNeeded_ = removalsPending_ = activationPending_ = false;
}

// Null means either an index outside the count or a slot whose thread was stopped, so callers must
// test the result.
CVMThread* CClassVM::ThreadAt(int32_t index) const
{
    if (index < 0 || index >= threadCount_)
        return nullptr;
    return threads_[static_cast<size_t>(index)].get();
}

int32_t CClassVM::FindThread(int32_t object) const
{
    for (int32_t i = 0; i < threadCount_; ++i) {
        const CVMThread* t = threads_[static_cast<size_t>(i)].get();
        if (t && t->receiver == object)
            return i;
    }
    return -1;
}

// Answers the thread's table index, or -1. An object that already has a thread keeps it, and the
// new priority and stack size are ignored.
int32_t CClassVM::StartThread(int32_t object, int32_t priority, int32_t stackWords)
{
    const int32_t existing = FindThread(object);
    if (existing >= 0)
        return existing;
    if (eventMap_.empty()) {
        Fault("getVirtualMethodInfo: invalid classId in given object");
        return -1;
    }
    const VmMethod* body = getVirtualMethodInfo(object, eventMap_[kThreadBodyEvent]);
    if (!body)
        return -1;
    // The base frame and the locals must fit; a huge stack is refused.
    const int64_t need = 4 + int64_t{body->locals};
    if (stackWords > kMaxStackWords) {
        Log(kLogError,
            "startThread: a stack of %d words is beyond the limit of %d", stackWords, kMaxStackWords);
        return -1;
    }
    // With 3 locals need is 7: a request for 5 words gets 7, one for 100 stays 100.
    const int32_t words = static_cast<int32_t>(std::max<int64_t>(stackWords, need));
    if (threadCount_ >= static_cast<int32_t>(threads_.size()))
        return -1;
    auto thread = std::make_unique<CVMThread>(*this, object, static_cast<int32_t>(body->code), priority, words);
    // The base frame takes words 0 to 3 and the locals start at fp, so with 3 locals fp is 4 and
    // sp is 7.
    thread->stack[0] = object;
    thread->stack[1] = -1;
    thread->stack[2] = 0;
    thread->stack[3] = 1;
    thread->fp = 4;
    thread->sp = static_cast<int32_t>(need);
    SetWellKnownField(object, kFieldHasThread, 1);
    // The table is kept in ascending priority. Appending 3 after a last priority of 5 needs a
    // sort; appending 5 or 8 does not.
    if (threadCount_ > 0) {
        const CVMThread* lastThread = threads_[static_cast<size_t>(threadCount_ - 1)].get();
        if (lastThread && lastThread->priority > priority)
            resortNeeded_ = true;
    }
    activationPending_ = true;
    threads_[static_cast<size_t>(threadCount_)] = std::move(thread);
    return threadCount_++;
}

bool CClassVM::StopThread(int32_t object)
{
    const int32_t index = FindThread(object);
    if (index < 0)
        return false;
    if (object == focusListener_) {
        // Events queued for it are dropped with it; a running dispatch reads the emptied
        // queue's positions afresh.
        focusListener_ = firstFocusListener_;
        EmptyEventQueue();
    }
    std::unique_ptr<CVMThread>& slot = threads_[static_cast<size_t>(index)];
    // A thread stopped while it runs ends after its current instruction and is deleted after
    // its run has returned.
    if (slot.get() == running_) {
        slot->dead = true;
        retired_.push_back(std::move(slot));
    }
    // Does nothing for the running thread, whose slot the move already emptied.
    slot.reset();
    SetWellKnownField(object, kFieldHasThread, 0);
    // Trailing empty slots are trimmed at once: stopping index 4 when 3 is already empty takes the
    // count from 5 to 3. A gap in the middle stays, so the other indexes hold.
    if (index == threadCount_ - 1) {
        while (threadCount_ > 0 && !threads_[static_cast<size_t>(threadCount_ - 1)])
            --threadCount_;
    } else {
        removalsPending_ = true;
    }
    return true;
}

void CClassVM::SetThreadPriority(int32_t object, int32_t priority)
{
    const int32_t index = FindThread(object);
    if (index < 0)
        return;
    CVMThread& t = *threads_[static_cast<size_t>(index)];
    if (t.priority != priority) {
        t.priority = priority;
        resortNeeded_ = true;
    }
}

// Quicksort over the inclusive range, with an empty slot counting as priority 0. Indexes change
// but thread addresses do not, and threads of equal priority may change places.
void CClassVM::SortThreads(int32_t low, int32_t high)
{
    auto priority = [&](int32_t i) {
        const CVMThread* t = threads_[static_cast<size_t>(i)].get();
        return t ? t->priority : 0;
    };
    // Recurse into the smaller side and loop on the larger: the same order, bounded depth.
    while (low < high) {
        const int32_t pivot = priority(low + (high - low) / 2);
        int32_t i = low, j = high;
        while (i <= j) {
            while (priority(i) < pivot)
                ++i;
            while (priority(j) > pivot)
                --j;
            if (i <= j) {
                // Equal priorities need no swap, but both indexes still move, or the loop would
                // never end.
                if (priority(i) != priority(j))
                    std::swap(threads_[static_cast<size_t>(i)], threads_[static_cast<size_t>(j)]);
                ++i;
                --j;
            }
        }
        if (j - low < high - i) {
            if (low < j)
                SortThreads(low, j);
            low = i;
        } else {
            if (i < high)
                SortThreads(i, high);
            high = j;
        }
    }
}

void CClassVM::RunThread(CVMThread& thread)
{
    CVMThread* outer = running_;
    running_ = &thread;
    try {
        thread.RunLoop();
    } catch (const std::bad_alloc&) {
        // What a native could not get ends the program as a fault, at that place.
        Fault("out of memory");
    }
    NoteFaultPlace(thread);
    running_ = outer;
    // Runs can nest, so retired threads are freed only when the outermost ends; an outer run may
    // still be using one.
    if (!outer)
        retired_.clear();
}
