#include "host/message_queue.h"

#include <chrono>
#include <utility>

namespace host {

void MessageQueue::Post(Message message)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back(std::move(message));
    }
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
    return ready_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !messages_.empty(); });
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
