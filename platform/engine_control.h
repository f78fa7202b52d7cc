#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/random.h"
#include "core/string8.h"
#include "graphics/display.h"
#include "graphics/image_budget.h"
#include "scene/engine_services.h"
#include "core/engine_settings.h"
#include "vm/native_host.h"

class CClassVM;
class CSMS;
class CGameCanvas;
class EngineContext;
class FrameStats;
class HttpWorker;
class ScriptEngine;
class ScriptDeviceHost;
class StoredNetpacks;

// The owner of the running engine: builds it (and builds it again on a restart), tears it down,
// suspends and resumes it, asks the program to quit, names package files, and keeps the pool of
// HTTP workers that scripts use. The display, the settings, the random generator and the base
// path outlive every restart; the context, the machine (for a class-file package), the canvas,
// the frame statistics and the worker pool are made anew by each start.
class CEngineControl : public EngineServices, public NativeHost {
public:
    CEngineControl();
    ~CEngineControl() override;

    CEngineControl(const CEngineControl&) = delete;
    CEngineControl& operator=(const CEngineControl&) = delete;

    // (Re)builds the engine; false when the canvas cannot start the package. startPackage >= 0
    // becomes the new context's running package.
    bool InitEngine(int32_t startPackage);
    void Shutdown();
    void LoadSounds() override;

    // Stops the sound, sets the quit flag and posts the window's close message; the program ends
    // at the next message turn.
    void RequestQuit(int32_t reason = 0) override;
    bool IsQuitting() const override { return quitRequested_ || IsStopSignalled(); }
    bool IsStopSignalled() const override;
    uint32_t FrameNumber() const override;
    void NoteStopped(const char* where) override;
    void NoteFaultPlace(const char* place) override;
    // A fault that ends the program: kept for the program's exit message, then RequestQuit.
    void Fail(const char* reason) override;
    // Keeps the first reason why the engine cannot run, for the program's exit message.
    void NoteFailure(const char* reason);
    // The reason, followed by the place of the fault in parentheses when an interpreter named it.
    CString8 GetFailure() const;

    bool Suspend(bool stampKeys, bool notify);
    bool Resume(bool stampKeys, bool notify);
    bool IsSuspended() const override { return engineSuspended_; }
    CAudioPlayer* GetAudioPlayer(int which) override;

    void SetBasePath(const CString8& path) { basePath_ = path; }
    // MakePath (from OwnerServices): the base path, a backslash and the formatted name.
    CString8 MakePathV(const char* format, const FormatArg* args, size_t argCount) const override;

    uint32_t GetTickCount() const override { return TickNow(); }
    uint32_t GetTimeBase() const override;
    static uint32_t TickNow();
    static uint32_t GetTime();
    int GetFrameInterval() const { return settings_.GetFrameInterval(); }

    void CreateHttpWorkers(int32_t n) override;
    bool SelectHttpWorker(int32_t i) override;
    HttpWorker* GetSelectedHttpWorker() override;
    void DeleteHttpWorkers() override;
    int32_t GetHttpWorkerCount() const { return static_cast<int32_t>(httpWorkers_.size()); }
    int32_t GetSelectedWorkerIndex() const { return selectedWorker_; }
    bool PostsHttpCompletions() override;
    const NetState* GetNetState() override;
    HttpCompletionMailbox* GetHttpCompletions() override { return &httpCompletions_; }

    EngineContext* GetContext() const { return context_.get(); }
    // The object machine that runs this start's class-file package; null for command scripts.
    // Input, suspend, resume and transitions reach it through the scene's script engine.
    CClassVM* GetMachine() const { return vm_.get(); }
    CGameCanvas* GetCanvas() const { return canvas_.get(); }
    CDisplay* GetDisplay() override { return &display_; }
    EngineSettings* GetSettings() override { return &settings_; }
    const EngineSettings* GetSettings() const override { return &settings_; }
    // Reads the settings file at path into the settings, the packages searched first; a file
    // that enables rotation turns the running context's screen. False when it cannot be opened.
    bool LoadSettings(const CString8& path);
    MersenneTwister* GetRandom() override { return &random_; }
    int32_t GetRunningPackageId() const override;
    FrameStats* GetFrameStats() const { return frameStats_.get(); }
    CSMS* GetSMS() const { return sms_.get(); }
    bool AreSoundsLoaded() const { return soundsLoaded_; }

