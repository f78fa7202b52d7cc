/*
 * Builds, runs and dismantles the engine around one context, canvas and script engine. InitEngine
 * first calls Shutdown, so a start and a restart take the same path, and the accessors answer
 * null, 0 or nothing while no context exists. A restart asked for during a canvas tick is only
 * noted, and runs when that tick ends. Failures are gathered as one first reason, with a place if
 * one is known, and quitting goes through a flag and a close message to the main loop.
 */
#include "platform/engine_control.h"

#include <algorithm>

#include "core/calendar.h"
#include "core/log.h"
#include "graphics/graphics.h"
#include "host/clock.h"
#include "host/frame_watchdog.h"
#include "host/message_queue.h"
#include "host/out_of_memory.h"
#include "host/stop_signal.h"
#include "net/http_worker.h"
#include "net/netpack.h"
#include "platform/engine_context.h"
#include "platform/frame_stats.h"
#include "platform/game_canvas.h"
#include "platform/script_device_host.h"
#include "platform/sms.h"
#include "platform/win_ce_app.h"
#include "script/command_script_engine.h"
#include "script/script_object.h"

#include "vm/class_vm.h"
#include "vm/machine_engine.h"

namespace {
constexpr const char* kUserAgent =
    "Z9k Mozilla/4.0 (compatible; MSIE 6.0; Windows CE; IEMobile 7.11)";
}

CEngineControl::CEngineControl() : display_(this)
{
    basePath_ = "";
    sms_ = std::make_unique<CSMS>();
    random_.Seed(GetTime());
    netpacks_ = std::make_unique<StoredNetpacks>(this);
    SetNetpackSource(netpacks_.get());
}

CEngineControl::~CEngineControl()
{
    Shutdown();
    // Shutdown parks the canvas here instead of deleting it when a tick is running, so this has to
    // follow it.
    retiredCanvas_.reset();
    // Another control may have installed its own source since; that one is left in place.
    if (GetNetpackSource() == netpacks_.get())
        SetNetpackSource(nullptr);
}

int32_t CEngineControl::GetRunningPackageId() const
{
    return context_ ? context_->run.runningPackageId : 0;
}

uint32_t CEngineControl::TickNow()
{
    return host::TickCount();
}

RenderState* CEngineControl::GetRenderState()
{
    return context_ ? &context_->render : nullptr;
}

CImageCache* CEngineControl::GetImageCache()
{
    return context_ ? &context_->imageCache : nullptr;
}

// The statistics exist only between InitEngine and Shutdown. Counts and timer calls that come
// outside that span are dropped, here and in the similar methods below.
void CEngineControl::CountImagePixels(int32_t pixels)
{
    if (frameStats_)
        frameStats_->AddImagePixels(pixels);
}

void CEngineControl::StartLogicTimer()
{
    if (frameStats_)
        frameStats_->StartLogicTimer();
}

void CEngineControl::StopLogicTimer()
{
    if (frameStats_)
        frameStats_->StopLogicTimer();
}

void CEngineControl::StartBackgroundTimer()
{
    if (frameStats_)
        frameStats_->StartBackgroundTimer();
}

void CEngineControl::StopBackgroundTimer()
{
    if (frameStats_)
        frameStats_->StopBackgroundTimer();
}

void CEngineControl::CountBufferDrawing(int32_t blits, int32_t pixels)
{
    if (frameStats_) {
        frameStats_->AddBufferBlits(blits);
        frameStats_->AddBufferPixels(pixels, 0);
    }
}

SceneContext* CEngineControl::GetSceneContext()
{
    return context_.get();
}

CWinCETextRenderer* CEngineControl::GetTextRenderer()
{
    return theApp ? theApp->textRenderer.get() : nullptr;
}

void CEngineControl::CountTextChars(int32_t n)
{
    if (frameStats_)
        frameStats_->AddChars(n);
}

void CEngineControl::AddImagesDrawn(int32_t n)
{
    if (frameStats_)
        frameStats_->AddImagesDrawn(n);
}

void CEngineControl::ProcessInputQueue()
{
    if (canvas_)
        canvas_->ProcessInputQueue();
}

int32_t CEngineControl::RunExclusiveTask()
{
    if (!context_)
        return -1;
    return ::RunExclusiveTask(*context_);
}

