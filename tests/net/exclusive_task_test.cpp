// The exclusive task's polls and the content downloads over a recording host: URLs, progress,
// the finishers' results, and what a cut, redirected or undecodable download leaves in place.
#include "net/exclusive_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/engine_settings.h"
#include "host/socket.h"
#include "net/download_worker.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_server.h"
#include "tests/support/wait_until.h"

namespace {

using testsupport::ConnectionScript;
using testsupport::LoopbackServer;
using testsupport::ServerEnd;

// Stands in for the engine around the exclusive task. It owns the task, worker and settings that
// RunExclusiveTask reaches through the interface, and writes screen calls to events and
// percentages to progress, so a test can compare their order once the task has ended.
class RecordingHost : public DownloadTaskHost {
public:
    ExclusiveTask& GetTask() override { return task; }
    DownloadWorker& GetDownloadWorker() override { return worker; }
    const EngineSettings* GetTaskSettings() override { return &settings; }
    void StartLoadingAnimation() override { events.push_back("animation"); }
    void SetLoadingScreenActive(bool active) override { events.push_back(active ? "screen up" : "screen down"); }
    void ShowLoadingProgress(int32_t percent) override { progress.push_back(percent); }
    void UnloadLoadingAnimation() override { events.push_back("unload"); }
    bool ReplaceSlotImage(int32_t slot, const uint8_t* data, int32_t n, const CString8& name) override
    {
        // Recorded before the bytes are judged, so a refused image leaves a replace event too.
        events.push_back("replace " + std::to_string(slot) + " " + name.CStr());
        const std::string bytes(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
        // A body counts as decodable when it begins with IMG. The server's reply text thus decides
        // the outcome, and a refusal leaves image at its old value.
        if (bytes.rfind("IMG", 0) != 0)
            return false;
        image = bytes;
        return true;
    }
    bool IsTextInputDone() override { return inputDone; }
    // Real time: the worker's thread must get on.
    void SleepBetweenPolls(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    // Polls as the scheduler does, once a frame, until the task ends.
    int32_t Run()
    {
        // 1 means the task is still running. If the wait gives up first, 1 is what Run returns, so
        // a stuck task shows up as a failed comparison.
        int32_t r = 1;
        testsupport::WaitUntil([&] { return (r = RunExclusiveTask(*this)) != 1; });
        return r;
    }

    ExclusiveTask task;
    DownloadWorker worker;
    EngineSettings settings;
    std::vector<std::string> events;
    std::vector<int32_t> progress;
    std::string image = "old";
    bool inputDone = false;
};

class ExclusiveTaskTest : public ::testing::Test {
protected:
    testsupport::LoopbackHost loopback_;

    static std::string Url(const LoopbackServer& server, const std::string& path)
    {
        return testsupport::LoopbackUrl(server, path);
    }
    // Waits for the blank line that ends the request head, sends the text without delay, then
    // closes. The close is what cuts a body shorter than its announced length.
    static ConnectionScript Reply(const std::string& text) { return {"\r\n\r\n", {{text, 0}}, ServerEnd::kClose}; }
};

TEST_F(ExclusiveTaskTest, NetpackUrls)
{
    EngineSettings settings;
    // Default settings give rle=0 and touch=0. The other two addresses come back unchanged: one
    // already has a game parameter, and in the other the letters "game" in the path are enough,
    // though it has no query.
    EXPECT_STREQ(CompleteNetpackUrl("http://h/p", 12, &settings).CStr(), "http://h/p?game=12&rle=0&touch=0");
    EXPECT_STREQ(CompleteNetpackUrl("http://h/p?game=3", 12, &settings).CStr(), "http://h/p?game=3");
    EXPECT_STREQ(CompleteNetpackUrl("http://h/endgame", 12, &settings).CStr(), "http://h/endgame");
}

TEST_F(ExclusiveTaskTest, KindsThatEndAtOnceAndUnknownKinds)
{
    RecordingHost h;
    // Kinds 5 to 8 end with 0 on their first poll. The kinds outside the known range answer -1,
    // and the log line must appear for those and stay away for the others.
    const struct {
        int32_t kind;
        int32_t answer;
    } cases[] = {{5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, -1}, {0, -1}, {-1, -1}};
    for (const auto& c : cases) {
        testsupport::LogCapture log;
        h.task.kind = c.kind;
        EXPECT_EQ(RunExclusiveTask(h), c.answer) << c.kind;
        EXPECT_EQ(log.Saw("Unknown exclusive task command."), c.answer == -1) << c.kind;
    }
    // Kind 4 waits for the player's text: it answers 1 while the host says the input is open and 0
    // on the first poll after it is done.
    SetExclusiveTask(h, 4);
    EXPECT_TRUE(h.task.pending);
    EXPECT_EQ(RunExclusiveTask(h), 1);
    h.inputDone = true;
    EXPECT_EQ(RunExclusiveTask(h), 0);
}

TEST_F(ExclusiveTaskTest, ImageDownloads)
{
    // The short reply announces 50 bytes and sends 5. Both it and the redirect carry text
    // beginning with IMG, so they would pass as images if the cut or the status were overlooked.
    const struct {
        const char* what;
        std::string reply;
        int32_t answer;
        int32_t result;
        std::string image;
    } cases[] = {
        {"decodable", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nIMG:1", 0, 1, "IMG:1"},
        {"undecodable", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nJUNK!", -1, 0, "old"},
        {"short", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nIMG:2", -1, 0, "old"},
        {"redirect", "HTTP/1.1 302 Found\r\nLocation: IMG:3\r\n\r\n", -1, 0, "old"},
        {"not found", "HTTP/1.1 404 Not Found\r\n\r\n", -1, 0, "old"},
    };
    for (const auto& c : cases) {
        LoopbackServer server({Reply(c.reply)});
        RecordingHost h;
        // No case expects 7, so a 0 or 1 afterwards shows that the finisher wrote the result.
        h.task.result = 7;
        std::string quoted = "\"";
        // The address is wrapped in quotes and has another inside its path, so stripping just the
        // ends would not be enough: /i"mg must be requested as /img.
        quoted.append(Url(server, "/i\"mg")).append("\"");
        ASSERT_EQ(StartImageDownload(h, CString8(quoted.c_str()), 3), 1);
        SetExclusiveTask(h, 1);
        testsupport::LogCapture log;
        EXPECT_EQ(h.Run(), c.answer) << c.what;
        EXPECT_EQ(h.task.result, c.result) << c.what;
        EXPECT_EQ(h.image, c.image) << c.what;
        EXPECT_EQ(log.Saw("download failed"), c.answer == -1) << c.what;
        // The loading screen is up from the start to the end of the download, whatever its outcome.
        std::vector<std::string> screen = h.events;
        // Whether a replace event exists depends on how far the download got, so it is taken out
        // before the screen calls are compared.
        std::erase_if(screen, [](const std::string& e) { return e.rfind("replace", 0) == 0; });
        EXPECT_EQ(screen, (std::vector<std::string>{"screen up", "animation", "unload", "screen down"})) << c.what;
        EXPECT_EQ(h.progress.front(), 0);
        EXPECT_EQ(h.progress.back(), 100);
        EXPECT_FALSE(h.task.loadingAnimation);
        // The quotes are gone from the address that was requested.
        EXPECT_EQ(server.Requests().at(0).rfind("GET /img HTTP/1.1\r\n", 0), 0u) << c.what;
        EXPECT_NE(server.Requests().at(0).find("User-agent: Z9k Mozilla/4.0"), std::string::npos);
    }
}

TEST_F(ExclusiveTaskTest, NamedAndNetpackFailuresKeepTheirResults)
{
    // The two downloads connect one after the other and take these replies in order: first a
    // redirect, then a body of 2 bytes where 9 were announced.
    LoopbackServer server({Reply("HTTP/1.1 302 Found\r\nLocation: http://x/\r\n\r\n"), Reply("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nab")});
    RecordingHost h;
    h.task.result = 5;
    // The start of a netpack download answers 0 where the image and named ones answer 1.
    ASSERT_EQ(StartNetpackDownload(h, CString8(Url(server, "/pack").c_str()), 12), 0);
    SetExclusiveTask(h, 2);
    EXPECT_EQ(h.Run(), -1);
    // A failed netpack download leaves the earlier result alone, whereas the failed named download
    // below sets it to 0.
    EXPECT_EQ(h.task.result, 5);
    EXPECT_EQ(h.task.packageId, 12);
    EXPECT_EQ(server.Requests().at(0).rfind("GET /pack?game=12&rle=0&touch=0 HTTP/1.1\r\n", 0), 0u);

    ASSERT_EQ(StartNamedDownload(h, CString8(Url(server, "/blob").c_str()), "saved"), 1);
    SetExclusiveTask(h, 3);
    EXPECT_EQ(h.Run(), -1);
    EXPECT_EQ(h.task.result, 0);
    // The name given at the start is still there after the failure.
    EXPECT_STREQ(h.task.blobName.CStr(), "saved");
}

TEST_F(ExclusiveTaskTest, ProgressOfAnUnknownLengthIsOne)
{
    // There is no Content-Length, and the 200 ms pause between head and body gives the polls time
    // to run while the length is unknown.
    LoopbackServer server({{"\r\n\r\n", {{"HTTP/1.1 200 OK\r\n\r\n", 0}, {"IMG:slow", 200}}, ServerEnd::kClose}});
    RecordingHost h;
    ASSERT_EQ(StartImageDownload(h, CString8(Url(server, "/").c_str()), -1), 1);
    SetExclusiveTask(h, 1);
    // True from the start; it turns false once a head without a length has been seen.
    EXPECT_TRUE(h.task.progressKnown);
    EXPECT_EQ(h.Run(), 0);
    EXPECT_EQ(h.task.result, 1);  // no slot: nothing to replace
    EXPECT_FALSE(h.task.progressKnown);
    // The least that proves the point: the opening 0, one poll at 1, and the closing 100.
    ASSERT_GE(h.progress.size(), 3u);
    EXPECT_EQ(h.progress.front(), 0);
    EXPECT_EQ(h.progress.back(), 100);
    for (size_t i = 1; i + 1 < h.progress.size(); ++i)
        EXPECT_EQ(h.progress[i], 1);
}

TEST_F(ExclusiveTaskTest, ProgressOfAKnownLengthCountsUp)
{
    // The worker reads 10,000 bytes at a time: the first half arrives, then the rest.
    const std::string half = "IMG:" + std::string(9996, 'h');
    LoopbackServer server({{"\r\n\r\n",
                            {{"HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n" + half, 0}, {half, 300}},
                            ServerEnd::kClose}});
    RecordingHost h;
    ASSERT_EQ(StartImageDownload(h, CString8(Url(server, "/").c_str()), 0), 1);
    SetExclusiveTask(h, 1);
    EXPECT_EQ(h.Run(), 0);
    EXPECT_EQ(h.image, half + half);
    EXPECT_TRUE(h.task.progressKnown);
    // How often a value is reported depends on timing, so it is enough that 50 turns up once.
    bool halfway = false;
    for (const int32_t p : h.progress)
        halfway = halfway || p == 50;
    EXPECT_TRUE(halfway);
}

}  // namespace
