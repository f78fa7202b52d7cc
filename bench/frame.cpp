// The whole frame of a busy scene on a 480 x 640 screen, headless: the scripts of 200 animated
// sprites and two text lines, the scrolling level with its under-layer, the draw list and the
// presentation, against a memcpy of one frame's bytes (goal: at most 10 times as long).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "bench/ratio.h"
#include "graphics/display.h"
#include "graphics/graphics.h"
#include "host/clock.h"
#include "host/files.h"
#include "platform/engine_context.h"
#include "platform/engine_control.h"
#include "platform/game_canvas.h"
#include "scene/draw_list.h"

namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 640;
constexpr int64_t kSpriteCommandBits =
    drawbits::kOpcode + drawbits::kWorld + 2 * drawbits::kCoordinate + drawbits::kSprite;

// The engine on the benchmark's package and a memory screen, run until the busy module has
// loaded and its objects have all started.
struct Engine {
    Engine()
    {
        host::UseVirtualClock(100000);
        const std::string dir = CORVELLO_BENCH_FIXTURE;
        const auto data = std::filesystem::temp_directory_path() / "corvello-bench-frame";
        std::filesystem::create_directories(data);
        host::SetPackageDir(dir);
        host::SetDataDir(data.string());
        SetScreenColorDepth(16);
        control.SetBasePath(CString8(dir.c_str()));
        control.LoadSettings(control.MakePath("_set.bin"));
        screen.assign(static_cast<size_t>(kWidth) * kHeight, 0);
        control.GetDisplay()->Init(reinterpret_cast<uint8_t*>(screen.data()), kWidth, kHeight, kWidth * 2, 16, 16,
                                   true);
        started = control.InitEngine(0);
        for (int i = 0; started && i < 40; ++i)
            Frame();
    }

    void Frame()
    {
        host::Sleep(static_cast<uint32_t>(control.GetFrameInterval()));
        control.GetCanvas()->Tick();
    }

    CEngineControl control;
    std::vector<uint16_t> screen;
    bool started = false;
};

// Frames and seconds of every sample of ours, printed as frames per second when the run ends.
struct FrameRate {
    double frames = 0;
    double seconds = 0;
};

FrameRate& Rate()
{
    static FrameRate rate;
    static const bool printed = [] {
        std::atexit([] {
            if (Rate().seconds > 0)
                std::printf("whole_frame: %.0f frames per second (480x640, 200 sprites, two text lines)\n",
                            Rate().frames / Rate().seconds);
        });
        return true;
    }();
    (void)printed;
    return rate;
}

Engine& Shared()
{
    static Engine engine;
    return engine;
}

void WholeFrame(benchmark::State& state)
{
    Engine& e = Shared();
    if (!e.started) {
        state.SkipWithError("the benchmark package did not start");
        return;
    }
    // The fewest bits that a frame's scripts recorded: the list is emptied after each frame has
    // played it, so a frame that ran no scripts shows as 0.
    CDrawList& list = e.control.GetContext()->drawList;
    int64_t fewest = INT64_MAX;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        e.Frame();
        benchmark::ClobberMemory();
        fewest = std::min(fewest, int64_t{list.GetWordIndex()} * 32 + list.GetBitIndex());
        list.Reset();
    }
    Rate().frames += static_cast<double>(state.iterations());
    Rate().seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bench::Check(state, fewest >= 200 * kSpriteCommandBits, "a frame's scripts did not record their 200 sprites");
}

void MemcpyFrame(benchmark::State& state)
{
    std::vector<uint8_t> from(static_cast<size_t>(kWidth) * kHeight * 2, 0x5A);
    std::vector<uint8_t> to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::ClobberMemory();
    }
    bench::Check(state, to == from, "the frame was not copied");
}

}  // namespace

BENCHMARK(WholeFrame)->Name("whole_frame/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(MemcpyFrame)->Name("whole_frame/reference")->Unit(benchmark::kMicrosecond);
CORVELLO_GOAL("whole_frame", 10.0, "memcpy of one 480x640 16-bit frame");

CORVELLO_BENCH_MAIN();
