// HTTP through the machine: 10^4 GETs of a 100-byte body, each queued by httpGet, ended by the
// tick's drain of the completion mailbox (field 17 and event 13) and read by
// httpGetResponseBytes, against the same GETs queued with HttpWorker::Get directly, polled with
// GetStatus and copied out of the worker, on the same in-process loopback server.
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/loopback_http.h"
#include "bench/ratio.h"
#include "bench/vm_machine.h"
#include "host/files.h"
#include "net/http_worker.h"
#include "scene/scene_context.h"
#include "tests/support/script_settings.h"
#include "vm/class_vm.h"
#include "vm/native_table.h"
#include "vm/native_tables.h"
#include "vm/vm_thread.h"
#include "vm/well_known_fields.h"

namespace {

// Both sides fetch one fixed reply from the server that Shared() keeps, and finish each GET before
// starting the next, so a single request is ever under way. Services owns the settings, the one
// HttpWorker and the completion mailbox. In BM_GetsOurs the native queues a GET, the drain turns
// its completion into queued event words, and the outcome field and body array are then read.
// BM_GetsReference drives the same kind of worker by polling its status, with no machine at all.
constexpr int kGets = 10000;
constexpr int32_t kBody = 100;
constexpr int32_t kThing = 1;

// Answers every connection with the same 100-byte body.
class Server {
public:
    std::string Url() const { return server_.Url("/b"); }

private:
    // The server's handler returns a reference to this string, so it is declared before server_:
    // it is built first and destroyed last.
    const std::string reply_ =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n" + std::string(kBody, 'b');
    benchnet::LoopbackHttpServer server_{[this](const std::string&) -> const std::string& { return reply_; }};
};

Server& Shared()
{
    // Built on the first call, which both benchmarks make ahead of their timed loops, so starting
    // the server is not measured.
    static Server server;
    return server;
}

// One HTTP worker for the machine, in machine mode, with its completion mailbox.
class Services : public benchvm::FixturePaths {
public:
    Services()
    {
        testsupport::ScriptTableSizes sizes;
        sizes.vmHeapWords = 1 << 16;
        sizes.vmMaxObjectIds = 1024;
        testsupport::MakeScriptSettings(settings, sizes);
    }
    // The worker was given this object and its settings, so it is ended here, while the mailbox
    // and the overrides it may still use exist.
    ~Services() override { worker.reset(); }
    // The count is ignored: one worker is made, and SelectHttpWorker accepts only index 0.
    void CreateHttpWorkers(int32_t) override { worker = std::make_unique<HttpWorker>(&settings, this); }
    bool SelectHttpWorker(int32_t i) override { return i == 0 && worker != nullptr; }
    HttpWorker* GetSelectedHttpWorker() override { return worker.get(); }
    bool PostsHttpCompletions() override { return true; }
    HttpCompletionMailbox* GetHttpCompletions() override { return &mailbox; }

    HttpCompletionMailbox mailbox;
    std::unique_ptr<HttpWorker> worker;
};

void BM_GetsOurs(benchmark::State& state)
{
    // Unlike benchvm::Services, this Services does not set the package folder itself.
    host::SetPackageDir(CORVELLO_BENCH_FIXTURE);
    Services services;
    SceneContext scene{services};
    CClassVM vm;
    vm.Attach(scene);
    if (!vm.LoadClassFile("allscripts1.bin"))
        std::abort();
    services.CreateHttpWorkers(1);
    CVMThread thread(vm, 0, 0, 0, 64);
    // Every call starts from an empty stack, dropping whatever the last one left. A native that
    // leaves nothing gives 0; otherwise the answer is the word at the bottom.
    auto call = [&](int32_t id, std::initializer_list<int32_t> args) {
        thread.sp = 0;
        for (int32_t a : args)
            thread.Push(a);
        thread.CallNative(id);
        return thread.sp > 0 ? thread.stack[0] : 0;
    };
    const int32_t request = vm.NewObject(kThing);
    call(native_id::createOrFreeHttpConnection, {request, 1});
    const int32_t url = vm.NewObject(kThing);
    vm.SetWellKnownField(url, kFieldStringLine, thread.AllocTextLine());
    vm.SetTextLine(vm.GetWellKnownField(url, kFieldStringLine), CString8(Shared().Url().c_str()));

    for (auto _ : state) {
        for (int i = 0; i < kGets; ++i) {
            call(native_id::httpGet, {request, url});
            // The event appears only when this thread drains the mailbox, so waiting and draining
            // share the loop; the yield lets the worker and server threads run.
            while (vm.QueuedWords().empty()) {
                vm.DrainHttpCompletions();
                std::this_thread::yield();
            }
            const int32_t bytes = call(native_id::httpGetResponseBytes, {request});
            if (vm.GetWellKnownField(request, kFieldRequestOutcome) != 200 || vm.GetArrayLength(bytes) != kBody) {
                state.SkipWithError("a GET did not arrive whole");
                return;
            }
            // Each GET makes a new array. With 1024 ids in the heap, 10,000 unfreed bodies would
            // use them up.
            vm.FreeArray(bytes);
            // The wait above ends as soon as the queue holds a word, so an event left here would
            // end the next GET's wait before its reply came.
            vm.EmptyEventQueue();
        }
    }
}

void BM_GetsReference(benchmark::State& state)
{
    Services services;
    services.CreateHttpWorkers(1);
    HttpWorker& worker = *services.worker;
    const CString8 url(Shared().Url().c_str());
    std::vector<uint8_t> body;
    for (auto _ : state) {
        for (int i = 0; i < kGets; ++i) {
            // The 7 is the caller's tag for this request; GetStatus must be asked with the same
            // number.
            worker.Get(7, url, nullptr, 102400);
            int32_t status = HttpWorker::kStatusOther;
            // Any status but kStatusOther ends the polling, failures included, so the check below
            // tells a finished GET from a failed one.
            while ((status = worker.GetStatus(7)) == HttpWorker::kStatusOther)
                std::this_thread::yield();
            const int32_t n = worker.GetReceivedLength();
            if (status != HttpWorker::kStatusDone || worker.GetResponseCode() != 200 || n != kBody) {
                state.SkipWithError("a GET did not arrive whole");
                return;
            }
            // The vector keeps its capacity, so only the first copy allocates.
            body.assign(worker.Response().GetData(), worker.Response().GetData() + n);
            benchmark::DoNotOptimize(body.data());
            // Nothing drains the mailbox on this side, so it is emptied by hand after each GET.
            services.mailbox.Clear();
        }
    }
}

}  // namespace

// One iteration is all 10,000 GETs: a row of 1,000 ms means 0.1 ms a GET.
BENCHMARK(BM_GetsOurs)->Name("vm_http_get_1e4/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetsReference)->Name("vm_http_get_1e4/reference")->Unit(benchmark::kMillisecond);
// 0.9 times the reference's throughput at least.
CORVELLO_GOAL("vm_http_get_1e4", 1.11, "HttpWorker::Get, GetStatus, body copied");

CORVELLO_BENCH_MAIN()
