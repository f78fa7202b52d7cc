#pragma once

// The grid operations that movement, drawing and collision commands share: an object's cell
// size and screen grid, grid units against pixels, and the map cell and attribute at a point.

#include <cstdint>

class CScriptObject;

// Grid units to 1/128 pixel: g x cell x 2.
int32_t GridToPixel128(int32_t g, int32_t cell);
// 1/128 pixel to grid units: (v >> 1) / cell, toward zero; a cell size of 0 gives 0.
int32_t PixelToGrid(int32_t v128, int32_t cell);
// The same with the object's cell width (X) or height (Y).
int32_t GridToPixelX(const CScriptObject& o, int32_t g);
int32_t GridToPixelY(const CScriptObject& o, int32_t g);
int32_t PixelToGridX(const CScriptObject& o, int32_t v128);
int32_t PixelToGridY(const CScriptObject& o, int32_t v128);
// The cell size and grid origin of the object's grid mode; other modes leave them alone.
void SetGridMode(CScriptObject& o);
// The map cell that holds the object; may lie outside the level.
int64_t CellUnderObject(const CScriptObject& o);
// The attribute of the cell at level pixel (px, py) in the object's cell size; the default
// attribute outside the table or with a cell size of 0.
int32_t AttributeAtPixel(const CScriptObject& o, int64_t px, int64_t py);
int32_t DefaultTileAttribute(const CScriptObject& o);
