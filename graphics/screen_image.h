// The frame buffer: an image in the screen's own pixel format.
#pragma once

#include <cstdint>

class GraphicsServices;
class CImage;

// A new image of width x height in the given screen format (12, 15, 16, 18 or 24), rows padded
// to a multiple of 4 bytes, row 0 at the top, zero-filled, without colour key. The image owns its
// pixels. Null when the size or format is unusable or memory runs out.
CImage* CreateScreenImage(GraphicsServices* services, int32_t width, int32_t height,
                          int32_t formatNumber);
