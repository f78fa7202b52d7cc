// Paces the frames: runs the frame callback when a frame is due and sleeps until then
// otherwise. The next frame is due one interval after the previous one started; a frame that
// took longer than the interval makes the next one due at once.
#pragma once

#include <cstdint>

class FrameTimer {
public:
    using Callback = void (*)();

    FrameTimer();

    void Tick(Callback callback);
    void SetInterval(uint32_t ms) { interval_ = ms; }
    void Pause();
    void Resume();

    uint32_t GetNextDue() const { return nextDue_; }
    bool IsPaused() const { return paused_; }

private:
    uint32_t interval_ = 0;
    uint32_t nextDue_ = 0;
    bool paused_ = true;
};
