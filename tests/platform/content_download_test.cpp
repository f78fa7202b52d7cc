// Content downloads in a running engine: the exclusive task polled once a frame against the
// loopback server installs a netpackage, replaces an image slot only with a decodable whole
// body, and leaves nothing behind for a redirect or a cut body.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/memory.h"
#include "host/png_writer.h"
#include "host/socket.h"
#include "net/download_worker.h"
#include "net/exclusive_task.h"
#include "net/netpack.h"
#include "script/script_object.h"
#include "tests/platform/engine_harness.h"
#include "tests/support/loopback_server.h"
#include "tests/support/wait_until.h"

namespace {

using testsupport::ConnectionScript;
using testsupport::LoopbackServer;
using testsupport::ServerEnd;

// Shared parts of the download tests. Each test scripts a server, starts one download on a running
// engine, marks it as the exclusive task, and then polls the engine until the task settles.
class ContentDownloadTest : public ::testing::Test {
protected:
    // Built before the test body and destroyed after it, so it outlives the servers and engines,
    // which are locals of the body.
    testsupport::LoopbackHost loopback_;

    static std::string Url(const LoopbackServer& server, const std::string& path)
    {
        return testsupport::LoopbackUrl(server, path);
    }
    // Head and body go out as one piece and the connection then closes. A head that promises more
    // bytes than the body has therefore ends as a cut body, not as an endless wait.
    static ConnectionScript Reply(const std::string& head, const std::vector<uint8_t>& body)
    {
        return {"\r\n\r\n", {{head + std::string(body.begin(), body.end()), 0}}, ServerEnd::kClose};
    }
    // The engine's frames poll the task; the download runs in real time meanwhile.
    static int32_t RunTask(EngineHarness& h)
    {
        // 1 means still running, so polling stops at the first other value. If the wait gives up
        // first, 1 is returned and fails the callers, which expect 0 or -1.
        int32_t r = 1;
        testsupport::WaitUntil([&] { return (r = h.control->RunExclusiveTask()) != 1; });
        return r;
    }
};

// A file that cannot be opened gives an empty vector, so callers check for that before using the
// bytes.
std::vector<uint8_t> NetpackFile(const std::string& name)
{
    std::ifstream in(std::string(CORVELLO_FIXTURES_DIR) + "/netpack_store/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The length is what the head claims and need not match the body sent; the cut-body cases rely on
// that.
std::string Head(size_t length)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

TEST_F(ContentDownloadTest, ANetpackageIsInstalledUnderItsId)
{
    const std::vector<uint8_t> file = NetpackFile("game5_v2000.pkg");
    ASSERT_FALSE(file.empty());
    // Three bytes short, but sent below under a head that gives the full size.
    std::vector<uint8_t> cut(file.begin(), file.end() - 3);
    // The replies are used in order, one for each download: id 12 gets the whole file, 13 the cut
    // one and 14 the redirect.
    LoopbackServer server({Reply(Head(file.size()), file),
                           Reply(Head(file.size()), cut),
                           Reply("HTTP/1.1 302 Found\r\nLocation: http://loopback.test/x\r\n\r\n", {})});
    EngineHarness h("engine_keys");
    ASSERT_TRUE(h.Start());
    EngineContext& c = *h.Context();

    // This start reports success as 0, whereas the image and named starts below report it as 1.
    ASSERT_EQ(StartNetpackDownload(c, CString8(Url(server, "/get").c_str()), 12), 0);
    // The number has to match the download just started: 2 goes with a netpackage, 1 with an image
    // and 3 with a named file.
    SetExclusiveTask(c, 2);
    EXPECT_EQ(RunTask(h), 0);
    EXPECT_EQ(c.task.result, 0);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. It pins the id and the two flags added to the path, and leaves the headers that follow
    // open.
    EXPECT_EQ(server.Requests().at(0).rfind("GET /get?game=12&rle=0&touch=0 HTTP/1.1\r\n", 0), 0u);
    uint8_t* block = nullptr;
    int32_t length = 0;
    ASSERT_TRUE(ReadNetpackFile(12, CString8("level1.bin"), &block, &length));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), static_cast<size_t>(length)), "five version 2000");
    // The block read from the package belongs to the caller.
    FreeBlock(block);

    // A cut body and a redirect install nothing.
    for (const int32_t id : {13, 14}) {
        // A finished install sets the result to 0, so a 9 that survives shows that a failed task
        // left the field alone.
        c.task.result = 9;
        ASSERT_EQ(StartNetpackDownload(c, CString8(Url(server, "/get").c_str()), id), 0);
        SetExclusiveTask(c, 2);
        EXPECT_EQ(RunTask(h), -1) << id;
        EXPECT_EQ(c.task.result, 9) << id;
        EXPECT_EQ(GetNetpackVersion(id), -1) << id;
    }
}

