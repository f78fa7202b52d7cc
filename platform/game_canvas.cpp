#include "platform/game_canvas.h"

#include <cstdlib>

#include "core/engine_file.h"
#include "core/log.h"
#include "graphics/image.h"
#include "platform/engine_context.h"
#include "platform/engine_control.h"
#include "platform/frame_stats.h"
#include "platform/trig_tables.h"
#include "scene/level.h"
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

void FrameSteps::RebuildBackground(EngineContext& context)
{
    context.backgroundBuffer.Create();
}

void FrameSteps::Present(CEngineControl& control)
{
    control.GetDisplay()->PresentWithTint();
}

bool FrameSteps::LoadModulePhase(CEngineControl& control)
{
    return LoadModule(&control);
}

void FrameSteps::LevelTick(EngineContext& context)
{
    context.level.Tick();
}

void FrameSteps::RenderFrame(CGameCanvas& canvas)
{
    canvas.RenderFrame();
}

FrameSteps& FrameSteps::Real()
{
    static FrameSteps steps;
    return steps;
}

bool CGameCanvas::Init()
{
    Log(owner_, kLogTrace, "CGameCanvas::Init");
    EngineContext* context = owner_->GetContext();
    CDisplay* display = owner_->GetDisplay();

    context->frameWidth = display->GetWidth();
    context->frameHeight = display->GetHeight();
    context->viewWidth = context->frameWidth;
    context->viewHeight = context->frameHeight;

    const FrameRect whole{0, 0, context->frameWidth, context->frameHeight};
    context->frameRects.assign(2, whole);
    context->fullRect = whole;

    context->startTick = CEngineControl::GetTickCount();
    context->startRandom = owner_->GetRandom()->Next();
    context->startFlag = 1;

    context->areaWidth = context->frameWidth;
    context->areaHeight = context->frameHeight;

    if (!context->keyTable.Allocate(90) || !context->keyHeld.Allocate(35) ||
        !context->keyPressed.Allocate(35) || !context->keyReleased.Allocate(35))
        return false;
    keyRing_ = KeyRing();

    LoadKeyMap(static_cast<uint8_t>((2 * owner_->GetSettings()->GetKeyLayout()) & 255));
    ClearKeyStates(true);

    context->vmMode = HasVmScripts();
    if (context->vmMode) {
        context->DeleteScriptObjects();
        context->levelDrawable = true;
        owner_->GetVM()->Init(owner_);
    } else if (!CScriptObject::init(owner_)) {
        Log(owner_, kLogError, "Unable to initialize scripts");
        owner_->NoteFailure("Unable to initialize scripts");
        return false;
    }

    BuildSineTable();
    BuildArcsineTable();
    Log(owner_, kLogTrace, "CGameCanvas::Init done");
    return true;
}

bool CGameCanvas::HasVmScripts()
{
    CEngineFile file;
    if (!file.Open(owner_, owner_->MakePath("allscripts1.bin"), CEngineFile::kRead, false))
        return false;
    uint8_t magic[4] = {};
    const int got = file.Read(magic, 4);
    file.Close();
    return got == 4 && magic[0] == 'K' && magic[1] == 'B' && magic[2] == 'I' && magic[3] == 'N';
}

void CGameCanvas::BuildSineTable()
{
    owner_->GetContext()->sineTable = MakeSineTable();
}

void CGameCanvas::BuildArcsineTable()
{
    owner_->GetContext()->arcsineTable = MakeArcsineTable();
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
    FrameSteps& steps = *steps_;

    if (context->transitionActive && context->transitionToReady && context->transitionFromReady) {
        steps.DrawTransition(*this);
        return;
    }

    if (context->fadeLength != 0) {
        if (context->fadeDelay != 0) {
            --context->fadeDelay;
        } else {
            const int32_t length = context->fadeLength;
            const bool reverse = length < 0;
            const int64_t n = std::llabs(static_cast<int64_t>(length));
            steps.RestoreCapturedFrame(*this);
            int percent = static_cast<int>(((static_cast<int64_t>(context->fadeStep) + 1) * 100) / n);
            if (reverse)
                percent = 100 - percent;
            steps.FadeStep(*this, percent);
            context->fadeStep += 1;
            if (context->fadeStep >= n) {
                context->fadeLength = 0;
                context->capturedFrame.reset();
                context->fadeImage.reset();
                steps.RebuildBackground(*context);
            }
            steps.Present(*owner_);
            return;
        }
    }

    FrameStats* stats = owner_->GetFrameStats();
    stats->BeginFrame();

    if (context->moduleLoading) {
        if (!steps.LoadModulePhase(*owner_))
            owner_->RequestQuit(0);
        stats->EndFrame();
        return;
    }

    if (context->keyWait != 0)
        return;

    if (context->levelPresent)
        steps.LevelTick(*context);

    if (context->restartRequested) {
        owner_->RequestRestart(context->runningPackageId);
        return;
    }

    if (context->moduleLoading)
        return;
    if (owner_->IsQuitting() && context->renderAfterQuit == 0)
        return;
    if (!owner_->IsSuspended() && !context->taskPending)
        steps.RenderFrame(*this);
    if (owner_->IsQuitting() && context->renderAfterQuit == 0)
        return;
    stats->EndFrame();
}

void CGameCanvas::RenderFrame()
{
    FrameStats* stats = owner_->GetFrameStats();
    EngineContext* context = owner_->GetContext();
    stats->StartRenderTimer();
    context->level.Draw();
    owner_->GetDisplay()->PresentWithTint();
    stats->StopRenderTimer();
}

void CGameCanvas::DrawVmTransition()
{
    // The transition's frames are drawn by the scene once it captures them; without captured
    // images the transition ends at once.
    EngineContext* context = owner_->GetContext();
    context->transitionActive = false;
    context->transitionToReady = false;
    owner_->GetDisplay()->PresentWithTint();
}

void CGameCanvas::RestoreCapturedFrame()
{
    // The frame buffer still holds the last frame, which is what a capture would restore.
}

void CGameCanvas::FadeStep(int)
{
    // Blending needs the captured frame, which the scene provides.
}
