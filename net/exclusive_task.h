#pragma once

// The exclusive task (a download or the text-input dialog) that holds the scripts while it runs,
// and the content downloads that run as one: each frame the script scheduler or the machine's
// tick polls RunExclusiveTask instead of running scripts, and the loading screen shows the
// download's progress.

#include <cstdint>

#include "core/string8.h"

class DownloadWorker;
class EngineSettings;

struct ExclusiveTask {
    // Start values of a new run.
    void Reset()
    {
        pending = false;
        resumed = false;
        result = 0;
        kind = 0;
        url = "";
        blobName = "";
        packageId = 0;
        imageSlot = -1;
        loadingAnimation = false;
        progressKnown = false;
        pendingNativeId = 0;
        savedThreadIndex = -1;
        refusal = "";
    }

    // A task runs; the scripts wait.
    bool pending = false;
    // The task has ended and handed control back to the command that started it.
    bool resumed = false;
    // 1 image download, 2 netpackage download, 3 named-blob download, 4 text input, 5 to 8 end
    // at their first poll (the machine's natives use 6 module load and 7 fade-out).
    int32_t kind = 0;
    int32_t result = 0;
    int32_t packageId = 0;
    CString8 url;
    CString8 blobName;
    // The image slot an image download replaces; -1 none. A number, not a pointer: the slot
    // table may be resized while the download runs.
    int32_t imageSlot = -1;
    // The loading screen's animation runs while a download is pending.
    bool loadingAnimation = false;
    // The loading screen draws its bar only while the download's length is known.
    bool progressKnown = false;
    // The machine's native that waits for the task, and the index of the table thread it
    // blocked (-1: the callback thread).
    int32_t pendingNativeId = 0;
    int32_t savedThreadIndex = -1;
    // Why a netpackage download installed nothing, where the package can mend it; empty else.
    CString8 refusal;
};

// The machine's fade-out waits on this kind until the fade has played.
inline constexpr int32_t kFadeOutTask = 7;

// Starts a task of the kind: the scheduler runs it instead of the scripts until it ends.
inline void SetExclusiveTask(ExclusiveTask& task, int32_t kind)
{
    task.kind = kind;
    task.pending = true;
}

// A running task keeps the frame from being drawn, except a fade-out: the frame that asked for it
// is drawn as usual, since the fade starts from that picture.
inline bool TaskHoldsRender(const ExclusiveTask& task)
{
    return task.pending && task.kind != kFadeOutTask;
}

// What the tasks need of the layers above: the engine context's task record and download
// worker, the loading screen, images and the dialog's state. The scene context implements it.
class DownloadTaskHost {
public:
    virtual ~DownloadTaskHost() = default;
    virtual ExclusiveTask& GetTask() = 0;
    virtual DownloadWorker& GetDownloadWorker() = 0;
    virtual const EngineSettings* GetTaskSettings() = 0;
    virtual void StartLoadingAnimation() = 0;
    // The loading screen comes up (its animation and bar are drawn only while it is up) or goes.
    virtual void SetLoadingScreenActive(bool active) = 0;
    virtual void ShowLoadingProgress(int32_t percent) = 0;
    // Unloads the object set of the loading screen's animation.
    virtual void UnloadLoadingAnimation() = 0;
    // Decodes the bytes into a new image and, only when that succeeds, puts it into the slot.
    virtual bool ReplaceSlotImage(int32_t slot, const uint8_t* data, int32_t n, const CString8& name) = 0;
    // The text-input dialog has closed.
    virtual bool IsTextInputDone() { return false; }
    // The UI thread waits between two progress steps (the engine's clock).
    virtual void SleepBetweenPolls(uint32_t ms);
};

inline void SetExclusiveTask(DownloadTaskHost& owner, int32_t kind)
{
    SetExclusiveTask(owner.GetTask(), kind);
}

// The user agent of content downloads.
inline constexpr const char* kDownloadUserAgent =
    "Z9k Mozilla/4.0 (compatible; MSIE 6.0; Windows CE; IEMobile 7.11)";

int32_t StartDownload(DownloadTaskHost& owner, const CString8& url, const uint8_t* postData, int32_t postLength);
int32_t StartImageDownload(DownloadTaskHost& owner, const CString8& url, int32_t imageSlot);
int32_t StartNamedDownload(DownloadTaskHost& owner, const CString8& url, const CString8& blobName);
// 0 started, 1 not started.
int32_t StartNetpackDownload(DownloadTaskHost& owner, const CString8& url, int32_t packageId);
// The netpackage URL with the game, rle and touch parameters, unless it names "game" already.
CString8 CompleteNetpackUrl(const CString8& url, int32_t packageId, const EngineSettings* settings);

// One poll: 1 still running, 0 ended, -1 ended with failure.
int32_t RunExclusiveTask(DownloadTaskHost& owner);
// One progress step; true when the download worker is idle.
bool PollDownload(DownloadTaskHost& owner);
int32_t FinishImageDownload(DownloadTaskHost& owner);
int32_t FinishNetpackDownload(DownloadTaskHost& owner);
int32_t FinishNamedDownload(DownloadTaskHost& owner);
int32_t WaitTextInputTask(DownloadTaskHost& owner);
