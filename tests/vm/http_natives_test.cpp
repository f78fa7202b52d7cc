// The HTTP natives against the scripted loopback server: requests and their outcome in field 17
// and event 13 through the tick's drain, bodies limited and whole, busy workers, cancels, gzip
// and image bodies, a connection slot that names no worker, and request objects deleted before
// their request ended.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/blob_store.h"
#include "graphics/image.h"
#include "host/files.h"
#include "host/png_writer.h"
#include "tests/support/gzip.h"
#include "tests/support/loopback_server.h"
#include "tests/support/temp_dir.h"
#include "tests/vm/http_rig.h"
#include "vm/native_table.h"

namespace {

using testsupport::ConnectionScript;
using testsupport::Gzip;
using testsupport::LoopbackServer;
using testsupport::ServerChunk;
using testsupport::ServerEnd;
using vmtest::HttpRig;

constexpr int32_t kSlot = 16;
constexpr int32_t kOutcome = 17;

ConnectionScript Reply(const std::string& text, int delayMs = 0)
{
    return {"\r\n\r\n", {{text, delayMs}}, ServerEnd::kClose};
}

std::string Head(int code, size_t length)
{
    return "HTTP/1.1 " + std::to_string(code) + " X\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

std::string Chunked(const std::string& body)
{
    std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    constexpr size_t kChunk = 10000;
    for (size_t at = 0; at < body.size(); at += kChunk) {
        const std::string piece = body.substr(at, kChunk);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        out += size + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}

std::string Text(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

class HttpNatives : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rig.loaded); }

    std::string Url(const LoopbackServer& server, const std::string& path)
    {
        return testsupport::LoopbackUrl(server, path);
    }
    int32_t Get(int32_t request, const std::string& url)
    {
        return rig.Result(native_id::httpGet, {request, rig.NewString(url)});
    }
    std::string Body(int32_t request)
    {
        const int32_t bytes = rig.Result(native_id::httpGetResponseBytes, {request});
        return bytes > 0 ? Text(rig.Bytes(bytes)) : "<" + std::to_string(bytes) + ">";
    }

    HttpRig rig;
};

// One GET each: the outcome in field 17, the counters and the body the natives read back.
TEST_F(HttpNatives, GetOutcomesAndBodies)
{
    const std::string big(150000, 'z');
    struct Case {
        const char* what;
        std::string reply;
        int32_t outcome;
        std::string body;
        int32_t contentLength;
    };
    const std::vector<Case> cases = {
        {"200 with a length", Head(200, 5) + "hello", 200, "hello", 5},
        {"404 with a body", Head(404, 9) + "not found", 404, "not found", 9},
        {"chunked, cut at the maximum", Chunked(big), 200, big.substr(0, 102400), -1},
        {"a length above the maximum, whole", Head(200, big.size()) + big, 200, big, 150000},
        {"neither a length nor a coding", "HTTP/1.1 204 No Content\r\n\r\n", 204, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackServer server({Reply(c.reply)});
        const int32_t r = rig.NewRequest();
        ASSERT_EQ(Get(r, Url(server, "/get")), 0);
        EXPECT_EQ(rig.Field(r, kOutcome), -20);
        ASSERT_TRUE(rig.AwaitEvents(1));
        EXPECT_EQ(rig.Events(), (std::vector<std::pair<int32_t, int32_t>>{{13, r}}));
        EXPECT_EQ(rig.Field(r, kOutcome), c.outcome);
        const int32_t received = static_cast<int32_t>(c.body.size());
        EXPECT_EQ(rig.Result(native_id::httpGetResponseLength, {r}), received);
        EXPECT_EQ(rig.Result(native_id::httpGetReceivedLength, {r}), received);
        EXPECT_EQ(rig.Result(native_id::httpGetContentLength, {r}), c.contentLength);
        EXPECT_TRUE(Body(r) == c.body);
        rig.Call(native_id::createOrFreeHttpConnection, {r, 0});
        rig.vm.EmptyEventQueue();
        EXPECT_EQ(rig.TakeFault(), "");
    }
}

TEST_F(HttpNatives, PostsSendTheArraysBytesOrNoBody)
{
    const std::string ok = Head(200, 2) + "ok";
    LoopbackServer server({{"bcd", {{ok, 0}}, ServerEnd::kClose}, Reply(ok)});
    const int32_t r = rig.NewRequest();
    const int32_t array = rig.vm.NewArray(5, 1);
    for (int32_t i = 0; i < 5; ++i)
        rig.vm.SetByteArrayElement(array, i, 'a' + i);
    rig.Call(native_id::httpAddHeader, {r, rig.NewString("X-Game"), rig.NewString("a b")});
    EXPECT_EQ(rig.Result(native_id::httpPost, {r, rig.NewString(Url(server, "/p")), array, 1, 3}), 0);
    ASSERT_TRUE(rig.AwaitEvents(1));
    EXPECT_EQ(rig.Field(r, kOutcome), 200);
    rig.vm.EmptyEventQueue();

    // Length 0: a POST without a body; the array is not looked at.
    EXPECT_EQ(rig.Result(native_id::httpPost, {r, rig.NewString(Url(server, "/empty")), 0, 0, 0}), 0);
    ASSERT_TRUE(rig.AwaitEvents(1));
    EXPECT_EQ(rig.Field(r, kOutcome), 200);

    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].rfind("POST /p HTTP/1.1\r\n", 0), 0u) << requests[0];
    EXPECT_NE(requests[0].find("X-Game: a+b\r\n"), std::string::npos) << requests[0];
    EXPECT_NE(requests[0].find("\r\n\r\nbcd"), std::string::npos) << requests[0];
    EXPECT_EQ(requests[1].rfind("POST /empty HTTP/1.1\r\n", 0), 0u) << requests[1];
    EXPECT_EQ(requests[1].find("X-Game"), std::string::npos) << requests[1];
    EXPECT_EQ(requests[1].substr(requests[1].size() - 4), "\r\n\r\n") << requests[1];
    EXPECT_EQ(rig.TakeFault(), "");
}

