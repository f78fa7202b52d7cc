// A headless frame of 500 script objects that each record a sprite (the draw list emptied, the
// scheduler's walk and the draw list's recording, then its playback onto a 176 x 208 frame), as
// a level frame runs them, against copying that frame.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/ratio.h"
#include "graphics/graphics.h"
#include "host/files.h"
#include "platform/engine_context.h"
#include "platform/engine_control.h"
#include "scene/draw_list.h"
#include "script/command_script_engine.h"
#include "script/script_object.h"
#include "tests/support/script_settings.h"

namespace {

constexpr int32_t kWidth = 176;
constexpr int32_t kHeight = 208;
constexpr int32_t kObjects = 500;
constexpr int32_t kSprite = 212;  // a 24 x 10 sprite of the package's set
constexpr int64_t kSpriteCommandBits =
    drawbits::kOpcode + drawbits::kWorld + 2 * drawbits::kCoordinate + drawbits::kSprite;

struct Frame {
    CEngineControl control;
    std::unique_ptr<EngineContext> context;
    std::vector<uint16_t> pixels = std::vector<uint16_t>(static_cast<size_t>(kWidth) * kHeight);
    Surface surface{};
    std::unique_ptr<CGraphics> graphics;
    std::unique_ptr<CommandScriptEngine> engine;
    bool ready = false;

    Frame()
    {
        host::SetPackageDir(CORVELLO_BENCH_FIXTURE);
        control.SetBasePath(CString8(CORVELLO_BENCH_FIXTURE));
        context = std::make_unique<EngineContext>(control);
        RenderState& r = context->render;
        r.viewWidth = r.areaWidth = r.frameWidth = kWidth;
        r.viewHeight = r.areaHeight = r.frameHeight = kHeight;
        r.fullRect = {0, 0, kWidth, kHeight};
        surface.pixels = reinterpret_cast<uint8_t*>(pixels.data());
        surface.width = surface.extentWidth = kWidth;
        surface.height = surface.extentHeight = kHeight;
        surface.pitch = kWidth * 2;
        surface.bitsPerPixel = 16;
        surface.formatNumber = 16;
        graphics = std::make_unique<CGraphics>(&surface);
        context->run.levelDrawable = true;
        context->map.viewWidth = kWidth;
        context->map.viewHeight = kHeight;
        engine = std::make_unique<CommandScriptEngine>(*context, context->script);
        context->UseScriptEngine(*engine);
        ready = context->moduleObjectSet.LoadByName("spr", false) && context->drawList.Init() &&
                MakeObjects();
    }

    // Object 0 makes 499 more; each object sets g0 = the sprite, then draws it and yields forever.
    bool MakeObjects()
    {
        ScriptState& script = context->script;
        testsupport::ScriptTableSizes sizes;
        sizes.maxObjects = 512;
        sizes.maxDecoSprites = 0;
        sizes.windowedGlobalsBase = 52;
        EngineSettings* settings = control.GetSettings();
        if (!testsupport::MakeScriptSettings(*settings, sizes))
            return false;
        script.Reset(settings);
        if (!CScriptObject::CreateObjects(*context, script))
            return false;
        std::vector<uint8_t> code;
        for (int i = 0; i < kObjects - 1; ++i)
            code.insert(code.end(), {0x35, 0, 0, 0});
        const size_t work = code.size();
        for (int i = 0; i < kObjects - 1; ++i) {
            code[static_cast<size_t>(i) * 4 + 1] = static_cast<uint8_t>(work);
            code[static_cast<size_t>(i) * 4 + 2] = static_cast<uint8_t>(work >> 8);
        }
        // set_word g0, kSprite; frame: draw_sprite g0 (mode 1); yield; goto frame
        code.insert(code.end(), {0x03, 0, static_cast<uint8_t>(kSprite & 0xFF), static_cast<uint8_t>(kSprite >> 8)});
        const size_t frame = code.size();
        code.insert(code.end(), {0x40 | 0x19, 0, 0x11, 0x05, static_cast<uint8_t>(frame),
                                 static_cast<uint8_t>(frame >> 8), 0});
        script.bytecode.Assign(code.data(), static_cast<int32_t>(code.size()));
        RunFrame();
        return script.objectSlotCount >= kObjects;
    }

    // The frame as the level's tick and draw run it: the list emptied, the scripts begun and
    // run, the list played.
    void RunFrame()
    {
        context->drawList.Reset();
        if (engine->BeginTick())
            engine->Tick();
        context->drawList.Play(graphics.get(), &context->moduleObjectSet);
    }
    int64_t RecordedBits() const
    {
        return int64_t{context->drawList.GetWordIndex()} * 32 + context->drawList.GetBitIndex();
    }
};

Frame& TheFrame()
{
    static Frame frame;
    return frame;
}

void BM_SpritesOurs(benchmark::State& state)
{
    Frame& f = TheFrame();
    if (!f.ready) {
        state.SkipWithError("the sprite fixture did not load");
        return;
    }
    std::fill(f.pixels.begin(), f.pixels.end(), 0);
    for (auto _ : state) {
        f.RunFrame();
        benchmark::DoNotOptimize(f.pixels.data());
    }
    // The last frame's list holds a sprite of each object (and the state commands each object's
    // slice records before it), and the frame shows the sprite.
    if (bench::Check(state, f.RecordedBits() >= kObjects * kSpriteCommandBits, "the objects did not record their sprites"))
        bench::Check(state, std::count(f.pixels.begin(), f.pixels.end(), 0) < static_cast<ptrdiff_t>(f.pixels.size()),
                     "the list was not played");
}
BENCHMARK(BM_SpritesOurs)->Name("script_sprites_500/ours")->Unit(benchmark::kMicrosecond);

void BM_SpritesReference(benchmark::State& state)
{
    std::vector<uint16_t> from(static_cast<size_t>(kWidth) * kHeight, 0x1234);
    std::vector<uint16_t> to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size() * sizeof(uint16_t));
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    bench::Check(state, to == from, "the frame was not copied");
}
BENCHMARK(BM_SpritesReference)->Name("script_sprites_500/reference")->Unit(benchmark::kMicrosecond);

}  // namespace

CORVELLO_REFERENCE("script_sprites_500", "memcpy of the frame");

CORVELLO_BENCH_MAIN();
