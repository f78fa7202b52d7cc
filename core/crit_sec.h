#pragma once

// CCritSec: a recursive lock that counts its holds; CAutoLock holds one for a scope.

#include <atomic>
#include <cstdint>

#include "host/sync.h"

class CCritSec {
public:
    CCritSec() = default;
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;

    void Lock()
    {
        section.Lock();
        lockCount.fetch_add(1);
    }
    // Takes the lock only when no other thread holds it.
    bool TryLock()
    {
        if (!section.TryLock())
            return false;
        lockCount.fetch_add(1);
        return true;
    }
    // Without a matching Lock it does nothing.
    void Unlock()
    {
        if (lockCount.load() <= 0)
            return;
        lockCount.fetch_sub(1);
        section.Unlock();
    }
    int32_t GetLockCount() const { return lockCount.load(); }

private:
    host::CritSec section;
    std::atomic<int32_t> lockCount{0};
};

class CAutoLock {
public:
    explicit CAutoLock(CCritSec* lock_) : lock(lock_) { lock->Lock(); }
    ~CAutoLock() { lock->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CCritSec* lock;
};
