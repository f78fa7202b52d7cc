#pragma once

// A scene with a level on a memory screen, for the level and background buffer tests: the
// engine services answered in the test, a map built in memory, tile sets whose every tile and
// flip can be told apart, and a per-pixel reference of what the view should show.

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/engine_settings.h"
#include "core/random.h"
#include "graphics/display.h"
#include "graphics/graphics.h"
#include "graphics/image.h"
#include "scene/engine_services.h"
#include "scene/level_file.h"
#include "scene/level_geometry.h"
#include "scene/scene_context.h"
#include "tests/support/folder_path.h"

namespace leveltest {

class TestScene : public SceneContext {
public:
    explicit TestScene(EngineServices& services) : SceneContext(services) { ResetShared(); }
};

// The script engine of the rig: its tick is noted in the tick order, its byte table is the test's.
class RigScripts : public IdleScriptEngine {
public:
    RigScripts(std::vector<std::string>& order, const std::vector<uint8_t>& table) : order_(order), table_(table) {}
    void Tick() override { order_.push_back("scripts"); }
    std::span<const uint8_t> ByteTable() const override { return table_; }

private:
    std::vector<std::string>& order_;
    const std::vector<uint8_t>& table_;
};

class LevelRig : public EngineServices {
public:
    // depth 16 (RGB565 in 16 bits) or 24 (RGB888 in 32 bits).
    explicit LevelRig(int depth = 16, int width = 176, int height = 208)
        : width_(width), height_(height), display_(this)
    {
        SetScreenColorDepth(depth);
        const int bpp = depth == 24 ? 32 : 16;
        screen_.assign(static_cast<size_t>(width) * height * (bpp / 8), 0);
        display_.Init(screen_.data(), width, height, width * (bpp / 8), bpp, depth, true);
        scene = std::make_unique<TestScene>(*this);
        scene->UseScriptEngine(scripts);
        RenderState& render = scene->render;
        render.frameWidth = render.areaWidth = width;
        render.frameHeight = render.areaHeight = height;
        render.fullRect = {0, 0, width, height};
        frame_ = std::make_unique<CGraphics>(display_.GetFrameSurface());
    }
    ~LevelRig() override
    {
        frame_.reset();
        scene.reset();
        SetScreenColorDepth(16);
    }

    LevelState& Level() { return scene->map; }
    BackBufState& Buffer() { return scene->background; }
    CGraphics& Frame() { return *frame_; }
    Surface& FrameSurface() { return *display_.GetFrameSurface(); }

    // A map of columns x rows cells of tile x tile pixels; cell(c, r) gives each raw value.
    void UseMap(int columns, int rows, int tile, const std::function<uint32_t(int, int)>& cell,
                bool byteCells = true)
    {
        LevelState& level = Level();
        scene->levelFlags.noMap = false;
        level.mapWidth = level.strideWidth = columns;
        level.mapHeight = level.strideHeight = rows;
        level.cellCount = columns * rows;
        level.tileWidth = level.tileHeight = tile;
        FillLayer(level.base, columns, rows, cell, byteCells);
    }
    void UseBotlay(const std::function<uint32_t(int, int)>& cell)
    {
        LevelState& level = Level();
        level.botlayPresent = true;
        FillLayer(level.botlay, level.mapWidth, level.mapHeight, cell, true);
    }

