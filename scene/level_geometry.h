#pragma once

// The level's view and camera arithmetic on its state record: view size from the borders, ring
// geometry, camera limits, the camera's glide and jumps, and the cell-index remapping. The
// units: view, ring and camera in pixels; centre, target and limits in 1/128 pixel.

#include <cstdint>
#include <span>

#include "scene/level_state.h"

// Applies pending borders (in pixels, or 1/64 of a tile), then the view size, camera limits and
// half view for a target of the given size. A border wider than the target leaves an empty view.
void ApplyViewBorders(LevelState& level, int32_t targetWidth, int32_t targetHeight);

// Map pixel size, ring size, camera limits, tiles per view, ring columns, rows and period from
// the view size and the tile size. With a map, a tile side of 0 or less is refused (false);
// without one such a side counts 16 tiles per view.
bool ComputeLevelMetrics(LevelState& level, bool hasMap);

// View size from the target size and the current borders, then metrics, half view and the
// camera from the centre (negative camera coordinates become 0).
bool ComputeViewLimits(LevelState& level, int32_t targetWidth, int32_t targetHeight, bool hasMap);

void ClampCameraTarget(LevelState& level);

// Heads the camera for the view position (x, y) in level pixels, already moved by the camera
// offset and the drawing bounds. In the jumping modes the centre follows at once: a jump beyond
// the ring asks the buffer for a full redraw, and a pending snap places the camera.
void SetCameraTarget(LevelState& level, BackBufState& buffer, int32_t x, int32_t y);

// One frame of the camera: the smooth modes glide by 1/divisor of the way (a divisor of 0 or
// less goes straight to the target); then the camera follows the centre.
void StepCamera(LevelState& level, int32_t divisor);

// The camera (top-left view corner in level pixels) for the current centre.
void PlaceCamera(LevelState& level);

// Row-major index of the cell at (column, row) after remapping. The table is the script byte
// table; a read outside it leaves the cell unmapped. The result may lie outside the layers.
int64_t GetRemappedCellIndex(const LevelState& level, int32_t column, int32_t row, int32_t key,
                             std::span<const uint8_t> table);

// The row's parallax factor in 1/1024 (s16 at the parallax offset + 2 x row); 1024, following
// the camera, when the table does not hold it.
int32_t ParallaxFactor(const LevelState& level, int32_t row, std::span<const uint8_t> table);

// The horizontal scroll of a row under row parallax, in level pixels.
int32_t ParallaxScrollX(const LevelState& level, int32_t row, std::span<const uint8_t> table);

// Image width / tile width: 0 for a missing image or a tile width of 0 or less.
int32_t TilesPerImageRow(CImage* image, int32_t tileWidth);
