// Image slot and file commands of object 0: loading into slots, painting, scaling and copying,
// slot checks, file sizes and files read into the bytecode, and names that must not become paths.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/blob_store.h"
#include "graphics/graphics.h"
#include "graphics/image.h"
#include "graphics/image_budget.h"
#include "host/png_writer.h"
#include "net/exclusive_task.h"
#include "script/commands/commands.h"
#include "tests/script/script_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait_until.h"

using testsupport::LogCapture;

namespace {

constexpr uint8_t kEsc = 0x3F;
constexpr uint8_t kEscVars = 0x7F;
constexpr uint8_t Y = 0x11;

constexpr uint8_t B(int v)
{
    return static_cast<uint8_t>(v);
}

// The code of a string operand.
std::vector<uint8_t> Str(const std::string& s)
{
    std::vector<uint8_t> out(s.begin(), s.end());
    out.push_back(0);
    return out;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

class ImageCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        h.SetGlobals(52);
        h.Object(0).locals.Allocate(16);
        // A 5 x 3 picture.
        std::vector<uint8_t> rgb;
        for (int i = 0; i < 15; ++i)
            rgb.insert(rgb.end(), {B(i * 16), 0, 0});
        const std::vector<uint8_t> png = host::EncodePng(5, 3, rgb);
        std::ofstream(h.folder.Path() + "/pic.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        std::ofstream(h.folder.Path() + "/data.bin", std::ios::binary) << "WXYZ";
    }

    // The code, then set_byte g6, 7 and a yield; padding behind for file_read_to_code.
    void Run(std::vector<uint8_t> code)
    {
        for (uint8_t b : {uint8_t{0x00}, uint8_t{6}, uint8_t{7}, Y})
            code.push_back(b);
        code.resize(code.size() + 32, 0);
        h.Load(code);
        G(6) = 0;
        h.services.quitRequests = 0;
        h.services.commandBudget = 1000;
        h.Object(0).Run(0);
    }
    bool WentOn() { return G(6) == 7; }
    int32_t& G(int n) { return h.script().globals.At(n); }
    int32_t F() { return h.Object(0).accumulator; }
    CImage* Slot(int i) { return h.scene().imageSlots.Image(i); }
    std::string Name(int i) { return h.scene().imageSlots.At(i).name.CStr(); }

    // Three slots, slot 1 current and holding pic.png.
    void LoadPicture()
    {
        Run(Cat({{kEsc, 0x86, 3, kEsc, 0x8B, 1, kEsc, 0x88, 0}, Str("pic.png")}));
        ASSERT_EQ(F(), 1);
        ASSERT_NE(Slot(1), nullptr);
    }

    ScriptHarness h;
};

TEST_F(ImageCommands, LoadAndAskTheSize)
{
    LoadPicture();
    EXPECT_EQ(Name(1), "pic.png");
    Run({kEsc, 0x89, 1, 1, 2, kEsc, 0x97, 3, 4});
    EXPECT_EQ(G(1), 5);
    EXPECT_EQ(G(2), 3);
    EXPECT_EQ(G(3), 5);
    EXPECT_EQ(G(4), 3);
    EXPECT_TRUE(WentOn());
}

TEST_F(ImageCommands, NamesThatFailLikeAMissingFile)
{
    const char* names[] = {"missing.png", "../pic.png", "/etc/passwd", "x/../pic.png", "http://a\r\nb.png"};
    for (const char* name : names) {
        LoadPicture();
        LogCapture log;
        Run(Cat({{kEsc, 0x88, 0}, Str(name)}));
        EXPECT_EQ(F(), 0) << name;
        EXPECT_EQ(Slot(1), nullptr) << name;
        EXPECT_EQ(Name(1), "") << name;
        EXPECT_TRUE(WentOn()) << name;
        EXPECT_EQ(h.services.quitRequests, 0) << name;
        // A second img_draw of the slot draws nothing and goes on.
        Run({kEsc, 0x8A, 0, 0});
        EXPECT_TRUE(WentOn()) << name;
    }
    // The same names from a text line, and one holding a NUL, built here.
    LoadPicture();
    CString8 withNul;
    withNul.AssignBytes("pic.png\0x", 9);
    LoadSlotImage(h.Object(0), withNul);
    EXPECT_EQ(F(), 0);
    EXPECT_EQ(Slot(1), nullptr);
}

// A name holding "http:" is downloaded as the exclusive task; an address the connection refuses
// ends it as a failed download, with the slot's image kept.
TEST_F(ImageCommands, AnAddressStartsAnImageDownload)
{
    LoadPicture();
    CImage* before = Slot(1);
    Run(Cat({{kEsc, 0x88, 0}, Str("xhttp://pic.png")}));
    ExclusiveTask& task = h.scene().task;
    EXPECT_FALSE(WentOn());
    EXPECT_TRUE(task.pending);
    EXPECT_EQ(task.kind, 1);
    EXPECT_EQ(task.imageSlot, 1);
    EXPECT_EQ(task.url, "xhttp://pic.png");
    // The download runs on the real clock: polled until it ends.
    int32_t r = 1;
    testsupport::WaitUntil([&] { return (r = RunExclusiveTask(h.scene())) != 1; });
    EXPECT_EQ(r, -1);
    EXPECT_EQ(task.result, 0);
    EXPECT_EQ(Slot(1), before);
}

// Run again after an image download: the task's result is the answer, nothing is loaded.
TEST_F(ImageCommands, TheResumePassTakesTheTaskResult)
{
    LoadPicture();
    CImage* before = Slot(1);
    ExclusiveTask& task = h.scene().task;
    task.resumed = true;
    task.kind = 1;
    task.result = 7;
    Run(Cat({{kEsc, 0x88, 0}, Str("missing.png")}));
    EXPECT_EQ(F(), 7);
    EXPECT_FALSE(task.resumed);
    EXPECT_EQ(Slot(1), before);
    EXPECT_EQ(Name(1), "pic.png");
    EXPECT_TRUE(WentOn());
    // After a task of another kind the command loads as usual.
    task.resumed = true;
    task.kind = 4;
    Run(Cat({{kEsc, 0x88, 0}, Str("missing.png")}));
    EXPECT_EQ(F(), 0);
    EXPECT_FALSE(task.resumed);
    EXPECT_EQ(Slot(1), nullptr);
}

TEST_F(ImageCommands, SizesOfEmptyAndInvalidSlots)
{
    Run({kEsc, 0x86, 2, kEsc, 0x8B, 0});
    for (int slot : {0, -1, 7}) {
        G(1) = slot;
        G(2) = G(3) = G(4) = G(5) = 99;
        Run({kEscVars, 0x8B, 1, kEsc, 0x89, 1, 2, 3, kEsc, 0x97, 4, 5});
        EXPECT_EQ(G(2), 0) << slot;
        EXPECT_EQ(G(3), 0) << slot;
        EXPECT_EQ(G(4), 0) << slot;
        EXPECT_EQ(G(5), 0) << slot;
        EXPECT_TRUE(WentOn()) << slot;
    }
}

TEST_F(ImageCommands, InvalidSlotsEndTheProgram)
{
    const struct {
        std::vector<uint8_t> code;
        const char* message;
    } cases[] = {
        {Cat({{kEsc, 0x88, 0}, Str("pic.png")}), "img_load_file: invalid image number: 5"},
        {{kEsc, 0x89, 0}, "img_free: invalid image number: 5"},
        {{kEsc, 0x8A, 0, 0}, "img_draw: invalid image number: 5"},
        {{kEsc, 0x8C, 2, 2}, "img_create_mutable: invalid image number: 5"},
        {{kEsc, 0x8D, 0, 0}, "img_set_pixel: invalid image number: 5"},
    };
    for (const auto& c : cases) {
        Run({kEsc, 0x86, 3, kEsc, 0x8B, 5});
        LogCapture log;
        Run(c.code);
        EXPECT_TRUE(log.Saw(kLogError, c.message)) << c.message << "\n" << log.All();
        EXPECT_EQ(h.services.quitRequests, 1) << c.message;
        EXPECT_FALSE(WentOn()) << c.message;
    }
}

TEST_F(ImageCommands, PaintingNeedsAMutableImage)
{
    LoadPicture();
    LogCapture log;
    Run({kEsc, 0x8D, 1, 1});
    EXPECT_TRUE(log.Saw(kLogError, "img_set_pixel: only allowed on mutable images"));
    EXPECT_FALSE(WentOn());

    // A white 4 x 3 image; red at (1, 2); a pixel outside is ignored.
    Run({kEsc, 0x8C, 4, 3, kEsc, 0x89, 1, 1, 2, 0x20, 255, 0, 0, kEsc, 0x8D, 1, 2, kEsc, 0x8D, 9, 9,
         kEsc, 0x8D, B(-1), 0});
    EXPECT_EQ(F(), 1);
    EXPECT_EQ(G(1), 4);
    EXPECT_EQ(G(2), 3);
    EXPECT_TRUE(WentOn());
    EXPECT_EQ(h.services.quitRequests, 0);
    CImage* image = Slot(1);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(Name(1), "");
    EXPECT_EQ(static_cast<uint32_t>(image->GetPixel(1, 2)), PackScreenRgb(255, 0, 0));
    EXPECT_EQ(static_cast<uint32_t>(image->GetPixel(0, 0)), PackScreenRgb(255, 255, 255));
    EXPECT_EQ(static_cast<uint32_t>(image->GetPixel(3, 2)), PackScreenRgb(255, 255, 255));
}

TEST_F(ImageCommands, SizesFromVariablesAreChecked)
{
    LoadPicture();
    LogCapture log;
    G(1) = 100000;
    G(2) = 100000;
    Run({kEscVars, 0x8C, 1, 2});
    EXPECT_TRUE(log.Saw(kLogError, "img_create_mutable: image could not be created"));
    EXPECT_EQ(h.services.quitRequests, 1);
    EXPECT_EQ(Slot(1), nullptr);

    for (int n : {-1, 1 << 30}) {
        G(1) = n;
        Run({kEscVars, 0x86, 1});
        EXPECT_EQ(h.services.quitRequests, 1) << n;
        EXPECT_EQ(h.scene().imageSlots.Count(), 0) << n;
    }
}

// Past the engine's picture budget a load answers F = 0 and leaves its slot empty, and a mutable
// image ends the program as a failed allocation does, each with a warning naming the slot and
// the size; a slot loaded again and again needs room for one picture only.
TEST_F(ImageCommands, PicturesPastTheBudget)
{
    ImageBudget budget(50);  // pic.png takes 36 bytes: 5 x 3 at 16 bits, rows of 12
    h.services.imageBudget = &budget;
    LoadPicture();
    for (int i = 0; i < 5; ++i) {
        Run(Cat({{kEsc, 0x88, 0}, Str("pic.png")}));
        EXPECT_EQ(F(), 1) << i;
    }
    EXPECT_EQ(budget.Used(), 36);

    LogCapture log;
    Run(Cat({{kEsc, 0x8B, 2, kEsc, 0x88, 0}, Str("pic.png")}));
    EXPECT_EQ(F(), 0);
    EXPECT_EQ(Slot(2), nullptr);
    EXPECT_EQ(Name(2), "");
    EXPECT_TRUE(WentOn());
    EXPECT_EQ(h.services.quitRequests, 0);
    const std::string held = "; pictures hold 36 of their 50 bytes";
    EXPECT_TRUE(log.Saw(kLogWarning, "picture refused: image slot 2, pic.png (5x3) would take 36 bytes" + held))
        << log.All();
    EXPECT_TRUE(log.Saw(kLogError, "img_load_file: image could not be loaded: pic.png"));

    Run({kEsc, 0x8C, 4, 4});
    EXPECT_TRUE(log.Saw(kLogWarning, "picture refused: image slot 2 (4x4) would take 32 bytes" + held)) << log.All();
    EXPECT_TRUE(log.Saw(kLogError, "img_create_mutable: image could not be created"));
    EXPECT_EQ(h.services.quitRequests, 1);
    EXPECT_EQ(Slot(2), nullptr);
    EXPECT_EQ(budget.Used(), 36);

    // Once slot 1 lets its picture go there is room again.
    Run({kEsc, 0x8B, 1, kEsc, 0x89, 0, kEsc, 0x8B, 2, kEsc, 0x8C, 4, 4});
    EXPECT_EQ(F(), 1);
    EXPECT_EQ(budget.Used(), 32);
    h.scene().imageSlots.Reset(0);
    EXPECT_EQ(budget.Used(), 0);
    h.services.imageBudget = nullptr;
}

TEST_F(ImageCommands, SlotOkAndParams)
{
    LoadPicture();
    const struct {
        int slot;
        int32_t f;
    } cases[] = {{0, -10}, {1, 1}, {2, 1}, {3, -10}, {-1, -10}};
    for (const auto& c : cases) {
        G(1) = c.slot;
        Run({kEscVars, 0x8B, 1, kEsc, 0xCD});
        EXPECT_EQ(F(), c.f) << c.slot;
    }
    Run({kEsc, 0xD7, 1, 9});
    EXPECT_EQ(F(), 0);
    Run({kEsc, 0xD7, 0, 1, 2, 3, 0, kEsc, 0xD7, 1, 0});
    EXPECT_EQ(F(), 0);
    Run({kEsc, 0xD7, 0, 0, 0, 3, 4, kEsc, 0xD7, 1, 0});
    EXPECT_EQ(F(), 1);
    Run(Cat({{kEsc, 0xD7, 2}, Str("name")}));
    EXPECT_EQ(F(), 0);
    EXPECT_TRUE(WentOn());
}

TEST_F(ImageCommands, ScaleAndCopy)
{
    LoadPicture();
    // img_scale slot 1 to 10 x 6; slot 9 does not exist.
    Run({kEsc, 0xD7, 3, 1, 10, 6, kEsc, 0xD7, 3, 9, 10, 6});
    ASSERT_NE(Slot(1), nullptr);
    EXPECT_EQ(Slot(1)->GetWidth(), 10);
    EXPECT_EQ(Slot(1)->GetHeight(), 6);
    EXPECT_TRUE(WentOn());

    // img_copy_region into slot 2, then onto its own source, then to a slot outside.
    Run({kEsc, 0xD7, 4, 2, 1, 2, 0, 4, 3, kEsc, 0xD7, 4, 1, 1, 0, 0, 2, 2, kEsc, 0xD7, 4, 9, 1, 0, 0, 1, 1,
         kEsc, 0xD7, 4, B(-1), 1, 0, 0, 1, 1});
    ASSERT_NE(Slot(2), nullptr);
    EXPECT_EQ(Slot(2)->GetWidth(), 4);
    EXPECT_EQ(Slot(2)->GetHeight(), 3);
    ASSERT_NE(Slot(1), nullptr);
    EXPECT_EQ(Slot(1)->GetWidth(), 2);
    EXPECT_TRUE(WentOn());
    EXPECT_EQ(h.scene().imageSlots.Count(), 3);
}

TEST_F(ImageCommands, DrawingAnOutsideSlotRecordsNothing)
{
    CDrawList& list = h.scene().drawList;
    ASSERT_TRUE(list.Init());
    LoadPicture();
    list.Reset();
    const auto bits = [&list] { return list.GetWordIndex() * 32 + list.GetBitIndex(); };
    Run({});
    const int32_t base = bits();
    list.Reset();
    G(1) = 7;
    Run({kEscVars, 0x8B, 1, kEsc, 0x8E, 3, 0, 0, 2, 2, 0, 0});
    EXPECT_EQ(bits(), base);
    EXPECT_TRUE(WentOn());
    // A valid slot records the clip save and restore around the region.
    list.Reset();
    G(1) = 1;
    Run({kEscVars, 0x8B, 1, kEsc, 0x8E, 3, 0, 0, 2, 2, 0, 0});
    EXPECT_GT(bits(), base);
}

TEST_F(ImageCommands, FileSizes)
{
    // The table line comes from a text file: the names are its lines.
    std::string block;
    std::vector<uint16_t> offsets;
    for (const char* line : {"data.bin|", "da|ta.bin|", "../data.bin|", "/etc/hostname|", "none|", "pic.png|"}) {
        offsets.push_back(static_cast<uint16_t>(block.size()));
        block += line;
        block += '\0';
    }
    offsets.push_back(static_cast<uint16_t>(block.size()));
    std::string file;
    for (uint32_t v : {static_cast<uint32_t>(block.size()), 6u})
        for (int i = 0; i < 4; ++i)
            file += static_cast<char>(v >> (8 * i));
    for (uint16_t o : offsets) {
        file += static_cast<char>(o & 0xFF);
        file += static_cast<char>(o >> 8);
    }
    std::ofstream(h.folder.Path() + "/text.txt", std::ios::binary) << file + block;
    ASSERT_TRUE(h.scene().textTable.Load(CString8("text")));
    const int32_t expected[] = {4, 4, 0, 0, 0};
    for (int i = 0; i < 5; ++i) {
        G(5) = 99;
        Run({kEsc, 0x96, 5, B(i + 2)});
        EXPECT_EQ(G(5), expected[i]) << i;
    }
    // img_load_file takes its name from a line too.
    Run({kEsc, 0x86, 2, kEsc, 0x8B, 0, kEsc, 0x88, 1, 7});
    EXPECT_EQ(F(), 1);
    EXPECT_EQ(Name(0), "pic.png");
    Run({kEsc, 0x88, 1, 4});
    EXPECT_EQ(F(), 0);
    EXPECT_EQ(Slot(0), nullptr);
}

TEST_F(ImageCommands, FileReadToCode)
{
    const auto at = [this](int i) { return h.script().bytecode.GetData()[i]; };
    // pos 12: the padding behind the command.
    Run(Cat({{kEsc, 0xE0, 30, 0, 0}, Str("data.bin")}));
    EXPECT_EQ(F(), 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&h.script().bytecode.GetData()[30]), 4), "WXYZ");
    for (const char* name : {"../data.bin", "/etc/hostname", "none"}) {
        Run(Cat({{kEsc, 0xE0, 30, 0, 0}, Str(name)}));
        EXPECT_EQ(F(), 0) << name;
        EXPECT_EQ(at(30), 0) << name;
    }
    // Past the bytecode, and before it.
    for (int32_t pos : {-1, 0x7FFFFF}) {
        G(1) = pos;
        h.Object(0).accumulator = 9;
        Run(Cat({{0xBF, 0x01, 0xE0, 1, 0, 0}, Str("data.bin")}));
        EXPECT_EQ(F(), 0) << pos;
        EXPECT_TRUE(WentOn()) << pos;
    }
    CString8 withNul;
    withNul.AssignBytes("data.bin\0x", 10);
    ReadFileToCode(h.Object(0), 30, withNul);
    EXPECT_EQ(F(), 0);
}

