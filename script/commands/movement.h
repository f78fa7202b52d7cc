#pragma once

// The moves of a script object over the level's cells, which other command families reuse: the
// position in 1/128 pixel leads, the whole-pixel position, the box and the cell follow it.

#include <cstdint>

class CScriptObject;

// dx, dy in grid units.
void GridMove(CScriptObject& o, int32_t dx, int32_t dy);
// dx, dy in whole pixels.
void PixelMove(CScriptObject& o, int32_t dx, int32_t dy);
// Shifts the box and the offset inside the cell by ddx, ddy pixels and carries whole cells into
// the column and row; a cell size of 0 or below carries nothing.
void TrackCell(CScriptObject& o, int64_t ddx, int64_t ddy);
// The attributes of the object's cell and of the cell under its foot (level objects only).
void UpdateGroundAttributes(CScriptObject& o);
// 1 when the object stands on ground of kind v (v >= 1), or on any ground (v <= 0).
int32_t GroundTest(const CScriptObject& o, int32_t v);
// Settles the object onto the ground under it: a slope's surface or the last pixel row of a
// flat cell.
void GroundSnap(CScriptObject& o, int32_t s);
void PlaceOnView(CScriptObject& o, int32_t dx, int32_t dy, int32_t anchor);
