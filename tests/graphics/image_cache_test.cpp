// The image cache: most-recently-used order, eviction from the back within the pixel budget,
// and reloading a purged image from its file.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "graphics/image.h"
#include "graphics/image_cache.h"
#include "host/files.h"

namespace {

// Loaded images of the given sides, enrolled so that images[0] is in slot 0.
struct Cached {
    CImageCache cache;
    std::vector<std::unique_ptr<CImage>> images;

    explicit Cached(const std::vector<int>& sides)
    {
        for (int side : sides) {
            images.push_back(std::make_unique<CImage>());
            EXPECT_TRUE(images.back()->Create(side, side, false, 16, 16));
        }
        for (auto it = images.rbegin(); it != images.rend(); ++it) {
            EXPECT_TRUE(cache.Enrol(it->get()));
        }
    }
    CImage* operator[](size_t i) const { return images[i].get(); }
    std::vector<CImage*> Order() const
    {
        std::vector<CImage*> order;
        for (int i = 0; i < cache.Count(); ++i)
            order.push_back(cache.At(i));
        return order;
    }
};

TEST(ImageCache, TouchMovesToTheFront)
{
    Cached c({10, 10, 10, 10, 10});
    c.cache.Touch(c[0]);
    EXPECT_EQ(c.Order(), (std::vector<CImage*>{c[0], c[1], c[2], c[3], c[4]}));
    c.cache.Touch(c[3]);
    EXPECT_EQ(c.Order(), (std::vector<CImage*>{c[3], c[0], c[1], c[2], c[4]}));

    CImage outsider;
    c.cache.Touch(&outsider);  // not in the list, even purged: nothing happens
    EXPECT_EQ(c.cache.Count(), 5);
    EXPECT_EQ(c.cache.IndexOf(&outsider), -1);
    EXPECT_FALSE(outsider.IsLoaded());
    EXPECT_EQ(c.cache.LoadedPixels(), 500);
}

TEST(ImageCache, EvictionTable)
{
    struct Case {
        int64_t pixels;
        std::vector<bool> loadedAfter;  // per slot
        std::vector<int> purgedBefore;  // slots purged before the eviction
    };
    const Case cases[] = {
        {10, {true, true, true, true, false}, {}},
        {15000, {true, true, true, false, false}, {}},
        {10, {true, true, true, false, false}, {4}},            // a purged image is passed over
        {10, {true, false, false, false, false}, {2, 3, 4}},
        {1000000, {true, false, false, false, false}, {}},      // frees what it can, never slot 0
        {0, {true, true, true, true, false}, {}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.pixels);
        Cached c({100, 100, 100, 100, 100});
        for (int slot : t.purgedBefore)
            c[static_cast<size_t>(slot)]->Unload();
        c.cache.Evict(t.pixels);
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(c[i]->IsLoaded(), t.loadedAfter[i]) << "slot " << i;
        }
        EXPECT_EQ(c.cache.Count(), 5);
    }
}

TEST(ImageCache, RemoveAndEnrol)
{
    Cached c({4, 5, 6});
    CImage outsider;
    c.cache.Remove(&outsider);
    EXPECT_EQ(c.cache.Count(), 3);
    c.cache.Remove(c[1]);
    EXPECT_EQ(c.Order(), (std::vector<CImage*>{c[0], c[2]}));
    EXPECT_FALSE(c.cache.Enrol(c[0]));  // already there
    EXPECT_TRUE(c[0]->IsInCache());
}

class CacheReload : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetScreenColorDepth(16);
        host::SetPackageDir(std::string(CORVELLO_FIXTURES_DIR) + "/image_files");
    }
    void TearDown() override { host::SetPackageDir(""); }
};

TEST_F(CacheReload, TouchingAPurgedImageEvictsFromTheBackAndReloads)
{
    CImageCache cache;
    CImage strip;  // 50 x 100 from its file
    ASSERT_TRUE(strip.Load("strip.png", false, -1));
    ASSERT_TRUE(strip.Reload());  // records the kept size
    std::vector<std::unique_ptr<CImage>> others;
    for (int side : {1000, 100, 100}) {
        others.push_back(std::make_unique<CImage>());
        ASSERT_TRUE(others.back()->Create(side, side, false, 16, 16));
    }
    ASSERT_TRUE(cache.Enrol(&strip));
    for (auto it = others.rbegin(); it != others.rend(); ++it) {
        ASSERT_TRUE(cache.Enrol(it->get()));  // order: 1000, 100, 100, strip
    }
    strip.Unload();
    EXPECT_EQ(cache.LoadedPixels(), 1020000);

    // 1,020,000 + 5,000 is 1,000 over the budget: the image at the back goes.
    cache.Touch(&strip);
    EXPECT_EQ(cache.At(0), &strip);
    EXPECT_TRUE(strip.IsLoaded());
    EXPECT_EQ(strip.GetWidth(), 50);
    EXPECT_TRUE(others[0]->IsLoaded());
    EXPECT_TRUE(others[1]->IsLoaded());
    EXPECT_FALSE(others[2]->IsLoaded());
}

TEST_F(CacheReload, AFailedReloadLeavesTheCache)
{
    CImageCache cache;
    CImage image;
    ASSERT_TRUE(image.Load("strip.png", false, -1));
    ASSERT_TRUE(cache.Enrol(&image));
    image.Unload();
    host::SetPackageDir(std::string(CORVELLO_FIXTURES_DIR) + "/no_such_folder");
    EXPECT_FALSE(image.Reload());
    // Without an owner there is no context cache to leave, but the flag goes.
    EXPECT_FALSE(image.IsInCache());
    EXPECT_EQ(image.GetWidth(), 0);
}

}  // namespace
