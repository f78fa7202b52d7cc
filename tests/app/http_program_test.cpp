// A whole-program run of a class-based package that sends its HTTP requests to the loopback
// server: the fixture's source gets the server's port and is assembled for the run. The package
// prints what its natives answered and draws the PNG body it decoded (golden at both depths).
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/png_writer.h"
#include "tests/support/golden_shot.h"
#include "tests/support/gzip.h"
#include "tests/support/loopback_server.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace {

using testsupport::ConnectionScript;
using testsupport::Gzip;
using testsupport::LoopbackServer;
using testsupport::PrintedLines;
using testsupport::ServerEnd;

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A 40 x 30 picture: four colour quarters with a light frame.
std::string Picture()
{
    constexpr int kW = 40;
    constexpr int kH = 30;
    std::vector<uint8_t> rgb;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const bool frame = x == 0 || y == 0 || x == kW - 1 || y == kH - 1;
            const uint8_t r = frame ? 240 : x < kW / 2 ? 200 : 40;
            const uint8_t g = frame ? 240 : y < kH / 2 ? 180 : 60;
            const uint8_t b = frame ? 240 : static_cast<uint8_t>(x * 6);
            rgb.insert(rgb.end(), {r, g, b});
        }
    }
    const std::vector<uint8_t> png = host::EncodePng(kW, kH, rgb);
    return std::string(png.begin(), png.end());
}

std::pair<std::string, ConnectionScript> Route(const std::string& path, const std::string& reply, int delayMs = 0,
                                               ServerEnd end = ServerEnd::kClose,
                                               const std::string& waitFor = "\r\n\r\n")
{
    return {path, ConnectionScript{waitFor, {{reply, delayMs}}, end}};
}

