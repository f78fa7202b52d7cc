// The background buffer each frame: the ring copied into a 176 x 208 frame at 16 bits, and a
// camera step of one pixel (inside a tile) or across a tile (one new column of cells), against
// a memcpy of the view's bytes (and, for the frame copy, against a memcpy per row of the same
// ring pieces).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/ratio.h"
#include "graphics/graphics.h"
#include "graphics/image.h"
#include "platform/engine_context.h"
#include "platform/engine_control.h"
#include "scene/back_buf.h"
#include "scene/level.h"
#include "scene/level_geometry.h"

namespace {

constexpr int kWidth = 176;
constexpr int kHeight = 208;
constexpr int kTile = 16;

struct Scene {
    Scene()
    {
        SetScreenColorDepth(16);
        control.GetDisplay()->Init(reinterpret_cast<uint8_t*>(screen.data()), kWidth, kHeight,
                                   kWidth * 2, 16, 16, true);
        context = std::make_unique<EngineContext>(control);
        RenderState& render = context->render;
        render.areaWidth = render.frameWidth = kWidth;
        render.areaHeight = render.frameHeight = kHeight;
        render.fullRect = {0, 0, kWidth, kHeight};
        frame = std::make_unique<CGraphics>(control.GetDisplay()->GetFrameSurface());

        LevelState& level = context->map;
        context->levelFlags.noMap = false;
        level.mapWidth = level.strideWidth = 200;
        level.mapHeight = level.strideHeight = 200;
        level.tileWidth = level.tileHeight = kTile;
        level.base.cellsAreBytes = true;
        for (int r = 0; r < 200; ++r)
            for (int c = 0; c < 200; ++c)
                level.base.byteCells.push_back(
                    static_cast<uint8_t>(((c * 7 + r * 3) % 63) | ((c & 3) << 6)));
        auto tiles = std::make_unique<CImage>(&control, 0u);
        tiles->CreateForScreen(8 * kTile, 8 * kTile, false);
        for (int y = 0; y < 8 * kTile; ++y)
            for (int x = 0; x < 8 * kTile; ++x)
                tiles->SetPixel(x, y, static_cast<uint32_t>(x * 37 + y * 11));
        level.tilesPerRow[kTileSetLevel] = 8;
        level.tileSets[kTileSetLevel] = std::move(tiles);
        context->level.ApplyViewBorders();
        context->level.ComputeMetrics();
        context->backgroundBuffer.Create();
        Place(37 * kTile + 5, 21 * kTile + 3);
        context->backgroundBuffer.Update();
    }

    void Place(int x, int y)
    {
        LevelState& level = context->map;
        level.centreX = (x + level.halfViewX) * 128;
        level.centreY = (y + level.halfViewY) * 128;
        PlaceCamera(level);
    }

    CEngineControl control;
    std::vector<uint16_t> screen = std::vector<uint16_t>(kWidth * kHeight);
    std::unique_ptr<EngineContext> context;
    std::unique_ptr<CGraphics> frame;
};

Scene& TheScene()
{
    static Scene scene;
    return scene;
}

void MemcpyView(benchmark::State& state)
{
    std::vector<uint16_t> from(kWidth * kHeight, 7);
    std::vector<uint16_t> to(kWidth * kHeight);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), to.size() * sizeof(uint16_t));
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    bench::Check(state, to == from, "the view was not copied");
}

// The frame's pixels, row by row.
std::vector<uint16_t> FramePixels(Scene& s)
{
    const Surface& frame = *s.control.GetDisplay()->GetFrameSurface();
    std::vector<uint16_t> pixels;
    for (int32_t y = 0; y < kHeight; ++y) {
        const auto* row = reinterpret_cast<const uint16_t*>(frame.pixels + int64_t{y} * frame.pitch);
        pixels.insert(pixels.end(), row, row + kWidth);
    }
    return pixels;
}

// Whether the frame shows the view as the ring drawn again from the map shows it.
bool FrameShowsTheMap(Scene& s)
{
    const std::vector<uint16_t> shown = FramePixels(s);
    s.context->backgroundBuffer.Update();
    s.context->backgroundBuffer.DrawToFrame(s.frame.get());
    return FramePixels(s) == shown;
}

