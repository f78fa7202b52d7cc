#pragma once

// The level: the tile map with its layers and tile sets, the view inside the frame and the
// camera over the map, and the frame's entry into the script engines (Tick) and into drawing
// (Draw). Its state is the scene's LevelState; the background buffer turns cells into pixels.

#include <cstdint>
#include <span>

#include "core/string8.h"

class CGraphics;
class CImage;
class EngineSettings;
class SceneContext;

class CLevel {
public:
    explicit CLevel(SceneContext& scene) : scene_(scene) {}

    // name + ".png" when such a file exists, else name + ".bmp".
    CString8 TileSetFileName(const CString8& name) const;
    // Loads a tile-set image and, when a palette file is named and the settings allow it, gives
    // it the palette of that file.
    bool Colorize(const CString8& fileName, const CString8& paletteFileName, CImage& image,
                  bool colorKey);
    // Reads "<name>.bin" into layer 0 (the base layer, with attributes) or 1 (the under-layer).
    bool LoadLevelData(const CString8& name, int32_t layer);
    // Loading phase 6: the layers, the view and the ring geometry.
    bool init();

    void ApplyViewBorders();
    bool ComputeMetrics();
    void ClampCameraTarget();
    // Heads the camera for the view position (x, y) in level pixels.
    void SetCamera(int32_t x, int32_t y);
    // Once a frame: the camera's glide, then the background follows.
    void ScrollStep();
    // Row-major cell index after remapping; may lie outside the layers.
    int64_t GetCellIndex(int32_t column, int32_t row, int32_t key) const;
    // Remaps cell indices through the table of count entries at base: mode 0 by row, 1 by
    // column shift and row, 2 by column. The map takes the remapped size and the background is
    // drawn anew.
    void SetRemap(int32_t mode, int32_t count, int32_t base);

    // One logic tick: halt and resume requests, the draw list emptied, then the script engine
    // with the frame's input and the camera.
    void Tick();
    // The background, then the frame's draw list (twice, around the overlay rows, in the
    // layered camera modes).
    void Draw(CGraphics* graphics);

    static bool FillBlackWhenHalted(const EngineSettings& settings);

    // The command scripts' byte table that remapping, parallax and overlay lists read; empty in
    // virtual-machine mode, whose arrays are not reachable from here yet.
    std::span<const uint8_t> ScriptByteTable() const;

private:
    void PlayDrawList(CGraphics* graphics, int32_t passFilter);
    // The script engine's frame, with the input released once between its two steps.
    void RunScripts();

    SceneContext& scene_;
};

// The view and ring again after the borders or the target size changed; the background buffer
// is made anew. False (and the program asked to quit) when it cannot be.
bool ComputeViewportLimits(SceneContext& scene);

// The first pointer position lies inside the drawing bounds.
bool IsPointerInViewport(const SceneContext& scene);