DeviceHost* CEngineControl::GetDeviceHost()
{
    // Made on first use and not dropped by Shutdown, so the same host serves every later start.
    if (!deviceHost_)
        deviceHost_ = std::make_unique<ScriptDeviceHost>(*this);
    return deviceHost_.get();
}

void CEngineControl::ClearKeyStates()
{
    if (canvas_)
        canvas_->ClearKeyStates(false);
}

uint32_t CEngineControl::GetTimeBase() const
{
    return context_ ? context_->platform.startTick : 0;
}

uint32_t CEngineControl::GetTime()
{
    // The calendar's clock, which the virtual clock drives too: a repeated run draws the same
    // random numbers.
    return static_cast<uint32_t>(GetTimeNow(nullptr));
}

CString8 CEngineControl::MakePathV(const char* format, const FormatArg* args, size_t argCount) const
{
    CString8 name;
    name.FormatV(format, args, argCount);
    // The backslash is added even to an empty base path: "_set.bin" then becomes "\_set.bin".
    CString8 path(basePath_.CStr());
    path.Append("\\");
    path.Append(name);
    return path;
}

bool CEngineControl::LoadSettings(const CString8& path)
{
    if (!settings_.Load(PackageFiles::kSearchFirst, path, PackScreenRgb))
        return false;
    if (settings_.IsRotationEnabled() && context_)
        context_->render.rotationDirection = 1;
    return true;
}

bool CEngineControl::InitEngine(int32_t startPackage)
{
    Log(kLogTrace, "CEngineControl::InitEngine");
    Shutdown();

    context_ = std::make_unique<EngineContext>(*this);
    if (startPackage >= 0)
        context_->run.runningPackageId = startPackage;

    settings_.Apply();
    // Needs the new context, because LoadSettings writes the rotation into its render record. The
    // result is not checked: a settings file that cannot be opened does not stop the start.
    LoadSettings(MakePath("_set.bin"));
    if (!settings_.LimitError().IsEmpty()) {
        // Noted before returning, so that the general "InitEngine failed !!" from EndCanvasTick
        // does not become the reason told.
        NoteFailure(settings_.LimitError().CStr());
        return false;
    }

    // A restart may change the rotation or doubling setting: the frame buffer follows it.
    if (started_)
        display_.CreateFrameBuffer(true);

    sms_ = std::make_unique<CSMS>();
    quitRequested_ = false;
    askAtEveryLoop = false;
    frameStats_ = std::make_unique<FrameStats>();
    // Points into frameStats_, so Shutdown clears it before the statistics go.
    spriteCounts = &frameStats_->Sprites();
    canvas_ = std::make_unique<CGameCanvas>(this);
    if (!canvas_->Init())
        return false;

    LoadSounds();
    started_ = true;
    Log(kLogTrace, "CEngineControl::InitEngine done");
    return true;
}

// Needs the context that InitEngine made. The engine built here keeps hold of the machine or of
// the context's script record, so neither may be replaced while it is in use.
void CEngineControl::ChooseScriptEngine(bool classFile)
{
    if (classFile) {
        vm_ = std::make_unique<CClassVM>();
        vm_->SetNativeHost(this);
        scriptEngine_ = std::make_unique<MachineEngine>(*vm_);
    } else {
        scriptEngine_ = std::make_unique<CommandScriptEngine>(*context_, context_->script);
    }
    context_->UseScriptEngine(*scriptEngine_);
}

void CEngineControl::Shutdown()
{
    // The context's engine goes first: it holds the machine and the context's records.
    if (context_)
        context_->scriptEngine = &ScriptEngine::Idle();
    scriptEngine_.reset();
    vm_.reset();
    spriteCounts = nullptr;
    frameStats_.reset();
    // The context's destructor calls back into DeleteHttpWorkers, so the pool must still be a live
    // member here. The call further down then finds it empty, and does the work itself only when
    // there was no context.
    context_.reset();
    if (inCanvasTick_ && canvas_) {
        // The canvas whose tick asked for the restart is still on the stack.
        retiredCanvas_ = std::move(canvas_);
    }
    // Does nothing when the canvas has just been moved to retiredCanvas_.
    canvas_.reset();
    DeleteHttpWorkers();
    sms_.reset();
}

