#include "host/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace host {
namespace {

std::atomic<bool> virtualMode{false};
std::atomic<uint32_t> virtualNow{0};

const std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();

}  // namespace

uint32_t TickCount()
{
    if (virtualMode.load(std::memory_order_acquire))
        return virtualNow.load(std::memory_order_acquire);
    auto elapsed = std::chrono::steady_clock::now() - origin;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

void Sleep(uint32_t ms)
{
    if (virtualMode.load(std::memory_order_acquire)) {
        virtualNow.fetch_add(ms, std::memory_order_acq_rel);
        // Worker threads still need the processor while the UI thread "sleeps".
        std::this_thread::yield();
        return;
    }
    if (ms == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void UseVirtualClock(uint32_t start)
{
    virtualNow.store(start, std::memory_order_release);
    virtualMode.store(true, std::memory_order_release);
}

void UseRealClock()
{
    virtualMode.store(false, std::memory_order_release);
}

bool IsVirtualClock()
{
    return virtualMode.load(std::memory_order_acquire);
}

void AdvanceVirtualClock(uint32_t ms)
{
    if (virtualMode.load(std::memory_order_acquire))
        virtualNow.fetch_add(ms, std::memory_order_acq_rel);
}

}  // namespace host
