/*
 * Prepares a run of the engine and drives its frames. Init sizes the frame, allocates the key
 * tables, loads the key map and starts one of two script engines, chosen by the first bytes of the
 * script file. Tick brackets RunFrame with calls to the owner, and RunFrame picks what the frame
 * does: a transition, a fade step, a loading phase, or a level tick followed by rendering. Its
 * work goes through the FrameSteps object, whose default methods forward to the canvas, the
 * display or the scene.
 */
#include "platform/game_canvas.h"

#include <cstdlib>

#include "core/engine_file.h"
#include "core/log.h"
#include "graphics/display.h"
#include "graphics/graphics.h"
#include "graphics/image.h"
#include "platform/engine_context.h"
#include "platform/engine_control.h"
#include "platform/frame_stats.h"
#include "graphics/trig_tables.h"
#include "net/netpack.h"
#include "scene/level.h"
#include "scene/module_loader.h"
#include "script/script_object.h"
#include "vm/class_vm.h"

void FrameSteps::DrawTransition(CGameCanvas& canvas)
{
    canvas.DrawVmTransition();
}

void FrameSteps::RestoreCapturedFrame(CGameCanvas& canvas)
{
    canvas.RestoreCapturedFrame();
}

void FrameSteps::FadeStep(CGameCanvas& canvas, int percent)
{
    canvas.FadeStep(percent);
}

void FrameSteps::FadeFrame(CGameCanvas& canvas, int percent)
{
    // Goes through the virtual methods, so that a replacement of either step is still called
    // during a fade.
    RestoreCapturedFrame(canvas);
    FadeStep(canvas, percent);
}

void FrameSteps::RebuildBackground(BackBuf& background)
{
    background.Create();
}

void FrameSteps::Present(CEngineControl& control)
{
    control.GetDisplay()->PresentWithTint();
}

bool FrameSteps::LoadModulePhase(SceneContext& scene)
{
    return LoadModule(scene);
}

void FrameSteps::LevelTick(SceneContext& scene)
{
    scene.level.Tick();
}

void FrameSteps::RenderFrame(CGameCanvas& canvas)
{
    canvas.RenderFrame();
}

namespace {

class RealFrameSteps : public FrameSteps {
public:
    void FadeFrame(CGameCanvas& canvas, int percent) override { canvas.FadeFrame(percent); }
};

}  // namespace

FrameSteps& FrameSteps::Real()
{
    // One shared instance that lives until the program ends, so canvases can keep a plain pointer
    // to it.
    static RealFrameSteps steps;
    return steps;
}

bool CGameCanvas::Init()
{
    Log(kLogTrace, "CGameCanvas::Init");
    EngineContext* context = owner_->GetContext();
    RenderState& render = context->render;
    InputState& input = context->input;
    CDisplay* display = owner_->GetDisplay();

    render.frameWidth = display->GetWidth();
    render.frameHeight = display->GetHeight();
    render.viewWidth = render.frameWidth;
    render.viewHeight = render.frameHeight;

    const FrameRect whole{0, 0, render.frameWidth, render.frameHeight};
    render.frameRects.assign(2, whole);
    render.fullRect = whole;

    context->platform.startTick = owner_->GetTickCount();
    // The start draws the generator's first number, which nothing keeps: later draws follow it.
    owner_->GetRandom()->Next();

    // A stored copy of the program's own package older than 1011 is not used again; the removal
    // is asked for when none is stored too, and then changes nothing.
    if (context->run.runningPackageId == 0 && GetNetpackVersion(0) < 1011)
        RemoveNetpack(0);

    render.areaWidth = render.frameWidth;
    render.areaHeight = render.frameHeight;

    // The key table holds three codes for each of 30 slots, hence 90; the state arrays have 35
    // slots, the extra ones serving inputs such as the stylus. This has to precede LoadKeyMap,
    // which refuses a table that is too short.
    if (!input.keyTable.Allocate(90) || !input.keyHeld.Allocate(35) ||
        !input.keyPressed.Allocate(35) || !input.keyReleased.Allocate(35))
        return false;
    keyRing_ = KeyRing();

    // A missing key map is no failure; one past its cap is.
    if (!LoadKeyMap(static_cast<uint8_t>((2 * owner_->GetSettings()->GetKeyLayout()) & 255)) &&
        !owner_->GetFailure().IsEmpty())
        return false;
    ClearKeyStates(true);

    // The one place where the engine is chosen: the scene and the platform learn it from here.
    const bool classFile = HasVmScripts();
    owner_->ChooseScriptEngine(classFile);
    if (classFile) {
        context->DeleteScriptObjects();
        context->run.levelDrawable = true;
        // A machine that cannot start ends the start: the user learns why.
        if (!owner_->GetMachine()->Init(*context)) {
            owner_->NoteFailure("unable to load class file");
            return false;
        }
    } else if (!CScriptObject::init(*context, context->script)) {
        Log(kLogError, "Unable to initialize scripts");
        owner_->NoteFailure("Unable to initialize scripts");
        return false;
    }

    BuildSineTable();
    BuildArcsineTable();
    Log(kLogTrace, "CGameCanvas::Init done");
    return true;
}

