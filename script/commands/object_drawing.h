#pragma once

// The operations that every drawing command of the interpreter rests on: naming the object's
// sprite, the visibility test that gives the screen position, and the recording of what the
// object shows into the frame's draw list.

#include <cstdint>

class CScriptObject;

// Sets the sprite, its size and the sprite box; halign -1 leaves the position alone, any other
// value first moves the position so that the sprite is aligned at it.
void SetSprite(CScriptObject& o, int32_t sprite, int32_t halign, int32_t valign);
// The visibility test; computes the screen position.
bool CheckVisible(CScriptObject& o);
// Records the object's sprite at its screen position (through the blend weights when blended).
void BufferSprite(CScriptObject& o, bool blended);
void BufferSpriteTransformed(CScriptObject& o, int32_t sprite, int32_t angle, int32_t scaleX,
                             int32_t scaleY, int32_t pivotX, int32_t pivotY);
// Draw-list opcodes 6, 7, 12, 13, 15 and 16 on a box aligned at the object's position.
void BufferShape(CScriptObject& o, int32_t kind, int32_t w, int32_t h, int32_t halign,
                 int32_t valign);
// Opcodes 8-11 on a box centred on the object's position.
void BufferArcShape(CScriptObject& o, int32_t kind, int32_t w, int32_t h, int32_t a, int32_t b);

// Opcodes 3 (text line), 4 (line with a number) and 5 (number) at the object's position; the box
// spans the line's size by the alignment.
void BufferText(CScriptObject& o, int32_t kind, int32_t halign, int32_t valign, int32_t line,
                int32_t value);

// Opcode 17: the w x h part of the slot's image that starts at (sx, sy), on a box aligned at the
// object's position.
void BufferImage(CScriptObject& o, int32_t slot, int32_t sx, int32_t sy, int32_t w, int32_t h,
                 int32_t halign, int32_t valign);
// The screenshot request's position: the screen position of a box aligned at the object's
// position, when it is visible.
void SetScreenShotRect(CScriptObject& o, int32_t w, int32_t h, int32_t halign, int32_t valign);

// Grid units to pixels: (g x cell x 2) >> 7, in 64 bits.
int32_t GridToPixels(int32_t g, int32_t cell);
