/*
 * All but one of these methods take their own stage's lock and return without touching their
 * arguments, so a call waits for any other thread inside the same object and then changes nothing.
 * CDelayEffect::Free is the exception and takes no lock.
 */
#include "audio/effects.h"

void CDelayEffect::SetFormat(int, int)
{
    CAutoLock lock(&lock_);
}

void CDelayEffect::Process(int, uint8_t*, uint32_t)
{
    CAutoLock lock(&lock_);
}

void CDelayEffect::Clear()
{
    CAutoLock lock(&lock_);
}

void CDelayEffect::Free() {}

void CSurroundEffect::Process(int, uint8_t*, uint32_t)
{
    CAutoLock lock(&lock_);
}

void CBassBoostEffect::SetFormat(int, int)
{
    CAutoLock lock(&lock_);
}

void CBassBoostEffect::Process(int, uint8_t*, uint32_t)
{
    CAutoLock lock(&lock_);
}

void CBassBoostEffect::ResetState()
{
    CAutoLock lock(&lock_);
}

void CBassBoostEffect::Disable()
{
    CAutoLock lock(&lock_);
}

void CChorusEffect::Allocate(int)
{
    CAutoLock lock(&lock_);
}

void CChorusEffect::Process(int, uint8_t*, uint32_t)
{
    CAutoLock lock(&lock_);
}

void CChorusEffect::Reset()
{
    CAutoLock lock(&lock_);
}

void CChorusEffect::Free()
{
    CAutoLock lock(&lock_);
}
