/*
 * Runs content downloads on the owner's worker in short steps instead of one blocking call. A
 * start function records in the shared ExclusiveTask what the finish will need, raises the loading
 * screen and hands the URL to the worker. RunExclusiveTask is then polled and picks the finish
 * function by the task's kind, which the start functions do not set themselves. Each finish
 * function goes through PollDownload first and touches the worker's body only once the worker is
 * idle. A poll answers 1 to be called again, 0 when ended and -1 when failed.
 */
#include "net/exclusive_task.h"

#include "core/blob_store.h"
#include "core/engine_settings.h"
#include "core/log.h"
#include "host/clock.h"
#include "net/download_worker.h"
#include "net/netpack.h"

namespace {

// Only a 200 whose whole body arrived is installed, decoded or stored: a cut body or a
// redirect's target text is not content.
bool HasCompleteBody(const DownloadWorker& worker)
{
    // A 200 without a single body byte fails here as well, so the finish functions never pass on
    // null data or a zero length.
    return worker.GetReceivedLength() > 0 && worker.GetData() != nullptr && worker.GetResponseCode() == 200 &&
           worker.IsComplete();
}

}  // namespace

void DownloadTaskHost::SleepBetweenPolls(uint32_t ms)
{
    host::Sleep(ms);
}

int32_t StartDownload(DownloadTaskHost& owner, const CString8& url, const uint8_t* postData, int32_t postLength)
{
    ExclusiveTask& task = owner.GetTask();
    // The bar counts as drawable from the start and stands at 0; PollDownload hides it once the
    // worker reports an unknown length.
    task.loadingAnimation = true;
    task.progressKnown = true;
    owner.SetLoadingScreenActive(true);
    owner.StartLoadingAnimation();
    owner.ShowLoadingProgress(0);
    CString8 cleaned(url);
    // Quotes are stripped before the URL is stored, so task.url, which an image download later
    // passes on as the image's name, equals the URL that was opened.
    cleaned.Replace("\"", "");
    task.url = cleaned;
    Log(kLogInfo, "opening url: %s", cleaned);
    // A busy worker drops the request: the task then ends with the running download's outcome.
    owner.GetDownloadWorker().OpenUrl(cleaned, postData, postLength);
    return 1;
}

int32_t StartImageDownload(DownloadTaskHost& owner, const CString8& url, int32_t imageSlot)
{
    // The slot must be in the task before the download starts, since FinishImageDownload has no
    // other source for it.
    owner.GetTask().imageSlot = imageSlot;
    owner.GetDownloadWorker().SetUserAgent(CString8(kDownloadUserAgent));
    return StartDownload(owner, url, nullptr, 0);
}

int32_t StartNamedDownload(DownloadTaskHost& owner, const CString8& url, const CString8& blobName)
{
    owner.GetTask().blobName = blobName;
    owner.GetDownloadWorker().SetUserAgent(CString8(kDownloadUserAgent));
    return StartDownload(owner, url, nullptr, 0);
}

CString8 CompleteNetpackUrl(const CString8& url, int32_t packageId, const EngineSettings* settings)
{
    // The search covers the whole string, so "game" in the path also counts and the URL then goes
    // out unchanged. Otherwise "p" with package 7 on an RLE device without touch becomes
    // "p?game=7&rle=1&touch=0"; null settings give 0 for both flags.
    if (url.Find("game", 0) >= 0)
        return url;
    CString8 full = CString8::Formatted("%s?game=%d", url, packageId);
    full.Append(settings && settings->IsRleDevice() ? "&rle=1" : "&rle=0");
    full.Append(settings && settings->IsTouchScreen() ? "&touch=1" : "&touch=0");
    return full;
}

int32_t StartNetpackDownload(DownloadTaskHost& owner, const CString8& url, int32_t packageId)
{
    // Without an address nothing is touched: neither the task nor the loading screen changes, and
    // the 1 tells the caller not to wait.
    if (url.IsEmpty())
        return 1;
    owner.GetTask().packageId = packageId;
    const CString8 full = CompleteNetpackUrl(url, packageId, owner.GetTaskSettings());
    owner.GetDownloadWorker().SetUserAgent(CString8(kDownloadUserAgent));
    StartDownload(owner, full, nullptr, 0);
    return 0;
}

