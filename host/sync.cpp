#include "host/sync.h"

#include <chrono>
#include <system_error>

namespace host {

void Event::Set()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        signalled_ = true;
    }
    if (manualReset_)
        changed_.notify_all();
    else
        changed_.notify_one();
}

void Event::Reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = false;
}

bool Event::Wait(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    const auto isSet = [this] { return signalled_; };
    if (timeoutMs == kWaitForever)
        changed_.wait(lock, isSet);
    else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), isSet))
        return false;
    if (!manualReset_)
        signalled_ = false;
    return true;
}

Thread::~Thread()
{
    Join();
}

namespace {
std::atomic<int> threadStartsLeft{-1};
}  // namespace

void SetThreadStartLimit(int count)
{
    threadStartsLeft.store(count < 0 ? -1 : count);
}

bool Thread::Start(std::function<void()> body)
{
    if (thread_.joinable())
        return false;
    int left = threadStartsLeft.load();
    while (left >= 0) {
        if (left == 0)
            return false;
        if (threadStartsLeft.compare_exchange_weak(left, left - 1))
            break;
    }
    stop_.store(false);
    try {
        thread_ = std::thread(std::move(body));
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool Thread::SetPriority(int priority)
{
    priority_ = priority;
    return thread_.joinable();
}

void Thread::Join()
{
    if (!thread_.joinable())
        return;
    if (IsCurrent())
        thread_.detach();
    else
        thread_.join();
}

void Thread::Detach()
{
    if (thread_.joinable())
        thread_.detach();
}

}  // namespace host