CAudioPlayer* CEngineControl::GetAudioPlayer(int which)
{
    if (theApp == nullptr)
        return nullptr;
    switch (which) {
    case 0: return theApp->soundFilePlayer;
    case 1: return theApp->musicPlayer;
    case 2: return theApp->streamPlayer;
    default: return nullptr;
    }
}

void CEngineControl::LoadSounds()
{
    soundsLoaded_ = false;
    if (context_ && context_->soundManager)
        soundsLoaded_ = context_->soundManager->LoadSounds(static_cast<int>(settings_.GetSoundSet()));
}

void CEngineControl::RequestQuit(int32_t)
{
    // The flags go up before anything that may allocate, so IsQuitting is true even if the message
    // cannot be posted.
    quitRequested_ = true;
    askAtEveryLoop = true;
    try {
        if (context_ && context_->soundManager)
            context_->soundManager->StopSnd();
        host::MainQueue().Post(host::WM_CLOSE);
    } catch (const std::bad_alloc&) {
        // The close message cannot be had: the failure ends the main loop instead.
        NoteRunOutOfMemory();
    }
}

bool CEngineControl::IsStopSignalled() const
{
    return host::StopSignal() != 0;
}

uint32_t CEngineControl::FrameNumber() const
{
    return FramesRun();
}

void CEngineControl::NoteStopped(const char* where)
{
    // An interpreter has said where it stopped, or the run fails already: that stays the reason.
    // A failed allocation raised the flag: its own line tells it.
    if (!failure_.IsEmpty() || host::OutOfMemory()) {
        // The earlier reason stands, but the program must still be asked to end.
        RequestQuit(0);
        return;
    }
    const bool placed = where != nullptr && where[0] != '\0';
    if (host::StopSignal() == host::kStopFrameHeld) {
        // Whole seconds, rounded down: a bound of 2500 ms is told as 2 s.
        const uint32_t seconds = host::FrameBoundMs() / 1000;
        if (placed)
            FailWith("frame %u did not end within %u s: stopped %s", FrameNumber(), seconds, where);
        else
            FailWith("frame %u did not end within %u s", FrameNumber(), seconds);
    } else if (placed) {
        FailWith("stopped by %s %s", host::StopSignalName(), where);
    } else {
        FailWith("stopped by %s", host::StopSignalName());
    }
    // Set even when no place was given, so a later NoteFaultPlace adds nothing to a stop message.
    failurePlaced_ = true;
}

// Takes effect only after a reason was noted, and the first place wins; a call that comes before
// the failure is lost.
void CEngineControl::NoteFaultPlace(const char* place)
{
    if (failure_.IsEmpty() || failurePlaced_ || place == nullptr || place[0] == '\0')
        return;
    try {
        failurePlace_ = place;
    } catch (const std::bad_alloc&) {
        return;  // the reason is told without its place
    }
    failurePlaced_ = true;
}

void CEngineControl::NoteFailure(const char* reason)
{
    // After a failed allocation that failure is the first, and what follows may be its echo.
    if (!failure_.IsEmpty() || host::OutOfMemory())
        return;
    try {
        failure_ = reason;
    } catch (const std::bad_alloc&) {
        NoteRunOutOfMemory();
    }
}

CString8 CEngineControl::GetFailure() const
{
    if (failurePlace_.IsEmpty())
        return failure_;
    return CString8::Formatted("%s (%s)", failure_, failurePlace_);
}

void CEngineControl::Fail(const char* reason)
{
    // Keeps only the first reason, while the log line below is written for each one.
    NoteFailure(reason);
    Log(kLogError, "%s", reason);
    RequestQuit(0);
}

bool CEngineControl::Suspend(bool stampKeys, bool notify)
{
    if (!context_)
        return false;
    const int frame = frameStats_ ? frameStats_->GetFrameNumber() : 0;
    LogStatus(kLogError, "suspended %d", frame);
    if (notify) {
        if (context_->soundManager)
            context_->soundManager->Suspend();
        context_->scriptEngine->PostSuspend();
        if (canvas_)
            canvas_->ClearKeyStates(true);
        // One length test covers both entries. The cast keeps the low eight bits of the frame
        // number: frame 300 is stored as 44.
        if (stampKeys && context_->input.keyPressed.GetLength() > 31) {
            context_->input.keyPressed[31] = static_cast<u8>(frame);
            context_->input.keyPressed[30] = static_cast<u8>(frame);
        }
        context_->input.keyWait = 0;
    }
    context_->platform.suspendFrame = frame;
    engineSuspended_ = true;
    return true;
}

