#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/blob_store.h"
#include "core/log.h"
#include "core/record_store.h"
#include "host/files.h"
#include "net/netpack.h"
#include "scene/device_host.h"
#include "tests/script/media_rig.h"
#include "tests/support/log_capture.h"

using namespace mediarig;
using testsupport::LogCapture;

namespace {

constexpr uint8_t kPack = 0xC8;

std::vector<uint8_t> FixtureFile(const std::string& name)
{
    std::ifstream in(std::string(CORVELLO_FIXTURES_DIR) + "/netpack_store/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class NetpackCommands : public MediaTest {
protected:
    NetpackCommands() { UseLines({{"", 20}, {"", 20}}); }

    // game5_v2000.pkg installs as "Five" under id (-1: its own id 5).
    void InstallFive(int32_t id = -1)
    {
        const std::vector<uint8_t> file = FixtureFile("game5_v2000.pkg");
        ASSERT_FALSE(file.empty());
        ASSERT_TRUE(InstallDownloadedNetpack(id, file.data(), static_cast<int32_t>(file.size())));
    }
    bool Blob(const char* name) { return BlobStoreExists(CString8(name)); }
    int BlobSize(const char* name) { return BlobStoreGetSize(CString8(name)); }
};

TEST_F(NetpackCommands, Inspect)
{
    InstallFive();
    InstallFive(12);
    const struct {
        std::vector<uint8_t> code;
        int32_t f;
        const char* what;
    } cases[] = {
        {{kEsc, kPack, 2, 5}, 1, "app_is_installed"},
        {{kEsc, kPack, 2, 6}, 0, "app_is_installed of a missing id"},
        {{kEsc, kPack, 4}, 2, "app_count"},
        {{kEsc, kPack, 12, 5}, 2000, "app_version"},
        {{kEsc, kPack, 12, 6}, -1, "app_version of a missing id"},
        {{kEsc, kPack, 16, 12}, 7, "app_extra"},
        {{kEsc, kPack, 16, 6}, -1, "app_extra of a missing id"},
        {{kEsc, kPack, 14, 6}, 0, "app_size of a missing id"},
        {{kEsc, kPack, 6}, 0x7FFFFFFF, "storage_free"},
        {{kEsc, kPack, 13, 12, 2}, 1, "app_name"},
        {{kEsc, kPack, 13, 7, 3}, 0, "app_name of a missing id"},
    };
    for (const auto& c : cases) {
        F() = -99;
        Run(c.code);
        EXPECT_EQ(F(), c.f) << c.what;
    }
    EXPECT_EQ(Line(0), "Five");
    EXPECT_EQ(Line(1), "");
    Run({kEsc, kPack, 14, 5});
    EXPECT_EQ(F(), GetNetpackSize(5));
    EXPECT_GT(F(), 0);
}

TEST_F(NetpackCommands, RemoveAndCount)
{
    InstallFive();
    Run({kEsc, kPack, 1, 5, kEsc, kPack, 4});
    EXPECT_EQ(F(), 0);
    Run({kEsc, kPack, 1, 5});
    EXPECT_EQ(F(), 0);
    InstallFive();
    Run({kEsc, kPack, 1, 5});
    EXPECT_EQ(F(), 1);
    EXPECT_TRUE(GetNetpackName(5).IsEmpty());
}

TEST_F(NetpackCommands, ListIdsLeavesTheBytesBetween)
{
    InstallFive(3);
    InstallFive(0x104);  // only the low byte is written
    const std::vector<uint8_t> data(12, 0xEE);
    Run(Cat({{kEsc, kPack, 5}, Le(kDataAt, 3), {0, 10}}), data);
    EXPECT_EQ(F(), 2);
    EXPECT_EQ(Data(0, 12), (std::vector<uint8_t>{3, 0xEE, 0xEE, 0xEE, 4, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
    // From the second entry on.
    Run(Cat({{kEsc, kPack, 5}, Le(kDataAt, 3), {1, 10}}), data);
    EXPECT_EQ(F(), 1);
    EXPECT_EQ(Data(0, 5), (std::vector<uint8_t>{4, 0xEE, 0xEE, 0xEE, 0xEE}));
    // At the end of the bytecode it stops.
    Run(Cat({{kEsc, kPack, 5}, Le(kDataAt + 2, 3), {0, 10}}), {0xEE, 0xEE, 0xEE, 0xEE, 0xEE});
    EXPECT_EQ(F(), 1);
    EXPECT_EQ(Data(0, 5), (std::vector<uint8_t>{0xEE, 0xEE, 3, 0xEE, 0xEE}));
    Run(Cat({{kEsc, kPack, 5}, Le(0x7FFFFF, 3), {0, 10}}));
    EXPECT_EQ(F(), 0);
}

TEST_F(NetpackCommands, StorageReserve)
{
    G(7) = 120000;
    Run({0xBF, 0x01, kPack, 7, 7});  // the amount from variable 7
    EXPECT_EQ(F(), 120000);
    EXPECT_EQ(BlobSize("block0"), 51200);
    EXPECT_EQ(BlobSize("block1"), 51200);
    EXPECT_EQ(BlobSize("block2"), 17600);
    EXPECT_FALSE(Blob("block3"));
    Run({kEsc, kPack, 7, 0xFF});
    EXPECT_EQ(F(), 4);
    EXPECT_FALSE(Blob("block0"));
    EXPECT_FALSE(Blob("block2"));
    Run({kEsc, kPack, 7, 0});
    EXPECT_EQ(F(), 0);
    EXPECT_FALSE(Blob("block0"));
    Run({kEsc, kPack, 7, 0xFF});
    EXPECT_EQ(F(), 1);
}

// A package reserves at most 64 MiB, however much it asks for; F answers what was reserved.
TEST_F(NetpackCommands, StorageReserveHasACap)
{
    constexpr int32_t kCap = 64 << 20;
    constexpr int32_t kBlocks = (kCap + 51199) / 51200;
    // The 1,311 blocks go to memory when it can hold them.
    char shm[] = "/dev/shm/corvello-reserve-XXXXXX";
    const bool inMemory = std::filesystem::is_directory("/dev/shm") && ::mkdtemp(shm) != nullptr;
    if (inMemory)
        host::SetDataDir(shm);
    G(7) = 0x7FFFFFFF;
    Run({0xBF, 0x01, kPack, 7, 7});
    EXPECT_EQ(F(), kCap);
    int64_t total = 0;
    for (int32_t k = 0; k < kBlocks; ++k)
        total += BlobSize(("block" + std::to_string(k)).c_str());
    EXPECT_EQ(total, kCap);
    EXPECT_FALSE(Blob(("block" + std::to_string(kBlocks)).c_str()));
    Run({kEsc, kPack, 7, 0xFF});
    EXPECT_EQ(F(), kBlocks + 1);
    if (inMemory) {
        host::SetDataDir("");
        std::filesystem::remove_all(shm);
    }
}

TEST_F(NetpackCommands, BlobDelete)
{
    ASSERT_TRUE(BlobStoreCreate(CString8("keep"), 4));
    ASSERT_TRUE(BlobStoreCreate(CString8("gone"), 4));
    UseLines({{"gone", 20}});
    Run({kEsc, kPack, 10, 'k', 'e', 'e', 'p', 0, kEsc, kPack, 11, 2});
    EXPECT_EQ(F(), 1);
    EXPECT_FALSE(Blob("keep"));
    EXPECT_FALSE(Blob("gone"));
}

// Names that leave the data folder fail like a missing blob: nothing outside is touched.
TEST_F(NetpackCommands, BlobNamesStayInTheDataFolder)
{
    // The store of blob name n is the file n + ".rs".
    const std::string outside = h.folder.Path() + "/../netpack_cmd_outside";
    std::ofstream(outside + ".rs") << "x";
    UseLines({{"../netpack_cmd_outside", 40}, {outside, 200}});
    Run({kEsc, kPack, 10, '.', '.', '/', 'n', 'e', 't', 'p', 'a', 'c', 'k', '_', 'c', 'm', 'd', '_', 'o', 'u', 't', 's',
         'i', 'd', 'e', 0, kEsc, kPack, 11, 2, kEsc, kPack, 11, 3});
    EXPECT_TRUE(std::filesystem::exists(outside + ".rs"));
    std::filesystem::remove(outside + ".rs");
}

// A name holding a NUL, which no string operand or text line can carry (a machine string can),
// names no blob although the part before the NUL names one: deleting it deletes nothing, as for
// a missing blob, and nothing is read or written.
TEST_F(NetpackCommands, BlobNamesWithANulNameNoBlob)
{
    ASSERT_TRUE(BlobStoreCreate(CString8("keep"), 4));
    CString8 name;
    name.AssignBytes("keep\0x", 6);
    EXPECT_FALSE(BlobStoreExists(name));
    EXPECT_EQ(BlobStoreGetSize(name), 0);
    CBuffer<u8> read;
    EXPECT_FALSE(BlobStoreRead(name, read));
    EXPECT_EQ(BlobStoreDelete(name), BlobStoreDelete(CString8("missing")));
    const uint8_t bytes[3] = {1, 2, 3};
    EXPECT_EQ(BlobStoreWrite(name, bytes, 0, 3, true), kBlobFailed);
    EXPECT_FALSE(BlobStoreCreate(name, 2));
    EXPECT_TRUE(Blob("keep"));
    EXPECT_EQ(BlobSize("keep"), 4);
}

// storage_clear deletes the stores that the listing names: none here, so every store stays.
TEST_F(NetpackCommands, StorageClearKeepsEveryStore)
{
    InstallFive();
    ASSERT_TRUE(BlobStoreCreate(CString8("mine"), 4));
    F() = 5;
    Run({kEsc, kPack, 15});
    EXPECT_EQ(F(), 5);
    EXPECT_TRUE(Blob("mine"));
    EXPECT_EQ(GetNetpackName(5), CString8("Five"));
}

TEST_F(NetpackCommands, AppStart)
{
    InstallFive();
    Run({kEsc, kPack, 3, 5, 0x08, 9});
    EXPECT_EQ(F(), 1);  // the slice ended before set_f
    EXPECT_TRUE(h.scene().run.restartRequested);
    EXPECT_EQ(h.scene().run.runningPackageId, 5);
    EXPECT_EQ(h.services.quitRequests, 0);
}

TEST_F(NetpackCommands, AppStartOfAMissingIdListsAndQuits)
{
    InstallFive();
    InstallFive(12);
    for (uint8_t id : {uint8_t{6}, uint8_t{0xFF}}) {
        LogCapture log;
        h.services.quitRequests = 0;
        Run({kEsc, kPack, 3, id, 0x08, 9});
        EXPECT_EQ(F(), 0);
        EXPECT_FALSE(h.scene().run.restartRequested);
        const std::string expected = "app_start: Could not start netpackage with id: " + std::to_string(static_cast<int8_t>(id));
        EXPECT_TRUE(log.Saw(expected)) << log.All();
        EXPECT_TRUE(log.Saw("There are 2 netpackages installed:"));
        EXPECT_TRUE(log.Saw("Five with id: 5"));
        EXPECT_TRUE(log.Saw("Five with id: 12"));
    }
    EXPECT_EQ(h.services.quitRequests, 1);
}

TEST_F(NetpackCommands, UnknownSubsAndLabelsReadWhatTheyShould)
{
    F() = 3;
    Run({kEsc, kPack, 18, 0x08, 9});
    EXPECT_EQ(F(), 9);
    // set_dialog_label with which = 2 reads its two operands and changes nothing.
    F() = 3;
    Run({kEsc, kPack, 17, 2, 2, kEsc, kPack, 4});
    EXPECT_EQ(F(), 0);
}

}  // namespace
