/*
 * Checks where CEngineFile finds a file and how it reads, writes, seeks and logs, when the same
 * name may live in a blob store, a netpack package, a folder or a .bar archive. The fixture
 * registers the folders, the archive and a fake package source as process-wide settings before a
 * test body runs, and clears them again afterwards. Tests open names under the fixture folder and
 * mostly judge the source by the text that comes back, since a name carries different text in
 * different places. Other checks look at the lines sent to the log sink, or at the temporary data
 * folder.
 */
#include "core/engine_file.h"
#include "core/blob_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/memory.h"
#include "core/netpack_source.h"
#include "core/res_mgr.h"
#include "host/files.h"
#include "host/stop_signal.h"
#include "tests/support/memory_limit.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kFixture = std::string(CORVELLO_FIXTURES_DIR) + "/files_archive";

// Packages held in memory: id -> (lower-case name -> text). Records the names asked for.
class FakePackages : public NetpackSource {
public:
    int RunningPackageId() override { return running; }
    bool ReadFile(int id, const CString8& name, uint8_t** block, int* length) override
    {
        // The name is recorded as it arrived, before it is lower-cased and before the search, so
        // the list also holds failed lookups and keeps the letter case the caller used.
        asked.push_back(std::to_string(id) + ":" + std::string(name.View()));
        CString8 lower(name);
        lower.ToLower();
        // Searching with find rather than the index operator keeps a failed lookup from adding an
        // empty package to the map.
        const auto package = files.find(id);
        if (package == files.end())
            return false;
        const auto file = package->second.find(std::string(lower.View()));
        if (file == package->second.end())
            return false;
        *length = static_cast<int>(file->second.size());
        *block = static_cast<uint8_t*>(AllocZeroed(static_cast<uint32_t>(*length)));
        // The class keeps no pointer to the block, so after a true result the caller is the only
        // holder of it.
        std::memcpy(*block, file->second.data(), file->second.size());
        return true;
    }
    // A test that leaves this at 0 has the running package and package 0 be the same one. Set it
    // to another id to tell the two lookups apart.
    int running = 0;
    // The inner keys must be written in lower case: ReadFile lower-cases the name it is given, so
    // a key with a capital letter would not be found.
    std::map<int, std::map<std::string, std::string>> files;
    std::vector<std::string> asked;
};

class EngineFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host::SetPackageDir(kFixture);
        host::SetDataDir(data.Path());
        // A failed load ends SetUp here and the test body is skipped, but TearDown still runs. Its
        // resets must therefore work even when nothing was registered.
        ASSERT_TRUE(archive.Load(Path("res.bar")));
        CWinCEResMgr::SetCurrent(&archive);
        SetNetpackSource(&packages);
    }
    // The registered pointers lead to members of this fixture object, which is destroyed after
    // every test, so they must be cleared here or later code would follow dangling pointers. The
    // sink goes too, because tests install lambdas that refer to their own local vectors.
    void TearDown() override
    {
        SetNetpackSource(nullptr);
        CWinCEResMgr::SetCurrent(nullptr);
        host::SetPackageDir("");
        host::SetDataDir("");
        LogSetSink({});
    }
    // Joins folder and name with a backslash but leaves slashes inside the name alone, so
    // "data/level2.bin" gives a path that mixes both separators.
    static CString8 Path(const std::string& name) { return CString8((kFixture + "\\" + name).c_str()); }
    // Reads in pieces of up to 256 bytes until Read returns 0 or less. An error thus ends the loop
    // like the end of the file and shows only as text that is too short.
    static std::string ReadAll(CEngineFile& f)
    {
        std::string out;
        uint8_t buffer[256];
        int got;
        while ((got = f.Read(buffer, sizeof buffer)) > 0)
            out.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(got));
        return out;
    }
    // Turns an open into one comparable string. The marker keeps a failed open apart from an empty
    // file, which would give an empty string.
    std::string Open(PackageFiles files, const std::string& name)
    {
        CEngineFile f;
        if (!f.Open(files, Path(name), CEngineFile::kRead, false))
            return "<failed>";
        return ReadAll(f);
    }

    // Files made through CEngineFile land here although their names point into the fixture folder.
    // ModeFlags relies on that when it looks for new.txt in this directory.
    testsupport::TempDir data;
    CWinCEResMgr archive;
    FakePackages packages;
    const PackageFiles packagesFirst = PackageFiles::kSearchFirst;
};

