// Text files: the table's loader, then every edit, measure, print, wrap and cut of each line it
// took, in fixed-width fonts.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/package_folder.h"
#include "graphics/graphics.h"
#include "platform/engine_context.h"
#include "platform/engine_control.h"
#include "scene/text/font.h"
#include "scene/text/text_table.h"
#include "vm/machine_engine.h"

namespace {

// Every glyph as wide as the font's number plus 4, plus the scene's letter spacings.
class FixedFont : public CFont {
public:
    FixedFont(SceneContext& scene, int32_t width, bool system) : CFont(scene), width_(width), system_(system) {}
    bool IsSystemFont() const override { return system_; }
    int32_t DrawText(CGraphics&, const char* text, int32_t count, int32_t x, int32_t, bool fixed) override
    {
        // Returns the x after the text. Fixed mode multiplies without reading the text, so a zero
        // byte does not shorten it: with width 4, no spacing, x 30 and count 3 the result is 42.
        return x + (fixed ? count * CharWidth('0') : StringWidth(text, count));
    }
    int32_t CharWidth(uint8_t) override
    {
        // The spacings are read from the context on every call, so a change to them shows in the
        // next measurement without touching the font.
        return width_ + context_.text.inTextLetterSpacing + context_.text.scriptLetterSpacing;
    }
    int32_t StringWidth(const char* text, int32_t count) override
    {
        int32_t w = 0;
        // A negative count means up to the terminating zero. The count is tested before the
        // character is read, so a counted text needs no terminator.
        for (int32_t i = 0; (count < 0 || i < count) && text[i] != 0; ++i)
            w += CharWidth(static_cast<uint8_t>(text[i]));
        return w;
    }
    int32_t Height() override { return 2 * width_; }
    void SetHeight(int32_t) override {}

private:
    int32_t width_;
    bool system_;
};

struct Engine {
    CEngineControl control;
    std::unique_ptr<EngineContext> context;
    std::vector<uint16_t> pixels = std::vector<uint16_t>(64 * 64);
    Surface surface{};
    std::unique_ptr<CGraphics> graphics;

    Engine()
    {
        control.SetBasePath(CString8(fuzz::PackageFolder().c_str()));
        context = std::make_unique<EngineContext>(control);
        FontTable& fonts = context->text.fonts;
        // Fonts 0, 1 and 2 get widths 4, 5 and 6 and heights 8, 10 and 12; only font 2 reports
        // itself as a system font.
        for (int32_t i = 0; i < 3; ++i)
            fonts.Set(i, std::make_unique<FixedFont>(*context, i + 4, i == 2));
        fonts.count = 3;
        surface.pixels = reinterpret_cast<uint8_t*>(pixels.data());
        surface.width = surface.extentWidth = 64;
        surface.height = surface.extentHeight = 64;
        // Bytes per row: 64 pixels of two bytes each, matching the 64 * 64 vector of 16-bit pixels
        // that the surface points into.
        surface.pitch = 128;
        surface.bitsPerPixel = 16;
        surface.formatNumber = 16;
        graphics = std::make_unique<CGraphics>(&surface);
        context->render.fullRect = {0, 0, 64, 64};
    }
};

Engine& TheEngine()
{
    // Lives as long as the process, like the engine of a run.
    static Engine* engine = new Engine();
    return *engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Engine& engine = TheEngine();
    fuzz::WritePackageFile("f.txt", data, size);
    CTextTable table(*engine.context);
    if (!table.Load(CString8("f")))
        return 0;
    // The cap bounds the work for one input, as each line goes through the whole set of calls
    // below.
    const int32_t count = table.GetLineCount() < 1024 ? table.GetLineCount() : 1024;
    for (int32_t line = 0; line < count; ++line) {
        CString8 text;
        table.GetLine(line, text);
        const int32_t length = table.LineLength(line);
        // Runs from one before the first character to one past the length, so positions outside
        // the line are asked for on both sides.
        for (int32_t i = -1; i <= length + 1; ++i)
            table.IsBreakAt(line, i);
        table.CompareLines(line, count - 1 - line);
        // Numbers -1 and 3 lie outside the three fonts set up above. The offset 20 - 40 * font
        // runs through 60, 20, -20, -60 and -100.
        for (int32_t font = -1; font < 4; ++font) {
            engine.context->conventions = (font == 2) ? kMachineConventions : SceneConventions{};
            table.MeasureLine(line, font);
            table.PrintLine(engine.graphics.get(), font, 30, 20 - 40 * font, font, 2 - font, line,
                            font == 0 ? 1234 : CTextTable::kNoNumber);
        }
        // The context outlives this input, so the conventions set for the font loop are put back
        // to the default before the wrapping and editing calls.
        engine.context->conventions = SceneConventions{};
        engine.context->text.textIndentWidth = 9;
        engine.context->text.textIndentHeight = 10;
        // The first argument stays within 0 to 3 and the last within 20 to 59, whatever the line
        // number.
        table.WrapLineWithConstants(line & 3, line, count - 1 - line, 20 + line % 40);
        table.TruncateLine(line, 15);
        if (length > 1)
            table.RemoveChars(line, 0, 1);
        table.SetLine(line, CString8("a much longer text than most slots hold|"));
        // Puts back the copy taken at the top of the loop, so the text is set once longer and once
        // as loaded.
        table.SetLine(line, text);
        table.InvalidateLine(line);
    }
    table.PrintNumber(engine.graphics.get(), 0, 0, 0, 1, 1, static_cast<int32_t>(size), static_cast<int32_t>(size % 20), 1);
    MeasureNumberWidth(table, -static_cast<int32_t>(size), 1);
    table.InvalidateLinesOfFont(0);
    return 0;
}
