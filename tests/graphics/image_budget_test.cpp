// The engine's picture budget as images use it: what each kind of buffer charges, that all of it
// goes back when the image is freed or deleted, and that a picture the budget refuses is refused
// before it is allocated, with a warning naming it and its size, and keeps nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "graphics/image.h"
#include "graphics/image_budget.h"
#include "tests/support/log_capture.h"
#include "tests/support/null_engine_services.h"

namespace {

// These tests put real images through creation, loading, freeing and deletion, and compare what
// each image says it is charged with what its budget says is used. An image reaches its budget
// through the services object it was built with, so pointing `imageBudget` elsewhere decides which
// budget the next images charge. The table test covers the size arithmetic and both ways of giving
// bytes back. The later tests use budgets cut to the exact size of one small PNG, so that a single
// byte too many shows.
const std::string kPngSet = std::string(CORVELLO_FIXTURES_DIR) + "/png_set";

class ImageBudgetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // `CreateForScreen` is given no depth, so the byte counts expected of it rest on this
        // setting.
        SetScreenColorDepth(16);
        services.imageBudget = &budget;
    }

    std::unique_ptr<CImage> NewImage() { return std::make_unique<CImage>(&services, 0); }

    static std::vector<uint8_t> ReadFixture(const std::string& name)
    {
        std::ifstream in(kPngSet + "/" + name, std::ios::binary);
        std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
        // A missing file also ends up here as an empty vector. ASSERT cannot be used in a function
        // that returns a value, so the test carries on after this failure.
        EXPECT_FALSE(bytes.empty()) << name;
        return bytes;
    }

    // 1,048,576 bytes: room for one 600 x 600 picture at 16 bits, not for two.
    ImageBudget budget{1 << 20};
    testsupport::NullEngineServices services;
};

