// Netpackages: the index, saving, replacing and removing packages, package files, reading files
// out of a package blob, and the gzip helpers, on packages built by tools/pkglib from
// tests/fixtures/netpack_store and on damaged data made here.
#include "net/netpack.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/blob_store.h"
#include "core/engine_file.h"
#include "core/memory.h"
#include "core/owner_services.h"
#include "core/record_store.h"
#include "host/files.h"
#include "host/stop_signal.h"
#include "net/gunzip.h"
#include "tests/support/folder_path.h"
#include "tests/support/gzip.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_limit.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::Gzip;
using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector, not a failure, so a missing fixture shows up
// only in the checks that use its bytes.
Bytes FixtureFile(const std::string& name)
{
    std::ifstream in(std::string(CORVELLO_FIXTURES_DIR) + "/netpack_store/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Overwrites four existing bytes, lowest first, whatever the host's byte order; the caller must
// make sure that at + 4 lies within data. Value 5000 (0x1388) becomes 88 13 00 00.
void PutLe32(Bytes& data, size_t at, uint32_t value)
{
    for (int k = 0; k < 4; ++k)
        data[at + k] = static_cast<uint8_t>(value >> (8 * k));
}

// A package blob with the files' bytes stored as given.
Bytes PackageBlob(const std::vector<std::pair<std::string, Bytes>>& files)
{
    // The blob opens with the file count in two bytes, low byte first.
    Bytes out{static_cast<uint8_t>(files.size()), static_cast<uint8_t>(files.size() >> 8)};
    // A first pass sums the directory, because the data offsets depend on where it ends: two for
    // the count, then for each file a length byte, the name and eight bytes of offset and size.
    size_t directory = 2;
    for (const auto& [name, data] : files)
        directory += 1 + name.size() + 8;
    size_t dataAt = directory;
    for (const auto& [name, data] : files) {
        // The name length has a single byte, so names here must stay under 256 characters.
        out.push_back(static_cast<uint8_t>(name.size()));
        out.insert(out.end(), name.begin(), name.end());
        // Offsets count from the end of their own record, not from the start of the blob. For
        // files "a" and "b" the directory ends at 22 and the first record at 12, so "a" gets
        // offset 10; the second record ends at 22, so "b" gets the size of the data of "a".
        const size_t recordEnd = out.size() + 8;
        out.resize(out.size() + 8);
        PutLe32(out, recordEnd - 8, static_cast<uint32_t>(dataAt - recordEnd));
        PutLe32(out, recordEnd - 4, static_cast<uint32_t>(data.size()));
        dataAt += data.size();
    }
    // The data must follow in the order of the records, since dataAt was advanced in that order.
    for (const auto& [name, data] : files)
        out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Runs body with writes limited to a few bytes per file, so that a store fails.
template <typename Body>
auto WithWritesFailing(Body body)
{
    // The old limit is kept for putting back afterwards, as the limit holds for the whole process
    // and would break the writes of later tests.
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    // Going past the size limit raises SIGXFSZ, whose default action ends the process; with it
    // ignored, the write returns an error that the store can report.
    host::IgnoreFileSizeSignal();
    struct rlimit small = old;
    // Just the soft limit goes down. The hard limit stays, so the process may raise the soft one
    // again without privileges.
    small.rlim_cur = 16;
    setrlimit(RLIMIT_FSIZE, &small);
    // The result is held until the limit is back, so body has to return a value.
    auto result = body();
    setrlimit(RLIMIT_FSIZE, &old);
    return result;
}

// The services that the auto-install needs from its owner: paths are built inside one base folder,
// failures are swallowed and there are no settings.
class Paths : public OwnerServices {
public:
    explicit Paths(std::string base) : base_(std::move(base)) {}
    PackageFiles GetPackageFiles() const override { return PackageFiles::kSkip; }
    CString8 MakePathV(const char* format, const FormatArg* args, size_t argCount) const override
    {
        return testsupport::PathInFolder(base_.c_str(), format, args, argCount);
    }
    void Fail(const char*) override {}
    EngineSettings* GetSettings() override { return nullptr; }
    const EngineSettings* GetSettings() const override { return nullptr; }

private:
    std::string base_;
};

// Gives each test its own package folder and points the global package source at a member of the
// fixture. Most tests then go through the short helpers below, which hide the raw pointers and
// lengths.
class NetpackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host::SetPackageDir(folder.Path());
        // With no data folder set, the stores land in the package folder, where the tests look for
        // them. One test sets a data folder of its own, so the setting has to be cleared before
        // each test.
        host::SetDataDir("");
        SetNetpackSource(&source);
    }
    void TearDown() override
    {
        // The source is a member of the fixture and dies with it, so the global pointer must be
        // dropped first.
        SetNetpackSource(nullptr);
        SetNetpackSaveStepHook(nullptr);
        host::SetPackageDir("");
    }

    // The fixture file placed into the folder under another name.
    void Place(const std::string& fixture, const std::string& as) { folder.Put(as, FixtureFile(fixture)); }

    // Takes the bare package blob with its id, name and version as arguments, unlike Install,
    // which takes these from a package file's header.
    bool Save(int32_t id, const char* name, int32_t version, const Bytes& blob, int32_t extra = -1)
    {
        return SaveNetpack(id, CString8(name), version, extra, blob.data(), static_cast<int32_t>(blob.size()));
    }
    // An id of -1 means the id in the file's header; another id takes its place.
    bool Install(const std::string& fixture, int32_t id = -1)
    {
        const Bytes file = FixtureFile(fixture);
        return InstallDownloadedNetpack(id, file.data(), static_cast<int32_t>(file.size()));
    }
    // The file as the file layer reads it, "" when it cannot.
    std::string Read(int32_t id, const char* name)
    {
        uint8_t* block = nullptr;
        int32_t length = 0;
        // On failure there is no block to free. An empty file also reads as "", so the tests
        // compare against files that have content.
        if (!ReadNetpackFile(id, CString8(name), &block, &length))
            return "";
        std::string text(reinterpret_cast<char*>(block), static_cast<size_t>(length));
        // A successful read hands the block to the caller, which must free it once the text is
        // copied.
        FreeBlock(block);
        return text;
    }
    // The result of the index read is ignored: a missing or damaged index gives an empty list. The
    // order is that of the index, which several tests check.
    std::vector<int32_t> Ids()
    {
        NetpackIndex index;
        ReadNetpackIndex(index);
        std::vector<int32_t> ids;
        for (const NetpackEntry& e : index)
            ids.push_back(e.id);
        return ids;
    }
    // Writes a store directly, past the package code, so that damaged blobs and saved data can be
    // set up. A failed assertion here leaves just this helper, and the test goes on.
    void PutBlob(const char* name, const Bytes& data)
    {
        ASSERT_EQ(BlobStoreWrite(CString8(name), data.data(), 0, static_cast<int>(data.size()), true),
                  kBlobWritten);
    }

    testsupport::TempDir folder;
    StoredNetpacks source{nullptr};
};

TEST_F(NetpackTest, IndexRoundTripsInOrder)
{
    NetpackIndex index;
    // No index has been written yet, which reads as false.
    EXPECT_FALSE(ReadNetpackIndex(index));
    NetpackIndex written = {{CString8("One"), 1, 1002003, -1}, {CString8("Minus"), -7, 5, 65535}};
    ASSERT_TRUE(WriteNetpackIndex(written));
    ASSERT_TRUE(ReadNetpackIndex(index));
    ASSERT_EQ(index.size(), 2u);
    EXPECT_EQ(index[0].name, CString8("One"));
    EXPECT_EQ(index[1].id, -7);
    EXPECT_EQ(index[1].extra, 65535);
    EXPECT_EQ(GetNetpackVersion(1), 1002003);
    // This -1 is the stored value, but an id that is not listed answers the same, so the extra
    // value alone cannot tell whether a package is installed. The same holds for version -1.
    EXPECT_EQ(GetNetpackExtraValue(1), -1);
    EXPECT_EQ(GetNetpackName(2), CString8(""));
    EXPECT_EQ(GetNetpackVersion(2), -1);
    EXPECT_EQ(GetNetpackExtraValue(2), -1);

    // The first entry with an id wins.
    written.push_back({CString8("Again"), 1, 9, 9});
    ASSERT_TRUE(WriteNetpackIndex(written));
    EXPECT_EQ(GetNetpackName(1), CString8("One"));
}

TEST_F(NetpackTest, SaveLogsTheDottedVersionAndListsThePackage)
{
    testsupport::LogCapture log;
    ASSERT_TRUE(Save(12, "Twelve", 1002003, FixtureFile("single.rs")));
    // The version is split into groups of three decimal digits: 1002003 is 1, 002 and 003, logged
    // as 1.2.3.
    EXPECT_TRUE(log.Saw("Save Netpack: Twelve Ver. 1.2.3 Id 12, ret=1")) << log.All();
    EXPECT_EQ(GetNetpackName(12), CString8("Twelve"));
    EXPECT_EQ(GetNetpackSize(12), static_cast<int32_t>(FixtureFile("single.rs").size()));
    EXPECT_EQ(GetNetpackSize(13), 0);
}

TEST_F(NetpackTest, ReplacingMovesTheEntryToTheEndAndDeletesTheDataStore)
{
    ASSERT_TRUE(Install("game5_v2000.pkg"));
    ASSERT_TRUE(Install("format0.pkg"));
    PutBlob("store5", Text("saved game"));
    PutBlob("store9", Text("other saved game"));
    EXPECT_EQ(Read(5, "level1.bin"), "five version 2000");
    EXPECT_EQ((Ids()), (std::vector<int32_t>{5, 9}));

    ASSERT_TRUE(Install("game5_v2001.pkg"));
    // The old entry is taken out and the new one appended, so {5, 9} becomes {9, 5}.
    EXPECT_EQ((Ids()), (std::vector<int32_t>{9, 5}));
    EXPECT_EQ(GetNetpackVersion(5), 2001);
    EXPECT_EQ(GetNetpackExtraValue(5), 8);
    EXPECT_EQ(Read(5, "level1.bin"), "five version 2001");
    EXPECT_EQ(Read(5, "logo.png"), "");  // the old body is gone whole
    EXPECT_FALSE(BlobStoreExists(CString8("store5")));
    // Replacing package 5 drops the saved data of that id alone.
    EXPECT_TRUE(BlobStoreExists(CString8("store9")));
}

TEST_F(NetpackTest, FiveAndMinusFiveShareTheBlobButNotTheStore)
{
    // The blob name uses the id without its sign, while the store name keeps it.
    EXPECT_EQ(MakeNetpackRecordName(5), CString8("app_5"));
    EXPECT_EQ(MakeNetpackRecordName(-5), CString8("app_5"));
    EXPECT_EQ(MakeNetpackStoreName(-5), CString8("store-5"));
    // The magnitude of the lowest id is 2147483648, one more than int32_t can hold, so it cannot
    // be formed by negating the id in that type.
    EXPECT_EQ(MakeNetpackRecordName(INT32_MIN), CString8("app_2147483648"));

    ASSERT_TRUE(Install("game5_v2000.pkg"));
    // This writes over app_5, so the entry of 5 keeps its own version but now reads the newer
    // body.
    ASSERT_TRUE(Install("game5_v2001.pkg", -5));
    PutBlob("store5", Text("five's"));
    PutBlob("store-5", Text("minus five's"));
    EXPECT_EQ((Ids()), (std::vector<int32_t>{5, -5}));
    EXPECT_EQ(Read(5, "level1.bin"), "five version 2001");
    EXPECT_EQ(Read(-5, "level1.bin"), "five version 2001");

    // Removal deletes the shared blob together with the store of -5. Package 5 stays listed and
    // keeps its saved data, though its body is gone.
    ASSERT_TRUE(RemoveNetpack(-5));
    EXPECT_EQ((Ids()), (std::vector<int32_t>{5}));
    EXPECT_FALSE(BlobStoreExists(CString8("store-5")));
    EXPECT_TRUE(BlobStoreExists(CString8("store5")));
    EXPECT_FALSE(BlobStoreExists(CString8("app_5")));
}

TEST_F(NetpackTest, TheLowestIdHasItsOwnBlobName)
{
    const Bytes blob = PackageBlob({{"a", Gzip(Text("lowest"))}});
    ASSERT_TRUE(Save(INT32_MIN, "Lowest", 1, blob));
    // A store named app_N is a file with the ending .rs in the folder.
    EXPECT_TRUE(folder.Has("app_2147483648.rs"));
    EXPECT_EQ(Read(INT32_MIN, "a"), "lowest");
    PutBlob("store-2147483648", Text("saved"));
    ASSERT_TRUE(RemoveNetpack(INT32_MIN));
    EXPECT_FALSE(folder.Has("app_2147483648.rs"));
    EXPECT_FALSE(folder.Has("store-2147483648.rs"));
}

TEST_F(NetpackTest, RemoveNeedsAnInstalledPackage)
{
    EXPECT_FALSE(RemoveNetpack(5));
    ASSERT_TRUE(Install("game5_v2000.pkg"));
    PutBlob("store5", Text("saved"));
    ASSERT_TRUE(RemoveNetpack(5));
    EXPECT_TRUE(Ids().empty());
    EXPECT_EQ(GetNetpackSize(5), 0);
    EXPECT_FALSE(BlobStoreExists(CString8("store5")));
    // The first removal took the entry out of the index, so a second finds nothing to remove.
    EXPECT_FALSE(RemoveNetpack(5));
}

TEST_F(NetpackTest, PackageFileFormats)
{
    ASSERT_TRUE(Install("format0.pkg"));
    EXPECT_EQ(GetNetpackName(9), CString8("Nine"));
    EXPECT_EQ(GetNetpackVersion(9), 3);
    EXPECT_EQ(GetNetpackExtraValue(9), -1);  // format 0 has no extra value
    EXPECT_EQ(Read(9, "a.txt"), "nine");

    ASSERT_TRUE(Install("game5_v2000.pkg", 44));  // a given id replaces the header's
    EXPECT_EQ(GetNetpackExtraValue(44), 7);
    // The header's id 5 was not used at all: nothing is listed under it.
    EXPECT_EQ(GetNetpackVersion(5), -1);

    // Shorter than its header: nothing is read past the end and nothing is saved.
    EXPECT_FALSE(Install("short_header.pkg"));
    const Bytes file = FixtureFile("game5_v2000.pkg");
    // Lengths 0 to 16 each cut into the header, so every one must be refused.
    for (int32_t n = 0; n < 17; ++n)  // 17 bytes: the header of a package with no body
        EXPECT_FALSE(InstallDownloadedNetpack(-1, Bytes(file.begin(), file.begin() + n).data(), n)) << n;
    EXPECT_EQ((Ids()), (std::vector<int32_t>{9, 44}));
}

// The answer is the package id both when the file was installed and when it was skipped, and -1
// when there is no file. The tests therefore tell the two apart by version and saved data.
TEST_F(NetpackTest, InstallFileSkipsEqualAndOlderVersions)
{
    Place("game5_v2000.pkg", "v2000.pkg");
    Place("game5_v2001.pkg", "v2001.pkg");
    const CString8 base(folder.Path().c_str());
    EXPECT_EQ(InstallNetpackFile(PackageFiles::kSkip, base + "\\missing.pkg", -1), -1);
    EXPECT_EQ(InstallNetpackFile(PackageFiles::kSkip, base + "\\v2000.pkg", -1), 5);
    // Saved data serves as a marker: a replacement deletes it, so its survival shows that the
    // package was left alone.
    PutBlob("store5", Text("kept"));

    EXPECT_EQ(InstallNetpackFile(PackageFiles::kSkip, base + "\\v2000.pkg", -1), 5);  // equal: nothing changes
    EXPECT_TRUE(BlobStoreExists(CString8("store5")));
    EXPECT_EQ(GetNetpackExtraValue(5), 7);

    EXPECT_EQ(InstallNetpackFile(PackageFiles::kSkip, base + "\\v2001.pkg", -1), 5);  // newer: replaces
    EXPECT_EQ(GetNetpackVersion(5), 2001);
    EXPECT_FALSE(BlobStoreExists(CString8("store5")));

    EXPECT_EQ(InstallNetpackFile(PackageFiles::kSkip, base + "\\v2000.pkg", -1), 5);  // older: nothing changes
    EXPECT_EQ(GetNetpackVersion(5), 2001);
    // With an id given, the answer is that id, not the header's 5.
    EXPECT_EQ(InstallNetpackFile(PackageFiles::kSkip, base + "\\v2000.pkg", 6), 6);
}

// auto1.gz is absent, so the search ends after auto0.gz, and auto2.gz stays uninstalled although
// it is there.
TEST_F(NetpackTest, AutoInstallStopsAtTheFirstMissingNumber)
{
    testsupport::TempDir data;
    host::SetDataDir(data.Path());
    Place("auto0.gz", "auto0.gz");
    Place("auto2.gz", "auto2.gz");
    Paths paths(folder.Path());
    EXPECT_TRUE(AutoInstallNetpacks(paths));
    EXPECT_EQ((Ids()), (std::vector<int32_t>{0}));
    EXPECT_EQ(Read(0, "level1.bin"), "auto zero");
    // The stores land in the data folder.
    EXPECT_TRUE(data.Has("applist.rs"));
    EXPECT_TRUE(data.Has("app_0.rs"));
    EXPECT_FALSE(folder.Has("applist.rs"));
}

// A package file past its cap is refused before it is read, with a warning naming it and its
// size: nothing is stored and the installed version stays whole. At the cap it installs.
TEST_F(NetpackTest, APackageFilePastItsCapIsNotInstalled)
{
    Place("game5_v2000.pkg", "v2000.pkg");
    const CString8 base(folder.Path().c_str());
    ASSERT_EQ(InstallNetpackFile(PackageFiles::kSkip, base + "\\v2000.pkg", -1), 5);
    CBuffer<u8> installed;
    ASSERT_TRUE(BlobStoreRead(CString8("app_5"), installed));

    // Version 2001 of package 5, grown with zero bytes (a package body may end in unused bytes).
    Place("game5_v2001.pkg", "big.pkg");
    const std::string big = folder.File("big.pkg");
    // Extending with truncate adds zero bytes without writing them, so 2 GiB costs little disk
    // space. The off_t keeps the shift from overflowing an int.
    ASSERT_EQ(::truncate(big.c_str(), off_t{2} << 30), 0);
    // With 64 MiB of headroom the 2 GiB file could not be loaded, so a plain -1 here shows that
    // the size is checked before memory is taken.
    EXPECT_TRUE(testsupport::RunWithMemoryHeadroom(uint64_t{64} << 20, [&] {
        return InstallNetpackFile(PackageFiles::kSkip, base + "\\big.pkg", -1) == -1;
    }));
    testsupport::LogCapture log;
    EXPECT_EQ(InstallNetpackFile(PackageFiles::kSkip, base + "\\big.pkg", -1), -1);
    EXPECT_TRUE(log.Saw(kLogWarning,
                        "the file \"big.pkg\" is 2147483648 bytes, more than the 67108864 such a file may have: it is not read"))
        << log.All();
    EXPECT_EQ(GetNetpackVersion(5), 2000);
    CBuffer<u8> kept;
    ASSERT_TRUE(BlobStoreRead(CString8("app_5"), kept));
    // With both ends given, the comparison also fails when the lengths differ.
    EXPECT_TRUE(std::equal(kept.GetData(), kept.GetData() + kept.GetLength(), installed.GetData(),
                           installed.GetData() + installed.GetLength()));
    EXPECT_FALSE(folder.HasTemporaries());

    // Cuts the same file back to exactly the cap, 67108864 bytes. The package is still at its
    // start, and the limit is inclusive, so it installs.
    ASSERT_EQ(::truncate(big.c_str(), off_t{kMaxNetpackFileBytes}), 0);
    EXPECT_EQ(InstallNetpackFile(PackageFiles::kSkip, base + "\\big.pkg", -1), 5);
    EXPECT_EQ(GetNetpackVersion(5), 2001);
}

TEST_F(NetpackTest, FileLookupByName)
{
    ASSERT_TRUE(Install("game5_v2000.pkg"));
    // The asked name is turned to lower case before the comparison; the stored names are compared
    // as they stand.
    EXPECT_EQ(Read(5, "LEVEL1.BIN"), "five version 2000");  // asked with capitals: found
    EXPECT_EQ(Read(5, "logo.png").substr(0, 4), "\x89PNG");  // stored as it is
    EXPECT_EQ(Read(5, "level2.bin"), "");
    EXPECT_EQ(Read(6, "level1.bin"), "");

    // The blob is put in place without an index entry: reading a file needs just the store app_3,
    // not a listed package.
    Place("capitals.rs", "app_3.rs");
    EXPECT_EQ(Read(3, "level1.bin"), "lower");
    EXPECT_EQ(Read(3, "Data.BIN"), "");  // a stored name with capitals is never found
    EXPECT_EQ(Read(3, "data.bin"), "");

    Place("single.rs", "app_4.rs");
    EXPECT_EQ(Read(4, "only.txt"), "right after its record");  // offset 0
}

TEST_F(NetpackTest, OffsetZeroPointsInsideTheDirectory)
{
    // The first record's data starts at the second record: its name length 0x89 and "PNG".
    Place("offset0.rs", "app_3.rs");
    // The data range may overlap the directory as long as it lies within the blob, so this is an
    // ordinary read of eight bytes.
    EXPECT_EQ(Read(3, "first"), "\x89PNGxxxx");
}

TEST_F(NetpackTest, DamagedBlobsAnswerFalse)
{
    for (const char* fixture : {"wrap.rs", "past_end.rs", "count_only.rs"}) {
        Place(fixture, "app_3.rs");
        EXPECT_EQ(Read(3, "a"), "") << fixture;
    }
    // Every cut of a good blob.
    const Bytes blob = PackageBlob({{"a", Gzip(Text("alpha"))}, {"b", Gzip(Text("beta"))}});
    // "b" has the last record and the last data, so each cut hits either the directory or its
    // bytes, and even one missing byte must fail the read.
    for (size_t n = 1; n < blob.size(); ++n) {
        PutBlob("app_3", Bytes(blob.begin(), blob.begin() + static_cast<long>(n)));
        EXPECT_EQ(Read(3, "b"), "") << n;
    }
    // The whole blob reads well, which shows that the cuts alone caused the failures above.
    PutBlob("app_3", blob);
    EXPECT_EQ(Read(3, "b"), "beta");
}

TEST_F(NetpackTest, DamagedIndexesReadAsNoPackages)
{
    Place("index_huge_count.rs", "applist.rs");
    NetpackIndex index;
    EXPECT_FALSE(ReadNetpackIndex(index));
    Place("index_long_name.rs", "applist.rs");
    EXPECT_FALSE(ReadNetpackIndex(index));
    // A failed read leaves no half-filled entries behind, even if it stopped in the middle of the
    // index.
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(GetNetpackVersion(5), -1);

    // The next save writes a fresh index.
    ASSERT_TRUE(Install("format0.pkg"));
    EXPECT_EQ((Ids()), (std::vector<int32_t>{9}));
}

// An index of an unknown format lists no packages, but its stores must survive: removal is refused
// and neither package data nor unrelated stores are touched.
TEST_F(NetpackTest, IndexOfAnotherFormatDeletesNothing)
{
    Place("index_format1.rs", "applist.rs");
    PutBlob("app_5", FixtureFile("single.rs"));
    PutBlob("store5", Text("saved"));
    PutBlob("highscores", Text("other data"));
    NetpackIndex index;
    EXPECT_FALSE(ReadNetpackIndex(index));
    EXPECT_EQ(GetNetpackName(5), CString8(""));
    EXPECT_FALSE(RemoveNetpack(5));
    for (const char* name : {"applist", "app_5", "store5", "highscores"})
        EXPECT_TRUE(BlobStoreExists(CString8(name))) << name;
}

TEST_F(NetpackTest, AFailedStoreKeepsTheInstalledPackage)
{
    ASSERT_TRUE(Install("game5_v2000.pkg"));
    PutBlob("store5", Text("saved"));
    const Bytes update = FixtureFile("game5_v2001.pkg");
    testsupport::LogCapture log;
    EXPECT_FALSE(WithWritesFailing(
        [&] { return InstallDownloadedNetpack(-1, update.data(), static_cast<int32_t>(update.size())); }));
    // Version 2001 has no millions, so it is logged as 0.2.1; ret=0 marks the failed save.
    EXPECT_TRUE(log.Saw("Save Netpack: Five Ver. 0.2.1 Id 5, ret=0")) << log.All();
    EXPECT_EQ(GetNetpackVersion(5), 2000);
    EXPECT_EQ(Read(5, "level1.bin"), "five version 2000");
    EXPECT_TRUE(BlobStoreExists(CString8("store5")));
    // The failed write must also clean up its unfinished file.
    EXPECT_FALSE(folder.HasTemporaries());
}

// At namespace scope, so that the hook's lambda can read it without a capture. The fork copies the
// value into the child.
int killAtStep = 0;

TEST_F(NetpackTest, ASaveKilledBetweenItsStepsLeavesAPackage)
{
    // The hook is reached with 1 to 3. Step 4 never comes, so that round is the control in which
    // the save runs to its end.
    for (int step = 1; step <= 4; ++step) {
        SCOPED_TRACE(step);
        // Takes away what the round before left, so that each starts from version 2000. In the
        // first round there is nothing to remove, which is why the result is ignored.
        RemoveNetpack(5);
        ASSERT_TRUE(Install("game5_v2000.pkg"));
        killAtStep = step;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // SIGKILL cannot be caught, so the child dies on the spot with no cleanup, much as in
            // a sudden crash. The hook is set in the child alone and the parent's saves stay
            // whole.
            SetNetpackSaveStepHook([](int at) {
                if (at == killAtStep)
                    raise(SIGKILL);
            });
            Install("game5_v2001.pkg");
            // Ends the child at once; going on would run the rest of the loop and the fixture's
            // teardown a second time.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(step == 4 ? WIFEXITED(status) : WIFSIGNALED(status), true);
        const std::string level = Read(5, "level1.bin");
        // Either body is fine, as long as it is a complete one.
        EXPECT_TRUE(level == "five version 2000" || level == "five version 2001") << level;
        EXPECT_NE(GetNetpackVersion(5), -1);
        // By step 2 the index already lists the new version; a kill at step 1 may leave the old
        // one.
        if (step >= 2) {
            EXPECT_EQ(GetNetpackVersion(5), 2001);
        }
    }
}

// Gzip members whose trailer lies, that end early or that claim more than any unpack may give.
TEST_F(NetpackTest, HostileGzipMembers)
{
    const Bytes text = Text(std::string(5000, 'z') + "end");
    const Bytes good = Gzip(text);
    const uint32_t isize = GetGzipISize(good.data(), static_cast<int32_t>(good.size()));
    ASSERT_EQ(isize, text.size());
    struct Case {
        const char* name;
        Bytes member;
        bool logsMismatch;
        bool warnsOfTheClaim = false;
    };
    // A gzip trailer is eight bytes, the CRC and then the length, so cutting nine also takes the
    // last byte of the compressed data.
    Bytes larger = good, smaller = good, huge = good, truncated(good.begin(), good.end() - 9);
    PutLe32(larger, larger.size() - 4, isize + 1);
    // Claims 4903 bytes for a member that gives 5003, so here the unpacked length is what exposes
    // the lie.
    PutLe32(smaller, smaller.size() - 4, isize - 100);
    PutLe32(huge, huge.size() - 4, 0xFFFFFFFFu);
    Bytes zeroClaim = good;
    PutLe32(zeroClaim, zeroClaim.size() - 4, 0);
    // Its last four letters "gzip" read lowest byte first are 0x70697A67, a claim of 1885960807
    // bytes.
    Bytes notGzip = Text("plain text, not gzip");
    const std::vector<Case> cases = {
        // inflate's own length check refuses a trailer that claims more than the member gives.
        {"ISIZE larger", larger, false},
        {"ISIZE smaller", smaller, true},
        {"ISIZE 4 GiB", huge, false, true},  // past the cap: refused before inflating
        {"ISIZE 0", zeroClaim, true},
        {"truncated", truncated, false, true},  // its last four bytes claim more than the cap
        {"not gzip", notGzip, false, true},  // its last four bytes, read as a claim, pass the cap
    };
    for (const Case& c : cases) {
        testsupport::LogCapture log;
        PutBlob("app_3", PackageBlob({{"f", c.member}}));
        EXPECT_EQ(Read(3, "f"), "") << c.name;
        EXPECT_EQ(log.Saw("inconsistent gz uncompressed len"), c.logsMismatch) << c.name << "\n" << log.All();
        // The claimed size in the middle differs from case to case, so the line is matched by its
        // start and end. Counting also catches a warning given twice.
        const size_t claims = log.Count([](const std::string& line) {
            return line.starts_with("the file \"f\" of package 3 unpacks to ") && line.ends_with(": it is not read");
        });
        EXPECT_EQ(claims, c.warnsOfTheClaim ? 1u : 0u) << c.name << "\n" << log.All();
    }
    // The untouched member in the same kind of blob reads in full, so the refusals come from the
    // changed bytes.
    PutBlob("app_3", PackageBlob({{"f", good}}));
    EXPECT_EQ(Read(3, "f"), std::string(text.begin(), text.end()));
}

TEST(Gunzip, ISizeOfAbcIsThree)
{
    const Bytes abc = Gzip(Text("abc"));
    EXPECT_EQ(GetGzipISize(abc.data(), static_cast<int32_t>(abc.size())), 3u);
    // Three bytes cannot hold a trailer, and the answer is 0 instead of a read before the start.
    EXPECT_EQ(GetGzipISize(abc.data(), 3), 0u);
}

TEST(Gunzip, BufferIsTrueWhenInflateEndsOrMakesProgress)
{
    const Bytes text = Text(std::string(3000, 'q') + "tail");
    const Bytes member = Gzip(text);
    const int32_t n = static_cast<int32_t>(member.size());
    Bytes out(text.size() + 10);

    // room goes in as the space available and comes back as the number of bytes produced.
    int32_t room = static_cast<int32_t>(text.size());  // exactly enough
    EXPECT_TRUE(GunzipBuffer(out.data(), &room, member.data(), n));
    EXPECT_EQ(room, static_cast<int32_t>(text.size()));
    EXPECT_TRUE(std::equal(text.begin(), text.end(), out.begin()));

    // A full room or input that stops before the trailer: true with the bytes produced.
    std::fill(out.begin(), out.end(), uint8_t{0});
    room = 10;
    EXPECT_TRUE(GunzipBuffer(out.data(), &room, member.data(), n));
    EXPECT_EQ(room, 10);
    EXPECT_TRUE(std::equal(text.begin(), text.begin() + 10, out.begin()));
    // The byte just past the room is still zero, so nothing was written beyond it.
    EXPECT_EQ(out[10], 0);

    room = static_cast<int32_t>(out.size());
    // Cutting five bytes removes the length and one byte of the CRC. The compressed data is whole,
    // so all the text comes out although the trailer was never checked.
    EXPECT_TRUE(GunzipBuffer(out.data(), &room, member.data(), n - 5));
    EXPECT_EQ(room, static_cast<int32_t>(text.size()));

    // Only the header: inflate read it and produced nothing.
    room = static_cast<int32_t>(out.size());
    EXPECT_TRUE(GunzipBuffer(out.data(), &room, member.data(), 10));
    EXPECT_EQ(room, 0);

    // No input at all, and damaged data, stay failures that leave the room as it was.
    room = static_cast<int32_t>(out.size());
    EXPECT_FALSE(GunzipBuffer(out.data(), &room, member.data(), 0));
    EXPECT_EQ(room, static_cast<int32_t>(out.size()));
    Bytes damaged = member;
    // The CRC begins eight bytes before the end; flipping all bits of its first byte is sure to
    // make it wrong.
    damaged[n - 8] ^= 0xFF;  // the CRC
    EXPECT_FALSE(GunzipBuffer(out.data(), &room, damaged.data(), n));

    // A zlib stream is not gzip.
    Bytes zlibStream(compressBound(3) + 8);
    // zlen holds the space on the way in and the compressed length after the call.
    uLongf zlen = static_cast<uLongf>(zlibStream.size());
    compress(zlibStream.data(), &zlen, reinterpret_cast<const Bytef*>("abc"), 3);
    room = static_cast<int32_t>(out.size());
    EXPECT_FALSE(GunzipBuffer(out.data(), &room, zlibStream.data(), static_cast<int32_t>(zlen)));
}

TEST(Gunzip, GrowingOutputStopsAtItsLimit)
{
    const Bytes text(300000, 'a');  // far more than four times its compressed size
    const Bytes member = Gzip(text);
    const int32_t n = static_cast<int32_t>(member.size());
    uint8_t* block = nullptr;
    int32_t length = 0;
    // The limit is inclusive: exactly 300000 bytes pass, and a limit one lower gives kTooLarge.
    ASSERT_EQ(GunzipToBlock(member.data(), n, 300000, &block, &length), GunzipStatus::kDone);
    EXPECT_EQ(length, 300000);
    EXPECT_EQ(block[299999], 'a');
    FreeBlock(block);
    EXPECT_EQ(GunzipToBlock(member.data(), n, 299999, &block, &length), GunzipStatus::kTooLarge);
    // block still held the freed address from the first call. A failed call sets it to null, so
    // there is nothing to free after it.
    EXPECT_EQ(block, nullptr);
    // All the text could be unpacked here, but unlike GunzipBuffer this function insists on the
    // complete trailer.
    EXPECT_EQ(GunzipToBlock(member.data(), n - 6, 300000, &block, &length), GunzipStatus::kTruncated);
    EXPECT_EQ(GunzipToBlock(member.data(), 10, 300000, &block, &length), GunzipStatus::kTruncated);
    const Bytes plain = Text("plain text, not gzip");
    EXPECT_EQ(GunzipToBlock(plain.data(), static_cast<int32_t>(plain.size()), 100, &block, &length),
              GunzipStatus::kCorrupt);
    EXPECT_EQ(GunzipOutputCap(n), std::min<uint32_t>(kGunzipMaxOutput, 1032u * static_cast<uint32_t>(n)));
    // For 1 MiB of input the factor would allow 1082130432 bytes, so the fixed maximum is the
    // smaller of the two.
    EXPECT_EQ(GunzipOutputCap(1 << 20), kGunzipMaxOutput);
}

// An unpack goes in steps of bounded output, and Ctrl+C or SIGTERM ends it between two.
TEST(Gunzip, AStopSignalEndsAnUnpack)
{
    Bytes text(5 << 20, 'b');  // several steps and several growing pieces
    // A different last byte makes a lost or misplaced final piece show up in the comparison.
    text.back() = 'e';
    const Bytes member = Gzip(text);
    const int32_t n = static_cast<int32_t>(member.size());
    uint8_t* block = nullptr;
    int32_t length = 0;
    ASSERT_EQ(GunzipToBlock(member.data(), n, static_cast<uint32_t>(text.size()), &block, &length), GunzipStatus::kDone);
    ASSERT_EQ(length, static_cast<int32_t>(text.size()));
    EXPECT_TRUE(std::equal(text.begin(), text.end(), block));
    FreeBlock(block);

    // The flag is up before the call, so the unpack that has just succeeded with the same input
    // must now stop early.
    host::RaiseStopFlag(SIGTERM);
    const GunzipStatus stopped = GunzipToBlock(member.data(), n, static_cast<uint32_t>(text.size()), &block, &length);
    // The flag is global and has to be cleared before anything else is unpacked, or later tests
    // would stop too.
    host::RaiseStopFlag(0);
    EXPECT_EQ(stopped, GunzipStatus::kStopped);
    EXPECT_EQ(block, nullptr);
}

}  // namespace
