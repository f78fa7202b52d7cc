// app_download and blob_download against the scripted loopback server: the command starts the
// download and ends its slice, the task runs frame by frame, and the same command run again
// hands the result to the script.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/blob_store.h"
#include "host/socket.h"
#include "net/exclusive_task.h"
#include "net/netpack.h"
#include "tests/script/media_rig.h"
#include "tests/support/loopback_server.h"

using namespace mediarig;
using testsupport::ConnectionScript;
using testsupport::LoopbackServer;
using testsupport::ServerEnd;

namespace {

constexpr uint8_t kPack = 0xC8;

std::string FixtureFile(const std::string& name)
{
    std::ifstream in(std::string(CORVELLO_FIXTURES_DIR) + "/netpack_store/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

ConnectionScript Reply(const std::string& text)
{
    return {"\r\n\r\n", {{text, 0}}, ServerEnd::kClose};
}

std::string Ok(const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class DownloadCommands : public MediaTest {
protected:
    testsupport::LoopbackHost loopback_;

    void UseServer(std::vector<ConnectionScript> scripts, const std::string& blobName = "got")
    {
        server = std::make_unique<LoopbackServer>(std::move(scripts));
        UseLines({{testsupport::LoopbackUrl(*server, "/pkg"), 80},
                  {"", 10},
                  {blobName, 60}});
    }
    // Runs the command; while it waits for its task, polls the task each frame as the scheduler
    // does, then runs the same command again. Answers the polls taken.
    int RunWithTask(const std::vector<uint8_t>& code)
    {
        Run(code);
        ExclusiveTask& task = h.scene().task;
        int polls = 0;
        while (task.pending && polls < 2000) {
            ++polls;
            if (RunExclusiveTask(h.scene()) != 1) {
                task.pending = false;
                task.resumed = true;
                RunAgain();
            }
        }
        return polls;
    }

    std::unique_ptr<LoopbackServer> server;
};

TEST_F(DownloadCommands, AppDownloadInstalls)
{
    UseServer({Reply(Ok(FixtureFile("game5_v2000.pkg")))});
    EXPECT_GT(RunWithTask({kEsc, kPack, 0, 2, 12}), 0);
    EXPECT_EQ(F(), 0);
    EXPECT_FALSE(h.scene().task.resumed);
    EXPECT_EQ(GetNetpackName(12), CString8("Five"));
    const auto requests = server->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("GET /pkg?game=12&rle=0&touch=0 HTTP/1.1"), std::string::npos) << requests[0];
}

// A download that yields nothing installs nothing: F = 2, never an earlier result.
TEST_F(DownloadCommands, AFailedDownloadAnswersTwo)
{
    UseServer({Reply("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"), Reply(Ok("not a package"))});
    h.scene().task.result = 0;
    RunWithTask({kEsc, kPack, 0, 2, 12});
    EXPECT_EQ(F(), 2);
    RunWithTask({kEsc, kPack, 0, 2, 12});
    EXPECT_EQ(F(), 2);
    EXPECT_TRUE(GetNetpackName(12).IsEmpty());
}

// An empty URL installs the packages shipped beside the program, without a task.
TEST_F(DownloadCommands, AnEmptyUrlInstallsTheShippedPackages)
{
    const std::string file = FixtureFile("auto0.gz");
    ASSERT_FALSE(file.empty());
    std::ofstream(h.folder.Path() + "/auto0.gz", std::ios::binary) << file;
    UseServer({});
    F() = 7;
    Run({kEsc, kPack, 0, 3, 12});
    EXPECT_EQ(F(), 0);
    EXPECT_FALSE(h.scene().task.pending);
    NetpackIndex index;
    ASSERT_TRUE(ReadNetpackIndex(index));
    EXPECT_EQ(index.size(), 1u);
    EXPECT_EQ(server->Accepted(), 0);
}

TEST_F(DownloadCommands, BlobDownloadStoresTheBody)
{
    UseServer({Reply(Ok("blob bytes")), Reply(Ok("text named"))});
    RunWithTask({kEsc, kPack, 8, 2, 'm', 'y', 'b', 'l', 'o', 'b', 0});
    EXPECT_EQ(F(), 1);
    CBuffer<u8> bytes;
    ASSERT_TRUE(BlobStoreRead(CString8("myblob"), bytes));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.GetData()), static_cast<size_t>(bytes.GetLength())),
              "blob bytes");
    RunWithTask({kEsc, kPack, 9, 2, 4});
    EXPECT_EQ(F(), 1);
    ASSERT_TRUE(BlobStoreRead(CString8("got"), bytes));
    EXPECT_EQ(bytes.GetLength(), 10);
}

// A blob name that leaves the data folder stores nothing: F = 0.
TEST_F(DownloadCommands, BlobNamesStayInTheDataFolder)
{
    const std::string outside = h.folder.Path() + "/../download_cmd_outside";
    for (const std::string& name : {std::string("../download_cmd_outside"), outside}) {
        UseServer({Reply(Ok("blob bytes"))}, name);
        RunWithTask({kEsc, kPack, 9, 2, 4});
        EXPECT_EQ(F(), 0) << name;
        EXPECT_FALSE(std::filesystem::exists(outside + ".rs")) << name;
    }
}

// URLs with a line break never reach the server.
TEST_F(DownloadCommands, UrlsWithLineBreaksAreRefused)
{
    server = std::make_unique<LoopbackServer>(std::vector<ConnectionScript>{Reply(Ok("x")), Reply(Ok("x"))});
    UseLines({{"http://loopback.test:" + std::to_string(server->Port()) + "/p\r\nX: 1", 80}, {"b", 10}});
    RunWithTask({kEsc, kPack, 0, 2, 12});
    EXPECT_EQ(F(), 2);
    RunWithTask({kEsc, kPack, 9, 2, 3});
    EXPECT_EQ(F(), 0);
    EXPECT_FALSE(h.scene().task.pending);
    EXPECT_EQ(server->Accepted(), 0);
}

}  // namespace
