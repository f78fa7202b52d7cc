// The program's outermost frame: the single-instance check, the main window, platform
// initialisation, the message loop that drives the frames, and the application-wide suspend,
// resume and close operations.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "host/frame_buffer.h"
#include "net/tcp_socket.h"
#include "platform/frame_timer.h"

class CAudioPlayer;
class CEngineControl;
class CWinCEPimMgr;
class CWinCEResMgr;
class CWinCETextRenderer;
class LogDispatcher;

// The application object: lives for the whole run and is reached through theApp.
class CWinCEApp : public NetworkConnector {
public:
    CWinCEApp();
    virtual ~CWinCEApp();
    CWinCEApp(const CWinCEApp&) = delete;
    CWinCEApp& operator=(const CWinCEApp&) = delete;

    int32_t screenFormat = 0;  // 15, 16 or 24
    // Connects on the HTTP and download workers' threads ask for it.
    std::atomic<bool> networkUp{false};
    void EnsureNetwork(const CString8& host) override;
    std::unique_ptr<CEngineControl> engineControl;
    std::unique_ptr<LogDispatcher> logger;
    std::unique_ptr<CWinCEResMgr> resMgr;
    std::unique_ptr<CWinCEPimMgr> pimMgr;
    std::unique_ptr<CWinCETextRenderer> textRenderer;
    CAudioPlayer* soundFilePlayer = nullptr;
    CAudioPlayer* musicPlayer = nullptr;
    CAudioPlayer* streamPlayer = nullptr;
    int32_t deviceIdLength = 0;
    uint8_t deviceId[20] = {};
};

// How the program was started (the Linux command line stands in for the phone's install).
struct ShellConfig {
    std::string packageDir;   // the base path: where the package's files are
    std::string dataDir;      // where the runtime writes; empty: the package folder
    bool singleInstance = true;
    std::string instanceFolder;  // lock and socket; empty: the user's runtime folder
    std::string instanceKey;     // empty: derived from the data folder
    std::string title = "Corvello";  // the window's title
};

// Exit statuses of the program.
constexpr int kExitNormal = 0;
constexpr int kExitStartupFailed = 1;
// A run that ended normally without making an output the command line asked for (a screenshot,
// a sound capture).
constexpr int kExitOutputNotMade = 1;
constexpr int kExitRunFailed = 2;

extern CWinCEApp* theApp;
extern bool suspended;
extern FrameTimer frameTimer;
extern host::RawFrameBuffer rawFrameBuffer;
extern int32_t screenWidth;
extern int32_t screenHeight;
extern bool isHighResolution;

// The program: start-up, the message loop until the quit message, the end. Needs the host's
// main window (host::SetMainWindow). Returns the exit status.
int WinMain(const ShellConfig& config);

bool InitInstance(const std::string& title = "Corvello");
bool Initialize();
bool InitColorDepth();
// One frame of the engine, called by the frame timer.
void FrameCallback();
// One pass of the modal pump that screens running inside a script command (splash, preview)
// go through: window messages and due scripted input are delivered, the queued input reaches
// the input tables, the pass counts as a frame (for --input, --screenshot and --frames) and
// one frame interval passes. False when the program is quitting.
bool ModalPumpPass();

void SuspendApp(bool notify);
void ResumeApp(bool notify);
void PostCloseMessage();
bool IsEngineRunning();

// Notes a failed allocation of the main thread with the phase the run is in: start-up, the
// load of a module, a frame, the end.
void NoteRunOutOfMemory() noexcept;

// The number of frames run so far.
uint32_t FramesRun();
// Why the program ended with a non-zero status (empty after a normal end).
const std::string& ExitReason();