TEST_F(EngineFileTest, LookupOrderBlobPackageFolderArchive)
{
    packages.running = 7;
    // The first name is in both packages and the second only in package 0, so the text tells
    // whether package 7 was asked first and whether package 0 serves as the fallback.
    packages.files[7]["data/level1.bin"] = "running package";
    packages.files[0]["data/level1.bin"] = "package zero";
    packages.files[0]["data/level2.bin"] = "package zero";
    packages.files[0]["only0.bin"] = "from package zero";

    // Competes with the blob written below under the same name. Without this entry, reading the
    // blob would not prove that blobs come before packages.
    packages.files[0]["level2.bin"] = "package zero";
    const std::string blob = "level two from a blob";
    ASSERT_EQ(BlobStoreWrite(CString8("level2.bin"), reinterpret_cast<const uint8_t*>(blob.data()), 0,
                             static_cast<int>(blob.size()), true),
              kBlobWritten);
    EXPECT_EQ(Open(packagesFirst, "level2.bin"), "level two from a blob");       // blob before packages
    // A store is a file of the folder itself: the fixture's data/level2.bin.rs is no blob.
    EXPECT_EQ(Open(packagesFirst, "data/level2.bin"), "package zero");
    EXPECT_EQ(Open(packagesFirst, "data/level1.bin"), "running package");        // running package first
    EXPECT_EQ(Open(packagesFirst, "only0.bin"), "from package zero");            // then package 0
    EXPECT_EQ(Open(packagesFirst, "shadowed.txt"), "from the folder");           // folder before archive
    EXPECT_EQ(Open(packagesFirst, "after.bin"), "after");                        // archive last
    EXPECT_EQ(Open(packagesFirst, "nowhere.bin"), "<failed>");

    // Without the package search, blobs and packages are skipped.
    EXPECT_EQ(Open(PackageFiles::kSkip, "data/level2.bin"), "level two from the folder");
    // The same name gave "running package" above, so the different text shows that the packages
    // were passed over.
    EXPECT_EQ(Open(PackageFiles::kSkip, "data/level1.bin"), std::string("LEV1"));
}

TEST_F(EngineFileTest, PackagesSeeTheNameWithoutTheFolderAndFileSystemLowerCase)
{
    // Package 3 holds no files and neither does package 0, so both are asked and both fail before
    // the search moves on. That is why two entries are expected in the list.
    packages.running = 3;
    packages.asked.clear();
    CEngineFile f;
    ASSERT_TRUE(f.Open(packagesFirst, Path("Data/Level1.BIN"), CEngineFile::kRead, false));
    EXPECT_EQ(ReadAll(f), "LEV1");
    EXPECT_EQ(packages.asked, (std::vector<std::string>{"3:Data/Level1.BIN", "0:Data/Level1.BIN"}));

    CEngineFile entry;
    ASSERT_TRUE(entry.Open(packagesFirst, Path("Some/Folder/Tiles.PNG"), CEngineFile::kRead, false));
    EXPECT_EQ(ReadAll(entry), "first tiles");
}

