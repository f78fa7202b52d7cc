// Splash files: every picture read, drawn and presented, with no time held. Any outcome but a
// crash, a leak or undefined behaviour is fine.
#include <cstddef>
#include <cstdint>

#include "fuzz/screen_engine.h"
#include "scene/splash_screen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzz::ScreenEngine engine;
    fuzz::WritePackageFile("f.spl", data, size);
    ShowSplashFile(*engine.context, CString8("f"), 0);
    return 0;
}
