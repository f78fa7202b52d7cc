// Package files past the cap of their kind, in whole runs: each is refused before it is read,
// with the failure that a missing file of its kind has and a warning naming it and its size; the
// run stays small and leaves nothing large in the data folder. A stop signal ends a run even
// while it loads. The huge files are sparse: nothing big touches the disk.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int64_t kGiB = int64_t{1} << 30;
// Far below what reading any of the files would take.
constexpr long kPeakKibLimit = 400 * 1024;

// A package of settings, the scripts (command scripts, or with machine a class file) and these
// further manifest entries, built into dir/name.
std::string BuildPackage(const testsupport::TempDir& dir, const std::string& name, const std::string& source,
                         bool machine, const std::string& files)
{
    dir.Write(name + ".asm", source);
    const std::string scripts = machine ? R"({"name": "allscripts1.bin", "type": "classfile", "source": ")" + name + R"(.asm"})"
                                        : R"({"name": "allscripts1.bin", "type": "scripts", "modules": [")" + name + R"(.asm"]})";
    const std::string manifest = dir.Write(name + ".json", R"({"files": [
    {"name": "_set.bin", "type": "settings", "frameInterval": 40, "recordAreaSize": 10, "maxScriptObjects": 4},
    )" + scripts + (files.empty() ? "" : ",\n    " + files) + "\n]}\n");
    const auto built = testsupport::RunProgram(
        {CORVELLO_PYTHON, std::string(CORVELLO_SOURCE_DIR) + "/tools/pkgtool.py", manifest, "-o", dir / name});
    EXPECT_EQ(built.status, 0) << built.err;
    return dir / name;
}

