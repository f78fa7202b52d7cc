// The natives' handle tables, the layered sprites and the file operations.
#include <gtest/gtest.h>

#include "graphics/image.h"
#include "net/json_value.h"
#include "tests/support/log_capture.h"
#include "tests/vm/native_rig.h"

namespace {

using vmtest::NativeRig;

// The table methods are called straight on a thread, outside any native, which is why the messages
// expected below say "native 0".
struct NativeTablesTest : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(rig.loaded); }
    NativeRig rig;
    // Must stay below rig: members are built in declaration order, and the thread is built from
    // rig.vm.
    CVMThread t{rig.vm, 0, 0, 0, 16};
};

TEST_F(NativeTablesTest, ImageSlotsAreReusedLowestFirst)
{
    EXPECT_EQ(t.AllocImageSlot(), 0);
    EXPECT_EQ(t.AllocImageSlot(), 1);
    EXPECT_EQ(t.AllocImageSlot(), 2);
    // Freeing leaves the name and flag in place, and it is the next allocation that resets them.
    // Code that reads them by slot number may still see the old values in between.
    rig.scene.imageSlots.At(1).name = "a.png";
    rig.scene.imageSlots.At(1).paintable = true;
    t.FreeImageSlot(1);
    EXPECT_EQ(t.ImageSlot(1), nullptr);
    EXPECT_EQ(rig.scene.imageSlots.At(1).name, "a.png");  // name and flag stay with the freed slot
    EXPECT_TRUE(rig.scene.imageSlots.At(1).paintable);
    EXPECT_EQ(t.AllocImageSlot(), 1);
    EXPECT_NE(t.ImageSlot(1), nullptr);
    // Slot 1 was filled again, so the table did not grow past 3.
    EXPECT_EQ(rig.scene.imageSlots.Count(), 3);
    EXPECT_EQ(rig.scene.imageSlots.At(1).name, "");
    EXPECT_FALSE(rig.scene.imageSlots.At(1).paintable);
}

// Draw commands keep a slot in 10 bits, 1,023 being the screen: the table stops below it.
TEST_F(NativeTablesTest, ImageTableStopsAt1023Slots)
{
    testsupport::LogCapture log;
    // The slots run from 0 to 1022. ASSERT ends the loop at the first wrong number instead of
    // reporting the ones after it too.
    for (int32_t i = 0; i < kMaxImageSlots; ++i)
        ASSERT_EQ(t.AllocImageSlot(), i);
    EXPECT_EQ(t.AllocImageSlot(), -1);
    EXPECT_TRUE(log.Saw("image slot table full"));
    // A refused allocation does no lasting harm: once a slot is free, even the last one, it is
    // given out again.
    t.FreeImageSlot(1022);
    EXPECT_EQ(t.AllocImageSlot(), 1022);
}

TEST_F(NativeTablesTest, HandlesThatNameNoEntryAreLogged)
{
    testsupport::LogCapture log;
    // Nothing has been allocated, so 0 is as invalid as -1. Lookups answer null, and frees do
    // nothing but log.
    for (int32_t h : {-1, 0, 5, INT32_MIN}) {
        EXPECT_EQ(t.ImageSlot(h), nullptr);
        EXPECT_EQ(t.JsonSlot(h), nullptr);
        EXPECT_EQ(t.ByteBuffer(h), nullptr);
        t.FreeImageSlot(h);
        t.FreeJsonSlot(h);
        t.FreeByteBuffer(h);
        EXPECT_TRUE(log.Saw("invalid handle " + std::to_string(h) + " in native 0")) << h;
    }
    EXPECT_EQ(rig.TakeFault(), "");
}

TEST_F(NativeTablesTest, JsonSlots)
{
    EXPECT_EQ(t.AllocJsonSlot(), 0);
    EXPECT_EQ(t.AllocJsonSlot(), 1);
    // Slot 1 is still in use, so this shows that a gap below a live slot is filled first.
    t.FreeJsonSlot(0);
    EXPECT_EQ(t.JsonSlot(0), nullptr);
    EXPECT_EQ(t.AllocJsonSlot(), 0);
    EXPECT_NE(t.JsonSlot(0), nullptr);
}