std::string Ok(int code, const std::string& body)
{
    return "HTTP/1.1 " + std::to_string(code) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

// The screenshot against tests/golden/vm/<name>.png; CORVELLO_UPDATE_GOLDEN=1 writes it.
std::string CompareShot(const std::string& shot, const std::string& name)
{
    return golden::CompareShotWithGolden(shot, "vm/" + name + ".png");
}

// The package that pkgtool builds from the manifest, in dir; empty when it does not build.
std::string BuildPackage(const testsupport::TempDir& dir, const std::string& manifest)
{
    const auto built = testsupport::RunProgram(
        {CORVELLO_PYTHON, std::string(CORVELLO_SOURCE_DIR) + "/tools/pkgtool.py", manifest, "-o", dir / "pkg"});
    EXPECT_EQ(built.status, 0) << built.err;
    return built.status == 0 ? dir / "pkg" : "";
}

// A class-based fixture's source with the server's port (and the stalling server's), assembled
// into a package of its own.
std::string BuildForPort(const testsupport::TempDir& dir, const std::string& fixture, int port, int stallPort = 0)
{
    const std::string source = std::string(CORVELLO_SOURCE_DIR) + "/tests/fixtures/" + fixture + "/";
    std::string program = ReadText(source + "program.asm");
    const auto replace = [&program](const std::string& token, int value) {
        for (size_t at = program.find(token); at != std::string::npos; at = program.find(token, at))
            program.replace(at, token.size(), std::to_string(value));
    };
    replace("STALLPORT", stallPort);
    replace("PORT", port);
    dir.Write("program.asm", program);
    return BuildPackage(dir, dir.Write("manifest.json", ReadText(source + "manifest.json")));
}

TEST(HttpProgram, RequestsFromAClassBasedPackage)
{
    const std::string gzipped = Gzip("unpacked text");
    LoopbackServer server(testsupport::ByPath{}, {
        Route("/get", Ok(200, "hello")),
        Route("/post", Ok(200, "got it"), 0, ServerEnd::kClose, "text"),
        Route("/missing", Ok(404, "no such page")),
        Route("/gz", Ok(200, gzipped)),
        Route("/pic", Ok(200, Picture())),
        Route("/slow", Ok(200, "slow"), 200),
        Route("/late", Ok(200, "late"), 300),
        Route("/early", Ok(200, "early")),
    }, 120000);
    // A server that stalls is not waited for again until it answers whole: the request that
    // stalls asks another one than the steps after it.
    LoopbackServer stalling(testsupport::ByPath{}, {
        Route("/hold", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", 0, ServerEnd::kHold),
    }, 120000);

    for (const char* depth : {"16", "24"}) {
        SCOPED_TRACE(depth);
        testsupport::TempDir dir;
        const std::string pkg = BuildForPort(dir, "vm_http_program", server.Port(), stalling.Port());
        ASSERT_FALSE(pkg.empty());

        // The virtual clock: each request runs while engine time waits for it, so every answer
        // reaches the package at the same frame on every run, however loaded the machine.
        const std::string shot = dir / "shot.png";
        const auto r = testsupport::RunCorvello({"--headless", "--virtual-clock", "--verbose", "--screen", "176x208",
                                                 "--depth", depth, "--frames", "400", "--screenshot", "390:" + shot,
                                                 pkg});
        ASSERT_EQ(r.status, 0) << r.err;
        // Each request has ended before the package goes on, so the late answer comes before the
        // early one asked for after it (completion order on the real clock:
        // HttpWorkerTest.TheMailboxKeepsTheOrderOfCompletion).
        EXPECT_EQ(PrintedLines(r.err), (std::vector<std::string>{"200", "5", "hello", "0", "200", "got it", "404",
                                                            "no such page", "1", "13", "unpacked text", "1", "40",
                                                            "30", "20", "200", "late", "200", "early", "done"}))
            << r.err;
        // The object deleted before its request ended got nothing.
        EXPECT_NE(r.err.find("ended after its object was deleted"), std::string::npos) << r.err;
        EXPECT_EQ(CompareShot(shot, std::string("http_picture_") + depth), "");
    }
    bool posted = false;
    for (const std::string& request : server.Requests()) {
        if (request.rfind("POST /post ", 0) == 0) {
            posted = true;
            EXPECT_NE(request.find("X-Game: corvello+test\r\n"), std::string::npos) << request;
            EXPECT_EQ(request.substr(request.size() - 8), "\r\n\r\ntext") << request;
        }
    }
    EXPECT_TRUE(posted);
}

// A command-script package whose one module loads the text table (line 2: url, then the more
// lines), then runs code; label reply is a 128-byte area for the body.
std::string BuildCommandPackage(const testsupport::TempDir& dir, const std::string& url, const std::string& code,
                                const std::vector<std::string>& moreLines = {})
{
    std::string lines = "\"" + url + "\"";
    for (const std::string& line : moreLines)
        lines += ", \"" + line + "\"";
    dir.Write("main.asm", ".equ URL, 2\n.var code, g4\n.var length, g5\n    text_load_file \"text\"\n" + code +
                              "reply:\n    .s32 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0\n"
                              "    .s32 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0\n");
    const std::string manifest = dir.Write("manifest.json", R"({"files": [
  {"name": "_set.bin", "type": "settings", "frameInterval": 40, "maxScriptObjects": 4},
  {"name": "allscripts1.bin", "type": "scripts", "modules": ["main.asm"]},
  {"name": "text.txt", "type": "text", "lines": [)" + lines + R"(]}
]})");
    return BuildPackage(dir, manifest);
}

// A command-script package that asks for url and then polls for the answer once a frame.
std::string BuildPollingPackage(const testsupport::TempDir& dir, const std::string& url)
{
    return BuildCommandPackage(dir, url,
                               "    http_create 1\n    http_select 0\n    http_get URL, reply, 120\n"
                               "wait:\n    http_status code, length\n    yield\n    goto wait\n");
}