TEST_F(EngineFileTest, NamesThatLeaveThePackageAreMissing)
{
    // Puts a real file one level above the data folder, so that a refusal is not merely the result
    // of the target not existing.
    data.Put("../escape.txt", std::string("outside"));
    // The second name goes down one folder and up two, which ends one level above the start just
    // like the first. It would slip past a check that only looks at how a name begins. The third
    // is an absolute path.
    for (const char* name : {"..\\escape.txt", "a\\..\\..\\escape.txt", "/etc/hostname"}) {
        CEngineFile f;
        EXPECT_FALSE(f.Open(PackageFiles::kSkip, CString8((kFixture + "\\" + name).c_str()), CEngineFile::kRead, false)) << name;
        EXPECT_FALSE(f.Open(PackageFiles::kSkip, CString8(name), CEngineFile::kRead, false)) << name;
        // Creating must be refused as well, or a name could place a new file outside the data
        // folder.
        EXPECT_FALSE(f.Open(PackageFiles::kSkip, CString8(name), CEngineFile::kCreate, false)) << name;
    }
}

TEST_F(EngineFileTest, ModeFlags)
{
    CEngineFile f;
    // Create refuses a name that can be read from anywhere, even from the archive alone.
    EXPECT_FALSE(f.Open(PackageFiles::kSkip, Path("after.bin"), CEngineFile::kCreate, false));
    EXPECT_FALSE(f.Open(PackageFiles::kSkip, Path("after.bin"), CEngineFile::kCreate | CEngineFile::kDeleteFirst, false));
    EXPECT_FALSE(f.Open(PackageFiles::kSkip, Path("after.bin"),
                        CEngineFile::kRead | CEngineFile::kWrite | CEngineFile::kCreate, false));
    // Checked after all three refusals: a failed create must not leave an empty file behind, since
    // that would come before the archive entry in later lookups.
    EXPECT_FALSE(data.Has("after.bin"));

    // Write and append need an existing name; read and write together never create.
    EXPECT_FALSE(f.Open(PackageFiles::kSkip, Path("new.txt"), CEngineFile::kWrite, false));
    EXPECT_FALSE(f.Open(PackageFiles::kSkip, Path("new.txt"), CEngineFile::kAppend, false));
    EXPECT_FALSE(f.Open(PackageFiles::kSkip, Path("new.txt"), CEngineFile::kRead | CEngineFile::kWrite, false));
    // Read with create but without write reads only.
    EXPECT_FALSE(f.Open(PackageFiles::kSkip, Path("new.txt"), CEngineFile::kRead | CEngineFile::kCreate, false));
    EXPECT_FALSE(data.Has("new.txt"));

    ASSERT_TRUE(f.Open(PackageFiles::kSkip, Path("new.txt"), CEngineFile::kCreate, false));
    // The result is the number of characters written, here 3 and below 4, not a success flag.
    EXPECT_EQ(f.WriteText(CString8("one")), 3);
    uint8_t byte = 0;
    // A read that the mode does not allow gives -1, which differs from the 0 at the end of a file.
    // A write that the mode does not allow gives 0 instead, as checked below.
    EXPECT_EQ(f.Read(&byte, 1), -1);  // opened without the read bit
    f.Close();
    ASSERT_TRUE(f.Open(PackageFiles::kSkip, Path("new.txt"), CEngineFile::kAppend, false));
    EXPECT_EQ(f.WriteText(CString8("+two")), 4);
    f.Close();
    ASSERT_TRUE(f.Open(PackageFiles::kSkip, Path("new.txt"), CEngineFile::kRead, false));
    EXPECT_EQ(f.Write(&byte, 1), 0);  // opened without a write bit
    EXPECT_EQ(ReadAll(f), "one+two");
    f.Close();

    // Delete first without create or append deletes nothing; with create it empties the name.
    EXPECT_TRUE(f.Open(PackageFiles::kSkip, Path("new.txt"), CEngineFile::kRead | CEngineFile::kDeleteFirst, false));
    f.Close();
    EXPECT_TRUE(data.Has("new.txt"));
    // Delete first makes way for the create here because new.txt is a file in the data folder. The
    // same flags failed for after.bin above, which can still be read from the archive.
    ASSERT_TRUE(f.Open(PackageFiles::kSkip, Path("new.txt"), CEngineFile::kCreate | CEngineFile::kDeleteFirst, false));
    f.Close();
    EXPECT_EQ(data.Get("new.txt").size(), 0u);

    // Opening nothing at all fails.
    EXPECT_FALSE(f.Open(PackageFiles::kSkip, Path("new.txt"), 0, false));
    // The archive is the only place that holds after.bin, so ruling it out leaves nowhere to find
    // the name.
    EXPECT_FALSE(f.Open(PackageFiles::kSkip, Path("after.bin"), CEngineFile::kRead | CEngineFile::kNoArchive, false));
}