// A range outside the array is the array fault: nothing is queued or sent.
TEST_F(HttpNatives, APostRangeOutsideTheArrayFaults)
{
    LoopbackServer server({Reply(Head(200, 0))});
    const int32_t r = rig.NewRequest();
    const int32_t array = rig.vm.NewArray(4, 1);
    const std::vector<std::vector<int32_t>> ranges = {{0, -1}, {-1, 2}, {2, 3}, {0, 5}};
    for (const auto& range : ranges) {
        EXPECT_EQ(rig.Result(native_id::httpPost, {r, rig.NewString(Url(server, "/p")), array, range[0], range[1]}),
                  -1);
        EXPECT_EQ(rig.TakeFault(), "length exceeds array src array length");
        EXPECT_FALSE(rig.WorkerOfSlot(rig.Field(r, kSlot)).IsBusy());
    }
    EXPECT_EQ(rig.Result(native_id::httpPost, {r, rig.NewString(Url(server, "/p")), 0, 0, 2}), -1);
    EXPECT_EQ(rig.TakeFault(), "length exceeds array src array length");
    EXPECT_EQ(server.Accepted(), 0);
}

// While a request runs: another GET answers 0 and a POST -1, both leave field 17 at -20 and
// queue nothing; the reading natives answer as for a busy worker, the counters are read. The
// running request then ends with its own one event; a cancel ends the next one with 20.
TEST_F(HttpNatives, BusyWorkersAndCancel)
{
    // The reply waits until the busy worker has been looked at, however slowly the test runs.
    std::atomic<bool> reply{false};
    LoopbackServer server({{"\r\n\r\n", {{Head(200, 4) + "slow", 0, [&] { return reply.load(); }}}, ServerEnd::kClose},
                           {"\r\n\r\n", {{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", 0}}, ServerEnd::kHold}});
    const int32_t r = rig.NewRequest();
    const int32_t other = rig.vm.NewObject(HttpRig::kThing);
    rig.vm.SetWellKnownField(other, kSlot, rig.Field(r, kSlot));
    ASSERT_EQ(Get(r, Url(server, "/slow")), 0);
    EXPECT_EQ(Get(other, Url(server, "/second")), 0);
    EXPECT_EQ(rig.Field(other, kOutcome), -20);
    EXPECT_EQ(rig.Result(native_id::httpPost, {other, rig.NewString(Url(server, "/third")), 0, 0, 0}), -1);
    EXPECT_EQ(rig.Result(native_id::httpGetResponseBytes, {r}), 0);
    EXPECT_EQ(rig.Result(native_id::httpGetResponseLength, {r}), 0);
    EXPECT_EQ(rig.Result(native_id::httpGunzipResponse, {r}), 0);
    EXPECT_EQ(rig.Result(native_id::httpSaveResponse, {r, rig.NewString("never")}), 0);
    EXPECT_EQ(rig.Result(native_id::httpInstallNetpack, {r, -1}), 0);
    EXPECT_EQ(rig.Result(native_id::httpGetContentLength, {r}), -1);  // no head read yet
    EXPECT_EQ(rig.Result(native_id::httpGetReceivedLength, {r}), 0);
    reply = true;
    ASSERT_TRUE(rig.AwaitIdle());
    EXPECT_EQ(rig.Events(), (std::vector<std::pair<int32_t, int32_t>>{{13, r}}));
    EXPECT_EQ(rig.Field(r, kOutcome), 200);
    EXPECT_EQ(rig.Field(other, kOutcome), -20);
    rig.vm.EmptyEventQueue();

    // The second connection sends its head and part of its body, then holds: cancel it while
    // the worker waits for the rest.
    ASSERT_EQ(Get(r, Url(server, "/held")), 0);
    testsupport::WaitUntil([&] { return rig.Result(native_id::httpGetContentLength, {r}) == 100; });
    EXPECT_EQ(rig.Result(native_id::httpGetContentLength, {r}), 100);
    EXPECT_EQ(rig.Result(native_id::httpGetResponseLength, {r}), 0);  // busy
    rig.Call(native_id::httpCancel, {r});
    ASSERT_TRUE(rig.AwaitEvents(1));
    EXPECT_EQ(rig.Events(), (std::vector<std::pair<int32_t, int32_t>>{{13, r}}));
    EXPECT_EQ(rig.Field(r, kOutcome), 20);
    EXPECT_EQ(server.Accepted(), 2);
    EXPECT_EQ(rig.TakeFault(), "");
}

TEST_F(HttpNatives, AFailedConnectionEndsWithTen)
{
    const testsupport::RefusedPort refused;
    const int port = refused.Port();
    const int32_t r = rig.NewRequest();
    ASSERT_EQ(Get(r, "http://127.0.0.1:" + std::to_string(port) + "/"), 0);
    ASSERT_TRUE(rig.AwaitEvents(1));
    EXPECT_EQ(rig.Field(r, kOutcome), 10);
}

TEST_F(HttpNatives, GunzipReplacesTheBodyWithTheBytesProduced)
{
    const std::string text(5000, 'q');
    const std::string packed = Gzip(text + "end");
    // The trailer claims one byte more than the member gives.
    std::string lying = packed;
    lying[lying.size() - 4] = static_cast<char>(lying[lying.size() - 4] + 1);
    const std::string cut = std::string("\x1F\x8B\x08\0\0\0\0\0\0\xFF", 10) +
                            std::string("\0\0\x01\xFF\xFE", 5) + std::string("cut body\x40\0\0\0", 12);
    struct Case {
        const char* what;
        std::string body;
        int32_t answer;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"not gzip", "plain text", 0, "plain text"},
        {"shorter than 4 bytes", "\x1F\x8B\x08", 0, "\x1F\x8B\x08"},
        {"gzip", packed, 1, text + "end"},
        {"a trailer that lies", lying, 0, lying},
        // Cut inside a stored block of 256 bytes after 12 of them, the last four of which read
        // as a trailer of 64: the 12 bytes produced replace the body.
        {"cut short", cut, 1, std::string("cut body\x40\0\0\0", 12)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackServer server({Reply(Head(200, c.body.size()) + c.body)});
        const int32_t r = rig.NewRequest();
        ASSERT_EQ(Get(r, Url(server, "/z")), 0);
        ASSERT_TRUE(rig.AwaitEvents(1));
        EXPECT_EQ(rig.Result(native_id::httpGunzipResponse, {r}), c.answer);
        EXPECT_EQ(rig.Result(native_id::httpGetReceivedLength, {r}), static_cast<int32_t>(c.after.size()));
        EXPECT_EQ(Body(r), c.after);
        rig.Call(native_id::createOrFreeHttpConnection, {r, 0});
        rig.vm.EmptyEventQueue();
    }
}

// An unpacked body of 2^24 bytes is beyond every array: the allocation fault and -1.
TEST_F(HttpNatives, ABodyBeyondTheArrayLimitFaults)
{
    const std::string packed = Gzip(std::string(size_t{1} << 24, '\0'));
    LoopbackServer server({Reply(Head(200, packed.size()) + packed)});
    const int32_t r = rig.NewRequest();
    ASSERT_EQ(Get(r, Url(server, "/big")), 0);
    ASSERT_TRUE(rig.AwaitEvents(1));
    ASSERT_EQ(rig.Result(native_id::httpGunzipResponse, {r}), 1);
    EXPECT_EQ(rig.Result(native_id::httpGetResponseLength, {r}), 1 << 24);
    EXPECT_EQ(rig.Result(native_id::httpGetResponseBytes, {r}), -1);
    EXPECT_EQ(rig.TakeFault(), "Allocation of memory failed.");
}

// A PNG body becomes the image object's new picture; a body that does not decode, a freed
// response and a slot without an image leave the object as it was.
TEST_F(HttpNatives, ResponsesToImages)
{
    std::vector<uint8_t> rgb(6 * 4 * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<uint8_t>(i * 5);
    const std::vector<uint8_t> png = host::EncodePng(6, 4, rgb);
    const std::string pngText(png.begin(), png.end());
    LoopbackServer server({Reply(Head(200, png.size()) + pngText), Reply(Head(200, 8) + "not png!")});
    const int32_t r = rig.NewRequest();
    const int32_t image = rig.vm.NewObject(HttpRig::kThing);
    rig.Call(native_id::createOrFreeImage, {image, 1});
    const int32_t slot = rig.Field(image, 7);
    ASSERT_GE(slot, 0);
    const CImage* before = rig.scene.imageSlots.Image(slot);

    ASSERT_EQ(Get(r, Url(server, "/pic.png")), 0);
    ASSERT_TRUE(rig.AwaitEvents(1));
    EXPECT_EQ(rig.Result(native_id::httpResponseToImage, {r, image}), 1);
    EXPECT_EQ(rig.Field(image, 8), 6);
    EXPECT_EQ(rig.Field(image, 9), 4);
    EXPECT_EQ(rig.Field(image, 10), 1);
    CImage* decoded = rig.scene.imageSlots.Image(slot);
    EXPECT_NE(decoded, before);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->GetWidth(), 6);

    // A slot that names no image: the handle rule.
    const int32_t stray = rig.vm.NewObject(HttpRig::kThing);
    rig.vm.SetWellKnownField(stray, 7, 99);
    EXPECT_EQ(rig.Result(native_id::httpResponseToImage, {r, stray}), 0);
    EXPECT_EQ(rig.Field(stray, 10), 0);

    // After httpFreeResponse: an empty array and no image.
    rig.Call(native_id::httpFreeResponse, {r});
    EXPECT_EQ(rig.Result(native_id::httpGetReceivedLength, {r}), 0);
    const int32_t empty = rig.Result(native_id::httpGetResponseBytes, {r});
    ASSERT_GT(empty, 0);
    EXPECT_EQ(rig.vm.GetArrayLength(empty), 0);
    EXPECT_EQ(rig.Result(native_id::httpResponseToImage, {r, image}), 0);

    rig.vm.EmptyEventQueue();
    ASSERT_EQ(Get(r, Url(server, "/junk")), 0);
    ASSERT_TRUE(rig.AwaitEvents(1));
    rig.vm.SetWellKnownField(image, 8, 77);
    EXPECT_EQ(rig.Result(native_id::httpResponseToImage, {r, image}), 0);
    EXPECT_EQ(rig.Field(image, 8), 77);
    EXPECT_EQ(rig.scene.imageSlots.Image(slot), decoded);
    EXPECT_EQ(rig.TakeFault(), "");
}

TEST_F(HttpNatives, SavedResponsesBecomeBlobs)
{
    testsupport::TempDir data;
    const std::string dataDir = host::DataDir();
    host::SetPackageDir(data.Path());
    host::SetDataDir("");
    LoopbackServer server({Reply(Head(200, 6) + "stored")});
    const int32_t r = rig.NewRequest();
    ASSERT_EQ(Get(r, Url(server, "/s")), 0);
    ASSERT_TRUE(rig.AwaitEvents(1));
    EXPECT_EQ(rig.Result(native_id::httpSaveResponse, {r, rig.NewString("saved")}), 0);
    CBuffer<u8> blob;
    ASSERT_TRUE(BlobStoreRead(CString8("saved"), blob));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob.GetData()), static_cast<size_t>(blob.GetLength())),
              "stored");
    // Not a netpackage.
    EXPECT_EQ(rig.Result(native_id::httpInstallNetpack, {r, -1}), 0);
    host::SetPackageDir(rig.services.folder);
    host::SetDataDir(dataDir);
}

// A connection slot that names no worker: a request ends at once with -1 and its event, the
// reading natives answer as for a busy worker, and freeing it frees no other slot.
TEST_F(HttpNatives, ASlotThatNamesNoWorker)
{
    LoopbackServer server({Reply(Head(200, 2) + "ok")});
    const int32_t bound = rig.NewRequest();
    for (const int32_t slot : {-1, 3, 70000}) {
        SCOPED_TRACE(slot);
        const int32_t r = rig.vm.NewObject(HttpRig::kThing);
        rig.vm.SetWellKnownField(r, kSlot, slot);
        EXPECT_EQ(Get(r, Url(server, "/")), 0);
        EXPECT_EQ(rig.Field(r, kOutcome), -1);
        EXPECT_EQ(rig.Result(native_id::httpPost, {r, rig.NewString(Url(server, "/")), 0, 0, 0}), -1);
        EXPECT_EQ(rig.Events(), (std::vector<std::pair<int32_t, int32_t>>{{13, r}, {13, r}}));
        EXPECT_EQ(rig.Result(native_id::httpGetResponseBytes, {r}), 0);
        EXPECT_EQ(rig.Result(native_id::httpGetResponseLength, {r}), 0);
        EXPECT_EQ(rig.Result(native_id::httpGunzipResponse, {r}), 0);
        EXPECT_EQ(rig.Result(native_id::httpGetContentLength, {r}), -1);
        EXPECT_EQ(rig.Result(native_id::httpGetReceivedLength, {r}), 0);
        rig.Call(native_id::createOrFreeHttpConnection, {r, 0});
        EXPECT_EQ(rig.vm.GetNativeTables().httpConnections, (std::vector<uint8_t>{1, 0, 0}));
        rig.vm.EmptyEventQueue();
    }
    EXPECT_EQ(server.Accepted(), 0);
    EXPECT_EQ(rig.Field(bound, kSlot), 0);
    EXPECT_EQ(rig.TakeFault(), "");
}

TEST_F(HttpNatives, ConnectionSlotsAreTakenAndFreed)
{
    const int32_t a = rig.NewRequest();
    const int32_t b = rig.NewRequest();
    const int32_t c = rig.NewRequest();
    EXPECT_EQ(rig.Field(a, kSlot), 0);
    EXPECT_EQ(rig.Field(b, kSlot), 1);
    EXPECT_EQ(rig.Field(c, kSlot), 2);
    const int32_t d = rig.vm.NewObject(HttpRig::kThing);
    rig.Call(native_id::createOrFreeHttpConnection, {d, 1});
    EXPECT_EQ(rig.Field(d, kSlot), -1);
    EXPECT_EQ(rig.services.faults, std::vector<std::string>{"Maximum number of HttpConnections already created"});
    rig.Call(native_id::createOrFreeHttpConnection, {b, 0});
    rig.Call(native_id::createOrFreeHttpConnection, {d, 1});
    EXPECT_EQ(rig.Field(d, kSlot), 1);
    // 273 pops its two values and nothing else.
    EXPECT_EQ(rig.Call(native_id::httpUnused, {5, 6}), std::vector<int32_t>{});
}

// A request object deleted before its request ended: no fault and no event, also when a new
// object of the same class took its id meanwhile.
TEST_F(HttpNatives, ADeletedRequestObjectGetsNothing)
{
    LoopbackServer server({Reply(Head(200, 2) + "ok", 100), Reply(Head(200, 2) + "ok", 100)});
    for (const bool reuse : {false, true}) {
        SCOPED_TRACE(reuse);
        const int32_t r = rig.NewRequest();
        ASSERT_EQ(Get(r, Url(server, "/")), 0);
        rig.vm.deleteObject(r);
        const int32_t other = reuse ? rig.vm.NewObject(HttpRig::kThing) : 0;
        if (reuse) {
            EXPECT_EQ(other, r);  // the heap hands the id out again
        }
        ASSERT_TRUE(rig.AwaitIdle());
        EXPECT_TRUE(rig.Events().empty());
        if (reuse) {
            EXPECT_EQ(rig.Field(other, kOutcome), 0);
        }
        EXPECT_EQ(rig.TakeFault(), "");
        rig.vm.GetNativeTables().httpConnections.assign(3, 0);
    }
}

// Completions reach the queue in the order the requests ended, not the order they started.
TEST_F(HttpNatives, CompletionsArriveInOrder)
{
    // c ends first; b's reply waits until c's completion is queued, a's until b's is: the order
    // holds however slowly the test runs.
    std::atomic<int> queued{0};
    const auto after = [&](int n) { return [&queued, n] { return queued.load() >= n; }; };
    LoopbackServer server({{"\r\n\r\n", {{Head(200, 1) + "a", 0, after(2)}}, ServerEnd::kClose},
                           {"\r\n\r\n", {{Head(200, 1) + "b", 0, after(1)}}, ServerEnd::kClose},
                           Reply(Head(200, 1) + "c")});
    const int32_t a = rig.NewRequest();
    ASSERT_EQ(Get(a, Url(server, "/a")), 0);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return server.Accepted() >= 1; }));
    const int32_t b = rig.NewRequest();
    ASSERT_EQ(Get(b, Url(server, "/b")), 0);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return server.Accepted() >= 2; }));
    const int32_t c = rig.NewRequest();
    ASSERT_EQ(Get(c, Url(server, "/c")), 0);
    for (int n = 1; n <= 3; ++n) {
        ASSERT_TRUE(rig.AwaitEvents(static_cast<size_t>(n)));
        queued = n;
    }
    EXPECT_EQ(rig.Events(), (std::vector<std::pair<int32_t, int32_t>>{{13, c}, {13, b}, {13, a}}));
    EXPECT_EQ(Body(a), "a");
    EXPECT_EQ(Body(b), "b");
    EXPECT_EQ(Body(c), "c");
}