bool CEngineControl::Resume(bool stampKeys, bool notify)
{
    if (!context_)
        return false;
    const int frame = frameStats_ ? frameStats_->GetFrameNumber() : 0;
    LogStatus(kLogError, "resumed %d", frame);
    // Cleared before the sound manager and the script engine are told, whereas Suspend sets it
    // after telling them. Both therefore hear of the change while IsSuspended is false, unless the
    // engine was already suspended.
    engineSuspended_ = false;
    if (notify) {
        if (context_->soundManager)
            context_->soundManager->Resume();
        context_->scriptEngine->PostResume();
        if (canvas_)
            canvas_->ClearKeyStates(true);
        if (stampKeys && context_->input.keyReleased.GetLength() > 31) {
            context_->input.keyReleased[31] = static_cast<u8>(frame);
            context_->input.keyReleased[30] = static_cast<u8>(frame);
        }
        context_->input.keyWait = 0;
    }
    return true;
}

void CEngineControl::CreateHttpWorkers(int32_t n)
{
    // Runs for any n, so a count of 0 or less just removes the pool.
    DeleteHttpWorkers();
    if (n <= 0)
        return;
    // One thread each: the commands refuse more, and none is made past the cap.
    httpWorkers_.resize(static_cast<size_t>(std::min(n, HttpWorker::kMaxWorkers)));
    // The slots exist before their workers. If a constructor throws, that slot and those after it
    // stay null while still counting in GetHttpWorkerCount.
    for (auto& worker : httpWorkers_) {
        try {
            worker = std::make_unique<HttpWorker>(&settings_, this);
        } catch (const char* text) {
            // No thread for this worker: the pool stays as far as it got and the program ends.
            Fail(text);
            return;
        }
        worker->SetUserAgent(kUserAgent);
    }
}

bool CEngineControl::PostsHttpCompletions()
{
    return context_ && context_->conventions.httpCompletionEvents;
}

const NetState* CEngineControl::GetNetState()
{
    return context_ ? &context_->net : nullptr;
}

bool CEngineControl::SelectHttpWorker(int32_t i)
{
    // Only the index is checked, so an empty slot can be selected and GetSelectedHttpWorker then
    // returns null. A refused index leaves the earlier selection as it was.
    if (i < 0 || i >= GetHttpWorkerCount())
        return false;
    selectedWorker_ = i;
    return true;
}

HttpWorker* CEngineControl::GetSelectedHttpWorker()
{
    // A selection beyond a smaller pool made later answers no worker.
    if (selectedWorker_ < 0 || selectedWorker_ >= GetHttpWorkerCount())
        return nullptr;
    return httpWorkers_[static_cast<size_t>(selectedWorker_)].get();
}

void CEngineControl::DeleteHttpWorkers()
{
    // Each worker stops and joins its thread as it goes.
    for (auto& worker : httpWorkers_)
        worker.reset();
    // The mailbox is emptied only after this, when every thread has been joined; earlier, a
    // running worker could still post into it.
    httpWorkers_.clear();
    // Completions of the old pool name requests nobody waits for any more.
    httpCompletions_.Clear();
}

void CEngineControl::EndCanvasTick()
{
    if (restartPending_) {
        // Cleared before the start, so a restart requested while InitEngine runs is kept for the
        // end of the next tick.
        restartPending_ = false;
        // inCanvasTick_ is still true here, which makes Shutdown retire the calling canvas instead
        // of deleting it under its own tick. Clearing the flag first would break that.
        if (!InitEngine(restartPackage_))
            Fail("InitEngine failed !!");
    }
    inCanvasTick_ = false;
}

void CEngineControl::BeginCanvasTick()
{
    // By the next tick the replaced canvas is off the stack and can be deleted.
    retiredCanvas_.reset();
    inCanvasTick_ = true;
}

void CEngineControl::RequestRestart(int32_t startPackage)
{
    // Requests do not queue: a second one in the same tick replaces the package of the first.
    restartPending_ = true;
    restartPackage_ = startPackage;
}
