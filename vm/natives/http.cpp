// HTTP requests of the package: a request object is bound to one of the machine's three HTTP
// workers through its connection slot (field 16), the natives queue a GET or POST under the
// object's reference and read the response that stays in the worker. The end of a request comes
// back through the tick as event 13 (CClassVM::PostHttpFinished), with the outcome in field 17.
//
// The response buffer and its counters are the worker's; the natives touch the buffer only while
// the worker is idle, which is when its thread has let go of it.
#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include "core/blob_store.h"
#include "graphics/image.h"
#include "net/gunzip.h"
#include "net/http_worker.h"
#include "net/netpack.h"
#include "scene/engine_services.h"
#include "scene/package_mistakes.h"
#include "vm/natives/draw_support.h"

using namespace drawnatives;

namespace {


constexpr int32_t kRequestRunning = -20;
constexpr int32_t kNoWorker = -1;
// The most body bytes a request takes when the response announces no length.
constexpr int32_t kMaxBody = 102400;
constexpr uint32_t kSlotImageTag = 16;

// The worker of the object's connection slot; null (logged by the handle rule) for a slot that
// names none. The selection is the engine's, as every user of the pool leaves it.
HttpWorker* WorkerOf(CVMThread& t, int32_t request)
{
    const int32_t slot = Field(t, request, kFieldConnectionSlot);
    SceneContext* scene = t.Scene();
    if (!scene || slot < 0 || slot >= kHttpConnectionSlots || !scene->services.SelectHttpWorker(slot)) {
        t.InvalidHandle(slot);
        return nullptr;
    }
    return scene->services.GetSelectedHttpWorker();
}

// The worker when it is idle; null while it runs a request or when there is none.
HttpWorker* IdleWorkerOf(CVMThread& t, int32_t request)
{
    HttpWorker* worker = WorkerOf(t, request);
    return worker && !worker->IsBusy() ? worker : nullptr;
}

// The received bytes that the response buffer holds (a cancelled request counted bytes it then
// dropped).
std::span<const uint8_t> ResponseOf(HttpWorker& worker)
{
    CBuffer<uint8_t>& response = worker.Response();
    const int32_t received = worker.GetReceivedLength();
    const int32_t held = response.GetData() ? response.GetLength() : 0;
    const int32_t n = received < held ? received : held;
    if (n <= 0)
        return {};
    return {response.GetData(), static_cast<size_t>(n)};
}

// A request that cannot start for want of a worker ends at once, as a finished one would
// without its worker.
void EndWithoutWorker(CVMThread& t, int32_t request)
{
    t.Machine().PostHttpFinished(request, kNoWorker);
}

// An address the connection refuses fails the request on the worker; the place is told here.
void CheckAddress(CVMThread& t, const char* native, const CString8& url)
{
    SceneContext* scene = t.Scene();
    if (const char* problem = scene ? HttpWorker::AddressProblem(url) : nullptr)
        TellMistake(*scene, PackageMistake::kUnusableAddress, "%s: the address is refused (%s): the request fails",
                    native, problem);
}

// Queues through the worker; a queued request is noted for its completion.
int32_t Queued(CVMThread& t, int32_t request, int32_t answer)
{
    if (answer == 0)
        t.Machine().NoteHttpRequest(request);
    return answer;
}

bool CreateOrFreeHttpConnection(CVMThread& t)
{
    const auto [request, create] = PopArguments<2>(t);
    if (create != 0) {
        SetField(t, request, kFieldConnectionSlot, t.AllocHttpConnection());
        return false;
    }
    // FreeHttpConnection keeps to the handle rule: a slot beyond the table frees nothing.
    const int32_t slot = Field(t, request, kFieldConnectionSlot);
    if (SceneContext* scene = t.Scene())
        scene->services.SelectHttpWorker(slot);
    t.FreeHttpConnection(slot);
    return false;
}

bool HttpAddHeader(CVMThread& t)
{
    const auto [request, name, value] = PopArguments<3>(t);
    const CString8 nameText = t.GetStringArgument(name, false);
    const CString8 valueText = t.GetStringArgument(value, false);
    if (HttpWorker* worker = WorkerOf(t, request))
        worker->AddRequestHeader(nameText, valueText);
    return false;
}

bool HttpCancel(CVMThread& t)
{
    const auto [request] = PopArguments<1>(t);
    if (HttpWorker* worker = WorkerOf(t, request))
        worker->Cancel();
    return false;
}

bool HttpGet(CVMThread& t)
{
    const auto [request, url] = PopArguments<2>(t);
    const CString8 address = t.GetStringArgument(url, false);
    HttpWorker* worker = WorkerOf(t, request);
    SetField(t, request, kFieldRequestOutcome, kRequestRunning);
    if (!worker) {
        EndWithoutWorker(t, request);
        t.Push(0);
        return false;
    }
    if (worker->IsBusy()) {
        t.Push(0);
        return false;
    }
    CheckAddress(t, "httpGet", address);
    t.Push(Queued(t, request, worker->Get(request, address, nullptr, kMaxBody)));
    return false;
}

bool HttpPost(CVMThread& t)
{
    const auto [request, url, array, start, length] = PopArguments<5>(t);
    CClassVM& vm = t.Machine();
    const CString8 address = t.GetStringArgument(url, false);
    HttpWorker* worker = WorkerOf(t, request);
    SetField(t, request, kFieldRequestOutcome, kRequestRunning);
    if (!worker) {
        EndWithoutWorker(t, request);
        t.Push(-1);
        return false;
    }
    if (worker->IsBusy()) {
        t.Push(-1);
        return false;
    }
    CheckAddress(t, "httpPost", address);
    CBuffer<uint8_t>& body = worker->RequestBody();
    body.Free();
    if (length != 0) {
        const bool isArray = vm.IsValidReference(array) && CClassVM::ClassIdOf(array) == 0;
        const int32_t arrayLength = isArray ? vm.GetArrayLength(array) : -1;
        if (arrayLength < 0 || start < 0 || length < 0 || int64_t{start} + length > arrayLength) {
            vm.Fault("length exceeds array src array length");
            t.Push(-1);
            return false;
        }
        if (!body.Allocate(length)) {
            vm.Fault("Allocation of memory failed.");
            t.Push(-1);
            return false;
        }
        vm.CopyFromByteArray(array, start, body.GetData(), length);
    }
    t.Push(Queued(t, request, worker->Post(request, address, nullptr, length, nullptr, kMaxBody)));
    return false;
}

bool HttpGetResponseBytes(CVMThread& t)
{
    const auto [request] = PopArguments<1>(t);
    CClassVM& vm = t.Machine();
    HttpWorker* worker = WorkerOf(t, request);
    if (!worker || worker->IsBusy()) {
        // The body comes with the request's event: a 0 read before it is told where it is used.
        if (worker)
            vm.NoteBodyNotReady(request);
        t.Push(0);
        return false;
    }
    vm.NoteBodyReady();
    const std::span<const uint8_t> body = ResponseOf(*worker);
    // A body past the array limit is refused by NewArray, which faults.
    const int32_t n = static_cast<int32_t>(body.size());
    const int32_t bytes = vm.NewArray(n, 1);
    if (bytes <= 0) {
        t.Push(-1);
        return false;
    }
    if (n > 0)
        vm.CopyToByteArray(bytes, 0, body.data(), n);
    t.Push(bytes);
    return false;
}

bool HttpGetResponseLength(CVMThread& t)
{
    const auto [request] = PopArguments<1>(t);
    HttpWorker* worker = IdleWorkerOf(t, request);
    t.Push(worker ? static_cast<int32_t>(ResponseOf(*worker).size()) : 0);
    return false;
}

bool HttpSaveResponse(CVMThread& t)
{
    const auto [request, name] = PopArguments<2>(t);
    const CString8 blob = t.GetStringArgument(name, false);
    HttpWorker* worker = IdleWorkerOf(t, request);
    if (!worker) {
        t.Push(kBlobWritten);
        return false;
    }
    // The record store confines the name as it does for every blob a script names.
    const std::span<const uint8_t> body = ResponseOf(*worker);
    t.Push(BlobStoreWrite(blob, body.data(), 0, static_cast<int>(body.size()), true));
    return false;
}

bool HttpInstallNetpack(CVMThread& t)
{
    const auto [request, id] = PopArguments<2>(t);
    HttpWorker* worker = IdleWorkerOf(t, request);
    if (!worker) {
        t.Push(0);
        return false;
    }
    const std::span<const uint8_t> body = ResponseOf(*worker);
    t.Push(InstallDownloadedNetpack(id, body.data(), static_cast<int32_t>(body.size())) ? 1 : 0);
    return false;
}

bool HttpGunzipResponse(CVMThread& t)
{
    const auto [request] = PopArguments<1>(t);
    HttpWorker* worker = IdleWorkerOf(t, request);
    const std::span<const uint8_t> packed = worker ? ResponseOf(*worker) : std::span<const uint8_t>();
    if (packed.size() < 4 || packed[0] != 0x1F || packed[1] != 0x8B) {
        t.Push(0);
        return false;
    }
    // The trailer, bounded by what the body can give, sizes the room; a member cut short keeps
    // the bytes it produced.
    const int32_t n = static_cast<int32_t>(packed.size());
    const uint32_t expected = GetGzipISize(packed.data(), n);
    std::vector<uint8_t> unpacked;
    if (static_cast<int32_t>(expected) > 0 && expected <= GunzipOutputCap(n))
        unpacked.resize(expected);
    int32_t produced = static_cast<int32_t>(unpacked.size());
    if (unpacked.empty() || !GunzipBuffer(unpacked.data(), &produced, packed.data(), n)) {
        t.Push(0);
        return false;
    }
    CBuffer<uint8_t> replaced;
    if (!replaced.Allocate(produced)) {
        t.Push(0);
        return false;
    }
    std::copy_n(unpacked.data(), produced, replaced.GetData());
    worker->Response() = std::move(replaced);
    worker->SetReceivedLength(produced);
    t.Push(1);
    return false;
}

bool HttpFreeResponse(CVMThread& t)
{
    const auto [request] = PopArguments<1>(t);
    if (HttpWorker* worker = IdleWorkerOf(t, request)) {
        worker->Response().Free();
        worker->SetReceivedLength(0);
    }
    return false;
}

// The counters are read also while a request runs (its progress). Without a worker there is no
// response head and nothing received.
bool HttpGetContentLength(CVMThread& t)
{
    const auto [request] = PopArguments<1>(t);
    HttpWorker* worker = WorkerOf(t, request);
    t.Push(worker ? worker->GetContentLength() : -1);
    return false;
}

bool HttpGetReceivedLength(CVMThread& t)
{
    const auto [request] = PopArguments<1>(t);
    HttpWorker* worker = WorkerOf(t, request);
    t.Push(worker ? worker->GetReceivedLength() : 0);
    return false;
}

bool HttpResponseToImage(CVMThread& t)
{
    const auto [request, image] = PopArguments<2>(t);
    HttpWorker* worker = IdleWorkerOf(t, request);
    SceneContext* scene = t.Scene();
    const std::span<const uint8_t> body = worker ? ResponseOf(*worker) : std::span<const uint8_t>();
    const int32_t slot = Field(t, image, kFieldImageHandle);
    if (!scene || body.empty() || !t.ImageSlot(slot)) {
        t.Push(0);
        return false;
    }
    // A new image takes the pixels, so that a body that does not decode leaves the old one whole.
    if (!scene->imageSlots.Renew(slot, kSlotImageTag, [&](CImage& picture) {
            return picture.CreateFromMemory(body.data(), static_cast<uint32_t>(body.size()), "buffer", true);
        })) {
        t.Push(0);
        return false;
    }
    CImage* decoded = scene->imageSlots.Image(slot);
    SetField(t, image, kFieldImageWidth, decoded->GetWidth());
    SetField(t, image, kFieldImageHeight, decoded->GetHeight());
    SetField(t, image, kFieldImageLoaded, 1);
    t.Push(1);
    return false;
}

}  // namespace

CORVELLO_NATIVE(createOrFreeHttpConnection, CreateOrFreeHttpConnection)
CORVELLO_NATIVE(httpAddHeader, HttpAddHeader)
CORVELLO_NATIVE(httpCancel, HttpCancel)
CORVELLO_NATIVE(httpGet, HttpGet)
CORVELLO_NATIVE(httpPost, HttpPost)
CORVELLO_NATIVE(httpGetResponseBytes, HttpGetResponseBytes)
CORVELLO_NATIVE(httpGetResponseLength, HttpGetResponseLength)
CORVELLO_NATIVE(httpSaveResponse, HttpSaveResponse)
CORVELLO_NATIVE(httpInstallNetpack, HttpInstallNetpack)
CORVELLO_NATIVE(httpGunzipResponse, HttpGunzipResponse)
CORVELLO_NATIVE(httpFreeResponse, HttpFreeResponse)
CORVELLO_NATIVE(httpGetContentLength, HttpGetContentLength)
CORVELLO_NATIVE(httpGetReceivedLength, HttpGetReceivedLength)
CORVELLO_NATIVE(httpUnused, Inert<2>)
CORVELLO_NATIVE(httpResponseToImage, HttpResponseToImage)
