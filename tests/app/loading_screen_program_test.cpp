// Whole-program runs of the long operations of a command script that show the loading screen
// inside their own frame: reading the text file, loading the contacts, saving and loading the
// record area. The package loads no module, so nothing draws over the loading screen and the
// frame's screenshot shows its last picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/png_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

// The bar of the package's settings on a 176 x 208 screen: 144 pixels wide from x = 16, its top
// at y = 168, the trough 2 pixels inside its white outline.
constexpr int kTroughLeft = 18;
constexpr int kTroughWidth = 140;
constexpr int kTroughRow = 170;
constexpr uint32_t kOutline = 0xFFFFFF;
constexpr uint32_t kFill = 0x28DC3C;

// A package of one module whose loading screen has a bar and a background fill (set up again
// by `body` where an operation switches them off).
std::string BuildPackage(const testsupport::TempDir& dir, const std::string& body)
{
    dir.Write("main.asm", "    loading_bar_on\n    loading_background 20, 30, 70\n" + body +
                              "wait:\n    yield\n    goto wait\n");
    const std::string manifest = dir.Write("manifest.json", R"({"files": [
  {"name": "_set.bin", "type": "settings", "frameInterval": 40, "maxScriptObjects": 4, "recordAreaSize": 64,
   "loadingBar": {"outlineColor": [255, 255, 255], "progressColor": [40, 220, 60], "troughColor": [30, 30, 60],
                  "backgroundColor": [90, 20, 20], "backgroundOn": 1, "inset": 2, "leftMargin": 16,
                  "rightMargin": 16, "bottomMargin": 20, "barHeight": 10}},
  {"name": "allscripts1.bin", "type": "scripts", "modules": ["main.asm"]},
  {"name": "text.txt", "type": "text", "lines": ["one", "two", "three"]}
]})");
    const auto built = testsupport::RunProgram(
        {CORVELLO_PYTHON, std::string(CORVELLO_SOURCE_DIR) + "/tools/pkgtool.py", manifest, "-o", dir / "pkg"});
    EXPECT_EQ(built.status, 0) << built.err;
    return built.status == 0 ? dir / "pkg" : "";
}

// Each operation's last picture: the fill, and the bar with its outline, filled to the last
// percent the operation showed (the text file: 25 at half its offsets; the contacts: 100; the
// record area: 95).
TEST(LoadingScreenProgram, LongOperationsShowTheFillAndTheBar)
{
    const std::string again = "    loading_bar_on\n    loading_background 20, 30, 70\n";
    const struct {
        const char* what;
        std::string body;
        int percent;
    } cases[] = {
        {"the text file", "    text_load_file \"text\"\n", 25},
        {"the contacts", "    contacts_load 20, 115\n", 100},
        // Reading the text file switches the bar and the fill off.
        {"a record-area save", "    text_load_file \"text\"\n" + again + "    rms_save\n", 95},
        {"a record-area load", "    text_load_file \"text\"\n    rms_save\n" + again + "    rms_load\n", 95},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        const std::string pkg = BuildPackage(dir, c.body);
        ASSERT_FALSE(pkg.empty());
        // The contacts come from the data folder.
        testsupport::TempDir data;
        const std::string book = std::string(CORVELLO_SOURCE_DIR) + "/tests/fixtures/phone_book/";
        for (const char* name : {"contacts.vcf", "sim.vcf"})
            std::filesystem::copy_file(book + name, data / name);
        const std::string shot = dir / "shot.png";
        const auto r = testsupport::RunCorvello({"--headless", "--virtual-clock", "--screen", "176x208", "--depth", "24",
                                                 "--frames", "1", "--data", data.Path(), "--screenshot", "1:" + shot,
                                                 pkg});
        ASSERT_EQ(r.status, 0) << r.err;
        testsupport::RgbImage image;
        ASSERT_TRUE(testsupport::ReadPng(shot, image));
        EXPECT_EQ(image.At(4, 4), 0x141E46u);
        EXPECT_EQ(image.At(kTroughLeft - 3, kTroughRow), kOutline);
        int filled = 0;
        while (filled < kTroughWidth && image.At(kTroughLeft + filled, kTroughRow) == kFill)
            ++filled;
        EXPECT_EQ(filled, kTroughWidth * c.percent / 100);
    }
}

}  // namespace
