#include "platform/win_ce_app.h"

#include <cstring>
#include <new>

#include "audio/audio_player.h"
#include "core/log.h"
#include "core/logging.h"
#include "core/res_mgr.h"
#include "graphics/display.h"
#include "graphics/graphics.h"
#include "host/clock.h"
#include "host/console.h"
#include "host/files.h"
#include "host/frame_watchdog.h"
#include "host/message_queue.h"
#include "host/out_of_memory.h"
#include "host/phone_launch.h"
#include "host/single_instance.h"
#include "host/stop_signal.h"
#include "host/window.h"
#include "platform/engine_context.h"
#include "platform/engine_control.h"
#include "core/engine_settings.h"
#include "platform/device_services.h"
#include "platform/game_canvas.h"
#include "platform/pim_mgr.h"
#include "platform/text_input.h"
#include "platform/window_proc.h"
#include "scene/text/text_renderer.h"

CWinCEApp* theApp = nullptr;
bool suspended = true;
FrameTimer frameTimer;
host::RawFrameBuffer rawFrameBuffer;
int32_t screenWidth = 0;
int32_t screenHeight = 0;
bool isHighResolution = false;

namespace {

uint32_t framesRun = 0;
bool startupFailed = false;
// The loop has ended: what fails now fails at the end of the run.
bool endingRun = false;
std::string exitReason;

void NoteStartupFailure(const std::string& why)
{
    startupFailed = true;
    if (exitReason.empty())
        exitReason = why;
}

// The named event of the phone becomes the host's instance lock. Where it cannot be had the run
// goes on without it, said once with the folder: another user's files do not stop a start.
bool CheckSingleInstance(const ShellConfig& config, host::SingleInstance& instance)
{
    if (!config.singleInstance)
        return true;
    std::string folder = config.instanceFolder;
    if (folder.empty()) {
        const host::InstanceFolder runtime = host::RuntimeFolder();
        if (!runtime.note.empty())
            host::WriteConsoleLine("corvello: " + runtime.note);
        if (runtime.path.empty())
            return true;
        folder = runtime.path;
    }
    const std::string key = config.instanceKey.empty()
                                ? host::InstanceKey(config.dataDir.empty() ? config.packageDir : config.dataDir)
                                : config.instanceKey;
    switch (instance.Acquire(folder, key)) {
    case host::SingleInstance::Result::Raised:
        // The user started it: they are told where their window went.
        host::WriteConsoleLine("corvello: another instance runs: brought it to the front");
        return false;
    case host::SingleInstance::Result::NoThread:
        NoteStartupFailure(std::string("the single-instance lock's thread cannot be made: ") +
                           std::strerror(instance.Error()));
        return false;
    case host::SingleInstance::Result::Error:
        host::WriteConsoleLine("corvello: cannot make the instance lock in " + folder + ": " +
                               std::strerror(instance.Error()) + "; running without the single-instance lock");
        return true;
    default:
        return true;
    }
}

void DestroyPlayers()
{
    if (theApp == nullptr)
        return;
    AudioPlayerDestroy(theApp->musicPlayer);
    theApp->musicPlayer = nullptr;
    AudioPlayerDestroy(theApp->streamPlayer);
    theApp->streamPlayer = nullptr;
}

}  // namespace

CWinCEApp::CWinCEApp() = default;

CWinCEApp::~CWinCEApp()
{
    // The engine goes first: its players and threads may still refer to the application.
    engineControl.reset();
    SetNetworkConnector(nullptr);
    pimMgr.reset();
    if (CWinCEResMgr::Current() == resMgr.get())
        CWinCEResMgr::SetCurrent(nullptr);
    resMgr.reset();
    logger.reset();
    AudioPlayerDestroy(soundFilePlayer);
    AudioPlayerDestroy(musicPlayer);
    AudioPlayerDestroy(streamPlayer);
}

