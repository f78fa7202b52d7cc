#pragma once

// An engine at 176 x 208 and depth 16 or 24 for drawing tests of the canvas: a picture painter
// and access to the frame and the screen.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine_harness.h"
#include "graphics/display.h"
#include "graphics/graphics.h"
#include "graphics/image.h"
#include "vm/class_vm.h"

class CanvasRig {
public:
    static constexpr int kWidth = 176;
    static constexpr int kHeight = 208;
    // A class-file package whose global object holds every well-known field as its word of the
    // same number, as transitions read them.
    static constexpr const char* kMachinePackage = "vm_classes";

    explicit CanvasRig(int depth, const std::string& fixture = "engine_nokmap")
        : harness(fixture, kWidth, kHeight)
    {
        if (depth == 24) {
            SetScreenColorDepth(24);
            screen_.assign(static_cast<size_t>(kWidth) * kHeight, 0);
            harness.control->GetDisplay()->Init(reinterpret_cast<uint8_t*>(screen_.data()), kWidth,
                                                kHeight, kWidth * 4, 32, 24, true);
        }
    }
    ~CanvasRig() { SetScreenColorDepth(16); }

    bool Start() { return harness.Start(); }
    EngineContext& Context() { return *harness.Context(); }
    CGameCanvas& Canvas() { return *harness.Canvas(); }
    CEngineControl& Control() { return *harness.control; }
    Surface& Frame() { return *harness.control->GetDisplay()->GetFrameSurface(); }
    // The machine of a class-file package (the rig started with kMachinePackage).
    CClassVM& Machine() { return *harness.control->GetMachine(); }
    const Surface& Screen() { return harness.control->GetDisplay()->GetScreen(); }

    static uint32_t Pixel(const Surface& s, int x, int y)
    {
        const uint8_t* row = s.pixels + static_cast<int64_t>(y) * s.pitch;
        if (s.bitsPerPixel == 16)
            return reinterpret_cast<const uint16_t*>(row)[x];
        return reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFF;
    }

    // Bands of colour with a checker in each, so that moves, turns and blends all show.
    static void Paint(CGraphics& g, int hue)
    {
        g.SetClip(0, 0, kWidth, kHeight);
        for (int band = 0; band < 8; ++band) {
            g.SetColor((hue + band * 30) & 255, (band * 50 + 20) & 255, (hue * 2 + 200 - band * 25) & 255);
            g.FillRect(0, band * 26, kWidth, 26);
        }
        for (int y = 0; y < kHeight; y += 16)
            for (int x = (y / 16) % 2 * 16; x < kWidth; x += 32) {
                g.SetColor((x * 3 + hue) & 255, 255 - ((y + hue) & 255), (x + y) & 255);
                g.FillRect(x + 4, y + 4, 8, 8);
            }
    }
    void PaintFrame(int hue)
    {
        CGraphics g(&Frame());
        Paint(g, hue);
    }
    void FillFrame(uint32_t native)
    {
        CGraphics g(&Frame());
        g.SetClip(0, 0, kWidth, kHeight);
        g.SetNativeColor(native);
        g.FillRect(0, 0, kWidth, kHeight);
    }
    // A full-frame image with the picture of the hue.
    std::unique_ptr<CImage> Picture(int hue)
    {
        auto image = std::make_unique<CImage>(harness.control.get(), 16);
        if (!image->CreateForScreen(kWidth, kHeight, false))
            return nullptr;
        Paint(*image->GetGraphics(), hue);
        return image;
    }
    std::unique_ptr<CImage> Solid(uint32_t native)
    {
        auto image = std::make_unique<CImage>(harness.control.get(), 16);
        if (!image->CreateForScreen(kWidth, kHeight, false))
            return nullptr;
        CGraphics* g = image->GetGraphics();
        g->SetClip(0, 0, kWidth, kHeight);
        g->SetNativeColor(native);
        g->FillRect(0, 0, kWidth, kHeight);
        return image;
    }

    EngineHarness harness;

private:
    std::vector<uint32_t> screen_;
};