TEST_F(EngineFileTest, LengthsSeekAndEntries)
{
    CEngineFile f;
    ASSERT_TRUE(f.Open(packagesFirst, Path("shadowed.txt"), CEngineFile::kRead, false));
    // A null buffer with length 0 asks for the file's length and moves nothing: "from the folder"
    // has 15 characters.
    EXPECT_EQ(f.Read(nullptr, 0), 15);
    // Six back from the end of 15 is offset 9, where "folder" begins. The steps below reach the
    // same offset from the front: 5, then 3 skipped, then 1 more.
    EXPECT_TRUE(f.Seek(-6, CEngineFile::SeekOrigin::End));
    EXPECT_EQ(ReadAll(f), "folder");
    EXPECT_TRUE(f.Seek(5, CEngineFile::SeekOrigin::Start));
    EXPECT_EQ(f.Skip(3), 3);
    EXPECT_TRUE(f.Seek(1, CEngineFile::SeekOrigin::Current));
    EXPECT_EQ(ReadAll(f), "folder");

    ASSERT_TRUE(f.Open(packagesFirst, Path("story.gz"), CEngineFile::kRead, false));
    // This is the unpacked length of the compressed entry, and ReadWithin below compares the same
    // number with its cap.
    EXPECT_EQ(f.Read(nullptr, 0), 23550);
    EXPECT_FALSE(f.Seek(0, CEngineFile::SeekOrigin::Start));
    // A compressed entry cannot seek but can still move forward. The refused seek left the
    // position at 0, so 23550 minus 23000 leaves 550 bytes.
    EXPECT_EQ(f.Skip(23000), 23000);
    EXPECT_EQ(ReadAll(f).size(), 550u);

    ASSERT_TRUE(f.Open(packagesFirst, Path("greeting"), CEngineFile::kRead, false));  // a blob
    EXPECT_EQ(f.Length(), 10);
    EXPECT_FALSE(f.Seek(0, CEngineFile::SeekOrigin::Start));
    EXPECT_EQ(ReadAll(f), "hello blob");

    // Exists follows the same search setting as Open: the blob is seen only when the package
    // search is on.
    EXPECT_TRUE(CEngineFile::Exists(packagesFirst, Path("greeting")));
    EXPECT_FALSE(CEngineFile::Exists(PackageFiles::kSkip, Path("greeting")));
    EXPECT_TRUE(CEngineFile::Exists(PackageFiles::kSkip, Path("tiles.png")));
}

TEST_F(EngineFileTest, PreloadReadsFromMemoryUnlessQuiet)
{
    // The bytes are the same either way, so the log lines are what tells a read from memory from a
    // read of the file.
    std::vector<std::string> lines;
    LogSetSink([&](int, const char* line) { lines.push_back(line); });

    CEngineFile f;
    ASSERT_TRUE(f.Open(PackageFiles::kSkip, Path("shadowed.txt"), CEngineFile::kRead, true));
    uint8_t buffer[20] = {};
    EXPECT_EQ(f.Read(buffer, 10), 10);
    // The file has 15 bytes, so after the first 10 only 5 are left. Only the first five bytes of
    // the buffer are new, which is why the comparison below stops there.
    EXPECT_EQ(f.Read(buffer, 10), 5);  // straddles the end
    EXPECT_EQ(std::memcmp(buffer, "older", 5), 0);
    EXPECT_EQ(f.Read(buffer, 10), 0);
    // Three reads give three lines: the read at the end that returned 0 is logged like the others.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "CEngineFile::Read() buffer read"), 3);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "CEngineFile::Read() fread"), 0);

    lines.clear();
    ASSERT_TRUE(f.Open(PackageFiles::kSkip, Path("shadowed.txt"), CEngineFile::kRead | CEngineFile::kQuiet, true));
    EXPECT_EQ(f.Read(buffer, 10), 10);
    // The list was cleared before the open and holds nothing but the read's line, so a quiet open
    // writes no line of its own, and the preload request did not lead to a memory read.
    EXPECT_EQ(lines, std::vector<std::string>{"CEngineFile::Read() fread"});
}