// The gzip form of n zero bytes, deflated a piece at a time: a small file that unpacks to n.
std::string GzipOfZeros(size_t n)
{
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> zeros(1 << 20, 0);
    std::string out;
    std::vector<uint8_t> buffer(1 << 16);
    size_t left = n;
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        const size_t take = std::min(left, zeros.size());
        left -= take;
        z.next_in = zeros.data();
        z.avail_in = static_cast<uInt>(take);
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            result = deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
            out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

std::map<std::string, std::vector<uint8_t>> FilesOf(const testsupport::TempDir& dir)
{
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        files[entry.path().filename().string()] = dir.Get(entry.path().filename().string());
    return files;
}

// The command script's idle loop after a few commands.
std::string Commands(const std::string& commands)
{
    return "start:\n" + commands + "idle:\n yield\n jump idle\n";
}

const char kAutoInstall[] = " text_load_file \"text\"\n app_download 2, 0\n";
const char kTextWithAnEmptyLine[] = R"({"name": "text.txt", "type": "text", "lines": [""]})";

// auto0.gz: a netpackage of these files.
std::string PackageFile(int id, int version, const std::string& files)
{
    return R"({"name": "auto0.gz", "type": "netpackfile", "id": )" + std::to_string(id) + R"(, "version": )" +
           std::to_string(version) +
           R"(, "pkgname": "extra", "body": {"files": [)" + files + "]}}";
}

TEST(LoadCaps, FilesPastTheCapOfTheirKindAreRefusedBeforeTheyAreRead)
{
    struct Row {
        const char* what;
        std::string files;   // manifest entries beside the settings and the scripts
        std::string source;  // a command script, or with machine a class file
        bool machine;
        const char* huge;    // the file grown to size
        int64_t size;
        int status;
        std::vector<std::string> messages;
        std::string seed = {};  // the files of a package run first in the same data folder
    };
    const std::string tooLarge = " such a file may have: it is not read";
    const Row rows[] = {
        {"a numbered sound, read at every start",
         R"({"name": "s.map", "type": "soundmap", "ids": [0], "sounds": 1}, {"name": "0", "text": "x"})",
         Commands(""), false, "0", 2 * kGiB, 0,
         {"W the file \"0\" is 2147483648 bytes, more than the 33554432" + tooLarge}},
        {"the sound map", R"({"name": "s.map", "text": "x"})", Commands(""), false, "s.map", 2 * kGiB, 0,
         {"W the file \"s.map\" is 2147483648 bytes, more than the 65536" + tooLarge}},
        {"a sound file played by name", R"({"name": "music.mp3", "text": "x"})",
         ".globals 1\n.start main\n.string music \"music.mp3\"\n.native play id=playSoundFile args=3\n"
         ".method main locals=0 args=0\n    push @music\n    push 100\n    push 0\n    call_static play\n"
         "again:\n    yield\n    jmp_8 again\n",
         true, "music.mp3", 2 * kGiB, 0,
         {"W the file \"music.mp3\" is 2147483648 bytes, more than the 33554432" + tooLarge}},
        {"an event track", R"({"name": "song.trk", "type": "eventtrack", "tracks": [{"id": 0, "events": [[0, 60]]}]})",
         Commands(" track_open \"song.trk\", 0, 16\n"), false, "song.trk", 3 * kGiB, 2,
         {"W the file \"song.trk\" is 3221225472 bytes, more than the 16777216" + tooLarge,
          "corvello: Error: could not open "}},
        {"the chess opening book", R"({"name": "book.bin", "text": "x"})", Commands(" chess_new_game\n"), false,
         "book.bin", 2 * kGiB, 0, {"W the file \"book.bin\" is 2147483648 bytes, more than the 16777216" + tooLarge}},
        {"a netpackage shipped beside the program, over an installed one",
         std::string(kTextWithAnEmptyLine) + ", " + PackageFile(5, 2, ""), Commands(kAutoInstall), false, "auto0.gz",
         2 * kGiB, 0, {"W the file \"auto0.gz\" is 2147483648 bytes, more than the 67108864" + tooLarge},
         std::string(kTextWithAnEmptyLine) + ", " + PackageFile(5, 1, R"({"name": "level.bin", "text": "old"})")},
        {"a file of a netpackage that unpacks past its cap",
         std::string(kTextWithAnEmptyLine) + ", " +
             PackageFile(0, 1, R"({"name": "book.bin", "type": "raw", "source": "bomb.gz", "store": "raw"})"),
         Commands(std::string(kAutoInstall) + " chess_new_game\n"), false, nullptr, 0, 0,
         {"W the file \"book.bin\" of package 0 unpacks to 104857600 bytes, more than the 67108864 it may: it is not read"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        testsupport::TempDir dir;
        testsupport::TempDir data;
        if (row.files.find("bomb.gz") != std::string::npos)
            dir.Write("bomb.gz", GzipOfZeros(100 << 20));
        std::map<std::string, std::vector<uint8_t>> seeded;
        if (!row.seed.empty()) {
            const std::string seed = BuildPackage(dir, "seed", row.source, row.machine, row.seed);
            const auto r = testsupport::RunCorvello({"--headless", "--virtual-clock", "--frames", "3", "--data", data.Path(), seed});
            ASSERT_EQ(r.status, 0) << r.err;
            seeded = FilesOf(data);
            ASSERT_FALSE(seeded.empty());
        }
        const std::string package = BuildPackage(dir, "pkg", row.source, row.machine, row.files);
        if (row.huge != nullptr) {
            ASSERT_EQ(::truncate((package + "/" + row.huge).c_str(), static_cast<off_t>(row.size)), 0);
        }
        const auto r = testsupport::RunCorvello(
            {"--headless", "--virtual-clock", "--verbose", "--frames", "5", "--data", data.Path(), package});
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, row.status) << r.err.substr(r.err.size() > 3000 ? r.err.size() - 3000 : 0);
        for (const std::string& message : row.messages) {
            EXPECT_NE(r.err.find(message), std::string::npos) << message << "\n" << r.err.substr(r.err.size() > 3000 ? r.err.size() - 3000 : 0);
        }
        EXPECT_LT(r.peakKib, kPeakKibLimit);
        // Nothing large was written, and what an earlier run left is as it was.
        const auto files = FilesOf(data);
        for (const auto& [name, bytes] : files) {
            EXPECT_LT(bytes.size(), size_t{1} << 20) << name;
        }
        for (const auto& [name, bytes] : seeded) {
            ASSERT_TRUE(files.count(name)) << name;
            EXPECT_TRUE(files.at(name) == bytes) << name;
        }
    }
}

// The biggest load a package can start with, 64 sounds of the largest size, 2 GiB in all: a
// signal during it ends the run at once, without loading the sounds after, and takes the copies
// along.
TEST(LoadCaps, ASignalEndsTheRunDuringALoad)
{
    testsupport::TempDir dir;
    testsupport::TempDir data;
    std::string files = R"({"name": "s.map", "type": "soundmap", "ids": [0], "sounds": 64})";
    for (int n = 0; n < 64; ++n)
        files += R"(, {"name": ")" + std::to_string(n) + R"(", "text": "x"})";
    const std::string package = BuildPackage(dir, "pkg", Commands(""), false, files);
    for (int n = 0; n < 64; ++n) {
        ASSERT_EQ(::truncate((package + "/" + std::to_string(n)).c_str(), off_t{32} << 20), 0);
    }
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        testsupport::RunningProgram run(
            testsupport::CorvelloCommand({"--headless", "--verbose", "--data", data.Path(), package}));
        ASSERT_TRUE(run.Started());
        ASSERT_TRUE(run.WaitForError("LoadSound 0 ", 120000));
        run.Signal(signal);
        const auto r = run.Wait(120000);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 2) << r.err.substr(r.err.size() > 3000 ? r.err.size() - 3000 : 0);
        const std::string line = std::string("corvello: stopped by ") + (signal == SIGTERM ? "SIGTERM" : "SIGINT");
        EXPECT_NE(r.err.find(line), std::string::npos) << r.err.substr(r.err.size() > 3000 ? r.err.size() - 3000 : 0);
        // The sound being copied at the signal is the last: what shows the run ended at once,
        // however long a loaded machine took over that one.
        EXPECT_EQ(r.err.find("LoadSound 63 "), std::string::npos) << "the load went on after the signal";
        EXPECT_LT(r.peakKib, kPeakKibLimit);
        for (const auto& [name, bytes] : FilesOf(data)) {
            EXPECT_EQ(name.find(".snd"), std::string::npos) << name << ": the copies go with the run";
        }
    }
}

}  // namespace
