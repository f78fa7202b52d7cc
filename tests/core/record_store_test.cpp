/*
 * Tests the record store, and the blob functions that keep one blob as record 1 of such a store,
 * down to the bytes on disk. The fixture makes a TempDir the package folder, where the store
 * "Empty" becomes empty.rs. Stores are opened, changed in memory and written by save or
 * closeRecordStore, after which a test reads the file or opens it again. Failures are forced from
 * outside: a file size limit breaks saves, while FailNthZeroedAllocation, damaged files and links
 * break opens.
 */
#include "core/record_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/blob_store.h"
#include "core/memory.h"
#include "core/res_mgr.h"
#include "host/files.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Turns pairs of hexadecimal digits into bytes. Spaces are dropped first and merely group the
// digits: "01000000" gives 1, 0, 0, 0, the little-endian form of 1.
Bytes Hex(const char* text)
{
    Bytes out;
    std::string digits;
    for (const char* p = text; *p; ++p)
        if (*p != ' ')
            digits += *p;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// Runs body with writes limited to a few bytes per file, so a save fails part-way.
template <typename Body>
auto WithWritesFailing(Body body)
{
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process; with the signal
    // ignored the write returns an error instead.
    host::IgnoreFileSizeSignal();  // as the program does at start-up
    struct rlimit small = old;
    // 16 bytes hold the 8-byte file header and one record's id and length, so a save with data
    // breaks off after it has begun. Only the soft limit is lowered, which lets the old one be
    // restored.
    small.rlim_cur = 16;
    setrlimit(RLIMIT_FSIZE, &small);
    auto result = body();
    // The limit covers the whole process, so it goes back before the caller checks the result or
    // writes anything else.
    setrlimit(RLIMIT_FSIZE, &old);
    return result;
}

class RecordStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host::SetPackageDir(folder.Path());
        host::SetDataDir("");
    }
    void TearDown() override
    {
        // The archive test installs a pointer to its own local CWinCEResMgr; without this reset
        // later tests would be left with a pointer to an object that is gone.
        CWinCEResMgr::SetCurrent(nullptr);
        host::SetPackageDir("");
    }
    testsupport::TempDir folder;
};

TEST_F(RecordStoreTest, FileBytes)
{
    auto store = RecordStore::openRecordStore(CString8("Empty"), true);
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(store->closeRecordStore());
    // The header is two little-endian 32-bit numbers: the record count, 0, and the next id, 1.
    EXPECT_EQ(folder.Get("empty.rs"), Hex("00000000 01000000"));

    store = RecordStore::openRecordStore(CString8("one"), true);
    const uint8_t abc[] = {0x61, 0x62, 0x63};
    EXPECT_EQ(store->addRecord(abc, 3), 1);
    EXPECT_TRUE(store->closeRecordStore());
    // Count 1 and next id 2, then the record: id 1, length 3 and the bytes of "abc".
    EXPECT_EQ(folder.Get("one.rs"), Hex("01000000 02000000 01000000 03000000 616263"));
    EXPECT_FALSE(folder.HasTemporaries());
}

TEST_F(RecordStoreTest, IdsContinueAfterReopening)
{
    auto store = RecordStore::openRecordStore(CString8("Scores"), true);
    for (int i = 0; i < 3; ++i) {
        const uint8_t value = static_cast<uint8_t>(i);
        EXPECT_EQ(store->addRecord(&value, 1), i + 1);
    }
    store->closeRecordStore();

    // The name differs in case but leads to the same store. The saved next id is 4, so the new
    // record gets 4.
    store = RecordStore::openRecordStore(CString8("SCORES"), false);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->GetNumRecords(), 3);
    EXPECT_FALSE(store->isDirty());
    const uint8_t more[] = {9, 8, 7, 6};
    EXPECT_EQ(store->addRecord(more, 4), 4);
    EXPECT_EQ(store->getRecordSize(4), 4);
    EXPECT_EQ(store->getRecordSize(5), -1);

    uint8_t buffer[4] = {};
    // The result is the number of bytes copied, not the record's size of 4, and buffer[2] staying
    // 0 shows that nothing is written past the maximum.
    EXPECT_EQ(store->getRecord(4, buffer, 2), 2);  // max smaller than the record
    EXPECT_EQ(buffer[0], 9);
    EXPECT_EQ(buffer[1], 8);
    EXPECT_EQ(buffer[2], 0);
    EXPECT_EQ(store->getRecord(9, buffer, 4), -1);
    EXPECT_EQ(RecordStore::getSizeAvailable(), 2147483647);
}

