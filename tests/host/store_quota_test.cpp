// The record stores of the data folder take at most the quota together, counted in 4 KiB blocks
// and kept up to date whoever changes the folder; batched saves reach their files together.
#include "host/store_quota.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/files.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int64_t kKiB = 1024;

class StoreQuotaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host::SetPackageDir(package.Path());
        host::SetDataDir("");
    }
    void TearDown() override { host::SetPackageDir(""); }

    // A store that another program wrote: sparse, so that it takes no disk.
    void Outside(const std::string& name, int64_t size) const
    {
        package.Put(name, std::string());
        std::filesystem::resize_file(package / name, static_cast<uintmax_t>(size));
    }

    // What the folder's stores count, each in whole blocks.
    int64_t Counted() const
    {
        int64_t total = 0;
        for (const auto& entry : std::filesystem::directory_iterator(package.Path()))
            if (entry.is_regular_file() && host::IsStoreFileName(entry.path().filename().string()))
                total += host::StoreCharge(static_cast<int64_t>(entry.file_size()));
        return total;
    }

    testsupport::TempDir package;
};

TEST_F(StoreQuotaTest, StoresTakeAtMostTheQuotaTogether)
{
    // All but 64 KiB already taken.
    Outside("filler.rs", host::kStoreQuotaBytes - 64 * kKiB);
    enum Action { kSave, kRemove, kAddOutside, kRemoveOutside };
    struct Step {
        const char* what;
        Action action;
        const char* name;
        int64_t size;
        bool ok;  // for saves and removals
    };
    const Step steps[] = {
        {"a store that fits", kSave, "a.rs", 60 * kKiB, true},
        {"one byte takes a whole block: the last one", kSave, "b.rs", 1, true},
        {"the folder is full", kSave, "c.rs", 1, false},
        {"a file replaced by its save counts once", kSave, "a.rs", 60 * kKiB, true},
        {"but not a block more", kSave, "a.rs", 60 * kKiB + 1, false},
        {"a save that makes its file smaller", kSave, "a.rs", 10, true},
        {"other files do not count", kSave, "notes.txt", 1024 * kKiB, true},
        {"the room a smaller file left", kSave, "c.rs", 56 * kKiB, true},
        {"full again", kSave, "d.rs", 1, false},
        {"a removed store leaves its room", kRemove, "c.rs", 0, true},
        {"which the next save takes", kSave, "d.rs", 56 * kKiB, true},
        {"another program removes the filler", kRemoveOutside, "filler.rs", 0, true},
        {"and its room is seen", kSave, "e.rs", 1024 * kKiB, true},
        {"another program fills the folder past the quota", kAddOutside, "outside.rs", host::kStoreQuotaBytes, true},
        {"which is seen too", kSave, "f.rs", 1, false},
        {"while a save no larger than its file goes through", kSave, "e.rs", 1024 * kKiB, true},
    };
    uint8_t version = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.what) + " (" + step.name + ")");
        switch (step.action) {
        case kSave: {
            const std::vector<uint8_t> before = package.Get(step.name);
            const bool existed = package.Has(step.name);
            const std::vector<uint8_t> bytes(static_cast<size_t>(step.size), ++version);
            EXPECT_EQ(host::ReplaceFile(step.name, bytes), step.ok);
            if (step.ok) {
                EXPECT_EQ(package.Get(step.name), bytes);
            } else {
                EXPECT_EQ(package.Has(step.name), existed);
                EXPECT_EQ(package.Get(step.name), before);
            }
            EXPECT_FALSE(package.HasTemporaries());
            break;
        }
        case kRemove:
            EXPECT_EQ(host::RemoveFile(step.name), step.ok);
            break;
        case kAddOutside:
            Outside(step.name, step.size);
            break;
        case kRemoveOutside:
            std::filesystem::remove(package / step.name);
            break;
        }
        if (step.action != kAddOutside && !package.Has("outside.rs")) {
            EXPECT_LE(Counted(), host::kStoreQuotaBytes);
        }
    }
}

// A file that another program changes in place (no new name in the folder) is counted as it is
// when it is saved again.
TEST_F(StoreQuotaTest, AFileChangedInPlaceCountsAsItIs)
{
    ASSERT_TRUE(host::ReplaceFile("a.rs", std::vector<uint8_t>(10, 1)));
    std::filesystem::resize_file(package / "a.rs", static_cast<uintmax_t>(host::kStoreQuotaBytes));
    EXPECT_FALSE(host::ReplaceFile("b.rs", std::vector<uint8_t>(10, 2)));
    EXPECT_TRUE(host::ReplaceFile("a.rs", std::vector<uint8_t>(10, 3)));
    EXPECT_TRUE(host::ReplaceFile("b.rs", std::vector<uint8_t>(10, 4)));
}

// A batch's saves reach their files only at its commit, all together; a save that fails in it
// (here the quota) leaves the earlier ones to the commit and changes nothing itself.
TEST_F(StoreQuotaTest, ABatchPutsItsSavesInPlaceTogether)
{
    Outside("filler.rs", host::kStoreQuotaBytes - 12 * kKiB);
    package.Put("b.rs", std::string("old b"));
    {
        host::SaveBatch batch;
        EXPECT_TRUE(host::ReplaceFile("a.rs", std::vector<uint8_t>(4 * kKiB, 'a')));
        EXPECT_TRUE(host::ReplaceFile("b.rs", std::vector<uint8_t>(4 * kKiB, 'b')));
        EXPECT_FALSE(package.Has("a.rs"));
        EXPECT_EQ(package.Get("b.rs"), std::vector<uint8_t>({'o', 'l', 'd', ' ', 'b'}));
        // Counted already: the third takes the last room, a fourth finds none.
        EXPECT_TRUE(host::ReplaceFile("c.rs", std::vector<uint8_t>(4 * kKiB, 'c')));
        EXPECT_FALSE(host::ReplaceFile("d.rs", std::vector<uint8_t>(1, 'd')));
        EXPECT_TRUE(batch.Commit());
        EXPECT_EQ(package.Get("a.rs"), std::vector<uint8_t>(4 * kKiB, 'a'));
        EXPECT_EQ(package.Get("b.rs"), std::vector<uint8_t>(4 * kKiB, 'b'));
        EXPECT_EQ(package.Get("c.rs"), std::vector<uint8_t>(4 * kKiB, 'c'));
        EXPECT_FALSE(package.Has("d.rs"));
        EXPECT_FALSE(package.HasTemporaries());
        // Open until it ends: later saves wait for its end.
        EXPECT_TRUE(host::ReplaceFile("a.rs", std::vector<uint8_t>(1, 'A')));
        EXPECT_EQ(package.Get("a.rs"), std::vector<uint8_t>(4 * kKiB, 'a'));
    }
    EXPECT_EQ(package.Get("a.rs"), std::vector<uint8_t>(1, 'A'));
    EXPECT_FALSE(package.HasTemporaries());
    // Without a batch a save is in place when it returns.
    EXPECT_TRUE(host::ReplaceFile("a.rs", std::vector<uint8_t>(1, 'Z')));
    EXPECT_EQ(package.Get("a.rs"), std::vector<uint8_t>(1, 'Z'));
}

}  // namespace
