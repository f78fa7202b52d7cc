// Mixing two native pixels of one screen format with six blend weights.
//
// Weights are signed 16-bit values in units of 1/128, in the order red source, red destination,
// green source, green destination, blue source, blue destination. Each channel becomes
// (source * wSource + destination * wDestination) >> 7, clamped to the channel's range; bits
// outside the three channels are dropped. Any weight is allowed: the arithmetic is exact, so
// large weights clamp instead of wrapping.
#pragma once

#include <cstdint>

using BlendFunction = uint32_t (*)(uint32_t source, uint32_t destination, const int16_t* weights);

uint32_t BlendRgb444(uint32_t source, uint32_t destination, const int16_t* weights);
uint32_t BlendRgb555(uint32_t source, uint32_t destination, const int16_t* weights);
uint32_t BlendRgb565(uint32_t source, uint32_t destination, const int16_t* weights);
uint32_t BlendRgb666(uint32_t source, uint32_t destination, const int16_t* weights);
uint32_t BlendRgb888(uint32_t source, uint32_t destination, const int16_t* weights);

// The blend function of a pixel format number (12, 15, 16, 18, 24); null for any other number.
BlendFunction GetBlendFunction(int32_t formatNumber);