    // The rest of EngineServices.
    PackageFiles GetPackageFiles() const override { return PackageFiles::kSearchFirst; }
    RenderState* GetRenderState() override;
    CImageCache* GetImageCache() override;
    ImageBudget* GetImageBudget() override { return &imageBudget_; }
    void CountImagePixels(int32_t pixels) override;
    void ProcessInputQueue() override;
    int32_t RunExclusiveTask() override;
    SceneContext* GetSceneContext() override;
    CWinCETextRenderer* GetTextRenderer() override;
    void CountTextChars(int32_t n) override;
    void AddImagesDrawn(int32_t n) override;
    void ClearKeyStates() override;
    void StartLogicTimer() override;
    void StopLogicTimer() override;
    void StartBackgroundTimer() override;
    void StopBackgroundTimer() override;
    void CountBufferDrawing(int32_t blits, int32_t pixels) override;
    DeviceHost* GetDeviceHost() override;
    void SetPackageExit() override { packageExit = true; }
    bool HasExitedPackage() const override { return packageExit; }

    // What the machine's natives reach (NativeHost).
    bool LoadKeyMap(uint8_t layout) override;
    bool ShowTextInput(int32_t line, int32_t maxLength, int32_t mode) override;
    void SetTextInputPrompt(const CString8& prompt) override;
    void SetDialogLabel(int32_t which, const CString8& label) override;
    bool GetDeviceID(CString8& out) override;
    CString8 GetLanguageName() override;

    // Set by the machine's exit native; survives restarts.
    bool packageExit = false;

private:
    friend class CGameCanvas;

    // The canvas calls these around its tick: a restart asked for inside the tick is run when
    // the tick has finished, so the running canvas is never deleted under itself.
    void BeginCanvasTick();
    void EndCanvasTick();
    void RequestRestart(int32_t startPackage);
    // Makes the engine that runs this start's package the scene's: a new machine for a class
    // file, else the command scripts. Called once a start, by the canvas, before either starts.
    void ChooseScriptEngine(bool classFile);

    // Declared first: every image of this control, the display's frame among them, gives its
    // bytes back before the budget goes.
    ImageBudget imageBudget_;
    bool soundsLoaded_ = false;
    std::unique_ptr<EngineContext> context_;
    std::unique_ptr<CClassVM> vm_;
    std::unique_ptr<CGameCanvas> canvas_;
    std::unique_ptr<ScriptEngine> scriptEngine_;
    MersenneTwister random_;
    std::unique_ptr<CSMS> sms_;
    std::unique_ptr<ScriptDeviceHost> deviceHost_;
    int32_t selectedWorker_ = 0;
    // Declared before the pool: it outlives every worker that posts into it.
    HttpCompletionMailbox httpCompletions_;
    std::vector<std::unique_ptr<HttpWorker>> httpWorkers_;  // a slot may be empty
    bool quitRequested_ = false;
    bool engineSuspended_ = false;
    CString8 basePath_;
    CDisplay display_;
    std::unique_ptr<FrameStats> frameStats_;
    EngineSettings settings_;

    bool started_ = false;  // a previous InitEngine succeeded: the next one is a restart
    bool inCanvasTick_ = false;
    std::unique_ptr<CGameCanvas> retiredCanvas_;
    bool restartPending_ = false;
    int32_t restartPackage_ = 0;
    CString8 failure_;
    CString8 failurePlace_;
    // The failure's text names its place already (a stop signal's), or an interpreter named it.
    bool failurePlaced_ = false;
    // The installed netpackages as the file layer reads them; installed while this control lives.
    std::unique_ptr<StoredNetpacks> netpacks_;
};