// A package that makes JSON objects and never frees them stops at the cap, as a fault that names
// it; a freed slot is given again below it.
TEST_F(NativeTablesTest, JsonSlotsStopAtTheirCap)
{
    for (int32_t i = 0; i < JsonValue::kMaxSlots; ++i)
        ASSERT_EQ(t.AllocJsonSlot(), i);
    // Filling the table exactly to the cap is allowed; the fault belongs to the one allocation
    // beyond it.
    EXPECT_EQ(rig.TakeFault(), "");
    EXPECT_EQ(t.AllocJsonSlot(), -1);
    EXPECT_EQ(rig.services.faults,
              std::vector<std::string>{"more JSON objects at once than the 65536 a package may have"});
    t.FreeJsonSlot(17);
    EXPECT_EQ(t.AllocJsonSlot(), 17);
}

TEST_F(NativeTablesTest, ThreeHttpConnections)
{
    EXPECT_EQ(t.AllocHttpConnection(), 0);
    EXPECT_EQ(t.AllocHttpConnection(), 1);
    EXPECT_EQ(t.AllocHttpConnection(), 2);
    EXPECT_EQ(t.AllocHttpConnection(), -1);
    // A fourth connection is a fault that ends the program.
    EXPECT_EQ(rig.services.faults, std::vector<std::string>{"Maximum number of HttpConnections already created"});
    // The slots 0 to 2 must survive these calls, as the next check confirms.
    for (int32_t slot : {-1, 3, 1000, INT32_MIN})
        t.FreeHttpConnection(slot);  // outside the three: ignored
    EXPECT_TRUE(t.IsHttpConnection(0) && t.IsHttpConnection(1) && t.IsHttpConnection(2));
    t.FreeHttpConnection(1);
    EXPECT_FALSE(t.IsHttpConnection(1));
    EXPECT_EQ(t.AllocHttpConnection(), 1);
}