TEST_F(RecordStoreTest, SetRecordOnAnAbsentIdStillRewritesTheStore)
{
    auto store = RecordStore::openRecordStore(CString8("s"), true);
    const uint8_t a = 'a';
    store->addRecord(&a, 1);
    store->closeRecordStore();

    store = RecordStore::openRecordStore(CString8("s"), false);
    const uint8_t b[] = {'b', 'c'};
    // No record has id 5, so the result is false, yet the store is marked dirty all the same.
    EXPECT_FALSE(store->setRecord(5, b, 2));
    EXPECT_TRUE(store->isDirty());
    EXPECT_TRUE(store->setRecord(1, b, 2));
    store->closeRecordStore();
    EXPECT_EQ(folder.Get("s.rs"), Hex("01000000 02000000 01000000 02000000 6263"));
}

TEST_F(RecordStoreTest, AbsentStoresAndListing)
{
    EXPECT_EQ(RecordStore::openRecordStore(CString8("none"), false), nullptr);
    // With false the open may not create the store, so the failed attempt must leave no file.
    EXPECT_FALSE(folder.Has("none.rs"));
    EXPECT_EQ(RecordStore::listRecordStores().GetLength(), 0);
    EXPECT_FALSE(RecordStore::deleteRecordStore(CString8("none")));
}

TEST_F(RecordStoreTest, DamagedFilesFailTheOpen)
{
    const struct {
        const char* what;
        const char* hex;
    } cases[] = {
        {"short header", "01000000 02"},
        {"count beyond the file", "ffffff7f 02000000 01000000 00000000"},
        {"count of two, one record", "02000000 03000000 01000000 01000000 61"},
        {"negative length", "01000000 02000000 01000000 ffffffff"},
        {"length beyond the file", "01000000 02000000 01000000 00000010 616263"},
        {"record cut short", "01000000 02000000 01000000 04000000 616263"},
    };
    // The counts and lengths in a file must be checked against its real size: 00000010 is the
    // little-endian length 268435456, with 3 bytes behind it. Reading the same file as a blob must
    // fail as well.
    for (const auto& c : cases) {
        folder.Put("bad.rs", Hex(c.hex));
        EXPECT_EQ(RecordStore::openRecordStore(CString8("bad"), false), nullptr) << c.what;
        CBuffer<u8> out;
        EXPECT_FALSE(BlobStoreRead(CString8("bad"), out)) << c.what;
    }
}

TEST_F(RecordStoreTest, AFailedSaveLeavesTheOldStoreWhole)
{
    auto store = RecordStore::openRecordStore(CString8("keep"), true);
    const uint8_t first[] = {1, 2, 3};
    store->addRecord(first, 3);
    ASSERT_TRUE(store->closeRecordStore());
    const Bytes before = folder.Get("keep.rs");

    store = RecordStore::openRecordStore(CString8("keep"), false);
    const Bytes big(100, 0x42);
    store->addRecord(big.data(), 100);
    // The new file would need 8 + 11 + 108 = 127 bytes, far over the limit of 16. The store stays
    // dirty because its change is still not on disk.
    EXPECT_FALSE(WithWritesFailing([&] { return store->save(); }));
    EXPECT_TRUE(store->isDirty());
    EXPECT_EQ(folder.Get("keep.rs"), before);
    EXPECT_FALSE(folder.HasTemporaries());
}

