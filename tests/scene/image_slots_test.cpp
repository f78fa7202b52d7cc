// The image-slot table both script engines share: slots handed out lowest first, pictures made
// for a slot named by it, and a slot given picture after picture needing room for one at a time.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "graphics/graphics.h"
#include "graphics/image_budget.h"
#include "scene/image_slots.h"
#include "tests/support/log_capture.h"
#include "tests/support/null_engine_services.h"

namespace {

// Each test gets a table of three empty slots whose pictures are charged to a small budget, so the
// bytes in use show which pictures are still held.
class ImageSlotsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetScreenColorDepth(16);
        // The budget is attached before a picture is made, so that each one is charged to it.
        services.imageBudget = &budget;
        slots.Reset(3);
    }

    // A fill that makes a w x h picture of 16 bits (2 bytes a pixel) and counts its calls.
    std::function<bool(CImage&)> Picture(int32_t w, int32_t h)
    {
        // The fill passes on the result of Create, which is how Renew learns that a picture was
        // refused. It captures the fixture, so it must not outlive the test.
        return [this, w, h](CImage& image) {
            ++fills;
            return image.Create(w, h, false, 16, 16);
        };
    }

    // Declared before the slots and therefore destroyed after them, so pictures still held at the
    // end can give their bytes back.
    ImageBudget budget{100000};  // room for one 200 x 200 picture, not two
    testsupport::NullEngineServices services;
    ImageSlots slots{services};
    int fills = 0;
};

TEST_F(ImageSlotsTest, RenewTable)
{
    struct Case {
        const char* what;
        int32_t oldSide;  // 0: the slot holds no picture
        bool fillWorks;
        int32_t newSide;
        bool renewed;
        int fills;
        int64_t usedAfter;
    };
    // Sizes are side x side x 2 bytes. An old side of 50 takes 5000, and 5000 + 80000 fits, so one
    // fill is enough. Two pictures of side 200 need 160000, so the first fill is refused, the old
    // picture is let go and the second succeeds. Side 250 needs 125000 and cannot fit even alone;
    // with an empty slot there is nothing to let go, so no second try follows.
    const Case cases[] = {
        {"an empty slot takes the picture", 0, true, 200, true, 1, 80000},
        {"a small old picture goes once the new one is made", 50, true, 200, true, 1, 80000},
        {"a large old picture makes room for the new one", 200, true, 200, true, 2, 80000},
        {"a fill that fails keeps the old picture whole", 200, false, 10, false, 1, 80000},
        {"a picture past the budget alone is refused, the old one let go", 200, true, 250, false, 2, 0},
        {"a picture past the budget in an empty slot is tried once", 0, true, 250, false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Empties the slots of the previous case, which also brings the budget back to 0.
        slots.Reset(3);
        fills = 0;
        if (c.oldSide > 0) {
            ASSERT_TRUE(slots.ImageOrNew(1, 16).Create(c.oldSide, c.oldSide, false, 16, 16));
        }
        CImage* old = slots.Image(1);
        const bool renewed = slots.Renew(1, 16, c.fillWorks ? Picture(c.newSide, c.newSide)
                                                            : std::function<bool(CImage&)>([this](CImage&) {
                                                                  ++fills;
                                                                  return false;
                                                              }));
        EXPECT_EQ(renewed, c.renewed);
        EXPECT_EQ(fills, c.fills);
        EXPECT_EQ(budget.Used(), c.usedAfter);
        if (c.renewed) {
            ASSERT_NE(slots.Image(1), nullptr);
            EXPECT_NE(slots.Image(1), old);
            EXPECT_EQ(slots.Image(1)->GetWidth(), c.newSide);
            EXPECT_EQ(slots.Image(1)->GetTag(), 16u);
        } else {
            // This holds even where the old pixels were given up for the second try: the bytes in
            // use are 0, but the pointer is unchanged. For an empty slot both sides are null.
            EXPECT_EQ(slots.Image(1), old);  // the same picture object, live for its handle
        }
    }
}

TEST_F(ImageSlotsTest, PicturesMadeForASlotAreNamedByIt)
{
    testsupport::LogCapture log;
    ASSERT_TRUE(slots.ImageOrNew(0, 16).Create(200, 200, false, 16, 16));
    // 80000 + 80000 exceeds 100000. The slot's label is already on the picture when Create fails,
    // so the refusal can name slot 2.
    EXPECT_FALSE(slots.ImageOrNew(2, 16).Create(200, 200, false, 16, 16));
    EXPECT_TRUE(log.Saw(1, "picture refused: image slot 2 (200x200) would take 80000 bytes; pictures hold 80000 of "
                           "their 100000 bytes"))
        << log.All();
    // Put renames a picture made elsewhere for the slot it goes to.
    slots.Put(1, slots.NewImage(0, 0));
    EXPECT_EQ(slots.Image(1)->GetLabel(), "image slot 1");
}

TEST_F(ImageSlotsTest, ClearingAndResettingGiveThePicturesBack)
{
    ASSERT_TRUE(slots.ImageOrNew(0, 16).Create(100, 100, false, 16, 16));
    slots.At(0).name = "a.png";
    slots.At(0).paintable = true;
    ASSERT_TRUE(slots.ImageOrNew(2, 16).Create(100, 100, false, 16, 16));
    // Each picture takes 100 x 100 x 2 = 20000 bytes.
    EXPECT_EQ(budget.Used(), 40000);
    slots.Release(0);
    EXPECT_EQ(slots.Image(0), nullptr);
    EXPECT_EQ(slots.At(0).name, "a.png");  // only the picture goes
    EXPECT_TRUE(slots.At(0).paintable);
    slots.Clear(0);
    EXPECT_EQ(slots.At(0).name, "");
    EXPECT_FALSE(slots.At(0).paintable);
    EXPECT_EQ(budget.Used(), 20000);
    // Reset drops the picture left in slot 2 and resizes the table, so valid slots are now 0 to 4.
    // Numbers on either side of that range give null.
    slots.Reset(5);
    EXPECT_EQ(slots.Count(), 5);
    EXPECT_EQ(budget.Used(), 0);
    for (int32_t s : {-1, 5, INT32_MIN})
        EXPECT_EQ(slots.Image(s), nullptr) << s;
}

TEST_F(ImageSlotsTest, AllocateTakesTheLowestEmptySlotUpToTheLimit)
{
    // The table starts with no slots and grows as Allocate needs them, up to the limit passed in.
    slots.Reset(0);
    EXPECT_EQ(slots.Allocate(3, 16), 0);
    EXPECT_EQ(slots.Allocate(3, 16), 1);
    slots.At(0).name = "x";
    // A slot without a picture counts as empty even if it still has a name; Allocate picks it
    // before growing the table and clears the old name.
    slots.Release(0);
    EXPECT_EQ(slots.Allocate(3, 16), 0);
    EXPECT_EQ(slots.At(0).name, "");
    EXPECT_EQ(slots.Allocate(3, 16), 2);
    // With three slots filled and a limit of 3 the answer is -1, and the table does not grow.
    EXPECT_EQ(slots.Allocate(3, 16), -1);
    EXPECT_EQ(slots.Count(), 3);
    EXPECT_EQ(slots.Image(2)->GetLabel(), "image slot 2");
}

}  // namespace