bool PollDownload(DownloadTaskHost& owner)
{
    ExclusiveTask& task = owner.GetTask();
    DownloadWorker& worker = owner.GetDownloadWorker();
    // While the worker is busy each call costs one short sleep and one progress update, then
    // control goes back to the caller.
    if (worker.IsBusy()) {
        owner.SleepBetweenPolls(10);
        const int32_t total = worker.GetTotalLength();
        if (total == -1) {
            task.progressKnown = false;
            owner.ShowLoadingProgress(1);
        } else {
            // Until the head arrives the length is unknown too: the bar comes back with it.
            task.progressKnown = true;
            // The product needs 64 bits: 30,000,000 bytes * 100 is past INT32_MAX. With 1,500 of
            // 6,000 bytes the bar shows 25; a total of 0 shows 1 and avoids a division by zero.
            const int64_t received = worker.GetReceivedLength();
            owner.ShowLoadingProgress(total > 0 ? static_cast<int32_t>(received * 100 / total) : 1);
        }
        return false;
    }
    owner.ShowLoadingProgress(100);
    task.loadingAnimation = false;
    owner.UnloadLoadingAnimation();
    // The screen goes with the download, so that the next long operation raises it afresh.
    owner.SetLoadingScreenActive(false);
    return true;
}

// A negative slot means there is nothing to replace, so a complete body is enough for success. A
// body that does not decode falls through to the same failure as a failed download: result 0 and
// -1.
int32_t FinishImageDownload(DownloadTaskHost& owner)
{
    if (!PollDownload(owner))
        return 1;
    ExclusiveTask& task = owner.GetTask();
    const DownloadWorker& worker = owner.GetDownloadWorker();
    if (HasCompleteBody(worker)) {
        // The slot keeps its old image unless the new one decodes.
        if (task.imageSlot < 0 ||
            owner.ReplaceSlotImage(task.imageSlot, worker.GetData(), worker.GetReceivedLength(), task.url)) {
            task.result = 1;
            return 0;
        }
    }
    Log(kLogError, "download failed");
    task.result = 0;
    return -1;
}

int32_t FinishNetpackDownload(DownloadTaskHost& owner)
{
    if (!PollDownload(owner))
        return 1;
    ExclusiveTask& task = owner.GetTask();
    const DownloadWorker& worker = owner.GetDownloadWorker();
    if (!HasCompleteBody(worker)) {
        Log(kLogError, "download failed");
        // A server's refusal of the address is the package's to know of; a silent one is not.
        const int32_t code = worker.GetResponseCode();
        if (code > 0 && code != 200)
            task.refusal = CString8::Formatted("the server answered %d, not 200 with a netpackage", code);
        return -1;
    }
    task.result = 0;
    bool notNetpack = false;
    // A failed install still returns 0, because the download itself ended well; result tells the
    // two apart, 0 for installed and 2 for not installed.
    if (!InstallDownloadedNetpack(task.packageId, worker.GetData(), worker.GetReceivedLength(), &notNetpack)) {
        task.result = 2;
        if (notNetpack)
            task.refusal = CString8::Formatted("the %d bytes downloaded are no netpackage (too short for its head: "
                                               "format, id, version and name)",
                                               worker.GetReceivedLength());
    }
    return 0;
}

int32_t FinishNamedDownload(DownloadTaskHost& owner)
{
    if (!PollDownload(owner))
        return 1;
    ExclusiveTask& task = owner.GetTask();
    const DownloadWorker& worker = owner.GetDownloadWorker();
    if (!HasCompleteBody(worker)) {
        Log(kLogError, "download failed");
        task.result = 0;
        return -1;
    }
    const int written = BlobStoreWrite(task.blobName, worker.GetData(), 0,
                                       worker.GetReceivedLength(), true);
    // A failed write shows only in the result, 0 instead of 1; the task still ends with 0.
    task.result = written == kBlobWritten ? 1 : 0;
    return 0;
}

int32_t WaitTextInputTask(DownloadTaskHost& owner)
{
    return owner.IsTextInputDone() ? 0 : 1;
}

int32_t RunExclusiveTask(DownloadTaskHost& owner)
{
    switch (owner.GetTask().kind) {
    case 1:
        return FinishImageDownload(owner);
    case 2:
        return FinishNetpackDownload(owner);
    case 3:
        return FinishNamedDownload(owner);
    case 4:
        return WaitTextInputTask(owner);
    case 5:
    case 6:
    case 7:
    case 8:
        return 0;
    // Kind 0, the value Reset leaves, ends here too, so a task without a kind fails at its first
    // poll instead of holding the scripts.
    default:
        Log(kLogError, "Unknown exclusive task command.");
        return -1;
    }
}