TEST_F(RecordStoreTest, Blobs)
{
    const CString8 name("Greeting");
    const uint8_t hello[] = {'x', 'h', 'e', 'l', 'l', 'o'};
    EXPECT_FALSE(BlobStoreExists(name));
    EXPECT_EQ(BlobStoreGetSize(name), 0);
    // The numbers are an offset and a length: starting at 1 skips the 'x', and 5 bytes give
    // "hello". The last argument permits overwriting, which a new name does not need.
    EXPECT_EQ(BlobStoreWrite(name, hello, 1, 5, false), kBlobWritten);
    EXPECT_TRUE(BlobStoreExists(CString8("GREETING")));
    EXPECT_EQ(BlobStoreGetSize(name), 5);
    EXPECT_EQ(folder.Get("greeting.rs"), Hex("01000000 02000000 01000000 05000000 68656c6c6f"));

    const uint8_t other[] = {'b', 'y', 'e'};
    EXPECT_EQ(BlobStoreWrite(name, other, 0, 3, false), kBlobExists);
    CBuffer<u8> out;
    ASSERT_TRUE(BlobStoreRead(name, out));
    EXPECT_EQ(Bytes(out.begin(), out.end()), Bytes({'h', 'e', 'l', 'l', 'o'}));

    // Overwriting replaces the whole store: the blob is record 1 again.
    EXPECT_EQ(BlobStoreWrite(name, other, 0, 3, true), kBlobWritten);
    EXPECT_EQ(folder.Get("greeting.rs"), Hex("01000000 02000000 01000000 03000000 627965"));

    // A failed overwrite keeps the old blob.
    const Bytes big(200, 0x33);
    EXPECT_EQ(WithWritesFailing([&] { return BlobStoreWrite(name, big.data(), 0, 200, true); }),
              kBlobFailed);
    ASSERT_TRUE(BlobStoreRead(name, out));
    EXPECT_EQ(Bytes(out.begin(), out.end()), Bytes({'b', 'y', 'e'}));

    EXPECT_TRUE(BlobStoreCreate(CString8("zeros"), 5));
    ASSERT_TRUE(BlobStoreRead(CString8("zeros"), out));
    EXPECT_EQ(Bytes(out.begin(), out.end()), Bytes(5, 0));

    // An empty blob can be created but not read, and its size of 0 equals that of an absent one,
    // so the size does not tell whether a blob exists.
    EXPECT_TRUE(BlobStoreCreate(CString8("nothing"), 0));
    EXPECT_FALSE(BlobStoreRead(CString8("nothing"), out));
    EXPECT_EQ(BlobStoreGetSize(CString8("nothing")), 0);
    EXPECT_FALSE(BlobStoreRead(CString8(""), out));
    EXPECT_FALSE(BlobStoreRead(CString8(), out));

    EXPECT_TRUE(BlobStoreDelete(name));
    EXPECT_FALSE(BlobStoreExists(name));
    EXPECT_TRUE(BlobStoreDelete(name));  // nothing left to delete
}

TEST_F(RecordStoreTest, AStoreInTheArchiveCanBeReadButNeverSaved)
{
    const std::string fixture = std::string(CORVELLO_FIXTURES_DIR) + "/files_archive";
    host::SetPackageDir(fixture);
    // Writes go to the temporary data folder, so the fixture's own files stay as they are.
    host::SetDataDir(folder.Path());
    CWinCEResMgr archive;
    ASSERT_TRUE(archive.Load(CString8((fixture + "\\res.bar").c_str())));
    CWinCEResMgr::SetCurrent(&archive);

    auto store = RecordStore::openRecordStore(CString8("saved"), false);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->getRecordSize(1), 3);
    const uint8_t x = 'x';
    store->addRecord(&x, 1);
    // Adding changes the store in memory; the refusal shows when closing tries to save it.
    EXPECT_FALSE(store->closeRecordStore());
    EXPECT_FALSE(folder.Has("saved.rs"));
    EXPECT_EQ(BlobStoreWrite(CString8("saved"), &x, 0, 1, true), kBlobFailed);

    // A store shipped in the package folder is saved into the data folder.
    store = RecordStore::openRecordStore(CString8("scores"), false);
    ASSERT_NE(store, nullptr);
    store->addRecord(&x, 1);
    EXPECT_TRUE(store->closeRecordStore());
    // The shipped store has 19 bytes, and the new record adds 9: id 4, length 4 and data 1.
    EXPECT_EQ(folder.Get("scores.rs").size(), 19u + 9u);
}