    // A tile set of perRow x rows tiles: tile t is a colour of its own with a dark corner
    // mark at its top-left and a light stripe down its left edge, so every flip shows.
    void UseTileSet(int set, int perRow, int rows, int hue)
    {
        LevelState& level = Level();
        const int tw = level.tileWidth;
        const int th = level.tileHeight;
        auto image = std::make_unique<CImage>(static_cast<GraphicsServices*>(this), 0u);
        ASSERT_TRUE(image->CreateForScreen(perRow * tw, rows * th, false));
        for (int t = 0; t < perRow * rows; ++t) {
            const int x0 = (t % perRow) * tw;
            const int y0 = (t / perRow) * th;
            const uint32_t fill = PackScreenRgb((hue + t * 53) & 255, (t * 97 + 40) & 255,
                                                (hue * 3 + t * 31) & 255);
            const uint32_t mark = PackScreenRgb(0, 0, (t * 16) & 255);
            const uint32_t stripe = PackScreenRgb(255, 255, (hue + t) & 255);
            for (int j = 0; j < th; ++j)
                for (int i = 0; i < tw; ++i) {
                    uint32_t v = fill;
                    if (i < tw / 4 && j < th / 4)
                        v = mark;
                    else if (i == tw / 4 + 1)
                        v = stripe;
                    image->SetPixel(x0 + i, y0 + j, v);
                }
        }
        level.tilesPerRow[set] = TilesPerImageRow(image.get(), tw);
        if (set == kTileSetBase)
            level.baseCount = level.tilesPerRow[set] * rows;
        level.tileSets[set] = std::move(image);
    }

    // The view, ring and buffer for the current map, then the camera at (x, y).
    bool Start(int cameraX = 0, int cameraY = 0)
    {
        scene->level.ApplyViewBorders();
        if (!scene->level.ComputeMetrics() || !scene->backgroundBuffer.Create())
            return false;
        Place(cameraX, cameraY);
        return true;
    }

    // Puts the camera's top-left corner at (x, y) at once and lets the buffer follow.
    void Place(int x, int y, bool scroll = false)
    {
        LevelState& level = Level();
        level.centreX = level.targetX = (x + level.halfViewX) * 128;
        level.centreY = level.targetY = (y + level.halfViewY) * 128;
        PlaceCamera(level);
        if (scroll)
            scene->backgroundBuffer.Scroll();
        else
            scene->backgroundBuffer.Update();
    }

    void ClearFrame(uint32_t value)
    {
        frame_->SetClip(0, 0, width_, height_);
        frame_->SetNativeColor(value);
        frame_->FillRect(0, 0, width_, height_);
    }

    uint32_t FramePixel(int x, int y)
    {
        const Surface& s = FrameSurface();
        const uint8_t* row = s.pixels + static_cast<int64_t>(y) * s.pitch;
        if (s.bitsPerPixel == 16)
            return static_cast<uint32_t>(row[2 * x] | (row[2 * x + 1] << 8));
        uint32_t v = 0;
        std::memcpy(&v, row + 4 * x, 4);
        return v;
    }

    // What the level shows at view pixel (x, y) for the current camera: the base tile, or the
    // under-layer's where the base tile is 0 and an under-layer exists; -1 outside the map.
    int64_t Expected(int x, int y)
    {
        LevelState& level = Level();
        const int wx = level.cameraX + x;
        const int wy = level.cameraY + y;
        if (wx < 0 || wy < 0 || wx >= level.mapPixelWidth || wy >= level.mapPixelHeight)
            return -1;
        const int64_t cell =
            scene->level.GetCellIndex(wx / level.tileWidth, wy / level.tileHeight, -1);
        LevelCell c = DecodeCell(level.base.At(cell), level.base.cellsAreBytes);
        int layer = 0;
        if (level.botlayPresent && c.tile == 0) {
            c = DecodeCell(level.botlay.At(cell), level.botlay.cellsAreBytes);
            layer = 1;
        }
        return TilePixel(c, layer, wx % level.tileWidth, wy % level.tileHeight);
    }

    int64_t TilePixel(LevelCell c, int layer, int i, int j)
    {
        LevelState& level = Level();
        int set = layer == 1 ? kTileSetBotlay : kTileSetLevel;
        int tile = c.tile;
        if (layer == 0 && level.tileSets[kTileSetBase]) {
            if (tile < level.baseCount)
                set = kTileSetBase;
            else
                tile -= level.baseCount;
        }
        const int perRow = level.tilesPerRow[set];
        if (perRow <= 0)
            return -2;
        if (c.flip & 1)
            i = level.tileWidth - 1 - i;
        if (c.flip & 2)
            j = level.tileHeight - 1 - j;
        return level.tileSets[set]->GetPixel((tile % perRow) * level.tileWidth + i,
                                             (tile / perRow) * level.tileHeight + j);
    }