int WinMain(const ShellConfig& config)
{
    host::Window* window = host::MainWindow();
    if (window == nullptr)
        return kExitStartupFailed;
    framesRun = 0;
    startupFailed = false;
    endingRun = false;
    exitReason.clear();

    host::SingleInstance instance;
    if (!CheckSingleInstance(config, instance))
        return startupFailed ? kExitStartupFailed : kExitNormal;

    host::SetPackageDir(config.packageDir);
    host::SetDataDir(config.dataDir);
    host::SetDroppedLinksListener(&LogDroppedLinks);
    host::RemoveStaleTemporaries();

    bool made = false;
    try {
        made = InitInstance(config.title);
    } catch (const std::bad_alloc&) {
        NoteRunOutOfMemory();
    }
    if (!made && !host::OutOfMemory()) {
        NoteStartupFailure("the main window cannot be made");
        return kExitStartupFailed;
    }

    host::MessageQueue& queue = host::MainQueue();
    int status = 0;
    bool stopSeen = false;
    // A failed allocation, here or on another thread, ends the loop at once.
    while (!host::OutOfMemory()) {
        try {
            window->PumpEvents();
            if (host::StopSignal() != 0 && !stopSeen) {
                // An interpreter that was running when the signal came has said where already.
                stopSeen = true;
                if (theApp != nullptr && theApp->engineControl)
                    theApp->engineControl->NoteStopped(nullptr);
                else
                    PostCloseMessage();
            }
            host::Message message;
            if (queue.Peek(message)) {
                if (message.id == host::WM_QUIT) {
                    status = static_cast<int>(message.wParam);
                    break;
                }
                DispatchWindowMessage(message);
                continue;
            }
            if (!suspended)
                frameTimer.Tick(&FrameCallback);
            else
                window->WaitIdle(100);
        } catch (const std::bad_alloc&) {
            NoteRunOutOfMemory();
        }
    }

    try {
        DestroyPlayers();

        // The phone's quit message carries 0 whatever ended the program; here the status tells
        // a failed start-up and a fault of the package from a normal end.
        if (startupFailed) {
            status = kExitStartupFailed;
        } else if (theApp != nullptr && theApp->engineControl && !theApp->engineControl->GetFailure().IsEmpty()) {
            status = kExitRunFailed;
            exitReason = theApp->engineControl->GetFailure().CStr();
        }

        TextInputDialog::Close();
        TextInputDialog::SetOwner(nullptr, kMainWindowHandle);
        // The menu bar went with the window, and its hot keys with it.
        host::ClearHotKeys();
        if (host::Window* window = host::MainWindow())
            window->RunEnds();
        host::SetDroppedLinksListener({});
    } catch (const std::bad_alloc&) {
        host::NoteOutOfMemory("at the end of the run");
    }
    endingRun = true;
    delete theApp;
    theApp = nullptr;
    suspended = true;
    frameTimer.Pause();
    // Told by the program's last line (host::TellOutOfMemory), whatever the status was.
    if (host::OutOfMemory() && status != kExitStartupFailed)
        status = kExitRunFailed;
    return status;
}

void NoteRunOutOfMemory() noexcept
{
    if (endingRun) {
        host::NoteOutOfMemory("at the end of the run");
        return;
    }
    const EngineContext* context =
        theApp != nullptr && theApp->engineControl ? theApp->engineControl->GetContext() : nullptr;
    if (framesRun == 0 && (context == nullptr || !context->run.moduleLoading))
        host::NoteOutOfMemory("at start-up");
    else if (context != nullptr && context->run.moduleLoading)
        host::NoteOutOfMemory("while loading module %d (frame %u)", static_cast<int>(context->module.scriptModule),
                              framesRun);
    else
        host::NoteOutOfMemory("in frame %u", framesRun);
}

void CWinCEApp::EnsureNetwork(const CString8& host)
{
    if (!networkUp.load())
        networkUp.store(EnsureNetworkConnection(host.CStr()) == 1);
}

bool InitInstance(const std::string& title)
{
    host::Window* window = host::MainWindow();
    Log(kLogInfo, "window title: %s", title.c_str());
    if (!window->Create(title))
        return false;
    if (MainWndProc(kMainWindowHandle, host::WM_CREATE, 0, 0) != 0)
        return false;
    // Shown, the window is the active one: it is laid out full screen and takes the soft keys as
    // every activation does. The application itself resumes as Initialize's last step.
    SetFullScreen(kMainWindowHandle);
    if (!Initialize())
        PostCloseMessage();
    return true;
}