// A command-script package whose loading screen has a bar (outline white, 16 pixels from the
// sides, its top 40 pixels above the bottom), a background fill and a download animation (two
// 8 x 8 sprites at the screen's centre); it starts a download from the address in text line 0
// with `start` and then waits.
std::string BuildDownloadPackage(const testsupport::TempDir& dir, const std::string& url, const std::string& start)
{
    dir.Write("main.asm", ".equ URL, 2\n    text_load_file \"text\"\n    loading_bar_on\n"
                          "    loading_background 20, 30, 70\n    download_animation \"anim\", 8, 3, 2, 0\n"
                          "    img_set_slot_count 2\n    img_select 1\n" +
                              start + "wait:\n    yield\n    goto wait\n");
    const std::string sheet = std::string(CORVELLO_SOURCE_DIR) + "/tests/fixtures/script_scenes/anim.json";
    const std::string manifest = dir.Write("manifest.json", R"({"files": [
  {"name": "_set.bin", "type": "settings", "frameInterval": 40, "maxScriptObjects": 4,
   "loadingBar": {"outlineColor": [255, 255, 255], "progressColor": [40, 220, 60], "troughColor": [30, 30, 60],
                  "backgroundColor": [90, 20, 20], "backgroundOn": 1, "inset": 2, "leftMargin": 16,
                  "rightMargin": 16, "bottomMargin": 20, "barHeight": 10}},
  {"name": "allscripts1.bin", "type": "scripts", "modules": ["main.asm"]},
  {"name": "anim.bin", "type": "objectset", "keywords": [{"bit": 65535}], "sheets": [{"sheet": ")" +
                                                                    sheet + R"(", "keyword": 0}]},
  {"name": "anim0.png", "type": "sheetpng", "sheet": ")" + sheet + R"("},
  {"name": "text.txt", "type": "text", "lines": [")" + url + R"("]}
]})");
    return BuildPackage(dir, manifest);
}

