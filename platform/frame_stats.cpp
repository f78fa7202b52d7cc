/*
 * Times the engine's frames and turns their counts into running averages. BeginFrame clears the
 * per-frame counters and takes the start tick, drawing code adds to the counters, and EndFrame
 * folds them into the sums and advances the frame number. The logic, render and background timers
 * work as start and stop pairs in between. The background timer has to stop before the render
 * timer, which adds its result.
 */
#include "platform/frame_stats.h"

#include "platform/engine_control.h"

namespace {

// Tick differences wrap like the counter; sums wrap in 32 bits rather than overflow.
int32_t Elapsed(uint32_t now, uint32_t start)
{
    return static_cast<int32_t>(now - start);
}

void Decay(int32_t& sum, int32_t sample)
{
    // A steady sample settles at eight times its value, which is why the getters shift right by 3:
    // with 16 each time, 128 - 16 + 16 stays 128 and reads as 16.
    const uint32_t s = static_cast<uint32_t>(sum) - static_cast<uint32_t>(sum >> 3) +
                       static_cast<uint32_t>(sample);
    sum = static_cast<int32_t>(s);
}

}  // namespace

uint32_t FrameStats::Now() const
{
    return CEngineControl::TickNow();
}

int FrameStats::BeginFrame()
{
    charsThisFrame_ = 0;
    sprites_ = SpriteCounts();
    bufferPixels_[0] = bufferPixels_[1] = 0;
    bufferBlits_ = 0;
    imagesDrawn_ = 0;
    imageFlag_ = false;
    imagePixels_ = 0;

    const uint32_t now = Now();
    // Idle time runs from the end of the last frame to now: start 1000, length 12 and now 1016
    // give 4. Frame 0 has no predecessor.
    idleTime_ = frameNumber_ != 0 ? Elapsed(now, frameStart_ + static_cast<uint32_t>(frameTime_)) : 0;
    frameStart_ = now;
    return static_cast<int>(frameStart_);
}

int FrameStats::EndFrame()
{
    framesThisSecond_ += 1;
    frameNumber_ += 1;

    const uint32_t now = Now();
    frameTime_ = Elapsed(now, frameStart_);
    // A zero tick means that no second has begun, so the first frame publishes a rate at once.
    if (Elapsed(now, fpsTick_ + 1000) >= 0 || fpsTick_ == 0) {
        fpsTick_ = now;
        fps_ = framesThisSecond_;
        framesThisSecond_ = 0;
    }

    if (charRingCount_ < kCharRingSize) {
        charRing_[charRingCount_++] = charsThisFrame_;
    } else {
        // Once full, the oldest entry at index 0 is shifted out.
        for (int i = 1; i < kCharRingSize; ++i)
            charRing_[i - 1] = charRing_[i];
        charRing_[kCharRingSize - 1] = charsThisFrame_;
    }

    Decay(frameTimeSum_, frameTime_);
    Decay(logicTimeSum_, logicTime_);
    Decay(renderTimeSum_, renderTime_);
    Decay(blitSum_, static_cast<int32_t>(static_cast<uint32_t>(sprites_.runs) + static_cast<uint32_t>(bufferBlits_)));
    const uint32_t pixels = static_cast<uint32_t>(sprites_.pixels[0]) + static_cast<uint32_t>(sprites_.pixels[1]) +
                            static_cast<uint32_t>(bufferPixels_[0]) + static_cast<uint32_t>(bufferPixels_[1]);
    Decay(pixelSum_, static_cast<int32_t>(pixels));
    // A frame left without EndFrame moves the start but keeps the older length, which can make the
    // gap negative.
    if (idleTime_ < 0)
        idleTime_ = 0;
    Decay(idleTimeSum_, idleTime_);
    return frameTime_;
}

int FrameStats::StartLogicTimer()
{
    logicStart_ = Now();
    return static_cast<int>(logicStart_);
}

int FrameStats::StopLogicTimer()
{
    logicTime_ = Elapsed(Now(), logicStart_);
    Decay(logicTimeSum_, logicTime_);
    return logicTime_;
}

int FrameStats::StartRenderTimer()
{
    renderStart_ = Now();
    return static_cast<int>(renderStart_);
}

int FrameStats::StopRenderTimer()
{
    renderTime_ = static_cast<int32_t>(static_cast<uint32_t>(Elapsed(Now(), renderStart_)) +
                                       static_cast<uint32_t>(backgroundTime_));
    return renderTime_;
}

int FrameStats::StartBackgroundTimer()
{
    backgroundStart_ = Now();
    return static_cast<int>(backgroundStart_);
}

int FrameStats::StopBackgroundTimer()
{
    backgroundTime_ = Elapsed(Now(), backgroundStart_);
    return backgroundTime_;
}

int FrameStats::GetAverageChars() const
{
    if (charRingCount_ == 0)
        return 0;
    int64_t sum = 0;
    for (int i = 0; i < charRingCount_; ++i)
        sum += charRing_[i];
    return static_cast<int>(sum / charRingCount_);
}
