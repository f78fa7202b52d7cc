// The background buffer each frame: the ring copied into a 176 x 208 frame at 16 bits, and a
// camera step of one pixel (inside a tile) or across a tile (one new column of cells), against
// a memcpy of the view's bytes (and, for the frame copy, against the same bytes copied row by
// row).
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
#include "scene/level_view.h"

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

        LevelState& level = context->scene.level;
        context->scene.levelNoMap = false;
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
        LevelState& level = context->scene.level;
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
}

// The same bytes copied row by row between buffers of the ring's and the frame's pitches: the
// floor of any copy that cannot move the view in one block.
void MemcpyViewRows(benchmark::State& state)
{
    std::vector<uint16_t> from((kWidth + kTile) * (kHeight + kTile), 7);
    std::vector<uint16_t> to(kWidth * kHeight);
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y)
            std::memcpy(to.data() + y * kWidth, from.data() + y * (kWidth + kTile),
                        kWidth * sizeof(uint16_t));
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}

void BM_DrawToFrame(benchmark::State& state)
{
    Scene& s = TheScene();
    for (auto _ : state) {
        s.context->backgroundBuffer.DrawToFrame(s.frame.get());
        benchmark::ClobberMemory();
    }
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
}

void BM_ScrollPixel(benchmark::State& state) { Steps(state, 1); }
void BM_ScrollTile(benchmark::State& state) { Steps(state, kTile); }

}  // namespace

BENCHMARK(BM_DrawToFrame)->Name("draw_to_frame/ours");
BENCHMARK(MemcpyView)->Name("draw_to_frame/reference");
BENCHMARK(BM_DrawToFrame)->Name("draw_to_frame_by_rows/ours");
BENCHMARK(MemcpyViewRows)->Name("draw_to_frame_by_rows/reference");
BENCHMARK(BM_ScrollPixel)->Name("scroll_one_pixel/ours");
BENCHMARK(MemcpyView)->Name("scroll_one_pixel/reference");
BENCHMARK(BM_ScrollTile)->Name("scroll_across_a_tile/ours");
BENCHMARK(MemcpyView)->Name("scroll_across_a_tile/reference");

CORVELLO_GOAL("draw_to_frame", 1.3, "memcpy of the view");

CORVELLO_REFERENCE("draw_to_frame_by_rows", "memcpy of the view row by row");
CORVELLO_REFERENCE("scroll_one_pixel", "memcpy of the view");
CORVELLO_REFERENCE("scroll_across_a_tile", "memcpy of the view");
CORVELLO_BENCH_MAIN()