// Every kind of download shows the loading screen while it runs: the fill, the download
// animation (sprites 8 and 9 at the centre) and the bar at 0 percent, its white outline round
// it. The server sends the answer's head at once and then holds the body, so the frame shot is
// one of the download's whatever the machine's speed. (Each run waits out the virtual clock's
// hold for the held body: the three kinds share one picture, at both depths for the image.)
TEST(HttpProgram, DownloadsShowTheLoadingScreen)
{
    const struct {
        const char* name;
        std::string start;
        std::vector<const char*> depths;
    } cases[] = {
        {"image", "    img_load_file_text URL\n", {"16", "24"}},
        {"blob", "    blob_download URL, \"got\"\n", {"16"}},
        {"package", "    app_download URL, 5\n", {"16"}},
    };
    for (const auto& c : cases) {
        for (const char* depth : c.depths) {
            SCOPED_TRACE(std::string(c.name) + " " + depth);
            LoopbackServer server(
                {ConnectionScript{"\r\n\r\n", {{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", 0}}, ServerEnd::kHold}},
                60000);
            testsupport::TempDir dir;
            const std::string pkg = BuildDownloadPackage(
                dir, "http://127.0.0.1:" + std::to_string(server.Port()) + "/d", c.start);
            ASSERT_FALSE(pkg.empty());
            const std::string shot = dir / "shot.png";
            testsupport::TempDir data;
            const auto r = testsupport::RunCorvello({"--headless", "--virtual-clock", "--screen", "176x208", "--depth",
                                                     depth, "--frames", "6", "--data", data.Path(), "--screenshot",
                                                     "5:" + shot, pkg});
            ASSERT_EQ(r.status, 0) << r.err;
            ASSERT_EQ(server.Requests().size(), 1u);
            EXPECT_EQ(golden::CompareShotWithGolden(shot, std::string("script/download_screen_") + depth + ".png"), "");
        }
    }
}

// A body reaches its destination in the bytecode without the package asking for the status:
// two frames after the get, also when a second request was made first, on another connection
// or on the same one once the first had ended. The package logs the first byte at each place.
TEST(HttpProgram, BodiesReachTheirDestinationWithoutAStatusPoll)
{
    struct Case {
        const char* what;
        std::string code;
    } cases[] = {
        {"one get", "    http_create 1\n    http_select 0\n    http_get URL, reply, 60\n"},
        {"a second get on another connection first",
         "    http_create 2\n    http_select 0\n    http_get URL, reply, 60\n    http_select 1\n"
         "    http_get URL, reply+64, 60\n"},
        {"a second get on the same connection after the first ended",
         "    http_create 1\n    http_select 0\n    http_get URL, reply, 60\n    yield\n"
         "    http_get URL, reply+64, 60\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackServer server({Route("", Ok(200, "hello")).second, Route("", Ok(200, "world")).second}, 60000);
        testsupport::TempDir dir;
        const std::string pkg = BuildCommandPackage(
            dir, "http://127.0.0.1:" + std::to_string(server.Port()) + "/b",
            ".var first, g6\n" + c.code +
                "    yield\n    yield\n    read_byte first, reply, 0\n    ad_update_status first, 0, 0\n"
                "    read_byte first, reply, 64\n    ad_update_status first, 0, 0\n    exit\n");
        ASSERT_FALSE(pkg.empty());
        const auto r = testsupport::RunCorvello({"--headless", "--virtual-clock", "--verbose", "--frames", "20", pkg});
        EXPECT_EQ(r.status, 0) << r.err;
        const bool two = std::string(c.what) != "one get";
        EXPECT_NE(r.err.find("ad_update_status: 104"), std::string::npos) << r.err;  // 'h'
        EXPECT_EQ(r.err.find("ad_update_status: 119") != std::string::npos, two) << r.err;  // 'w'
    }
}

// On the real clock a request still runs when httpGet returns: a body read at once is the 0 that
// httpGetResponseBytes answers then, and the native given it says so at the place of the read.
// The server holds its answer until the test has seen that line.
TEST(HttpProgram, ABodyReadBeforeItsRequestEndedIsToldAtTheRead)
{
    std::atomic<bool> seen{false};
    ConnectionScript script{"\r\n\r\n", {{Ok(200, "{}"), 0, [&seen] { return seen.load(); }}}, ServerEnd::kClose};
    LoopbackServer server({script}, 60000);
    testsupport::TempDir dir;
    const std::string pkg = BuildForPort(dir, "vm_http_unwaited", server.Port());
    ASSERT_FALSE(pkg.empty());
    const std::string line =
        "corvello: the array is 0: httpGetResponseBytes answered 0 because request 65539 (class Obj) had not ended; "
        "wait for its event (in native jsonParseBytes called from main at pc=0033, the main code)";
    testsupport::RunningProgram program(testsupport::CorvelloCommand({"--headless", "--frames", "100000", pkg}));
    const bool told = program.WaitForError(line, 60000);
    seen = true;
    const auto r = program.Wait(60000);
    EXPECT_TRUE(told) << r.err;
    EXPECT_EQ(r.status, 2) << r.err;
}

// Mistakes of a command script with its requests' bodies, told once at their place without
// --verbose: a body parsed in the frame of its http_get, before it came; a body cut to the room
// http_get gave it; a netpackage download of something that is no netpackage. Each place runs
// every frame once it is reached.
TEST(HttpProgram, BodyMistakesAreToldWithoutVerbose)
{
    const std::string long388 = "{\"q\":\"" + std::string(380, 'x') + "\"}";
    ASSERT_EQ(long388.size(), 388u);
    struct Case {
        const char* what;
        std::string reply;
        std::string code;  // from line 5 of main.asm
        std::string told;
        const char* place;
    } cases[] = {
        {"a body cut to its room", Ok(200, long388),
         "    http_create 1\n    http_select 0\n    http_get URL, reply, 100\nwait:\n    http_status code, length\n"
         "    goto_if_eq 30, got\n    yield\n    goto wait\ngot:\n    json_alloc 1\nparse:\n"
         "    json_from_label reply, length, 0\n    yield\n    goto parse\n",
         "corvello: json_from_label: the bytes are not a JSON object: a string that does not end (no closing '\"'), at "
         "byte 100 of 100 (the end of the text); the body there was cut to the 100 bytes of room its request gave, "
         "of 388 the server sent; F = 0 (in object 0 at pc=",
         "(main.asm:16))"},
        {"a body parsed before it came", Ok(200, "{\"a\":1}"),
         "    http_create 1\n    http_select 0\n    json_alloc 1\n    http_get URL, reply, 100\n"
         "parse:\n    json_from_label reply, 8, 0\n    yield\n    goto parse\n",
         "corvello: json_from_label: the bytes are where the body of a request goes, and it has not come yet: it is "
         "copied there at a later frame, or by the http_status that answers 30 (the text does not start with an "
         "object ('{'), at byte 0 of 8 (byte 0x00)); F = 0 (in object 0 at pc=",
         "(main.asm:10))"},
        {"a netpackage download of a file that is none", Ok(200, "hello"),
         "    app_download URL, 3\nwait:\n    yield\n    goto wait\n",
         "corvello: app_download: the 5 bytes downloaded are no netpackage (too short for its head: format, id, "
         "version and name): nothing is installed, F = 2 (in object 0 at pc=",
         "(main.asm:5))"},
        {"a netpackage download the server refuses", Ok(404, "no such page"),
         "    app_download URL, 3\nwait:\n    yield\n    goto wait\n",
         "corvello: app_download: the server answered 404, not 200 with a netpackage: nothing is installed, F = 2 (in "
         "object 0 at pc=",
         "(main.asm:5))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackServer server({Route("", c.reply).second}, 60000);
        testsupport::TempDir dir;
        const std::string pkg =
            BuildCommandPackage(dir, "http://127.0.0.1:" + std::to_string(server.Port()) + "/b", c.code);
        ASSERT_FALSE(pkg.empty());
        const auto r = testsupport::RunCorvello({"--headless", "--virtual-clock", "--frames", "20", pkg});
        EXPECT_EQ(r.status, 0) << r.err;
        size_t told = 0;
        std::istringstream lines(r.err);
        for (std::string line; std::getline(lines, line);) {
            if (line.find(c.told) != std::string::npos) {
                ++told;
                EXPECT_NE(line.find(c.place), std::string::npos) << line;
            }
        }
        EXPECT_EQ(told, 1u) << c.told << "\n" << r.err;
    }
}

// The answer's head at once, then one byte every half second for 40 s.
ConnectionScript Trickle()
{
    ConnectionScript script{"\r\n\r\n", {{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", 0}},
                            ServerEnd::kClose};
    for (int i = 0; i < 80; ++i)
        script.chunks.push_back({"x", 500});
    return script;
}

// The real time a --verbose run on the virtual clock says the waits for servers held it; -1 when
// it does not say.
long HeldMs(const std::string& err)
{
    const std::string said = "waits for servers held the virtual clock for ";
    const size_t at = err.find(said);
    return at == std::string::npos ? -1 : std::stol(err.substr(at + said.size()));
}

// A server that sends the answer's head and then one byte every half second holds the virtual
// clock only for a bounded time, however long it goes on: the frames still run to the limit,
// with one budget (3 s) of hold in all; and a stop signal is obeyed at once, as on the real
// clock: a hold it cuts short is shorter than the budget, and no run waits out the 40 s of the
// trickle.
TEST(HttpProgram, ATricklingServerDoesNotHoldTheVirtualClock)
{
    {
        LoopbackServer server({Trickle()}, 600000);
        testsupport::TempDir dir;
        const std::string pkg = BuildPollingPackage(dir, "http://127.0.0.1:" + std::to_string(server.Port()) + "/t");
        // The bound only keeps a broken run from hanging the test.
        const auto r =
            testsupport::RunCorvello({"--headless", "--virtual-clock", "--verbose", "--frames", "50", pkg}, {}, 300000);
        EXPECT_FALSE(r.timedOut) << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(server.Accepted(), 1);
        const long held = HeldMs(r.err);
        EXPECT_GE(held, 0) << r.err;
        EXPECT_LT(held, 4500) << r.err;
    }
    for (const bool virtualClock : {true, false}) {
        SCOPED_TRACE(virtualClock ? "virtual clock" : "real clock");
        LoopbackServer server({Trickle()}, 600000);
        testsupport::TempDir dir;
        const std::string pkg = BuildPollingPackage(dir, "http://127.0.0.1:" + std::to_string(server.Port()) + "/t");
        std::vector<std::string> args = {"--headless", pkg};
        if (virtualClock)
            args.insert(args.begin() + 1, {"--virtual-clock", "--verbose"});
        testsupport::RunningProgram program(testsupport::CorvelloCommand(args));
        ASSERT_TRUE(program.Started());
        // Signalled while the server trickles: the request is in, and the run waits for its body.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return !server.Requests().empty(); }, std::chrono::minutes(2)));
        ASSERT_EQ(server.Accepted(), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        program.Signal(SIGTERM);
        // Half the trickle: a run that waited it out would take 40 s.
        const auto r = program.Wait(20000);
        EXPECT_FALSE(r.timedOut) << r.err;
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("corvello: stopped by SIGTERM"), std::string::npos) << r.err;
        if (virtualClock) {
            const long held = HeldMs(r.err);
            EXPECT_GE(held, 0) << r.err;
            EXPECT_LT(held, 3000) << r.err;
        }
    }
}

// Requests to a server that trickles its answers: the runtime holds the virtual clock for them
// from one budget a frame in all (3 s), and a server that spent it holds no more, also when asked
// again, until it is answered whole. So three requests at once, one cancelled and made again each
// frame, a new address on the server each frame, or a new spelling of its name each frame, hold
// the run for one budget in all, not one a frame. Each run goes on until the server has accepted
// the requests the case makes and the frames have moved on past the first hold, however many
// frames a busy machine needs for that; it is then stopped, and says how long the clock was held.
TEST(HttpProgram, SlowRequestsHoldTheVirtualClockForOneBudgetInAll)
{
    struct Case {
        const char* what;
        bool machine;      // the vm_http_three fixture
        std::string code;  // else the command script's
        int requestsAtLeast;  // connections the server accepts
        std::vector<std::string> hosts = {};  // text lines 3 on: the server's URL with each of these hosts
        bool queries = false;  // ... or with ?1, ?2 and so on
    };
    // A connection still winding down its cancelled request ignores a get, so the package
    // waits for the cancel to end (status -10, cancelling) before it asks again.
    const std::string eachFrame =
        ".var line, g7\n    http_create 1\n    http_select 0\n    set_byte line, 3\nagain:\n    http_cancel\n"
        "wind:\n    http_status code, length\n    goto_if_ne -10, ask\n    yield\n    goto wind\n"
        "ask:\n    http_get line, reply, 120\n    inc line\n    yield\n    goto again\n";
    std::vector<std::string> spellings;  // 127.0.0.01, 127.0.0.001, ...: each the same server
    for (int zeros = 1; zeros <= 15; ++zeros)
        spellings.push_back("127.0.0." + std::string(zeros, '0') + "1");
    const Case cases[] = {
        {"three requests at once", false,
         "    http_create 3\n    http_select 0\n    http_get URL, reply, 120\n    http_select 1\n"
         "    http_get URL, reply, 120\n    http_select 2\n    http_get URL, reply, 120\n"
         "wait:\n    yield\n    goto wait\n",
         3},
        {"three requests at once from a class-based package", true, "", 3},
        {"a request cancelled and made again each frame", false,
         "    http_create 1\n    http_select 0\nagain:\n    http_cancel\nwind:\n    http_status code, length\n"
         "    goto_if_ne -10, ask\n    yield\n    goto wind\nask:\n    http_get URL, reply, 120\n"
         "    yield\n    goto again\n",
         3},
        // The memory of a slow server is the server's, not the address's: each frame's new
        // query holds no budget of its own.
        {"a new address on the same server each frame", false, eachFrame, 3, {}, true},
        // Nor the spelling's: every name that resolves to the server is the server.
        {"a new spelling of the server's name each frame", false, eachFrame, 15, spellings},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackServer server(std::vector<ConnectionScript>(c.requestsAtLeast + 60, Trickle()), 600000);
        testsupport::TempDir dir;
        const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/t";
        std::vector<std::string> addresses;
        for (int i = 1; c.queries && i <= 60; ++i)
            addresses.push_back(url + "?" + std::to_string(i));
        for (const std::string& host : c.hosts)
            addresses.push_back("http://" + host + ":" + std::to_string(server.Port()) + "/t");
        const std::string pkg = c.machine ? BuildForPort(dir, "vm_http_three", server.Port())
                                          : BuildCommandPackage(dir, url, c.code, addresses);
        ASSERT_FALSE(pkg.empty());
        testsupport::RunningProgram program(
            testsupport::CorvelloCommand({"--headless", "--virtual-clock", "--verbose", pkg}));
        ASSERT_TRUE(program.Started());
        // Reading the run's output as it waits (for a line it never writes) keeps a --verbose
        // run from blocking on it.
        const bool reached = testsupport::WaitUntil(
            [&] {
                program.WaitForError("\x01", 20);
                return program.WaitForError("frame 3 at", 0) && server.Accepted() >= c.requestsAtLeast;
            },
            std::chrono::minutes(5));
        program.Signal(SIGTERM);
        const auto r = program.Wait(60000);
        ASSERT_TRUE(reached) << server.Accepted() << " requests\n" << r.err;
        EXPECT_FALSE(r.timedOut) << r.err;
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("corvello: stopped by SIGTERM"), std::string::npos) << r.err;
        // One budget of 3 s in all; a second one would make it 6.
        const long held = HeldMs(r.err);
        EXPECT_GE(held, 0) << r.err;
        EXPECT_LT(held, 4500) << r.err;
    }
}

}  // namespace