bool Initialize()
{
    theApp = new CWinCEApp();
    theApp->musicPlayer = nullptr;
    theApp->streamPlayer = nullptr;
    theApp->networkUp = false;
    SetNetworkConnector(theApp);

    theApp->logger = std::make_unique<LogDispatcher>();
    Log(kLogInfo, "create WinCE logger");

    theApp->engineControl = std::make_unique<CEngineControl>();
    CEngineControl* control = theApp->engineControl.get();

    TextInputDialog::SetOwner(control, kMainWindowHandle);

    host::Window* window = host::MainWindow();
    rawFrameBuffer = *window->GetRawFrameBuffer();
    if (rawFrameBuffer.pixels == nullptr) {
        Log(kLogInfo, "Get RawFrameBuffer failed !");
        NoteStartupFailure("the screen has no frame buffer");
        return false;
    }

    if (!InitColorDepth()) {
        NoteStartupFailure("the screen has an unknown pixel format");
        return false;
    }

    const std::string& base = host::PackageDir();
    control->SetBasePath(CString8(base.c_str()));
    Log(kLogTrace, "SetAppPaths() = %s", base.c_str());

    // A missing archive is no failure; a damaged one is.
    CString8 archivePath(base.c_str());
    archivePath.Append("\\res.bar");
    auto archive = std::make_unique<CWinCEResMgr>();
    if (!archive->Load(control->GetPackageFiles(), archivePath)) {
        Log(kLogWarning, "Could not create CWinCEResMgr");
        NoteStartupFailure(archive->GetFailure().IsEmpty() ? "the resource archive \"res.bar\" is damaged"
                                                           : archive->GetFailure().CStr());
        return false;
    }
    theApp->resMgr = std::move(archive);
    CWinCEResMgr::SetCurrent(theApp->resMgr.get());

    // The phone named the file from its root folder, which has no counterpart here: the
    // package folder stands for it (the archive is searched as well).
    if (!control->LoadSettings(control->MakePath("_set.bin"))) {
        const int error = host::LastOpenError();
        NoteStartupFailure(host::IsOutOfDescriptors(error)
                               ? "the settings file \"_set.bin\" cannot be opened: " + host::OpenErrorText(error)
                               : std::string("the package has no settings file \"_set.bin\""));
        return false;
    }
    if (!control->GetSettings()->LimitError().IsEmpty()) {
        NoteStartupFailure(control->GetSettings()->LimitError().CStr());
        return false;
    }

    screenWidth = rawFrameBuffer.width;
    screenHeight = rawFrameBuffer.height;
    LogStatus(kLogError, "DispX=%d DispY=%d", screenWidth, screenHeight);
    isHighResolution = screenWidth > window->LogicalWidth() && screenHeight > window->LogicalHeight();

    LogStatus(kLogError, "before disp->Init() dispX=%d dispY=%d pitch=%d", rawFrameBuffer.width, rawFrameBuffer.height,
        rawFrameBuffer.yStride);
    control->GetDisplay()->Init(rawFrameBuffer, theApp->screenFormat, true);

    theApp->soundFilePlayer = AudioPlayerCreate();
    theApp->musicPlayer = AudioPlayerCreate();
    theApp->streamPlayer = AudioPlayerCreate();

    const uint32_t before = host::TickCount();
    LogStatus(kLogError, "Initialize( HWND hWnd ), 1, time=%d", static_cast<int32_t>(host::TickCount() - before));

    if (!control->InitEngine(0)) {
        Log(kLogError, "InitEngine failed !!");
        std::string why = "the engine cannot start the package";
        if (!control->GetFailure().IsEmpty())
            why += std::string(": ") + control->GetFailure().CStr();
        NoteStartupFailure(why);
        TextInputDialog::SetOwner(nullptr, kMainWindowHandle);
        theApp->engineControl.reset();
        return false;
    }

    auto pim = std::make_unique<CWinCEPimMgr>();
    if (!pim->Init(control)) {
        Log(kLogError, "Could not create CWinCEPimMgr");
        NoteStartupFailure("the contacts cannot be opened");
        return false;
    }
    theApp->pimMgr = std::move(pim);

    CDisplay* display = control->GetDisplay();
    theApp->textRenderer = std::make_unique<CWinCETextRenderer>(
        control, rawFrameBuffer.bitsPerPixel, display->GetWidth(), display->GetHeight(), isHighResolution);

    frameTimer.SetInterval(0);
    ResumeApp(true);
    return true;
}

