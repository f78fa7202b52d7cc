// The effect stages of a player's pipeline. Every stage is made switched off and nothing here
// switches one on, so each leaves the blocks it is given unchanged; they keep the calls the
// player's pipeline makes.
#pragma once

#include <cstdint>

#include "core/crit_sec.h"

class CDelayEffect {
public:
    explicit CDelayEffect(int mode) : mode_(mode) {}
    void SetFormat(int channels, int rate);
    void Process(int bits, uint8_t* data, uint32_t bytes);
    void Clear();
    void Free();
    int Mode() const { return mode_; }

private:
    CCritSec lock_;
    int mode_ = 0;
};

class CSurroundEffect {
public:
    virtual ~CSurroundEffect() = default;
    void Process(int bits, uint8_t* data, uint32_t bytes);

private:
    CCritSec lock_;
};

class CBassBoostEffect {
public:
    void SetFormat(int channels, int rate);
    void Process(int bits, uint8_t* data, uint32_t bytes);
    void ResetState();
    void Disable();

private:
    CCritSec lock_;
};

class CChorusEffect {
public:
    void Allocate(int rate);
    void Process(int bits, uint8_t* data, uint32_t bytes);
    void Reset();
    void Free();

private:
    CCritSec lock_;
};
