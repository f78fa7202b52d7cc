// Pictures cannot make the runtime take unbounded memory: every kind of picture a package can
// make the runtime hold is charged to one budget a run, and pictures inside splash and preview
// files are bounded by their file and a cap. Each row is a small package run headless; it ends
// with the failure its kind has for a picture that cannot be made, a warning naming the file or
// slot and the size, and a peak far below what the pictures asked for.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kPeakLimitKiB = 512 * 1024;

// The pictures the rows load, built once: an 8192 x 8192 RGBA PNG (half transparent, so it
// keeps its alpha plane) of 286 KB and a flat 8192 x 8192 JPEG of 655 KB.
const std::string& BigPictures()
{
    static testsupport::TempDir dir;
    static const std::string folder = [] {
        const std::string manifest = dir.Write("manifest.json", R"({"files": [
  {"name": "big.png", "type": "png", "colorType": 6, "pattern": "flat", "width": 8192, "height": 8192,
   "value": [200, 40, 40, 128]},
  {"name": "big.jpg", "type": "jpeg", "width": 8192, "height": 8192}
]})");
        const auto built = testsupport::RunProgram(
            {CORVELLO_PYTHON, std::string(CORVELLO_SOURCE_DIR) + "/tools/pkgtool.py", manifest, "-o", dir / "big"});
        EXPECT_EQ(built.status, 0) << built.err;
        return dir / "big";
    }();
    return folder;
}

// A package of one or two command-script modules and more manifest entries, with copies of the
// big pictures under the names asked for.
std::string BuildPackage(const testsupport::TempDir& dir, const std::string& start, const std::string& more,
                         const std::vector<std::pair<std::string, std::string>>& copies = {})
{
    dir.Write("start.asm", start);
    dir.Write("idle.asm", "idle:\n    yield\n    jump idle\n");
    const std::string manifest = dir.Write("manifest.json", R"({"files": [
  {"name": "_set.bin", "type": "settings", "frameInterval": 40, "maxScriptObjects": 4},
  {"name": "allscripts1.bin", "type": "scripts", "modules": ["start.asm", "idle.asm"]})" +
                                                                more + "\n]}\n");
    const auto built = testsupport::RunProgram(
        {CORVELLO_PYTHON, std::string(CORVELLO_SOURCE_DIR) + "/tools/pkgtool.py", manifest, "-o", dir / "pkg"});
    EXPECT_EQ(built.status, 0) << built.err;
    for (const auto& [from, to] : copies)
        fs::copy_file(fs::path(BigPictures()) / from, fs::path(dir / "pkg") / to);
    return dir / "pkg";
}

// Slots 1 to 7 load name; slot 0 first takes a mutable picture of 8192 x fillRows (2 bytes a
// pixel), when fillRows is not 0.
std::string LoadIntoSlots(const std::string& name, int fillRows)
{
    std::string source = "    img_set_slot_count 8\n";
    if (fillRows != 0)
        source += "    set_word g2, 8192\n    set_word g3, " + std::to_string(fillRows) +
                  "\n    img_select 0\n    img_create_mutable g2, g3\n";
    return source + "    set_word g1, 1\n"
                    "next:\n"
                    "    img_select g1\n"
                    "    img_load_file.0 \"" + name + "\"\n"
                    "    inc g1\n"
                    "    test_lt g1, 8\n"
                    "    goto_if_ne 0, next\n"
                    "wait:\n"
                    "    yield\n"
                    "    jump wait\n";
}

// Runs the package for 10 frames at a screen depth with every log line. Under AddressSanitizer
// freed memory stays in its quarantine, which is kept small here so that the peak shows what the
// program holds.
testsupport::ProgramResult RunPackage(const std::string& package, const std::string& depth)
{
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(asan != nullptr ? asan : "") + ":quarantine_size_mb=16";
    return testsupport::RunCorvello(
        {"--headless", "--virtual-clock", "--verbose", "--depth", depth, "--frames", "10", package},
        {{"ASAN_OPTIONS", options}});
}

// Makes the file a sparse one of 2 GiB: its first bytes as built, zeros after them.
void MakeHuge(const std::string& path)
{
    ASSERT_EQ(::truncate(path.c_str(), off_t{2} << 30), 0) << path;
}

