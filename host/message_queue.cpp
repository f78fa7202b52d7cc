/*
 * Keeps messages in posting order behind one mutex and lets threads sleep until something they
 * want is there. The two kinds of waiters register themselves before sleeping on one shared
 * condition variable, and a post reads that registration to decide whether to notify. Waiting
 * removes nothing, so a waiter still has to take the message with Peek.
 */
#include "host/message_queue.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace host {

void MessageQueue::Post(Message message)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Decided under the lock that waiters register under: a waiter is either listed here
        // already or finds the new message in its own first check, so no wake-up is lost.
        wake = anyWaiters_ > 0 || std::find(idWaiters_.begin(), idWaiters_.end(), message.id) != idWaiters_.end();
        messages_.push_back(std::move(message));
    }
    if (wake)
        ready_.notify_all();
}

void MessageQueue::Post(uint32_t id, uintptr_t wParam, intptr_t lParam)
{
    Message message;
    message.id = id;
    message.wParam = wParam;
    message.lParam = lParam;
    Post(std::move(message));
}

bool MessageQueue::Peek(Message& out)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (messages_.empty())
        return false;
    out = std::move(messages_.front());
    messages_.pop_front();
    return true;
}

bool MessageQueue::Wait(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    ++anyWaiters_;
    const bool any = ready_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !messages_.empty(); });
    --anyWaiters_;
    return any;
}

bool MessageQueue::WaitFor(uint32_t id, uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    const auto waiting = [this, id] {
        return std::any_of(messages_.begin(), messages_.end(), [id](const Message& m) { return m.id == id; });
    };
    idWaiters_.push_back(id);
    const bool found = ready_.wait_for(lock, std::chrono::milliseconds(timeoutMs), waiting);
    // Removes one entry only, so another thread waiting for the same id stays registered.
    idWaiters_.erase(std::find(idWaiters_.begin(), idWaiters_.end(), id));
    return found;
}

bool MessageQueue::Contains(uint32_t id) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Message& m : messages_) {
        if (m.id == id)
            return true;
    }
    return false;
}

size_t MessageQueue::Size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_.size();
}

void MessageQueue::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
}

MessageQueue& MainQueue()
{
    static MessageQueue queue;
    return queue;
}

}  // namespace host
