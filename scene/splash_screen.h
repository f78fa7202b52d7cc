#pragma once

// Splash files: pictures on background colours, each held for a time, shown modally by a
// script command. The stream readers are shared with the preview screen.

#include <cstdint>
#include <memory>

#include "core/string8.h"

class CImage;
class DataStream;
class SceneContext;

// Three bytes b0 b1 b2 as b0 << 16 | b1 << 8 | b2.
uint32_t ReadColor24(DataStream& stream);
// A signed 32-bit length L and a PNG file of L bytes; none for L <= 0 or a picture that cannot
// be read (the stream is then behind the bytes that were there).
std::unique_ptr<CImage> ReadStreamImage(SceneContext& scene, DataStream& stream);

// Shows name + ".spl" with ms milliseconds a picture and returns when done; a missing file
// shows nothing. The waits go through the modal pump and end when the program quits.
void ShowSplashFile(SceneContext& scene, const CString8& name, int32_t ms);

// One picture centred on a colour (a raw frame-buffer pixel) over the level's frame size, then
// presented. A null image fills the colour only.
void DrawSplashScreen(SceneContext& scene, CImage* image, uint32_t color);
// The start-up splash into the frame buffer: red, and the splash image centred.
void DrawSplash(SceneContext& scene);
