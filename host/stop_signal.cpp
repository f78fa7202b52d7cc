/*
 * Keeps the reason to stop in one lock-free atomic that the signal handler and the raise functions
 * write and StopSignal reads. The handler does nothing but store the number, so it is safe at any
 * point of the program. Stores are relaxed because the flag publishes no other data.
 */
#include "host/stop_signal.h"

#include <atomic>
#include <csignal>
#include <cstdio>

namespace host {

std::atomic<int> detail::stopSignal{0};

namespace {

using detail::stopSignal;
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler stores into it");

extern "C" void OnStopSignal(int signal)
{
    stopSignal.store(signal, std::memory_order_relaxed);
}

}  // namespace

void InstallStopSignals()
{
    struct sigaction action = {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    // A blocking call goes on: the flag is read where the engine looks for a quit anyway.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

const char* StopSignalName()
{
    // Static, so the returned text outlives the call; a later unnamed value overwrites it. The
    // longest text, "signal -2147483648", takes 19 of the 24 bytes.
    static char other[24];
    switch (StopSignal()) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    case kStopFrameHeld:
        return "the frame watchdog";
    case kStopConsoleGone:
        return "a closed console";
    default:
        std::snprintf(other, sizeof other, "signal %d", StopSignal());
        return other;
    }
}

void RaiseStopFlag(int signal)
{
    stopSignal.store(signal, std::memory_order_relaxed);
}

bool RaiseStopFlagUnlessRaised(int signal)
{
    int none = 0;
    // With SIGTERM stored, the exchange finds 15 instead of 0 and changes nothing.
    return stopSignal.compare_exchange_strong(none, signal, std::memory_order_relaxed);
}

}  // namespace host
