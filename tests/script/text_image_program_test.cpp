// Whole-program runs of a package whose script draws images from slots (a PNG file, alignments,
// a region, a painted image, a scaled copy, a screenshot slot) and then text that the text
// commands built; screenshots compared exactly with goldens at depths 16 and 24.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "graphics/surface.h"
#include "tests/support/golden_png.h"
#include "tests/support/png_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

// The screenshot as a 32-bit RGB888 surface, for the golden comparison.
struct ShotSurface {
    std::vector<uint32_t> pixels;
    Surface surface;
};

bool LoadShot(const std::string& path, ShotSurface& out)
{
    testsupport::RgbImage image;
    if (!testsupport::ReadPng(path, image))
        return false;
    out.pixels.resize(static_cast<size_t>(image.width) * image.height);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            out.pixels[static_cast<size_t>(y) * image.width + x] = image.At(x, y);
    out.surface = Surface{};
    out.surface.pixels = reinterpret_cast<uint8_t*>(out.pixels.data());
    out.surface.width = out.surface.extentWidth = image.width;
    out.surface.height = out.surface.extentHeight = image.height;
    out.surface.pitch = image.width * 4;
    out.surface.bitsPerPixel = 32;
    out.surface.formatNumber = 24;
    return true;
}

TEST(ScriptTextImageProgram, PicturesAndTextMatchTheGoldens)
{
    for (const char* depth : {"16", "24"}) {
        testsupport::TempDir dir;
        const std::string pictures = dir.Path() + "/pictures.png";
        const std::string text = dir.Path() + "/text.png";
        const std::string input = dir.Path() + "/input.txt";
        {
            FILE* f = std::fopen(input.c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fputs("# Ends the run normally once both pictures are taken.\n70 quit\n", f);
            std::fclose(f);
        }
        auto r = testsupport::RunCorvello({"--headless", "--virtual-clock", "--screen", "176x208", "--depth", depth,
                                           "--data", dir.Path(), "--input", input, "--screenshot",
                                           "30:" + pictures, "--screenshot", "60:" + text,
                                           testsupport::FixturePath("script_images")});
        EXPECT_EQ(r.status, 0) << depth << "\n" << r.err;
        for (const auto& [file, name] : {std::pair{pictures, "pictures"}, std::pair{text, "text"}}) {
            ShotSurface shot;
            ASSERT_TRUE(LoadShot(file, shot)) << file << "\n" << r.err;
            EXPECT_EQ(golden::CompareWithGolden(shot.surface,
                                                std::string("script/text_images_") + name + "_" + depth + ".png"),
                      "")
                << name << " at depth " << depth;
        }
    }
}

}  // namespace
