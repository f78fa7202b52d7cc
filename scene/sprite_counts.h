#pragma once

// What sprite drawing adds to the frame statistics in each frame: plain counters that the
// drawing adds to, once a sprite, where the owner points EngineServices::spriteCounts.

#include <cstdint>

struct SpriteCounts {
    int32_t runs = 0;         // pieces drawn
    int32_t pixels[2] = {};   // the pixels they covered: plain, blended
    int32_t rlePixels = 0;    // of those, the pixels of run-length-encoded sprites

    void Add(int32_t n, int32_t covered, bool blended, int32_t rle)
    {
        runs += n;
        pixels[blended ? 1 : 0] += covered;
        rlePixels += rle;
    }
};