// The ring is not contiguous in the frame: at a camera inside a period it lands as up to four
// pieces (the ring's right and bottom parts top-left of the view, its left and top parts after
// them). Any copy must move each piece's rows separately, so the fair floor is a memcpy per row
// of the same pieces, from the same ring image into the same frame.
void MemcpyRingPieces(benchmark::State& state)
{
    Scene& s = TheScene();
    const LevelState& level = s.context->map;
    const Surface& ring = s.context->background.ringImage->RawSurface();
    const Surface& frame = *s.control.GetDisplay()->GetFrameSurface();
    const int32_t offsetX = ((level.cameraX % level.periodWidth) + level.periodWidth) % level.periodWidth;
    const int32_t offsetY = ((level.cameraY % level.periodHeight) + level.periodHeight) % level.periodHeight;
    struct Piece {
        int32_t fromX, fromY, toX, toY, w, h;
    };
    std::vector<Piece> pieces;
    for (const int32_t toX : {0, level.periodWidth - offsetX})
        for (const int32_t toY : {0, level.periodHeight - offsetY}) {
            const int32_t fromX = toX == 0 ? offsetX : 0;
            const int32_t fromY = toY == 0 ? offsetY : 0;
            const int32_t w = std::min(kWidth - toX, level.periodWidth - fromX);
            const int32_t h = std::min(kHeight - toY, level.periodHeight - fromY);
            if (w > 0 && h > 0)
                pieces.push_back({fromX, fromY, toX, toY, w, h});
        }
    std::memset(frame.pixels, 0, static_cast<size_t>(frame.pitch) * frame.height);
    for (auto _ : state) {
        for (const Piece& p : pieces)
            for (int32_t y = 0; y < p.h; ++y)
                std::memcpy(frame.pixels + int64_t{p.toY + y} * frame.pitch + 2 * p.toX,
                            ring.pixels + int64_t{p.fromY + y} * ring.pitch + 2 * p.fromX,
                            2 * static_cast<size_t>(p.w));
        benchmark::DoNotOptimize(frame.pixels);
        benchmark::ClobberMemory();
    }
    bench::Check(state, FrameShowsTheMap(s), "the pieces do not make the view");
}

void BM_DrawToFrame(benchmark::State& state)
{
    Scene& s = TheScene();
    const Surface& frame = *s.control.GetDisplay()->GetFrameSurface();
    std::memset(frame.pixels, 0, static_cast<size_t>(frame.pitch) * frame.height);
    for (auto _ : state) {
        s.context->backgroundBuffer.DrawToFrame(s.frame.get());
        benchmark::ClobberMemory();
    }
    bench::Check(state, FrameShowsTheMap(s), "the frame does not show the view");
}

// Steps the camera back and forth by `step` pixels from a tile's left edge.
void Steps(benchmark::State& state, int step)
{
    Scene& s = TheScene();
    const int x = 40 * kTile + (step == 1 ? 4 : 0);
    const int y = 30 * kTile;
    int i = 0;
    for (auto _ : state) {
        s.Place(x + ((i++ & 1) ? step : 0), y);
        s.context->backgroundBuffer.Scroll();
        benchmark::ClobberMemory();
    }
    // The scrolled ring shows what a ring drawn again shows.
    s.context->backgroundBuffer.DrawToFrame(s.frame.get());
    const bool shows = FrameShowsTheMap(s);
    s.Place(37 * kTile + 5, 21 * kTile + 3);
    s.context->backgroundBuffer.Update();
    bench::Check(state, shows, "the scrolled ring does not show the view");
}

void BM_ScrollPixel(benchmark::State& state) { Steps(state, 1); }
void BM_ScrollTile(benchmark::State& state) { Steps(state, kTile); }

}  // namespace

BENCHMARK(BM_DrawToFrame)->Name("draw_to_frame/ours");
BENCHMARK(MemcpyRingPieces)->Name("draw_to_frame/reference");
BENCHMARK(BM_DrawToFrame)->Name("draw_to_frame_one_block/ours");
BENCHMARK(MemcpyView)->Name("draw_to_frame_one_block/reference");
BENCHMARK(BM_ScrollPixel)->Name("scroll_one_pixel/ours");
BENCHMARK(MemcpyView)->Name("scroll_one_pixel/reference");
BENCHMARK(BM_ScrollTile)->Name("scroll_across_a_tile/ours");
BENCHMARK(MemcpyView)->Name("scroll_across_a_tile/reference");

CORVELLO_GOAL("draw_to_frame", 1.2, "memcpy per row of the same ring pieces");

CORVELLO_REFERENCE("draw_to_frame_one_block", "memcpy of the view");
CORVELLO_REFERENCE("scroll_one_pixel", "memcpy of the view");
CORVELLO_REFERENCE("scroll_across_a_tile", "memcpy of the view");
CORVELLO_BENCH_MAIN()
