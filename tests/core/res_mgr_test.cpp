/*
 * Checks loading an archive's directory, looking names up in it and reading raw and compressed
 * entries back as streams. One fixture loads a prepared archive from the source tree; the other
 * writes small archives byte by byte into a temporary folder, so that layout and damage can be set
 * exactly. Both point the global package folder at their archive before loading and empty it
 * afterwards, because that setting outlives a single test. Contents are mostly compared through
 * one helper that opens an entry and drains it, while error codes are checked on the stream
 * directly. The last test repeats a load with a different allocation refused each time.
 */
#include "core/res_mgr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/data_stream.h"
#include "core/engine_file.h"
#include "core/memory.h"
#include "host/files.h"
#include "tests/support/memory_limit.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kFixture = std::string(CORVELLO_FIXTURES_DIR) + "/files_archive";

// A file that cannot be opened gives an empty string, not an error, so callers must check the size
// themselves.
std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadEntry(const CWinCEResMgr& archive, const char* name, int* size = nullptr, int step = 4096)
{
    std::unique_ptr<DataStream> entry(archive.OpenEntry(CString8(name), size));
    if (!entry)
        return "<none>";
    std::string out;
    std::vector<uint8_t> buffer(static_cast<size_t>(step));
    int got;
    while ((got = entry->Read(buffer.data(), step)) > 0)
        out.append(buffer.begin(), buffer.begin() + got);
    return out;
}

class ResMgrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host::SetPackageDir(kFixture);
        host::SetDataDir("");
        // A fatal failure here keeps the test body from running. Load also returns true for an
        // archive that does not exist, so the entry count checked in the first test is what proves
        // that the prepared file was found.
        ASSERT_TRUE(archive.Load(CString8((kFixture + "\\res.bar").c_str())));
    }
    void TearDown() override { host::SetPackageDir(""); }
    CWinCEResMgr archive;
};

