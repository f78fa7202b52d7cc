// Object sets from arbitrary bytes: CObjectSet::Load through the package folder, then every
// accessor of every sprite and the fonts it built. A set that loads must answer without reading
// outside its tables.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/package_folder.h"
#include "platform/engine_context.h"
#include "platform/engine_control.h"
#include "scene/sprites/object_set.h"
#include "scene/text/font.h"
#include "vm/machine_engine.h"

namespace {

CEngineControl& Engine()
{
    static std::unique_ptr<CEngineControl> control = [] {
        const std::string& folder = fuzz::PackageFolder();
        const uint8_t scripts[] = {0x00, 0x01, 0x00, 0x00};
        fuzz::WritePackageFile("allscripts1.bin", scripts, sizeof scripts);
        auto c = std::make_unique<CEngineControl>();
        c->SetBasePath(CString8(folder.c_str()));
        c->InitEngine(0);
        return c;
    }();
    return *control;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CEngineControl& engine = Engine();
    EngineContext* context = engine.GetContext();
    if (context == nullptr)
        return 0;
    fuzz::WritePackageFile("fuzz.bin", data, size);
    // The length picks the mode, so seeds stay plain object sets.
    context->conventions = ((size & 1) != 0) ? kMachineConventions : SceneConventions{};
    CObjectSet& set = context->moduleObjectSet;
    if (!set.LoadByName("fuzz", true))
        return 0;
    int64_t sum = 0;
    for (int32_t n = 0; n < set.SpriteCount(); ++n)
        sum += set.SpriteSourceX(n) + set.SpriteSourceY(n) + set.SpriteWidth(n) + set.SpriteHeight(n) +
               set.SpriteImageFile(n) + set.SpriteFlip(n) + set.SpriteOffsetX(n) + set.SpriteOffsetY(n);
    for (int32_t k = 0; k < set.KeywordCount() && k < 8; ++k)
        sum += set.ImageFileName(k).GetLength();
    for (int32_t i = 0; i < 32; ++i) {
        CFont* font = context->text.fonts.Get(i);
        if (font != nullptr)
            sum += font->StringWidth("Az \xA0\xFF", -1) + font->Height() + font->LeftEdge('j');
    }
    return sum == 42 ? 0 : 0;
}