TEST_F(ContentDownloadTest, AnImageSlotIsReplacedOnlyByADecodableBody)
{
    const std::vector<uint8_t> png = host::EncodePng(3, 2, std::vector<uint8_t>(3 * 2 * 3, 0x80));
    const std::vector<uint8_t> junk = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    // The first body is complete but no image. The second is a complete PNG under a head that
    // promises 10 bytes more, so only the missing bytes can reject it. The third is whole and
    // decodable.
    LoopbackServer server({Reply(Head(junk.size()), junk), Reply(Head(png.size() + 10), png), Reply(Head(png.size()), png)});
    EngineHarness h("engine_keys");
    ASSERT_TRUE(h.Start());
    EngineContext& c = *h.Context();
    c.imageSlots.Reset(2);
    c.imageSlots.Put(1, std::make_unique<CImage>(&c.services, 16));
    // Kept only to compare addresses. The slot owns the image, so this pointer must not be
    // followed once the slot has been replaced.
    CImage* old = c.imageSlots.Image(1);

    // Round 0 gets the junk and round 1 the short body; after both, the slot must still hold the
    // very same image.
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(StartImageDownload(c, CString8(Url(server, "/img").c_str()), 1), 1);
        SetExclusiveTask(c, 1);
        EXPECT_EQ(RunTask(h), -1) << k;
        EXPECT_EQ(c.task.result, 0) << k;
        EXPECT_EQ(c.imageSlots.Image(1), old) << k;
    }
    ASSERT_EQ(StartImageDownload(c, CString8(Url(server, "/img").c_str()), 1), 1);
    SetExclusiveTask(c, 1);
    EXPECT_EQ(RunTask(h), 0);
    EXPECT_EQ(c.task.result, 1);
    ASSERT_NE(c.imageSlots.Image(1), old);
    EXPECT_EQ(c.imageSlots.Image(1)->GetWidth(), 3);
    EXPECT_EQ(c.imageSlots.Image(1)->GetHeight(), 2);
}

// A blob downloaded under a name is a file to the image commands: img_load_file of that name,
// run by a script object of the engine, loads it into the slot.
TEST_F(ContentDownloadTest, ANamedDownloadLoadsAsAnImageFile)
{
    const std::vector<uint8_t> png = host::EncodePng(4, 2, std::vector<uint8_t>(4 * 2 * 3, 0x40));
    LoopbackServer server({Reply(Head(png.size()), png)});
    EngineHarness h("engine_keys");
    ASSERT_TRUE(h.Start());
    EngineContext& c = *h.Context();
    // img_set_slot_count 2, img_select 1, img_load_file "got.png", yield.
    const std::vector<uint8_t> code = {0x3F, 0x86, 2, 0x3F, 0x8B, 1, 0x3F, 0x88, 0,
                                       'g', 'o', 't', '.', 'p', 'n', 'g', 0, 0x11};
    c.script.bytecode.Assign(code.data(), static_cast<int32_t>(code.size()));
    CScriptObject object(c, c.script, 0, 0);
    object.Run(0);
    // The accumulator carries the outcome of the load command: 0 when the file is missing, 1 when
    // the image was loaded.
    EXPECT_EQ(object.accumulator, 0) << "no such file before the download";

    ASSERT_EQ(StartNamedDownload(c, CString8(Url(server, "/pic").c_str()), "got.png"), 1);
    SetExclusiveTask(c, 3);
    ASSERT_EQ(RunTask(h), 0);
    EXPECT_EQ(c.task.result, 1);
    // With pending cleared and pc back at 0, the same script runs again from its first command;
    // only the downloaded file differs from the first run.
    c.task.pending = false;
    object.pc = 0;
    object.Run(0);
    EXPECT_EQ(object.accumulator, 1);
    ASSERT_EQ(c.imageSlots.Count(), 2);
    ASSERT_NE(c.imageSlots.Image(1), nullptr);
    EXPECT_EQ(c.imageSlots.Image(1)->GetWidth(), 4);
    EXPECT_EQ(c.imageSlots.Image(1)->GetHeight(), 2);
}

TEST_F(ContentDownloadTest, TheContextCanGoMidDownload)
{
    // A receive left to itself would wait a minute: the shutdown must end it well before.
    host::SetSocketTimeouts({2000, 60000});
    // The head promises 100000 bytes, three arrive, and the connection is held open. The worker
    // thus sees neither the end of the body nor a close.
    LoopbackServer server({{"", {{Head(100000) + "abc", 0}}, ServerEnd::kHold}});
    EngineHarness h("engine_keys");
    ASSERT_TRUE(h.Start());
    EngineContext& c = *h.Context();
    ASSERT_EQ(StartNamedDownload(c, CString8(Url(server, "/blob").c_str()), "named"), 1);
    SetExclusiveTask(c, 3);
    // The head is in; the body's read waits for bytes that never come.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return c.downloadWorker.GetTotalLength() == 100000; }));
    EXPECT_EQ(h.control->RunExclusiveTask(), 1);
    const auto start = std::chrono::steady_clock::now();
    h.control->Shutdown();
    // Half of the 60000 ms receive timeout set above: a shutdown that merely waited for the read
    // to time out would take about a minute and fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(ContentDownloadTest, AWorkerThreadThatCannotStartEndsTheProgram)
{
    EngineHarness h("engine_keys");
    ASSERT_TRUE(h.Start());
    // One thread may start, so of the three workers requested below the first succeeds and the
    // next one fails.
    host::SetThreadStartLimit(1);
    h.control->CreateHttpWorkers(3);
    // The limit is set outside the engine and would carry over into later tests if it stayed.
    host::SetThreadStartLimit(-1);
    EXPECT_TRUE(h.control->IsQuitting());
    ASSERT_EQ(h.control->GetHttpWorkerCount(), 3);
    EXPECT_TRUE(h.control->SelectHttpWorker(0));
    EXPECT_NE(h.control->GetSelectedHttpWorker(), nullptr);
    // The pool keeps its full count, so index 1 can be selected although no worker stands behind
    // it. Callers have to check the selected worker for null even after a successful selection.
    EXPECT_TRUE(h.control->SelectHttpWorker(1));
    EXPECT_EQ(h.control->GetSelectedHttpWorker(), nullptr);
}

}  // namespace