// One line per open, naming the file and where a search found it: the lookups in the blobs and
// the packages on the way are no opens of their own. A lookup of a file that may well be absent
// says nothing when it is.
TEST_F(EngineFileTest, OpenLogLines)
{
    packages.files[0]["only0.bin"] = "from package zero";
    const std::string blob = "a downloaded body";
    ASSERT_EQ(BlobStoreWrite(CString8("server"), reinterpret_cast<const uint8_t*>(blob.data()), 0,
                             static_cast<int>(blob.size()), true),
              kBlobWritten);
    std::vector<std::string> lines;
    // Installed after the blob is written, so that writing it adds no lines. Only the trace
    // channel is kept, so messages of other kinds cannot disturb the exact comparison below.
    LogSetSink([&](int channel, const char* line) {
        if (channel == kLogTrace)
            lines.push_back(line);
    });
    CEngineFile f;
    f.Open(PackageFiles::kSkip, Path("after.bin"), CEngineFile::kRead, false);
    f.Open(PackageFiles::kSkip, Path("missing.bin"), CEngineFile::kRead, false);
    f.Open(packagesFirst, Path("shadowed.txt"), CEngineFile::kRead, false);
    f.Open(packagesFirst, Path("only0.bin"), CEngineFile::kRead, false);
    f.Open(packagesFirst, Path("nowhere.bin"), CEngineFile::kRead, false);
    f.Open(packagesFirst, Path("server"), CEngineFile::kRead, false);
    {
        // Works for as long as the object lives, hence the inner block. Inside it the failed open
        // of absent.bin stays silent while the successful open of after.bin is still logged.
        const OptionalFileLookup optional;
        f.Open(packagesFirst, Path("absent.bin"), CEngineFile::kRead, false);
        f.Open(packagesFirst, Path("after.bin"), CEngineFile::kRead, false);
    }
    // Eight opens give eight lines, but not one each: the open of the blob "server" adds a line
    // from the record store, and absent.bin adds none.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "CEngineFile::OpenFromBar(\"" + kFixture + "\\after.bin\") success",
                         "CEngineFile::Open(\"" + kFixture + "\\missing.bin\",1) failed",
                         "CEngineFile::Open(\"" + kFixture + "\\shadowed.txt\",1) success",
                         "CEngineFile::Open(\"" + kFixture + "\\only0.bin\",1) success from netpackage 0",
                         "CEngineFile::Open(\"" + kFixture + "\\nowhere.bin\",1) failed",
                         "RecordStore::openRecordStore record 1",
                         "CEngineFile::Open(\"" + kFixture + "\\server\",1) success from the record store "
                         "\"server\" in the data folder",
                         "CEngineFile::OpenFromBar(\"" + kFixture + "\\after.bin\") success"}));
}

