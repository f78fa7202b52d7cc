#pragma once

// The level's state and the background buffer's state: the tile map with its layers and tile
// sets, the view inside the frame, the camera, the cell-index remapping, and the ring image with
// its caches. Both records live in the scene's state; CLevel and BackBuf work on them.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/string8.h"
#include "core/told_once.h"
#include "graphics/image.h"

// Margins of the level view inside the frame, in pixels.
struct ViewBorders {
    int32_t top = 0;
    int32_t left = 0;
    int32_t bottom = 0;
    int32_t right = 0;
};

// One layer of cells, row-major: bytes (tile in bits 0-5, flip in 6-7) or 16-bit values (tile
// in bits 0-13, flip in 14-15).
struct LevelLayer {
    std::vector<uint8_t> byteCells;
    std::vector<uint16_t> wordCells;
    bool cellsAreBytes = false;

    int64_t Size() const
    {
        return cellsAreBytes ? static_cast<int64_t>(byteCells.size())
                             : static_cast<int64_t>(wordCells.size());
    }
    // The raw cell value; the caller has checked 0 <= index < Size().
    uint32_t At(int64_t index) const
    {
        return cellsAreBytes ? byteCells[static_cast<size_t>(index)]
                             : wordCells[static_cast<size_t>(index)];
    }
    // The cell as scripts read it, sign-extended from its 8 or 16 bits; 0 outside the layer. The
    // cell width is tested once for the bound and the read (scripts scan maps cell by cell).
    int32_t SignedAt(int64_t index) const
    {
        const uint64_t i = static_cast<uint64_t>(index);
        if (cellsAreBytes)
            return i < byteCells.size() ? static_cast<int8_t>(byteCells[i]) : 0;
        return i < wordCells.size() ? static_cast<int16_t>(wordCells[i]) : 0;
    }
    // Stores the low 8 or 16 bits of value; the caller has checked 0 <= index < Size().
    void Set(int64_t index, int32_t value)
    {
        if (cellsAreBytes)
            byteCells[static_cast<size_t>(index)] = static_cast<uint8_t>(value);
        else
            wordCells[static_cast<size_t>(index)] = static_cast<uint16_t>(value);
    }
    void Clear()
    {
        byteCells.clear();
        wordCells.clear();
        cellsAreBytes = false;
    }
};

// Which tile-set image a tile number comes from.
enum TileSetIndex : int32_t {
    kTileSetBase = 0,   // tile numbers 0 .. baseCount - 1
    kTileSetLevel = 1,  // the numbers after them
    kTileSetBotlay = 2,
};

// Camera modes (bit 2 adds row parallax and two-pass drawing).
enum CameraMode : int32_t {
    kCameraSmooth = 0,
    kCameraJump = 1,
    kCameraCentred = 2,
    kCameraSmoothParallax = 4,
    kCameraJumpParallax = 5,
};

// Cell-index remapping: which table rewrites the row or the column of a cell.
struct CellRemap {
    int32_t mode = -1;  // -1 none; 0 rows; 1 column shift and row per row; 2 columns by key
    int32_t count = 0;  // the remapping applies only while positive
    int32_t base = 0;   // offset of the table in the script byte table
    std::vector<std::pair<int32_t, int32_t>> pairs;  // mode 2: (key, table offset)

    void Reset()
    {
        mode = -1;
        count = 0;
        base = 0;
        pairs.clear();
    }
};

struct LevelState {
    // The module's names that the level reads (set by the module loader): the module name (the
    // level tile set, and the level data unless overridden), the level data name (empty or "*":
    // the module name) and the under-layer's data name.
    CString8 moduleName;
    CString8 levelDataName;
    CString8 botlayDataName;

    // Map size in tiles; the copies are the row stride of cell indices and its height.
    int32_t mapWidth = 0;
    int32_t mapHeight = 0;
    int32_t strideWidth = 0;
    int32_t strideHeight = 0;
    int32_t cellCount = 0;
    int32_t mapPixelWidth = 0;
    int32_t mapPixelHeight = 0;
    int32_t tileWidth = 0;
    int32_t tileHeight = 0;

    LevelLayer base;
    std::vector<int8_t> attributes;  // one per base cell; 0 when the file has none
    bool botlayPresent = false;
    LevelLayer botlay;

    std::unique_ptr<CImage> tileSets[3];  // TileSetIndex
    int32_t tilesPerRow[3] = {};
    int32_t baseCount = 0;

    ViewBorders borders;
    ViewBorders pendingBorders;
    bool bordersPending = false;
    bool pendingInTiles = false;  // pending borders count 1/64 of a tile

    int32_t viewWidth = 0;
    int32_t viewHeight = 0;
    int32_t ringWidth = 0;
    int32_t ringHeight = 0;
    int32_t tilesPerViewX = 0;
    int32_t tilesPerViewY = 0;
    int32_t ringColumns = 0;
    int32_t ringRows = 0;
    int32_t periodWidth = 0;
    int32_t periodHeight = 0;

    // Camera centre, target and limits in 1/128 pixel; the camera in level pixels.
    int32_t centreX = 0;
    int32_t centreY = 0;
    int32_t targetX = 0;
    int32_t targetY = 0;
    int32_t minCentreX = 0;
    int32_t maxCentreX = 0;
    int32_t minCentreY = 0;
    int32_t maxCentreY = 0;
    int32_t halfViewX = 0;
    int32_t halfViewY = 0;
    int32_t halfViewX128 = 0;
    int32_t halfViewY128 = 0;
    int32_t cameraX = 0;
    int32_t cameraY = 0;

    int32_t cameraMode = kCameraSmooth;
    int32_t parallaxOffset = -1;           // in the script byte table; negative = none
    int32_t overlayOffsets[2] = {-1, -1};  // pass 0 and pass 1 lists; negative = none
    CellRemap remap;

    bool objectsDrawn = false;
    bool snapCamera = false;

    bool RowParallax() const { return (cameraMode & 4) != 0 && parallaxOffset >= 0; }
};

struct BackBufState {
    std::unique_ptr<CImage> ringImage;
    std::vector<uint16_t> baseCache;    // ring columns x ring rows; kCacheEmpty = nothing drawn
    std::vector<uint16_t> botlayCache;
    int32_t mode = 0;  // 0 tiles; anything else shows the frozen picture in the ring image
    bool fullRedraw = false;
    bool forceRedraw = false;
    int32_t lastCameraX = 0;
    int32_t lastCameraY = 0;
    int32_t firstColumn = 0;
    int32_t firstRow = 0;
    int32_t previousFirstColumn = 0;
    int32_t previousFirstRow = 0;
    // The tiles beyond their set that were told of, by set and tile number: once each.
    ToldOnce<2> tilesBeyondTold;

    static constexpr uint16_t kCacheEmpty = 0xFFFF;
};