// A lookup drops everything up to the last '/' or '\' and compares the rest without case:
// "pkg/data\Tiles.Png" becomes "Tiles.Png" and finds entry 0. A name without a separator is
// refused even when the bare name exists.
TEST_F(ResMgrTest, FindsEntriesByTheirLastComponentWithoutCase)
{
    EXPECT_EQ(archive.GetEntryCount(), 9);
    const struct {
        const char* name;
        int index;
    } cases[] = {
        {"/tiles.png", 0},
        {"C:\\Some\\Folder\\TILES.PNG", 0},  // the first of two equal names wins
        {"pkg/data\\Tiles.Png", 0},
        {"/raw.bin", 1},
        {"\\story.gz", 5},
        {"tiles.png", -1},  // no separator: no match
        {"/tiles.pn", -1},
        {"/missing", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(archive.FindEntry(CString8(c.name)), c.index) << c.name;
    // The contents tell the two entries with equal names apart, so this proves that opening picks
    // the first one, as the lookup does.
    EXPECT_EQ(ReadEntry(archive, "/tiles.png"), "first tiles");
}

// The stream must end where its entry ends, although the archive goes on behind it. Requests of
// 100 bytes get 3, a skip of 10 reports the 3 bytes it could pass, and the read after that gives 0
// and not the first byte of a neighbour.
TEST_F(ResMgrTest, ARawEntryReadsOnlyItsOwnBytes)
{
    int size = 0;
    EXPECT_EQ(ReadEntry(archive, "/raw.bin", &size, 100), std::string("\x01\x02\x03"));
    EXPECT_EQ(size, 3);
    std::unique_ptr<DataStream> entry(archive.OpenEntry(CString8("/raw.bin"), nullptr));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Skip(10), 3);
    uint8_t b = 0;
    EXPECT_EQ(entry->Read(&b, 1), 0);
    EXPECT_EQ(ReadEntry(archive, "/next.bin"), std::string("\xAA\xBB\xCC\xDD"));
}

TEST_F(ResMgrTest, CompressedEntriesInflate)
{
    const std::string story = Slurp(std::string(CORVELLO_SOURCE_DIR) + "/tests/fixtures/files_archive/story.txt");
    // Guards against a missing or shortened reference file, which would make the comparisons below
    // pass or fail for the wrong reason. The length also makes steps 1 and 333 take many reads, so
    // inflating has to resume between calls.
    ASSERT_GT(story.size(), 10000u);
    for (int step : {1, 333, 1 << 16}) {
        int size = 0;
        EXPECT_EQ(ReadEntry(archive, "/story.txt", &size, step), story) << step;
        // The reported size is the inflated one, which lets a caller allocate its buffer before
        // reading.
        EXPECT_EQ(size, static_cast<int>(story.size()));
        // The gzip entry is followed by foreign bytes and more entries: it stops at its end.
        EXPECT_EQ(ReadEntry(archive, "x/STORY.GZ", nullptr, step), story) << step;
    }
    EXPECT_EQ(ReadEntry(archive, "/after.bin"), "after");
}

TEST_F(ResMgrTest, FreeDirectoryForgetsEveryName)
{
    archive.FreeDirectory();
    EXPECT_EQ(archive.FindEntry(CString8("/tiles.png")), -1);
    EXPECT_EQ(archive.OpenEntry(CString8("/tiles.png"), nullptr), nullptr);
}

// Archives written byte by byte: the directory layout and damaged directories.
class ResMgrBytesTest : public ::testing::Test {
protected:
    void SetUp() override { host::SetPackageDir(folder.Path()); }
    void TearDown() override { host::SetPackageDir(""); }
    // Replaces the same file on each call and loads it into the same archive object, so a test
    // that loops over cases also checks that nothing of the previous load survives.
    bool Load(const Bytes& bytes)
    {
        folder.Put("res.bar", bytes);
        return archive.Load(CString8((folder.Path() + "\\res.bar").c_str()));
    }
    // Declared before the archive and therefore destroyed after it: the folder is still there
    // while the archive is torn down.
    testsupport::TempDir folder;
    CWinCEResMgr archive;
};

// Spells out the layout: a 4-byte little-endian count, then for each entry a name length byte, the
// name and three 4-byte numbers. The first two are offset and size; the third is 0 for raw
// entries. Offsets count from the end of the directory, so "bcd" with offset 3 starts at file byte
// 34 + 3 = 37.
TEST_F(ResMgrBytesTest, DataLiesAfterTheDirectory)
{
    // a: offset 0, size 3; bcd: offset 3, size 2. D = 4 + 2 + 4 + 24 = 34.
    const Bytes bytes = {2, 0, 0, 0,
                         1, 'a', 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0,
                         3, 'b', 'c', 'd', 3, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0,
                         'x', 'y', 'z', 'p', 'q'};
    ASSERT_EQ(bytes.size(), 39u);
    ASSERT_TRUE(Load(bytes));
    EXPECT_EQ(ReadEntry(archive, "/a"), "xyz");
    EXPECT_EQ(ReadEntry(archive, "/bcd"), "pq");
}

TEST_F(ResMgrBytesTest, EmptyAndMissingArchivesHoldNoEntries)
{
    ASSERT_TRUE(Load({0, 0, 0, 0}));
    EXPECT_EQ(archive.GetEntryCount(), 0);
    // A missing file is not a load failure; it counts as an archive without entries.
    EXPECT_TRUE(archive.Load(CString8((folder.Path() + "\\nothing.bar").c_str())));
    EXPECT_EQ(archive.FindEntry(CString8("/a")), -1);
}

// A load must fail on a directory that does not fit its file, and must then keep no entries, not
// even those read before the damage. In "count of two, one entry" the entry "a" is complete, yet
// looking it up afterwards has to give -1.
TEST_F(ResMgrBytesTest, DamagedDirectoriesFailTheLoad)
{
    const Bytes entryA = {1, 'a', 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};
    // Takes head by value, so the shared entryA is extended as a copy and stays usable for the
    // next case.
    const auto with = [&](Bytes head, const Bytes& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // The counts 2^31 - 1 and 2^31 sit on either side of the signed 32-bit limit, and the offset
    // 0xFFFFFFF0 would wrap if a size were added in 32 bits. The last case promises 0x10000000
    // inflated bytes from a single byte of data, far above the roughly 1000 to 1 that deflate can
    // reach.
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"count far beyond the file", {0xFF, 0xFF, 0xFF, 0x7F, 1, 'a'}},
        {"count at 2^31", {0, 0, 0, 0x80}},
        {"count of two, one entry", with({2, 0, 0, 0}, with(entryA, {'x', 'y', 'z'}))},
        {"truncated count", {1, 0}},
        {"truncated entry", {1, 0, 0, 0, 5, 'a', 'b'}},
        {"raw entry past the end", with({1, 0, 0, 0}, with(entryA, {'x', 'y'}))},
        {"offset past the end", {1, 0, 0, 0, 1, 'a', 0xF0, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0, 0, 0, 0, 'x'}},
        {"compressed data past the end", {1, 0, 0, 0, 1, 'a', 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'x'}},
        {"inflated size beyond any ratio", {1, 0, 0, 0, 1, 'a', 0, 0, 0, 0, 0, 0, 0, 0x10, 1, 0, 0, 0, 'x'}},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(Load(c.bytes)) << c.what;
        EXPECT_EQ(archive.FindEntry(CString8("/a")), -1) << c.what;
    }
}