bool CGameCanvas::HasVmScripts()
{
    CEngineFile file;
    if (!file.Open(owner_->GetPackageFiles(), owner_->MakePath("allscripts1.bin"), CEngineFile::kRead, false))
        return false;
    uint8_t magic[4] = {};
    const int got = file.Read(magic, 4);
    file.Close();
    // The length test keeps a file shorter than four bytes from matching; a missing file has
    // already answered false.
    return got == 4 && magic[0] == 'K' && magic[1] == 'B' && magic[2] == 'I' && magic[3] == 'N';
}

void CGameCanvas::BuildSineTable()
{
    owner_->GetContext()->render.sineTable = MakeSineTable();
}

void CGameCanvas::BuildArcsineTable()
{
    owner_->GetContext()->render.arcsineTable = MakeArcsineTable();
}

bool CGameCanvas::Tick()
{
    // The restart at the end of the frame retires this canvas; the owner outlives it.
    CEngineControl* control = owner_;
    control->BeginCanvasTick();
    RunFrame();
    control->EndCanvasTick();
    return true;
}

void CGameCanvas::RunFrame()
{
    EngineContext* context = owner_->GetContext();
    RenderState& render = context->render;
    FrameSteps& steps = *steps_;

    // A transition takes the whole frame: no level tick runs and the frame number stands still.
    if (render.transitionActive && render.transitionToReady && render.transitionFromReady) {
        steps.DrawTransition(*this);
        return;
    }

    if (render.fadeLength != 0) {
        if (render.fadeDelay != 0) {
            // While the delay lasts the frame goes on as usual below. A delay of 2 gives two
            // ordinary frames before the first fade step.
            --render.fadeDelay;
        } else {
            // Widened before the sign is dropped, because the lowest 32-bit value has no positive
            // counterpart. A length of -4 runs steps 0 to 3, and the count reaching 4 ends the
            // fade.
            const int64_t n = std::llabs(static_cast<int64_t>(render.fadeLength));
            steps.FadeFrame(*this, FadePercent(render.fadeStep, render.fadeLength));
            render.fadeStep += 1;
            if (render.fadeStep >= n) {
                render.fadeLength = 0;
                render.capturedFrame.reset();
                render.fadeImage.reset();
                steps.RebuildBackground(context->backgroundBuffer);
            }
            steps.Present(*owner_);
            return;
        }
    }

    FrameStats* stats = owner_->GetFrameStats();
    stats->BeginFrame();

    if (context->run.moduleLoading) {
        // One phase per frame; EndFrame still runs, so the frame number advances during a load.
        if (!steps.LoadModulePhase(*context))
            FailModuleLoad(*context);
        stats->EndFrame();
        return;
    }

    // Leaves without EndFrame, so the frame number holds until KeyDown or KeyUp clears the wait.
    if (context->input.keyWait != 0)
        return;

    if (context->run.levelPresent)
        steps.LevelTick(*context);

    // Tested after the level tick, so a restart requested there skips the drawing of this frame.
    if (context->run.restartRequested) {
        owner_->RequestRestart(context->run.runningPackageId);
        return;
    }

    // The flag was clear above, so a load seen here began during this frame; its first phase runs
    // in the next one.
    if (context->run.moduleLoading)
        return;
    if (owner_->IsQuitting() && context->run.renderAfterQuit == 0)
        return;
    // A suspended engine or a holding task skips only the drawing; EndFrame below still counts the
    // frame.
    if (!owner_->IsSuspended() && !TaskHoldsRender(context->task))
        steps.RenderFrame(*this);
    // Repeated to catch a quit that begins while the frame is being rendered.
    if (owner_->IsQuitting() && context->run.renderAfterQuit == 0)
        return;
    stats->EndFrame();
}