TEST_F(ImageBudgetTest, EachBufferIsChargedAndGivenBack)
{
    // The two source images are built without services, so they charge nothing and `budget.Used()`
    // shows the image under test alone.
    CImage palettised;
    ASSERT_TRUE(palettised.CreateWithPalette(6, 4, 16, false));
    CImage screen16;
    ASSERT_TRUE(screen16.Create(10, 3, false, 16, 16));
    struct Case {
        const char* what;
        std::function<bool(CImage&)> make;
        int64_t bytes;
    };
    // Pixel rows are padded to 4 bytes: 3 pixels of 2 bytes take 6, charged as 8, and 5 such
    // pixels take 10, charged as 12. The alpha plane is not padded: 10 x 10 costs 100, not 120.
    // Palette entries cost 4 bytes, so 300 of them make 1200, in place of the 1024 charged before.
    const Case cases[] = {
        {"16-bit pixels, rows padded to 4 bytes", [](CImage& i) { return i.Create(3, 2, true, 16, 16); }, 2 * 8},
        {"32-bit pixels for a decoder", [](CImage& i) { return i.CreateForDecoder(10, 10, 32, 24); }, 400},
        {"pixels and the 256-entry palette",
         [](CImage& i) { return i.CreateWithPalette(5, 2, 16, false); }, 2 * 8 + 1024},
        {"pixels and an alpha plane", [](CImage& i) { return i.Create(10, 10, false, 16, 16) && i.CreateAlpha(); },
         200 + 100},
        {"a copied region",
         [&](CImage& i) { return i.CreateFromSurface(screen16.RawSurface(), 0, 0, 5, 3, false); }, 3 * 12},
        {"a borrowed surface holds nothing of its own",
         [&](CImage& i) { return i.CreateFromSurface(screen16.RawSurface(), 0, 0, 10, 3, true); }, 0},
        {"an 8-bit copy takes the palette along",
         [&](CImage& i) { return i.CreateFromSurface(palettised.RawSurface(), 0, 0, 6, 4, false); }, 4 * 8 + 1024},
        {"a replaced palette is charged once",
         [](CImage& i) { return i.CreateWithPalette(4, 4, 2, false) && i.SetPalette(nullptr, 300); },
         4 * 4 + 1200},
        {"a picture made again replaces the old one",
         [](CImage& i) { return i.Create(100, 100, false, 32, 24) && i.Create(2, 2, false, 32, 24); }, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = NewImage();
        ASSERT_TRUE(c.make(*image));
        EXPECT_EQ(image->ChargedBytes(), c.bytes);
        EXPECT_EQ(budget.Used(), c.bytes);
        image->Free();
        EXPECT_EQ(budget.Used(), 0);
        // Filling the freed image again gives the destructor something to return, so the last
        // check does not just repeat the one after `Free`.
        ASSERT_TRUE(c.make(*image));
        image.reset();
        EXPECT_EQ(budget.Used(), 0);
    }
}

TEST_F(ImageBudgetTest, APictureBeyondTheRoomLeftIsRefusedBeforeItIsAllocated)
{
    auto first = NewImage();
    ASSERT_TRUE(first->Create(600, 600, false, 16, 16));  // 720,000 of the 1 MiB
    const int64_t held = budget.Used();

    testsupport::LogCapture log;
    auto second = NewImage();
    second->SetLabel("image slot 7");
    EXPECT_FALSE(second->Create(600, 600, false, 16, 16));
    EXPECT_TRUE(second->WasRefused());
    EXPECT_FALSE(second->IsLoaded());
    EXPECT_EQ(second->RawSurface().pixels, nullptr);
    EXPECT_EQ(second->ChargedBytes(), 0);
    EXPECT_EQ(budget.Used(), held);
    // Pins the report to one line, so a refusal logged at two levels of the call would fail.
    EXPECT_EQ(log.Count([](const std::string& line) { return line.find("picture refused") != std::string::npos; }),
              1u)
        << log.All();
    EXPECT_TRUE(log.Saw(1, "picture refused: image slot 7 (600x600) would take 720000 bytes; pictures hold 720000 of "
                           "their 1048576 bytes"))
        << log.All();

    // Smaller pictures still fit, and once the first one goes the second fits too.
    EXPECT_TRUE(second->Create(100, 100, false, 16, 16));
    // A later success clears the refusal mark.
    EXPECT_FALSE(second->WasRefused());
    first.reset();
    EXPECT_TRUE(second->Create(600, 600, false, 16, 16));
    // The 20,000 bytes of the smaller picture went when this one replaced it.
    EXPECT_EQ(budget.Used(), 720000);
}

TEST_F(ImageBudgetTest, ARefusedLoadKeepsNothingOfWhatItHadTaken)
{
    // 13 x 9 with an alpha channel of many values: 252 bytes of pixels fit, the 117 of the alpha
    // plane do not.
    const std::vector<uint8_t> png = ReadFixture("ok_ct6_d8_f0.png");
    // After the pixels 48 bytes are left, so the refusal comes halfway through the load, with a
    // charge to undo.
    ImageBudget tight(300);
    services.imageBudget = &tight;
    testsupport::LogCapture log;
    auto image = NewImage();
    EXPECT_FALSE(image->CreateFromMemory(png.data(), static_cast<uint32_t>(png.size()), "buffer", true));
    EXPECT_TRUE(image->WasRefused());
    EXPECT_FALSE(image->IsLoaded());
    EXPECT_EQ(image->GetAlpha(), nullptr);
    EXPECT_EQ(tight.Used(), 0);
    // The 369 covers pixels and alpha together, and the 252 held are this same picture's pixels,
    // so the two figures overlap.
    EXPECT_TRUE(log.Saw(1, "picture refused: buffer (13x9) would take 369 bytes; pictures hold 252 of their 300 bytes"))
        << log.All();

    // With room for both it loads, charging both.
    ImageBudget roomy(369);
    // Exactly 252 + 117: a picture that fills the budget to its last byte is accepted.
    services.imageBudget = &roomy;
    auto loaded = NewImage();
    ASSERT_TRUE(loaded->CreateFromMemory(png.data(), static_cast<uint32_t>(png.size()), "buffer", true));
    ASSERT_NE(loaded->GetAlpha(), nullptr);
    EXPECT_EQ(roomy.Used(), 369);
    loaded.reset();
    EXPECT_EQ(roomy.Used(), 0);
}

TEST_F(ImageBudgetTest, LoadingAgainIntoOneImageNeedsRoomForOnePicture)
{
    const std::vector<uint8_t> png = ReadFixture("ok_ct6_d8_f0.png");
    // Declared before the image so that it outlives it: the image still holds bytes when the test
    // ends.
    ImageBudget one(369);
    services.imageBudget = &one;
    auto image = NewImage();
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        // From the second round on the image still holds 252 bytes here. Keeping them while
        // charging the new 369 would need 621, so the old picture's charge has to go first.
        ASSERT_TRUE(image->CreateFromMemory(png.data(), static_cast<uint32_t>(png.size()), "buffer", true));
        ASSERT_TRUE(image->CreateForScreen(13, 9, false));
    }
    EXPECT_EQ(one.Used(), 28 * 9);  // the last one: 13 x 9 at 16 bits, rows of 28 bytes
}

TEST_F(ImageBudgetTest, ImagesWithoutABudgetAreNotCounted)
{
    // A null budget is a valid setting: creation succeeds and nothing is counted.
    services.imageBudget = nullptr;
    auto image = NewImage();
    ASSERT_TRUE(image->Create(100, 100, false, 32, 24));
    EXPECT_EQ(image->ChargedBytes(), 0);
    CImage orphan;
    ASSERT_TRUE(orphan.Create(100, 100, false, 32, 24));
    EXPECT_EQ(orphan.ChargedBytes(), 0);
    EXPECT_EQ(budget.Used(), 0);
}

}  // namespace