bool InitColorDepth()
{
    switch (rawFrameBuffer.format) {
    case host::RawFormat::Rgb555:
        theApp->screenFormat = 15;
        break;
    case host::RawFormat::Rgb565:
        theApp->screenFormat = 16;
        break;
    case host::RawFormat::Xrgb8888:
        theApp->screenFormat = 24;
        break;
    default:
        Log(kLogInfo, "Device has unknown color format ");
        return false;
    }
    // PackScreenRgb packs every colour of the run for this depth.
    SetScreenColorDepth(theApp->screenFormat);
    return true;
}

void FrameCallback()
{
    if (suspended || theApp == nullptr || !theApp->engineControl)
        return;
    CEngineControl* control = theApp->engineControl.get();
    CGameCanvas* canvas = control->GetCanvas();
    if (canvas == nullptr)
        return;
    frameTimer.SetInterval(static_cast<uint32_t>(control->GetFrameInterval()));
    ++framesRun;
    const uint32_t frame = framesRun;
    Log(kLogTrace, "frame %u at %u ms", framesRun, host::TickCount());
    host::Window* window = host::MainWindow();
    const uint64_t presented = window != nullptr ? window->PresentCount() : 0;
    host::FrameBegins();
    canvas->Tick();
    // Modal passes inside the tick counted frames of their own; the rest of the tick is the next.
    if (framesRun != frame)
        ++framesRun;
    if (window != nullptr) {
        // The display writes the screen's memory as the phone's driver exposed it; the window
        // shows that memory once a frame, unless something already presented it.
        window->ShowFrame(presented);
        window->FrameDone(framesRun);
    }
    host::FrameEnds();
}

bool ModalPumpPass()
{
    if (theApp == nullptr || !theApp->engineControl)
        return false;
    CEngineControl* control = theApp->engineControl.get();
    if (control->IsQuitting() || IsMainWindowDestroyed())
        return false;
    host::Window* window = host::MainWindow();
    const uint64_t presented = window != nullptr ? window->PresentCount() : 0;
    if (window != nullptr)
        window->PumpEvents();
    host::MessageQueue& queue = host::MainQueue();
    // Only the messages waiting now: a message posted by a handler waits for the next pass.
    for (size_t n = queue.Size(); n > 0; --n) {
        host::Message message;
        if (!queue.Peek(message))
            break;
        if (message.id == host::WM_QUIT) {
            // The main loop ends the program on it.
            queue.Post(std::move(message));
            return false;
        }
        DispatchWindowMessage(message);
    }
    if (control->IsQuitting() || IsMainWindowDestroyed())
        return false;
    // A modal pass is a frame without the level's tick, which releases the input of a game
    // frame: the modal screen reads the buffered keys released here.
    if (CGameCanvas* canvas = control->GetCanvas())
        canvas->ProcessInputQueue();
    ++framesRun;
    if (window != nullptr) {
        window->ShowFrame(presented);
        window->FrameDone(framesRun);
    }
    host::FrameGoesOn();
    const int interval = control->GetFrameInterval();
    host::Sleep(static_cast<uint32_t>(interval > 0 ? interval : 1));
    return !control->IsQuitting() && !IsMainWindowDestroyed();
}

void SuspendApp(bool notify)
{
    if (suspended)
        return;
    suspended = true;
    frameTimer.Pause();
    if (IsEngineRunning())
        theApp->engineControl->Suspend(true, notify);
}

void ResumeApp(bool notify)
{
    if (!suspended)
        return;
    if (TextInputDialogRefocus())
        return;
    suspended = false;
    frameTimer.Resume();
    if (host::Window* window = host::MainWindow())
        window->UserReturned();
    if (IsEngineRunning())
        theApp->engineControl->Resume(true, notify);
}

void PostCloseMessage()
{
    host::MainQueue().Post(host::WM_CLOSE);
}

bool IsEngineRunning()
{
    return theApp != nullptr && theApp->engineControl && theApp->engineControl->GetCanvas() != nullptr;
}

uint32_t FramesRun()
{
    return framesRun;
}

const std::string& ExitReason()
{
    return exitReason;
}