    // The first view pixel whose frame pixel differs from the reference, as text; empty when
    // the whole view matches.
    std::string CompareView()
    {
        LevelState& level = Level();
        const int vx = scene->render.fullRect.x + level.borders.left;
        const int vy = scene->render.fullRect.y + level.borders.top;
        for (int y = 0; y < level.viewHeight; ++y)
            for (int x = 0; x < level.viewWidth; ++x) {
                const int64_t want = Expected(x, y);
                if (want < 0)
                    continue;
                const uint32_t got = FramePixel(vx + x, vy + y);
                if (got != static_cast<uint32_t>(want))
                    return "view pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                           ") camera (" + std::to_string(level.cameraX) + ", " +
                           std::to_string(level.cameraY) + "): " + std::to_string(got) +
                           " instead of " + std::to_string(want);
            }
        return {};
    }

    // EngineServices.
    PackageFiles GetPackageFiles() const override { return PackageFiles::kSkip; }
    CString8 MakePathV(const char* format, const FormatArg* args, size_t argCount) const override
    {
        return testsupport::PathInFolder(basePath.c_str(), format, args, argCount);
    }
    void Fail(const char*) override { quit = true; }
    EngineSettings* GetSettings() override { return &settings; }
    const EngineSettings* GetSettings() const override { return &settings; }
    CDisplay* GetDisplay() override { return &display_; }
    RenderState* GetRenderState() override { return scene ? &scene->render : nullptr; }
    CImageCache* GetImageCache() override { return scene ? &scene->imageCache : nullptr; }
    void CountImagePixels(int32_t) override {}
    void RequestQuit(int32_t) override { quit = true; }
    bool IsQuitting() const override { return quit; }
    uint32_t GetTickCount() const override { return 0; }
    MersenneTwister* GetRandom() override { return &random_; }
    void CreateHttpWorkers(int32_t) override {}
    bool SelectHttpWorker(int32_t) override { return false; }
    HttpWorker* GetSelectedHttpWorker() override { return nullptr; }
    void DeleteHttpWorkers() override {}
    void ProcessInputQueue() override {}
    int32_t RunExclusiveTask() override { return -1; }
    void AddImagesDrawn(int32_t) override {}
    SceneContext* GetSceneContext() override { return scene.get(); }
    CWinCETextRenderer* GetTextRenderer() override { return nullptr; }
    void CountTextChars(int32_t) override {}
    void StopBackgroundTimer() override { tickOrder.push_back("scroll"); }
    void CountBufferDrawing(int32_t n, int32_t pixels) override
    {
        blits += n;
        bufferPixels += pixels;
    }

    std::unique_ptr<TestScene> scene;
    EngineSettings settings;
    std::string basePath = ".";
    std::vector<uint8_t> byteTable;
    std::vector<std::string> tickOrder;
    RigScripts scripts{tickOrder, byteTable};
    bool quit = false;
    int blits = 0;
    int64_t bufferPixels = 0;

private:
    static void FillLayer(LevelLayer& layer, int columns, int rows,
                          const std::function<uint32_t(int, int)>& cell, bool byteCells)
    {
        layer.Clear();
        layer.cellsAreBytes = byteCells;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) {
                if (byteCells)
                    layer.byteCells.push_back(static_cast<uint8_t>(cell(c, r)));
                else
                    layer.wordCells.push_back(static_cast<uint16_t>(cell(c, r)));
            }
    }

    int width_;
    int height_;
    std::vector<uint8_t> screen_;
    CDisplay display_;
    std::unique_ptr<CGraphics> frame_;
    MersenneTwister random_;
};

}  // namespace leveltest
