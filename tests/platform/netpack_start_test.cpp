// The engine and the program with netpackages: the start-up check of a stored package 0, and a
// package whose files live only in the netpackage record stores.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/netpack.h"
#include "tests/platform/engine_harness.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(NetpackStart, AStoredPackageZeroBelowVersion1011IsRemoved)
{
    const std::vector<uint8_t> body = {0, 0};  // a package of no files
    for (const int32_t version : {1010, 1011}) {
        EngineHarness h("engine_keys");
        ASSERT_TRUE(SaveNetpack(0, CString8("Main"), version, -1, body.data(), 2));
        ASSERT_TRUE(SaveNetpack(3, CString8("Other"), 1, -1, body.data(), 2));
        ASSERT_TRUE(h.Start());
        EXPECT_EQ(GetNetpackVersion(0), version == 1010 ? -1 : 1011);
        EXPECT_EQ(GetNetpackVersion(3), 1);
    }
    // Started into another package, package 0 is left alone.
    EngineHarness h("engine_keys");
    ASSERT_TRUE(SaveNetpack(0, CString8("Main"), 1010, -1, body.data(), 2));
    ASSERT_TRUE(h.control->InitEngine(3));
    EXPECT_EQ(GetNetpackVersion(0), 1010);
}

TEST(NetpackStart, APackageInTheRecordStoresRunsLikeLooseFiles)
{
    testsupport::TempDir out;
    std::vector<std::vector<uint8_t>> shots;
    for (const char* fixture : {"netpack_loose", "netpack_module_load"}) {
        testsupport::TempDir data;
        const std::string early = out.File(std::string(fixture) + "-3.png");
        const std::string late = out.File(std::string(fixture) + "-50.png");
        auto r = testsupport::RunCorvello({"--headless", "--virtual-clock", "--frames", "55", "--data", data.Path(),
                                           "--screenshot", "3:" + early, "--screenshot", "50:" + late,
                                           testsupport::FixturePath(fixture)});
        ASSERT_EQ(r.status, 0) << fixture << "\n" << r.err;
        shots.push_back(out.Get(std::string(fixture) + "-3.png"));
        shots.push_back(out.Get(std::string(fixture) + "-50.png"));
    }
    ASSERT_FALSE(shots[0].empty());
    ASSERT_FALSE(shots[1].empty());
    EXPECT_NE(shots[0], shots[1]);  // the loading screen moved on: the run got somewhere
    EXPECT_EQ(shots[0], shots[2]);
    EXPECT_EQ(shots[1], shots[3]);
}

}  // namespace