TEST_F(NativeTablesTest, ByteBufferSizes)
{
    const struct {
        int32_t size;
        int32_t slot;
    } cases[] = {{-1, -1}, {INT32_MIN, -1}, {kMaxNativeBytes + 1, -1}, {INT32_MAX, -1}, {0, 0}, {0, 0}, {3, 0}, {1, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(t.AllocByteBuffer(c.size), c.slot) << c.size;
    ASSERT_NE(t.ByteBuffer(0), nullptr);
    EXPECT_EQ(t.ByteBuffer(0)->GetLength(), 3);
    // New bytes read as zero, checked here at the last of the three.
    EXPECT_EQ(t.ByteBuffer(0)->GetData()[2], 0);
    t.FreeByteBuffer(0);
    EXPECT_EQ(t.AllocByteBuffer(2), 0);
}

// The quiet lookup finds what the logged one finds, and nothing exactly where that one logs.
TEST_F(NativeTablesTest, QuietByteBufferLookupAgreesWithTheLoggedOne)
{
    // After the free, 0 and 2 are live, 1 is freed and 3 was never given out, so the loop meets
    // each kind of slot along with the extremes of int32_t.
    ASSERT_EQ(t.AllocByteBuffer(4), 0);
    ASSERT_EQ(t.AllocByteBuffer(1), 1);
    ASSERT_EQ(t.AllocByteBuffer(2), 2);
    t.FreeByteBuffer(1);
    for (int32_t slot : {0, 1, 2, 3, -1, INT32_MAX, INT32_MIN}) {
        // A new capture for each slot keeps the message of one bad slot from counting against the
        // next. It is read after both lookups, so a live slot must pass both without a message.
        testsupport::LogCapture log;
        CBuffer<u8>* logged = t.ByteBuffer(slot);
        EXPECT_EQ(t.Tables().ByteBufferAt(slot), logged) << slot;
        EXPECT_EQ(log.All().empty(), logged != nullptr) << slot;
        EXPECT_EQ(logged != nullptr, slot == 0 || slot == 2) << slot;
    }
}

TEST_F(NativeTablesTest, FreeFontSlotRaisesTheCount)
{
    FontTable& fonts = rig.scene.text.fonts;
    // With no fonts counted, -1 is answered with slot 0, which is then counted. A number that no
    // slot has, 40, is answered with -1 and adds nothing.
    fonts.count = 0;
    EXPECT_EQ(t.FindFontSlot(-1), 0);
    EXPECT_EQ(fonts.count, 1);
    EXPECT_EQ(t.FindFontSlot(40), -1);
}

TEST_F(NativeTablesTest, LayeredSpritesWithoutSpritesAndWithEndlessMasks)
{
    const int32_t o = rig.NewThing();
    t.SetLayeredSprite(o, 5, 3, 5);
    // Fields 0 to 2 hold the arguments. With no sprites to measure, fields 5 and 6 stay at
    // 16777215 and fields 3 and 4 come out as minus twice that.
    const int32_t expected[] = {5, 3, 5, -33554430, -33554430, 16777215, 16777215};
    for (int k = 0; k < 7; ++k)
        EXPECT_EQ(rig.vm.GetWellKnownField(o, k), expected[k]) << k;

    // A negative mask never empties: the loop stops at 65,536 layers.
    testsupport::LogCapture log;
    // A mask of -1 has all bits set and -2 all but the lowest; shifting a negative number right
    // keeps its sign, so neither reaches zero.
    t.SetLayeredSprite(o, 0, INT32_MAX, -1);
    t.DrawLayeredSprite(0, INT32_MAX, 0, 0, INT32_MIN);
    t.DrawLayeredSpriteTransformed(0, INT32_MAX, 0, 0, -2, 0, 100, 100, 0, 0);
    EXPECT_TRUE(log.Saw("layer count 2147483647 cut to 65536 in native 0"));
    // A positive mask ends the loop when it is empty, whatever n says.
    t.DrawLayeredSprite(0, INT32_MAX, 0, 0, 6);
    EXPECT_EQ(rig.TakeFault(), "");
}

TEST_F(NativeTablesTest, PackageFiles)
{
    EXPECT_EQ(t.GetFileLength("data.bin"), 10);
    // Apart from the missing and empty names, these point outside the package folder:
    // "a/../../data.bin" goes down one level and up two. They get the same -1 as a missing file.
    for (const char* name : {"missing.bin", "", "../data.bin", "/etc/passwd", "a/../../data.bin"})
        EXPECT_EQ(t.GetFileLength(name), -1) << name;
    const int32_t slot = t.LoadFileToByteBuffer("data.bin");
    ASSERT_GE(slot, 0);
    ASSERT_NE(t.ByteBuffer(slot), nullptr);
    EXPECT_EQ(t.ByteBuffer(slot)->GetLength(), 10);
    EXPECT_EQ(t.ByteBuffer(slot)->GetData()[9], '9');
    EXPECT_EQ(t.LoadFileToByteBuffer("../data.bin"), -1);
    EXPECT_EQ(t.LoadFileToByteBuffer("missing.bin"), -1);
}

TEST_F(NativeTablesTest, SavedRangesAreCheckedLikeArrayCopies)
{
    const int32_t bytes = rig.vm.NewArray(4, 1);
    // The array has 4 bytes. The start of INT32_MAX with a count of 2 would wrap to a negative end
    // in 32-bit arithmetic and must still be refused; the null array is refused even for a count
    // of 0. Each case answers 3 and raises the same fault.
    const struct {
        int32_t array, start, count;
    } cases[] = {{bytes, 0, 5}, {bytes, -1, 2}, {bytes, 2, -1}, {bytes, INT32_MAX, 2}, {0, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(t.SaveByteArrayToBlob("b", c.array, c.start, c.count), 3);
        EXPECT_EQ(rig.TakeFault(), "length exceeds array src array length") << c.start << " " << c.count;
    }
}

}  // namespace
