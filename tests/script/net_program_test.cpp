// Whole-program run of a package that plays a sound, fetches a JSON reply from the loopback
// server and shows two of its members: headless on the virtual clock, scripted input,
// screenshots compared exactly with goldens at depths 16 and 24, the sound through the headless
// capture, and the exit status.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/golden_shot.h"
#include "tests/support/loopback_server.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wave_data.h"

namespace {

using testsupport::ConnectionScript;
using testsupport::FixturePath;
using testsupport::LoopbackServer;
using testsupport::RunCorvello;
using testsupport::ServerEnd;
using testsupport::WaveData;

// The screenshot against tests/golden/script/<name>.png; CORVELLO_UPDATE_GOLDEN=1 writes it.
std::string CompareShot(const std::string& shot, const std::string& name)
{
    return golden::CompareShotWithGolden(shot, "script/" + name + ".png");
}

// A copy of the fixture package whose line 0 names the server's port instead of "PORT".
std::string PackageForPort(const testsupport::TempDir& dir, int port)
{
    const std::string package = dir.File("package");
    std::filesystem::copy(FixturePath("script_net_program"), package, std::filesystem::copy_options::recursive);
    std::vector<uint8_t> table = dir.Get("package/text.txt");
    const std::string from = "http://127.0.0.1:PORT/hiscore|";
    const std::string to = "http://127.0.0.1:" + std::to_string(port) + "/hiscore|";
    const auto at = std::search(table.begin(), table.end(), from.begin(), from.end());
    if (at == table.end())
        return {};
    // The slot has room behind its '|': the longer text takes some of the zero bytes.
    std::fill_n(at, from.size(), 0);
    std::copy(to.begin(), to.end(), at);
    dir.Put("package/text.txt", table);
    return package;
}

std::vector<uint32_t> FrameNumbers(const std::string& err)
{
    std::vector<uint32_t> frames;
    std::istringstream in(err);
    std::string line;
    const std::regex frame(R"(frame (\d+) at \d+ ms)");
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, frame))
            frames.push_back(static_cast<uint32_t>(std::stoul(m[1])));
    }
    return frames;
}

// The reply arrives in two writes with a pause between; the member names differ in case from
// the ones the script asks for.
TEST(ScriptNetProgram, PlaysASoundFetchesJsonAndShowsItsMembers)
{
    const std::string body = R"({"Name":"CHAOS","score":1234,"extra":[1,2]})";
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    for (int depth : {16, 24}) {
        SCOPED_TRACE(depth);
        const std::string d = std::to_string(depth);
        LoopbackServer server({ConnectionScript{"\r\n\r\n", {{head + body.substr(0, 10), 0}, {body.substr(10), 30}},
                                                ServerEnd::kClose}});
        testsupport::TempDir dir;
        const std::string package = PackageForPort(dir, server.Port());
        ASSERT_FALSE(package.empty());
        std::filesystem::create_directories(dir.File("data"));
        std::filesystem::create_directories(dir.File("capture"));
        const std::string input = dir.Write("input.txt", "50 down ENTER\n51 up ENTER\n52 screenshot " +
                                                             dir.File("leaving.png") + "\n");
        auto r = RunCorvello({"--headless", "--virtual-clock", "--verbose", "--screen", "176x208", "--depth", d,
                              "--frames", "100", "--data", dir.File("data"), "--audio-capture", dir.File("capture"),
                              "--input", input, "--screenshot", "20:" + dir.File("shown.png"), package});
        ASSERT_EQ(r.status, 0) << r.err.substr(r.err.size() > 4000 ? r.err.size() - 4000 : 0);

        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].rfind("GET /hiscore HTTP/1.1\r\n", 0), 0u) << requests[0];
        EXPECT_NE(r.err.find("json_from_label: " + std::to_string(body.size())), std::string::npos);

        EXPECT_EQ(CompareShot(dir.File("shown.png"), "net_program_shown_" + d), "");
        EXPECT_EQ(CompareShot(dir.File("leaving.png"), "net_program_leaving_" + d), "");

        // ENTER comes before frame 50, which shows the dash first; the fifth such frame exits.
        const auto frames = FrameNumbers(r.err);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.back(), 54u);

        // The music player's output carries the package's sound, sample for sample.
        const std::vector<uint8_t> sound = WaveData(dir.Get("package/0"));
        ASSERT_FALSE(sound.empty());
        ASSERT_TRUE(dir.Has("capture/output-001.wav")) << r.err;
        EXPECT_TRUE(WaveData(dir.Get("capture/output-001.wav")) == sound);
    }
}

}  // namespace