// A store is named without ".rs" and gives the data of its record 1; its file's name reads the
// file whole (the header and the record's id and length too), which --verbose tells.
TEST_F(ImageCommands, FileReadToCodeOfAStoreByItsNameAndByItsFile)
{
    h.services.packageFiles = PackageFiles::kSearchFirst;
    const uint8_t data[] = {'W', 'X', 'Y', 'Z'};
    ASSERT_EQ(BlobStoreWrite(CString8("best"), data, 0, 4, true), 0);
    const auto bytes = [this](int from, int n) {
        return std::vector<uint8_t>(h.script().bytecode.GetData() + from, h.script().bytecode.GetData() + from + n);
    };
    LogCapture log;
    Run(Cat({{kEsc, 0xE0, 20, 0, 0}, Str("best")}));
    EXPECT_EQ(F(), 4);
    EXPECT_EQ(bytes(20, 4), std::vector<uint8_t>(data, data + 4));
    EXPECT_EQ(log.All().find("is the file of record store"), std::string::npos) << log.All();

    Run(Cat({{kEsc, 0xE0, 20, 0, 0}, Str("Best.RS")}));
    EXPECT_EQ(F(), 20);
    EXPECT_EQ(bytes(20, 20), (std::vector<uint8_t>{1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 'W', 'X', 'Y', 'Z'}));
    EXPECT_TRUE(log.Saw(kLogWarning, "file_read_to_code: Best.RS is the file of record store \"Best\", read whole (8 "
                                     "header bytes, then each record's id and length before its data): name the "
                                     "store, \"Best\", to read the data of its record 1"))
        << log.All();
}

}  // namespace
