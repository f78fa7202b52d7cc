// One frame of a running fade: the captured frame copied back and blended toward the fade
// colour (type 0), against a plain copy of the frame's bytes. fade_frame_avx2 is the same blend
// with the AVX-512 kernels turned off, as on a processor without them: its arithmetic loop takes
// about seventeen vector operations for sixteen pixels where the table lookups take four, so it is
// reported without a goal of its own (fade_frame's goal holds for whichever loop the processor runs).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "bench/ratio.h"
#include "graphics/display.h"
#include "graphics/graphics.h"
#include "graphics/pixel_traits.h"
#include "host/files.h"
#include "platform/engine_context.h"
#include "platform/engine_control.h"
#include "platform/game_canvas.h"

namespace {

constexpr int kWidth = 240;
constexpr int kHeight = 320;

// An engine over a memory screen. The package folder is empty, so the scripts do not start,
// but the context, the canvas and the frame buffer are made, which is all a fade needs.
struct Engine {
    Engine()
    {
        const auto dir = std::filesystem::temp_directory_path() / "corvello-bench-canvas";
        std::filesystem::create_directories(dir);
        host::SetPackageDir(dir.string());
        host::SetDataDir(dir.string());
        SetScreenColorDepth(16);
        screen.assign(static_cast<size_t>(kWidth) * kHeight, 0);
        control.SetBasePath(CString8(dir.string().c_str()));
        control.GetDisplay()->Init(reinterpret_cast<uint8_t*>(screen.data()), kWidth, kHeight,
                                   kWidth * 2, 16, 16, true);
        control.InitEngine(0);
        // The empty package's "Unable to initialize scripts" is expected here, not a row's mistake.
        LogClearRecentErrors();
        Surface* frame = control.GetDisplay()->GetFrameSurface();
        CGraphics g(frame);
        g.SetClip(0, 0, kWidth, kHeight);
        for (int y = 0; y < kHeight; y += 8) {
            g.SetColor(y & 255, (y * 3) & 255, 255 - (y & 255));
            g.FillRect(0, y, kWidth, 8);
        }
        RenderState& render = control.GetContext()->render;
        render.fadeType = 0;
        render.fadeColor = PackScreenRgb(255, 255, 255);
        control.GetCanvas()->CaptureFrame();
    }

    CEngineControl control;
    std::vector<uint16_t> screen;
};

Engine& Shared()
{
    static Engine engine;
    return engine;
}

// The frame's bytes set to 0 (black, which neither side's frame holds), so that a row can tell
// afterwards that every pixel was written.
void Blacken(Surface& frame)
{
    std::memset(frame.pixels, 0, static_cast<size_t>(frame.pitch) * frame.height);
}

bool EveryPixelWritten(const Surface& frame)
{
    for (int y = 0; y < frame.height; ++y) {
        const auto* row = reinterpret_cast<const uint16_t*>(frame.pixels + static_cast<ptrdiff_t>(y) * frame.pitch);
        if (std::find(row, row + frame.width, 0) != row + frame.width)
            return false;
    }
    return true;
}

void BM_FadeFrame(benchmark::State& state)
{
    Engine& e = Shared();
    CGameCanvas* canvas = e.control.GetCanvas();
    Surface& frame = *e.control.GetDisplay()->GetFrameSurface();
    Blacken(frame);
    int percent = 0;
    for (auto _ : state) {
        canvas->FadeFrame(percent);
        percent = (percent + 7) % 101;
        benchmark::ClobberMemory();
    }
    bench::Check(state, EveryPixelWritten(frame), "the fade did not write the whole frame");
}

void MemcpyFrame(benchmark::State& state)
{
    Engine& e = Shared();
    Surface* frame = e.control.GetDisplay()->GetFrameSurface();
    const size_t bytes = static_cast<size_t>(frame->pitch) * frame->height;
    std::vector<uint8_t> copy(frame->pixels, frame->pixels + bytes);
    Blacken(*frame);
    for (auto _ : state) {
        std::memcpy(frame->pixels, copy.data(), bytes);
        benchmark::ClobberMemory();
    }
    bench::Check(state, std::memcmp(frame->pixels, copy.data(), bytes) == 0 && EveryPixelWritten(*frame),
                 "the frame was not copied");
}

void BM_FadeFrameAvx2(benchmark::State& state)
{
    raster::AllowAvx512(false);
    BM_FadeFrame(state);
    raster::AllowAvx512(true);
}

}  // namespace

BENCHMARK(BM_FadeFrame)->Name("fade_frame/ours");
BENCHMARK(MemcpyFrame)->Name("fade_frame/reference");
CORVELLO_GOAL("fade_frame", 2.0, "memcpy of the frame");
BENCHMARK(BM_FadeFrameAvx2)->Name("fade_frame_avx2/ours");
BENCHMARK(MemcpyFrame)->Name("fade_frame_avx2/reference");
CORVELLO_REFERENCE("fade_frame_avx2", "memcpy of the frame");

CORVELLO_BENCH_MAIN();
