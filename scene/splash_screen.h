#pragma once

// Splash files: pictures on background colours, each held for a time, shown modally by a
// script command. The stream readers are shared with the preview screen.

#include <cstdint>
#include <memory>

#include "core/string8.h"

class CEngineFile;
class CImage;
class DataStream;
class SceneContext;

// The most bytes a picture inside a splash or preview file may have: a full-screen picture of
// a real package takes some tens of KiB.
inline constexpr int32_t kMaxStreamImageBytes = 16 << 20;

// Three bytes b0 b1 b2 as b0 << 16 | b1 << 8 | b2.
uint32_t ReadColor24(DataStream& stream);
// A signed 32-bit length L and a PNG file of L bytes; none for L <= 0 or a picture that cannot
// be read. A length past the file or past kMaxStreamImageBytes makes the picture corrupt: it is
// refused before anything is read for it, with a warning naming the file (source), and the file
// is left at its end, as a length the file cannot hold would leave it. The picture is charged to
// the engine's budget under the name source.
std::unique_ptr<CImage> ReadStreamImage(SceneContext& scene, CEngineFile& file, const char* source);

// Shows name + ".spl" with ms milliseconds a picture and returns when done; a missing file
// shows nothing. The waits go through the modal pump and end when the program quits.
void ShowSplashFile(SceneContext& scene, const CString8& name, int32_t ms);

// One picture centred on a colour (a raw frame-buffer pixel) over the level's frame size, then
// presented. A null image fills the colour only.
void DrawSplashScreen(SceneContext& scene, CImage* image, uint32_t color);