// Only the directory of an archive is read: a 2 GiB archive (sparse, so nothing big touches the
// disk) loads in a few megabytes, and a directory of more entries than any archive holds fails.
TEST_F(ResMgrBytesTest, LargeArchivesAreReadByTheirDirectory)
{
    // The shift is done in off_t because 2 << 30 is 2^31, one more than a 32-bit int holds.
    constexpr off_t kSize = off_t{2} << 30;
    const struct {
        const char* what;
        Bytes head;
        bool loads;
    } cases[] = {
        {"one entry", {1, 0, 0, 0, 1, 'a', 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 'x', 'y', 'z'}, true},
        {"a million entries", {0x40, 0x42, 0x0F, 0}, false},
    };
    for (const auto& c : cases) {
        folder.Put("res.bar", c.head);
        // Extends the file with zeros up to 2 GiB. In the second case the directory is thus not
        // cut short: the zeros could be read as nameless entries of 13 bytes each, so only the
        // count itself can be the reason to refuse it.
        ASSERT_EQ(::truncate((folder / "res.bar").c_str(), kSize), 0);
        const bool bounded = testsupport::RunWithMemoryHeadroom(uint64_t{64} << 20, [&] {
            const bool loaded = archive.Load(CString8((folder.Path() + "\\res.bar").c_str()));
            // Gives true when the outcome is the expected one; the entry is read only after a
            // successful load.
            return loaded == c.loads && (!loaded || ReadEntry(archive, "/a") == "xyz");
        });
        EXPECT_TRUE(bounded) << c.what;
    }
    // Loads the file of the last case once more, outside the memory helper, so that the failure
    // text belongs to a load made directly here.
    EXPECT_FALSE(archive.Load(CString8((folder.Path() + "\\res.bar").c_str())));
    EXPECT_EQ(archive.GetFailure(), "the archive \"res.bar\" of 2147483648 bytes has 1000000 entries, more than 65536");
}

TEST_F(ResMgrBytesTest, CorruptCompressedDataFailsTheRead)
{
    // The directory is valid and promises 10 bytes. The data starts with a zlib header, but the
    // following 0xFF selects deflate's reserved block type. Load and OpenEntry therefore succeed
    // and the damage appears only in Read, as -1, distinct from the 0 at the end of data.
    const Bytes bytes = {1, 0, 0, 0, 1, 'z', 0, 0, 0, 0, 10, 0, 0, 0, 1, 0, 0, 0,
                         0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_TRUE(Load(bytes));
    std::unique_ptr<DataStream> entry(archive.OpenEntry(CString8("/z"), nullptr));
    ASSERT_NE(entry, nullptr);
    uint8_t buffer[10];
    EXPECT_EQ(entry->Read(buffer, 10), -1);
}

// The archive is read through a preload when there is room for it (the first allocation); a
// refused preload only means reading from the file. The directory's four tables come next: a
// refused one fails the load and leaves no entries.
TEST(ResMgrAllocation, AFailedDirectoryTableFailsTheLoad)
{
    host::SetPackageDir(kFixture);
    host::SetDataDir("");
    const CString8 path((kFixture + "\\res.bar").c_str());
    // Refuses the first allocation, then the second, and so on, with a new archive each time. The
    // loop has no bound of its own: it ends at the first round in which the load finishes before
    // reaching the refused allocation, and that round must load normally.
    for (uint32_t nth = 1;; ++nth) {
        CWinCEResMgr archive;
        FailNthZeroedAllocation(nth);
        const bool loaded = archive.Load(path);
        // Has to come right after the load, before later calls allocate: the call with 0 ends the
        // request, and its result tells whether the refusal was used up.
        const bool refused = FailNthZeroedAllocation(0) == 0;
        if (!refused) {
            EXPECT_TRUE(loaded) << nth;
            EXPECT_EQ(archive.GetEntryCount(), 9) << nth;
            EXPECT_EQ(ReadEntry(archive, "/tiles.png"), "first tiles") << nth;
            break;
        }
        EXPECT_FALSE(loaded) << nth;
        EXPECT_EQ(archive.GetEntryCount(), 0) << nth;
        EXPECT_EQ(archive.FindEntry(CString8("/tiles.png")), -1) << nth;
        EXPECT_LE(nth, 4u);  // the four tables, nothing more: the archive itself is not loaded
    }
    host::SetPackageDir("");
}

}  // namespace