// The data of each record is allocated as it is read; when that fails for any record, the open
// fails rather than giving a store with records missing.
// A store is a file of the data folder itself. A name with a folder part fails like a missing
// store, also through a link to a folder outside; a store that is itself a link to a file
// outside is neither read through nor written through.
TEST_F(RecordStoreTest, StoresAreFilesOfTheDataFolderItself)
{
    testsupport::TempDir outside;
    const Bytes victim = Hex("01000000 02000000 01000000 03000000 616263");
    outside.Put("victim.rs", victim);
    std::filesystem::create_directory_symlink(outside.Path(), folder / "linkdir");
    folder.Put("sub/inner.rs", victim);
    const uint8_t data[] = {'n', 'e', 'w'};
    // Both kinds of slash count as folder separators. All four calls must refuse these names, even
    // though linkdir/victim and sub/inner lead to files that exist.
    for (const char* name : {"linkdir/viadir", "linkdir\\viadir", "linkdir/victim", "sub/inner", "sub\\inner", "../x"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(RecordStore::openRecordStore(CString8(name), true), nullptr);
        EXPECT_EQ(BlobStoreWrite(CString8(name), data, 0, 3, true), kBlobFailed);
        EXPECT_FALSE(BlobStoreExists(CString8(name)));
        EXPECT_FALSE(RecordStore::deleteRecordStore(CString8(name)));
    }
    EXPECT_EQ(outside.Get("victim.rs"), victim);
    EXPECT_FALSE(outside.Has("viadir.rs"));
    EXPECT_EQ(folder.Get("sub/inner.rs"), victim);

    std::filesystem::create_symlink(outside / "victim.rs", folder / "linked.rs");
    CBuffer<u8> read;
    EXPECT_FALSE(BlobStoreRead(CString8("linked"), read));
    EXPECT_EQ(RecordStore::openRecordStore(CString8("linked"), false), nullptr);
    // The link does not count as an existing store, so the write succeeds without permission to
    // overwrite. It replaces the link with a regular file and leaves victim.rs alone.
    EXPECT_EQ(BlobStoreWrite(CString8("linked"), data, 0, 3, false), kBlobWritten);
    EXPECT_FALSE(std::filesystem::is_symlink(folder / "linked.rs"));
    EXPECT_EQ(BlobStoreGetSize(CString8("linked")), 3);
    EXPECT_EQ(outside.Get("victim.rs"), victim);
}

TEST_F(RecordStoreTest, AFailedRecordAllocationFailsTheOpen)
{
    folder.Put("two.rs", Hex("02000000 03000000 01000000 03000000 616263 02000000 01000000 7a"));
    int refusals = 0;
    // Each round refuses a later allocation: 1 and 2 hit the two records and fail the open, while
    // 3 is never reached, so the store opens and the loop ends.
    for (uint32_t nth = 1;; ++nth) {
        FailNthZeroedAllocation(nth);
        auto store = RecordStore::openRecordStore(CString8("two"), false);
        // Passing 0 cancels the hook and returns what was still pending. A nonzero value means
        // nothing was refused, so the open must have worked; this is asked right after it, before
        // another allocation could use up the count.
        if (FailNthZeroedAllocation(0) != 0) {
            ASSERT_NE(store, nullptr);
            uint8_t z = 0;
            EXPECT_EQ(store->getRecord(2, &z, 1), 1);
            EXPECT_EQ(z, 'z');
            break;
        }
        ++refusals;
        EXPECT_EQ(store, nullptr) << nth;
    }
    EXPECT_EQ(refusals, 2);  // one allocation per record
}

}  // namespace
