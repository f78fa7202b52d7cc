#pragma once

// The background tile buffer: the level's tiles pre-drawn in a ring image a tile larger than the
// view each way. Map column c lives in ring column c mod columns (rows alike), so scrolling
// redraws only the cells that come into view, and two caches of the cell values last drawn let a
// redraw skip the cells that did not change. Each frame the ring goes into the frame in up to
// four pieces, around the exclusion rectangle when there is one.

#include <cstdint>
#include <span>

class CGraphics;
class CImage;
class SceneContext;
struct BackBufState;
struct LevelState;

// Why the program ends when the ring buffer of a new view cannot be made.
inline constexpr const char kBackgroundBufferFailed[] = "the background buffer could not be made";

class BackBuf {
public:
    explicit BackBuf(SceneContext& scene) : scene_(scene) {}

    // Makes (or clears and keeps) the ring image and the caches for the current ring geometry.
    // Without a map, or with an empty view, there is no ring. False when memory runs out.
    bool Create();
    void Release();

    // Draw-list opcode 23: any mode but 0 freezes the frame drawn so far as the background;
    // mode 0 goes back to the tiles.
    void SetMode(int32_t mode);

    // Redraws the view's cells when the camera moved or a redraw was asked for.
    void Update();
    // After a camera step: draws only the columns and rows that came into view.
    void Scroll();

    // One map cell: into the ring at ring cell (ringColumn, ringRow) when graphics is null,
    // else straight into the frame with (ringColumn, ringRow) as its frame position.
    void DrawCell(int32_t column, int32_t row, int32_t ringColumn, int32_t ringRow, int32_t key,
                  CGraphics* graphics);
    // One tile at (x, y): layer 0 or 1 into the ring (or the given graphics), layer -1 into the
    // frame clipped to the view.
    void DrawTile(int32_t x, int32_t y, int32_t tile, int32_t flip, int32_t layer,
                  CGraphics* graphics);

    void DrawToFrame(CGraphics* graphics);
    // The overlay rows of one pass of the two-pass drawing.
    void DrawOverlay(CGraphics* graphics, int32_t pass);
    // Draw-list opcode 14: the base tiles under a region of the view (right and bottom
    // exclusive, view coordinates) straight into the frame.
    void DrawRegion(CGraphics* graphics, int32_t left, int32_t right, int32_t top,
                    int32_t bottom);

    // Row parallax: every map row scrolls by its own factor.
    void UpdateRows();
    void DrawRowsToFrame(CGraphics* graphics);
    void DrawOverlayTile(CGraphics* graphics, int32_t x, int32_t y, int32_t tile, int32_t flip);
    // Draws the tile whose source corner in the set is (sourceX, sourceY) with its top-left at
    // (x, y), showing only what lies inside the clip rectangle.
    void BlitTile(CGraphics* graphics, CImage* set, int32_t x, int32_t y, int32_t sourceX,
                  int32_t sourceY, int32_t flip, int32_t clipX, int32_t clipY, int32_t clipW,
                  int32_t clipH);


private:
    static bool StartUpdate(const LevelState& level, BackBufState& state);
    struct Rect {
        int32_t x = 0;
        int32_t y = 0;
        int32_t w = 0;
        int32_t h = 0;
    };

    LevelState& Level() const;
    BackBufState& State() const;
    bool HasMap() const;
    std::span<const uint8_t> ByteTable() const;
    // The view in frame pixels, and the parts of it left outside the exclusion rectangle.
    Rect View() const;
    int32_t VisibleParts(Rect parts[4]) const;
    // The set that holds a tile number, and the number inside it; null when none can draw it.
    CImage* TileSource(int32_t& tile, int32_t layer, int32_t& sourceX, int32_t& sourceY) const;
    // Draws the ring image at (x, y) inside the visible parts of the view, limited to clip.
    void DrawRingPiece(CGraphics* graphics, int32_t x, int32_t y, const Rect& clip,
                       const Rect* parts, int32_t partCount);
    void DrawRange(int32_t firstColumn, int32_t endColumn, int32_t firstRow, int32_t endRow);
    void CountBlits(int32_t blits, int64_t pixels);

    SceneContext& scene_;
};