// A request that ended keeps its own outcome when its connection slot passes to another
// object's request before the tick takes the completion: the first object's field 17 is its 404,
// not the running mark or the other request's code.
TEST_F(HttpNatives, AnEndedRequestKeepsItsOutcomeWhenItsSlotIsReused)
{
    LoopbackServer server({Reply(Head(404, 1) + "a"), Reply(Head(200, 1) + "b")});
    HttpWorker& worker = rig.WorkerOfSlot(0);
    const int32_t a = rig.NewRequest();
    ASSERT_EQ(rig.Field(a, kSlot), 0);
    ASSERT_EQ(Get(a, Url(server, "/a")), 0);
    // Ended and posted, not yet taken by a tick.
    testsupport::WaitUntil([&] { return !worker.IsBusy() && !rig.services.mailbox.IsEmpty(); });
    ASSERT_FALSE(rig.services.mailbox.IsEmpty());
    rig.Call(native_id::createOrFreeHttpConnection, {a, 0});
    const int32_t b = rig.NewRequest();
    ASSERT_EQ(rig.Field(b, kSlot), 0);
    ASSERT_EQ(Get(b, Url(server, "/b")), 0);
    testsupport::WaitUntil([&] { return !worker.IsBusy(); });
    ASSERT_TRUE(rig.AwaitEvents(2));
    EXPECT_EQ(rig.Events(), (std::vector<std::pair<int32_t, int32_t>>{{13, a}, {13, b}}));
    EXPECT_EQ(rig.Field(a, kOutcome), 404);
    EXPECT_EQ(rig.Field(b, kOutcome), 200);
    EXPECT_EQ(Body(b), "b");
}

// The loading screen drops input events but not the end of a request.
TEST_F(HttpNatives, TheLoadingScreenKeepsEvent13)
{
    LoopbackServer server({Reply(Head(200, 2) + "ok")});
    rig.scene.input.inputBlocked = true;
    const int32_t r = rig.NewRequest();
    ASSERT_EQ(Get(r, Url(server, "/")), 0);
    ASSERT_TRUE(rig.AwaitEvents(1));
    rig.vm.PostKeyPressed(5);
    EXPECT_EQ(rig.Events(), (std::vector<std::pair<int32_t, int32_t>>{{13, r}}));
}

// A new machine starts with an empty mailbox: no completion of an earlier run reaches it.
TEST_F(HttpNatives, ANewMachineEmptiesTheMailbox)
{
    rig.services.mailbox.Post(rig.vm.NewObject(HttpRig::kThing), 200);
    CClassVM fresh;
    fresh.Init(rig.scene);
    EXPECT_TRUE(rig.services.mailbox.IsEmpty());
    EXPECT_EQ(rig.services.workers.size(), 3u);
}

}  // namespace
