#pragma once

// The preview screen: a modal browser of the entries of the package file "preview" (a colour,
// a picture, a description and a link each), paged with the direction keys or by touching its
// arrow pictures, run by a script command until the user leaves.

#include <cstdint>

class SceneContext;

// Runs the screen with the script's font number and the text-table line for the wrapped
// description. False when "preview" is missing, has another version or cannot be read; true
// when the user left or the program is quitting.
bool RunPreviewScreen(SceneContext& scene, int32_t font, int32_t line);

// Opens "preview", checks the version and reads the entry count and the six pictures.
bool LoadPreviewImages(SceneContext& scene);
// Reads entry index into the preview slots; false for an index outside the entries or a
// missing file (the slots then stay as they were).
bool LoadPreviewFile(SceneContext& scene, int32_t index);
void FreePreviewImages(SceneContext& scene);

// Draws the current entry with its arrows over the level's frame size and presents it.
void DrawPreviewScreen(SceneContext& scene);
