// The preview file: the picture block, then every entry it counts read into the slots and drawn
// as the screen would. Any outcome but a crash, a leak or undefined behaviour is fine.
#include <cstddef>
#include <cstdint>

#include "fuzz/screen_engine.h"
#include "scene/preview_screen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzz::ScreenEngine engine;
    fuzz::WritePackageFile("preview", data, size);
    SceneContext& scene = *engine.context;
    if (LoadPreviewImages(scene)) {
        PreviewState& p = scene.preview;
        for (int32_t i = 0; i < p.entryCount; ++i) {
            LoadPreviewFile(scene, i);
            p.entry = i;
            DrawPreviewScreen(scene);
        }
    }
    FreePreviewImages(scene);
    return 0;
}