TEST(PictureBudget, EveryKindOfPictureStaysWithinTheBudget)
{
    struct Row {
        const char* what;
        std::string start;
        std::string more;
        std::vector<std::pair<std::string, std::string>> copies;
        const char* huge;  // a file made 2 GiB and sparse
        const char* depth;  // 24: 4 bytes a pixel, so that one 8192 x 8192 picture passes the budget
        int status;
        std::vector<std::string> messages;
    };
    const std::string bmpRow(8192, 'a');
    const Row rows[] = {
        {"16 mutable pictures of 8192 x 8192: the second ends the program as a failed allocation",
         "    img_set_slot_count 16\n    set_word g1, 0\n    set_word g2, 8192\n"
         "next:\n    img_select g1\n    img_create_mutable g2, g2\n    inc g1\n    test_lt g1, 16\n"
         "    goto_if_ne 0, next\nwait:\n    yield\n    jump wait\n",
         "", {}, nullptr, "16", 2,
         {"picture refused: image slot 1 (8192x8192) would take 134217728 bytes",
          "corvello: img_create_mutable: image could not be created"}},
        {"an 8192 x 8192 RGBA PNG: its pixels fit, its alpha plane does not, and it keeps neither",
         LoadIntoSlots("big.png", 4096), "", {{"big.png", "big.png"}}, nullptr, "16", 0,
         {"picture refused: image slot 1, big.png (8192x8192) would take 201326592 bytes; pictures hold 201480192 "
          "of their 268435456 bytes",
          "img_load_file: image could not be loaded: big.png"}},
        {"an 8192 x 8192 JPEG is refused by its header",
         LoadIntoSlots("big.jpg", 0), "", {{"big.jpg", "big.jpg"}}, nullptr, "24", 0,
         {"picture refused: image slot 1, big.jpg (8192x8192) would take 268435456 bytes",
          "img_load_file: image could not be loaded: big.jpg"}},
        {"a 58-byte BMP that declares 8192 x 8192: three fit",
         LoadIntoSlots("big.bmp", 0), R"(,
  {"name": "big.bmp", "type": "bmp", "grid": [")" + bmpRow + R"("], "legend": {"a": 0},
   "palette": [[0, 0, 0]], "height": 8192, "truncate": 58})",
         {}, nullptr, "16", 0,
         {"picture refused: image slot 4, big.bmp (8192x8192) would take 67108864 bytes",
          "img_load_file: image could not be loaded: big.bmp"}},
        {"a PNG file of 2 GiB is refused by its size before it is read",
         LoadIntoSlots("huge.png", 0), R"(,
  {"name": "huge.png", "text": "x"})",
         {}, "huge.png", "16", 0,
         {"picture file huge.png is 2147483648 bytes, more than the 67108864 a picture file may have",
          "img_load_file: image could not be loaded: huge.png"}},
        {"an object set of 8 keywords naming 8192 x 8192 PNGs: module loading fails on the first",
         "    set_object_set \"set\"\n    load_module 1\nwait:\n    yield\n    jump wait\n",
         R"(,
  {"name": "set.bin", "type": "objectset", "keywords": [{}, {}, {}, {}, {}, {}, {}, {}],
   "images": [{"w": 8, "h": 8, "keyword": 0}], "sprites": [{"image": 0}]})",
         {{"big.png", "set0.png"}, {"big.png", "set1.png"}, {"big.png", "set2.png"}, {"big.png", "set3.png"},
          {"big.png", "set4.png"}, {"big.png", "set5.png"}, {"big.png", "set6.png"}, {"big.png", "set7.png"}},
         nullptr, "24", 2,
         {"picture refused: set0.png (8192x8192) would take 268435456 bytes", "Could not load object set (",
          "set0.png)"}},
        {"a splash picture whose length is 0x7ffffff0 in a 2 GiB file is corrupt and skipped",
         "    splash_show \"sp\", 100\nwait:\n    yield\n    jump wait\n",
         R"(,
  {"name": "sp.spl", "type": "raw", "comment": "no value, 1 picture, colour 102030, length 0x7ffffff0",
   "hex": "0000 01 102030 f0ffff7f"})",
         {}, "sp.spl", "16", 0,
         {"sp.spl: a picture of 2147483632 bytes is corrupt: the file holds 2147483648 bytes, a picture at most "
          "16777216"}},
        {"a preview picture whose length is 0x7ffffff0 in a 2 GiB file is corrupt and not shown",
         "    preview_show 0, 2\nwait:\n    yield\n    jump wait\n",
         R"(,
  {"name": "preview", "type": "raw", "comment": "version 1, 1 entry, block length 0, picture 0 of 0x7ffffff0 bytes",
   "hex": "0100 01 00000000 f0ffff7f"})",
         {}, "preview", "16", 0,
         {"preview: a picture of 2147483632 bytes is corrupt: the file holds 2147483648 bytes, a picture at most "
          "16777216"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        testsupport::TempDir dir;
        const std::string package = BuildPackage(dir, row.start, row.more, row.copies);
        if (row.huge != nullptr)
            MakeHuge(fs::path(package) / row.huge);
        const auto r = RunPackage(package, row.depth);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, row.status) << r.err;
        for (const std::string& message : row.messages) {
            EXPECT_NE(r.err.find(message), std::string::npos) << message << "\n" << r.err;
        }
        EXPECT_LT(r.peakKib, kPeakLimitKiB);
    }
}

// Pictures that come and go within the budget never fail: 8192 x 8192 mutable pictures (128 MiB
// each, so that two are past the budget) made and freed in turn in two slots, then made twice
// in a third. The run reaches its end marker, a free of slot 99.
TEST(PictureBudget, PicturesCycledThroughSlotsWithinTheBudgetNeverFail)
{
    testsupport::TempDir dir;
    const std::string package = BuildPackage(dir,
                                             "    img_set_slot_count 4\n"
                                             "    set_word g2, 8192\n"
                                             "    img_select 0\n"
                                             "    img_create_mutable g2, g2\n"
                                             "    img_free\n"
                                             "    img_select 1\n"
                                             "    img_create_mutable g2, g2\n"
                                             "    img_free\n"
                                             "    img_select 2\n"
                                             "    img_create_mutable g2, g2\n"
                                             "    img_create_mutable g2, g2\n"
                                             "    img_select 99\n"
                                             "    img_free\n"
                                             "wait:\n"
                                             "    yield\n"
                                             "    jump wait\n",
                                             "");
    const auto r = RunPackage(package, "16");
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("corvello: img_free: invalid image number: 99"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("picture refused"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("could not be created"), std::string::npos) << r.err;
    EXPECT_LT(r.peakKib, kPeakLimitKiB);
}

}  // namespace
