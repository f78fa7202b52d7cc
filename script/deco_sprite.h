#pragma once

// A deco sprite: a fixed picture that a script leaves on the level. The scheduler draws it in
// its place of the priority walk; it runs no code.

#include <cstdint>

class SceneContext;

class CDecoSprite {
public:
    CDecoSprite(SceneContext& scene, int32_t left, int32_t right, int32_t top, int32_t bottom,
                int32_t x, int32_t y, int32_t sprite, int32_t key);

    // Records the sprite with its blending and light into the draw list, unless the level is
    // not shown or the sprite lies outside the view.
    void Draw();

    int16_t left;
    int16_t right;
    int16_t top;
    int16_t bottom;
    int16_t x;
    int16_t y;
    int16_t sprite;
    // The creating command's priority shifted left by 16.
    int32_t key;
    int16_t parallax = 1024;
    // Source and destination percent of red, green and blue.
    int16_t blendWeights[6] = {100, 0, 100, 0, 100, 0};
    int32_t lightValue = -1;
    // The next walk clears it instead of drawing.
    uint8_t skipOnce = 0;

private:
    SceneContext& scene_;
};
