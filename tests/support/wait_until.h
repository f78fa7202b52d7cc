// Waits for what another thread (a server, a worker) does in real time: polls the condition
// until it holds. The bound only keeps a broken test from hanging: minutes, so that a loaded
// machine never reaches it.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::minutes(2))
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace testsupport
