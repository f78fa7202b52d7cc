#pragma once

#include <cstdint>

#include "scene/sprite_counts.h"

// Per-frame timers and drawing counters with decaying averages (sum - sum/8 + sample), and the
// frame number that the key ring and suspend use as their time base. Times are milliseconds of
// the engine's tick counter.
class FrameStats {
public:
    int BeginFrame();
    int EndFrame();

    int StartLogicTimer();
    int StopLogicTimer();
    int StartRenderTimer();
    int StopRenderTimer();
    int StartBackgroundTimer();
    int StopBackgroundTimer();

    // Drawing code calls these from inner loops: plain additions.
    void AddChars(int n) { charsThisFrame_ += n; }
    void AddBufferPixels(int n, int flag) { bufferPixels_[flag ? 1 : 0] += n; }
    void AddBufferBlits(int n) { bufferBlits_ += n; }
    // Sprite drawing adds to these directly (EngineServices::spriteCounts).
    SpriteCounts& Sprites() { return sprites_; }
    void AddImagesDrawn(int n)
    {
        imagesDrawn_ += n;
        imageFlag_ = true;
    }
    void AddImagePixels(int n)
    {
        if (imageFlag_)
            imagePixels_ += n;
        imageFlag_ = false;
    }

    int GetAverageFrameTime() const { return frameTimeSum_ >> 3; }
    int GetAverageLogicTime() const { return logicTimeSum_ >> 3; }
    int GetAverageRenderTime() const { return renderTimeSum_ >> 3; }
    int GetAverageBlits() const { return blitSum_ >> 3; }
    int GetAveragePixels() const { return pixelSum_ >> 3; }
    int GetAverageIdleTime() const { return idleTimeSum_ >> 3; }
    int GetAverageChars() const;
    int GetFps() const { return fps_; }
    int GetFrameNumber() const { return frameNumber_; }

    int GetRlePixels() const { return sprites_.rlePixels; }
    int GetImagesDrawn() const { return imagesDrawn_; }
    int GetImagePixels() const { return imagePixels_; }

    static constexpr int kCharRingSize = 20;

private:
    uint32_t Now() const;

    uint32_t frameStart_ = 0;
    uint32_t logicStart_ = 0;
    uint32_t renderStart_ = 0;
    uint32_t backgroundStart_ = 0;
    int32_t frameTime_ = 0;
    int32_t logicTime_ = 0;
    int32_t renderTime_ = 0;
    int32_t backgroundTime_ = 0;
    int32_t frameTimeSum_ = 0;
    int32_t logicTimeSum_ = 0;
    int32_t renderTimeSum_ = 0;
    int32_t idleTime_ = 0;
    int32_t idleTimeSum_ = 0;
    int32_t fps_ = 0;
    int32_t framesThisSecond_ = 0;
    uint32_t fpsTick_ = 0;
    int32_t frameNumber_ = 0;
    int32_t charsThisFrame_ = 0;
    SpriteCounts sprites_;  // runs, pixels (two sub-counters) and run-length pixels of sprites
    int32_t bufferPixels_[2] = {};
    int32_t bufferBlits_ = 0;
    int32_t charRing_[kCharRingSize] = {};
    int32_t charRingCount_ = 0;
    int32_t blitSum_ = 0;
    int32_t pixelSum_ = 0;
    int32_t imagesDrawn_ = 0;
    bool imageFlag_ = false;
    int32_t imagePixels_ = 0;
};
