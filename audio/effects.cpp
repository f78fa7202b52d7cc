#include "audio/effects.h"

void CDelayEffect::SetFormat(int channels, int rate)
{
    CAutoLock lock(&lock_);
    channels_ = channels;
    rate_ = rate;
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

void CBassBoostEffect::SetFormat(int channels, int rate)
{
    CAutoLock lock(&lock_);
    channels_ = channels;
    rate_ = rate;
}

void CBassBoostEffect::Process(int, uint8_t*, uint32_t)
{
    CAutoLock lock(&lock_);
}

void CBassBoostEffect::ResetState()
{
    CAutoLock lock(&lock_);
    for (int32_t& h : history_)
        h = 0;
}

void CBassBoostEffect::Disable()
{
    CAutoLock lock(&lock_);
    channels_ = 0;
    rate_ = 0;
}

void CChorusEffect::Allocate(int rate)
{
    CAutoLock lock(&lock_);
    rate_ = rate;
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
    rate_ = 0;
}
