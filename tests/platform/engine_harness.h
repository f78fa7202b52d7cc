#pragma once

// An engine on a fixture package, a memory screen and the virtual clock.

#include <memory>
#include <string>
#include <vector>

#include "core/string8.h"
#include "graphics/graphics.h"
#include "host/clock.h"
#include "host/files.h"
#include "host/message_queue.h"
#include "platform/engine_context.h"
#include "platform/engine_control.h"
#include "platform/frame_stats.h"
#include "platform/game_canvas.h"
#include "tests/support/temp_dir.h"

class EngineHarness {
public:
    explicit EngineHarness(const std::string& fixture, int width = 240, int height = 320)
    {
        host::UseVirtualClock(100000);
        const std::string dir = std::string(CORVELLO_FIXTURES_DIR) + "/" + fixture;
        host::SetPackageDir(dir);
        host::SetDataDir(dataDir_.Path());
        host::MainQueue().Clear();
        SetScreenColorDepth(16);

        control = std::make_unique<CEngineControl>();
        control->SetBasePath(CString8(dir.c_str()));
        control->LoadSettings(control->MakePath("_set.bin"));
        screen_.assign(static_cast<size_t>(width) * height, 0);
        control->GetDisplay()->Init(reinterpret_cast<uint8_t*>(screen_.data()), width, height,
                                    width * 2, 16, 16, true);
    }

    ~EngineHarness()
    {
        control.reset();
        host::UseRealClock();
    }

    bool Start() { return control->InitEngine(0); }

    EngineContext* Context() const { return control->GetContext(); }
    CGameCanvas* Canvas() const { return control->GetCanvas(); }
    int FrameNumber() const { return control->GetFrameStats()->GetFrameNumber(); }

    // One frame as the frame timer runs it: the interval passes, then the tick.
    void Frame()
    {
        host::Sleep(static_cast<uint32_t>(control->GetFrameInterval()));
        control->GetCanvas()->Tick();
    }

    // What the command interpreter does at the start of its tick: take the queued input.
    // The frame then ends; the tables show what the scripts would see, and are cleared after.
    struct Seen {
        std::vector<int> pressed;
        std::vector<int> released;
        std::vector<int> held;
    };
    Seen TakeKeys()
    {
        Seen seen;
        EngineContext* c = Context();
        for (int s = 0; s < 35; ++s) {
            if (s == 30 || s == 31)
                continue;
            if (c->input.keyPressed[s])
                seen.pressed.push_back(s);
            if (c->input.keyReleased[s])
                seen.released.push_back(s);
            if (c->input.keyHeld[s])
                seen.held.push_back(s);
            c->input.keyPressed[s] = 0;
            c->input.keyReleased[s] = 0;
        }
        return seen;
    }

    std::unique_ptr<CEngineControl> control;

private:
    testsupport::TempDir dataDir_;
    std::vector<uint16_t> screen_;
};