// A whole-file read within a cap, from every place a file can come from: a file of exactly the
// cap is read whole, one byte more is refused before anything is read, with one warning naming
// it and its size.
TEST_F(EngineFileTest, ReadWithinReadsUpToTheCapAndRefusesMore)
{
    packages.files[0]["packed.bin"] = "from package zero";
    struct Case {
        const char* name;
        std::string contents;
    };
    const Case cases[] = {
        {"shadowed.txt", "from the folder"},
        {"story.gz", std::string(23550, '?')},  // a compressed archive entry: only its length is compared
        {"greeting", "hello blob"},
        {"packed.bin", "from package zero"},
    };
    for (const auto& [name, contents] : cases) {
        SCOPED_TRACE(name);
        const int64_t size = static_cast<int64_t>(contents.size());
        std::vector<std::string> warnings;
        LogSetSink([&](int channel, const char* line) {
            if (channel == kLogWarning)
                warnings.push_back(line);
        });
        // Starts with leftover bytes, so that the empty check after the refusal proves the vector
        // was cleared and not just left alone.
        std::vector<uint8_t> out = {1, 2, 3};
        CEngineFile f;
        ASSERT_TRUE(f.Open(packagesFirst, Path(name), CEngineFile::kRead, false));
        // One below the size must fail and the exact size must pass. For "from the folder" the
        // caps are 14 and 15.
        EXPECT_EQ(f.ReadWithin(Path(name), size - 1, out), CEngineFile::ReadEnd::kTooLarge);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(warnings, std::vector<std::string>{"the file \"" + std::string(name) + "\" is " + std::to_string(size) +
                                                     " bytes, more than the " + std::to_string(size - 1) +
                                                     " such a file may have: it is not read"});
        ASSERT_TRUE(f.Open(packagesFirst, Path(name), CEngineFile::kRead, false));
        EXPECT_EQ(f.ReadWithin(Path(name), size, out), CEngineFile::ReadEnd::kRead);
        EXPECT_EQ(out.size(), contents.size());
        // The question mark marks the contents made up for story.gz, where only the length is
        // real.
        if (contents[0] != '?') {
            EXPECT_EQ(std::string(out.begin(), out.end()), contents);
        }
        // The sink refers to this round's vector, which is gone after the closing brace, so it
        // must be removed first.
        LogSetSink({});
    }

    // A sparse 2 GiB file: refused at once, in a child that could not hold it.
    data.Put("huge.bin", std::string("x"));
    // Stretches a one-byte file to 2147483648 bytes without writing them. That length is one more
    // than a signed 32-bit integer can hold, so the size has to travel in 64 bits.
    ASSERT_EQ(::truncate((data / "huge.bin").c_str(), off_t{2} << 30), 0);
    // The child has 64 MiB to spare and the cap is 1 GiB, so the check passes only if the size is
    // compared before a buffer of that size is allocated.
    EXPECT_TRUE(testsupport::RunWithMemoryHeadroom(uint64_t{64} << 20, [&] {
        CEngineFile f;
        std::vector<uint8_t> out;
        return f.Open(PackageFiles::kSkip, Path("huge.bin"), CEngineFile::kRead, false) &&
               f.ReadWithin(Path("huge.bin"), int64_t{1} << 30, out) == CEngineFile::ReadEnd::kTooLarge;
    }));
}

// Ctrl+C or SIGTERM ends a read between two of its pieces, however much is left.
TEST_F(EngineFileTest, AStopSignalEndsAReadWithin)
{
    data.Put("large.bin", std::string("x"));
    ASSERT_EQ(::truncate((data / "large.bin").c_str(), off_t{8} << 20), 0);
    // Raised before the read starts, so the outcome does not depend on timing.
    host::RaiseStopFlag(SIGTERM);
    CEngineFile f;
    std::vector<uint8_t> out;
    ASSERT_TRUE(f.Open(PackageFiles::kSkip, Path("large.bin"), CEngineFile::kRead, false));
    const CEngineFile::ReadEnd end = f.ReadWithin(Path("large.bin"), int64_t{1} << 30, out);
    // The flag is shared by the whole process, so it is lowered before the checks. Left up, it
    // would end reads in the tests that follow.
    host::RaiseStopFlag(0);
    EXPECT_EQ(end, CEngineFile::ReadEnd::kStopped);
    // At most 1 MiB of the 8 MiB may have been read by the time the flag is noticed.
    EXPECT_LE(out.size(), size_t{1} << 20);
}

}  // namespace
