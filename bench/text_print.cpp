// Printing 100 cached 40-character lines in a sprite font, against the 4,000 direct sprite draws
// that printing makes.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "graphics/graphics.h"
#include "host/files.h"
#include "platform/engine_context.h"
#include "platform/engine_control.h"
#include "scene/sprites/object_set.h"
#include "scene/text/font.h"
#include "scene/text/text_table.h"

namespace {

// Compares CTextTable::PrintLine with a loop that draws the same text's sprites one by one. Both
// work on a single Scene, built on first use, which loads the font sprites and the text and draws
// into a 16-bit pixel buffer in memory. Each benchmark clears that buffer, repeats its 100 lines,
// and then checks that every row of text left some pixels behind.
constexpr int32_t kLines = 100;
constexpr int32_t kWidth = 176;
constexpr int32_t kHeight = 208;

// The order of the members matters: the context is built from control, and graphics points to
// surface, which points into pixels. They are destroyed in reverse, so each goes before what it
// refers to.
struct Scene {
    CEngineControl control;
    std::unique_ptr<EngineContext> context;
    std::vector<uint16_t> pixels = std::vector<uint16_t>(static_cast<size_t>(kWidth) * kHeight);
    Surface surface{};
    std::unique_ptr<CGraphics> graphics;
    bool ready = false;

    Scene()
    {
        // The fixture's folder has to be set before the loads below look for their files.
        host::SetPackageDir(CORVELLO_BENCH_FIXTURE);
        control.SetBasePath(CString8(CORVELLO_BENCH_FIXTURE));
        context = std::make_unique<EngineContext>(control);
        RenderState& r = context->render;
        r.viewWidth = r.areaWidth = kWidth;
        r.viewHeight = r.areaHeight = kHeight;
        r.fullRect = {0, 0, kWidth, kHeight};
        surface.pixels = reinterpret_cast<uint8_t*>(pixels.data());
        surface.width = surface.extentWidth = kWidth;
        surface.height = surface.extentHeight = kHeight;
        surface.pitch = kWidth * 2;
        surface.bitsPerPixel = 16;
        surface.formatNumber = 16;
        graphics = std::make_unique<CGraphics>(&surface);
        // The steps stop at the first failure, and the benchmarks then skip with an error instead
        // of drawing without a font.
        ready = context->moduleObjectSet.LoadByName("font", false) && context->textTable.Load("bench") &&
                context->text.fonts.Valid(0) != nullptr;
    }
    int32_t Y(int32_t line) const { return 4 + (line % 20) * 10; }

    // Every one of the 20 rows of lines shows text: a row of pixels between its top and the
    // next row's holds a drawn pixel.
    bool EveryRowDrawn() const
    {
        for (int32_t line = 0; line < 20; ++line) {
            const auto from = pixels.begin() + static_cast<ptrdiff_t>(Y(line)) * kWidth;
            // The last row's band ends at 204, inside the 208 rows of the buffer. A zero pixel
            // counts as not drawn, which relies on the buffer having been cleared to 0.
            if (std::all_of(from, from + 10 * kWidth, [](uint16_t p) { return p == 0; }))
                return false;
        }
        return true;
    }
};

Scene& TheScene()
{
    static Scene scene;
    return scene;
}

void BM_PrintOurs(benchmark::State& state)
{
    Scene& s = TheScene();
    if (!s.ready) {
        state.SkipWithError("the text fixture did not load");
        return;
    }
    CTextTable& table = s.context->textTable;
    // The pixels are shared by both benchmarks, so without this the other one's picture could pass
    // the check.
    std::fill(s.pixels.begin(), s.pixels.end(), 0);
    for (auto _ : state) {
        for (int32_t line = 0; line < kLines; ++line)
            table.PrintLine(s.graphics.get(), 0, 2, s.Y(line), 0, 0, line, CTextTable::kNoNumber);
        benchmark::DoNotOptimize(s.pixels.data());
    }
    bench::Check(state, s.EveryRowDrawn(), "the lines were not printed");
}
BENCHMARK(BM_PrintOurs)->Name("print_lines/ours");

void BM_PrintReference(benchmark::State& state)
{
    Scene& s = TheScene();
    if (!s.ready) {
        state.SkipWithError("the text fixture did not load");
        return;
    }
    // The sprite numbers and widths are worked out before timing starts, so the loop measures only
    // the draws.
    CFont* font = s.context->text.fonts.Valid(0);
    CObjectSet& set = s.context->moduleObjectSet;
    const int32_t first = font->GetFirstSprite();
    CString8 text;
    s.context->textTable.GetLine(0, text);
    std::vector<int32_t> sprites, advances;
    for (int32_t i = 0; i < text.GetLength(); ++i) {
        // Unsigned, so that bytes from 128 up do not turn negative and fall below the first
        // sprite.
        const auto c = static_cast<uint8_t>(text.CStr()[i]);
        // The font's sprites start at the space: 'A' (65) is first + 33, and control characters
        // share the space's sprite.
        sprites.push_back(first + (c < 32 ? 0 : c - 32));
        advances.push_back(font->CharWidth(c));
    }
    std::fill(s.pixels.begin(), s.pixels.end(), 0);
    for (auto _ : state) {
        for (int32_t line = 0; line < kLines; ++line) {
            int32_t x = 2;
            for (size_t k = 0; k < sprites.size(); ++k) {
                set.DrawSprite(*s.graphics, sprites[k], x, s.Y(line) + 3, false);
                x += advances[k];
            }
        }
        benchmark::DoNotOptimize(s.pixels.data());
    }
    bench::Check(state, s.EveryRowDrawn(), "the sprites were not drawn");
}
BENCHMARK(BM_PrintReference)->Name("print_lines/reference");

CORVELLO_GOAL("print_lines", 1.2, "the same sprite draws, direct");

}  // namespace

CORVELLO_BENCH_MAIN();
