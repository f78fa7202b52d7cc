// The record area: slots, saving and loading record 1 of a store byte for byte as the package
// builder writes it, resizing, copies against the bytecode, blob_write_code, and the faults
// of bad slots, ranges, names, stores and saves.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/blob_store.h"
#include "script/record_area.h"
#include "tests/script/script_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_program.h"
#include "tests/support/script_settings.h"

using testsupport::LogCapture;

namespace {

// Feeds hand-assembled bytecode to object 0 of a script harness and checks what it leaves behind:
// area bytes, accumulator, quit requests, log lines and store files. AreaFixture sizes the area
// through the settings and can load a text table; area and store carry over between runs on one
// fixture. Behind kEsc, 0x02 and 0x03 set and get a slot, 0x26 works on the whole area by a
// sub-command (0 save, 1 load, 2 resize, 3 and 4 copy), and 0x32 picks text lines or writes a
// blob. Some later tests call the store functions directly.
constexpr uint8_t Y = 0x11;  // yield
constexpr uint8_t kEsc = 0x3F;
constexpr uint8_t kSetWord = 0x03;  // set_word var, o16

// Keeps the low 8 bits, so B(-1) is 0xFF. The cast is needed because a braced list of uint8_t
// rejects an int that is not a constant.
uint8_t B(int v)
{
    return static_cast<uint8_t>(v);
}

std::string Fixture(const std::string& relative)
{
    return testsupport::FixturePath("record_area") + "/" + relative;
}

// The log capture is declared before the harness, so it is in place while the harness is built and
// outlives its destruction.
struct AreaFixture {
    explicit AreaFixture(uint32_t rmsSize = 10, bool systemFont = false, bool withText = true)
    {
        // Reset receives a pointer to these settings, so the sizes have to be filled in before it
        // is called.
        testsupport::ScriptTableSizes sizes;
        sizes.rmsSize = rmsSize;
        sizes.systemFont = systemFont;
        EXPECT_TRUE(testsupport::MakeScriptSettings(h.services.settings, sizes));
        h.script().Reset(&h.services.settings);
        h.SetGlobals(52);
        h.Object(0).locals.Allocate(16);
        if (withText) {
            std::filesystem::copy_file(Fixture("text.txt"), h.folder.Path() + "/text.txt");
            h.scene().text.fonts.count = 1;
            EXPECT_TRUE(h.scene().textTable.Load(CString8("text.txt")));
        }
    }

    // Runs the code; the result of Run (nonzero: the object ended).
    uint8_t Run(const std::vector<uint8_t>& code)
    {
        h.Load(code);
        // The budget is renewed for each run, so several runs on one fixture do not share 200
        // commands.
        h.services.commandBudget = 200;
        return h.Object(0).Run(0);
    }
    void Seed(const std::string& fixtureStore, const std::string& as = "store0.rs")
    {
        // Overwriting lets a test replace a store that is already in the folder.
        std::filesystem::copy_file(Fixture(fixtureStore), h.folder.Path() + "/" + as,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    CBuffer<u8>& Area() { return h.script().recordArea; }
    std::vector<uint8_t> AreaBytes() { return std::vector<uint8_t>(Area().begin(), Area().end()); }
    std::vector<uint8_t> Store(const std::string& name = "store0.rs") { return h.folder.Get(name); }
    std::vector<uint8_t> Expected(const std::string& fixtureStore)
    {
        // A fixture that cannot be opened yields an empty vector, not an error; the comparison in
        // the test has to catch it.
        std::ifstream in(Fixture(fixtureStore), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    CString8 Line(int n)
    {
        CString8 out;
        h.scene().textTable.GetLine(n, out);
        return out;
    }
    CScriptObject& O() { return h.Object(0); }
    int32_t G(int n) { return h.script().globals.At(n); }

    LogCapture log;
    ScriptHarness h;
};

TEST(ScriptRecordArea, SlotsAreSigned16BitLittleEndian)
{
    // Ten bytes give five slots, so slot 4 is the last one. The value 0xFFFF fills both of its
    // bytes and must come back sign-extended as -1, not as 65535.
    AreaFixture f;
    // g1 = 0x1234, g2 = 0xFFFF; rms_set g1 into slot 3 and g2 into slot 4, rms_get both back.
    EXPECT_EQ(f.Run({kSetWord, 1, 0x34, 0x12, kSetWord, 2, 0xFF, 0xFF, 0xBF, 0x01, 0x02, 1, 3, 0xBF, 0x01,
                     0x02, 2, 4, kEsc, 0x03, 5, 3, kEsc, 0x03, 6, 4, Y}),
              0);
    // Slot n covers bytes 2n and 2n + 1, so slot 3 is bytes 6 and 7 with the low byte first: 0x34
    // + 0x12 * 256 = 4660.
    EXPECT_EQ(f.Area().At(6), 0x34);
    EXPECT_EQ(f.Area().At(7), 0x12);
    EXPECT_EQ(f.G(5), 4660);
    EXPECT_EQ(f.G(6), -1);
}

TEST(ScriptRecordArea, SlotChecks)
{
    // 100 bytes hold 50 slots, numbered 0 to 49, so 49 and 50 test both sides of the limit. The
    // slot operand is a signed byte: 0xFF is reported as position -1, not 255.
    const struct {
        const char* what;
        std::vector<uint8_t> code;
        bool valid;
        const char* message;
    } cases[] = {
        {"slot 49 of 100 bytes", {kEsc, 0x02, 7, 49, Y}, true, ""},
        {"slot 50 of 100 bytes", {kEsc, 0x02, 7, 50, Y}, false,
         "Trying to write into recordstore at position 50. Size of the recordstore is 50.\n"
         "See settings profiles RMSSize."},
        {"read slot 50", {kEsc, 0x03, 1, 50, Y}, false,
         "Trying to read from recordstore at position 50. Size of the recordstore is 50"},
        {"a negative slot", {kEsc, 0x03, 1, B(-1), Y}, false,
         "Trying to read from recordstore at position -1. Size of the recordstore is 50"},
    };
    for (const auto& c : cases) {
        AreaFixture f(100);
        f.Run(c.code);
        EXPECT_EQ(f.h.services.quitRequests, c.valid ? 0 : 1) << c.what;
        if (!c.valid) {
            EXPECT_TRUE(f.log.Saw(kLogError, c.message)) << c.what << f.log.All();
            // The command fills bytes 0 to 3, so 4 is the address of the yield; had the yield run
            // as well, pc would be 5.
            EXPECT_EQ(f.O().pc, 4u) << c.what;  // the slice ended behind the command
        }
    }
    // An odd last byte lies outside every slot.
    AreaFixture odd(5);
    // Five bytes hold two whole slots, 0 and 1. Slot 2 would need bytes 4 and 5, so the write is
    // refused as a whole and byte 4 stays 0.
    odd.Run({kEsc, 0x02, 7, 2, Y});
    EXPECT_EQ(odd.h.services.quitRequests, 1);
    EXPECT_EQ(odd.Area().At(4), 0);
}

TEST(ScriptRecordArea, SaveWritesRecordOneAsThePackageBuilderDoes)
{
    const struct {
        const char* what;
        bool systemFont;
        const char* expected;
    } cases[] = {
        {"one-byte units", false, "expect/lines.rs"},
        {"two-byte units with the system font", true, "expect/lines_sys.rs"},
    };
    for (const auto& c : cases) {
        AreaFixture f(10, c.systemFont);
        // Slots 3 and 4 become 0x1234 and -1, the values the expected stores hold.
        f.Area().At(6) = 0x34;
        f.Area().At(7) = 0x12;
        f.Area().At(8) = 0xFF;
        f.Area().At(9) = 0xFF;
        // rms_strings 2, 2 (lines 0 and 1), then rms_save.
        f.Run({kEsc, 0x32, 0, 2, 2, kEsc, 0x26, 0, Y});
        EXPECT_EQ(f.O().accumulator, 1) << c.what;
        // The whole file is compared, so a change in any header field, in the padding or in the
        // width of the text units shows up here.
        EXPECT_EQ(f.Store(), f.Expected(c.expected)) << c.what;
        EXPECT_FALSE(f.h.scene().loading.loadingScreenShown) << c.what;
    }

    // No lines: a record of 12 + S bytes.
    AreaFixture bare(10);
    bare.Run({kEsc, 0x26, 0, Y});
    const std::vector<uint8_t> store = bare.Store();
    // The file is a 16-byte store header, a 12-byte record header and the area, which therefore
    // starts at offset 28.
    ASSERT_EQ(store.size(), 16u + 12u + 10u);
    // 12 header bytes and 10 area bytes make 22; the store header does not count towards the
    // record's length.
    EXPECT_EQ(store[12], 22);  // the record's length
}

// rms_save and rms_strings are sub 0, the value a sub-command byte read beyond the bytecode
// gives; such a byte selects nothing.
TEST(ScriptRecordArea, ASubCommandByteBeyondTheCodeSelectsNothing)
{
    AreaFixture save;
    // A save would leave 0 or 1 here, so a surviving 7 shows that none was tried.
    save.O().accumulator = 7;
    save.Run({kEsc, 0x26});
    EXPECT_FALSE(save.h.folder.Has("store0.rs"));
    EXPECT_EQ(save.O().accumulator, 7);

    AreaFixture lines;
    // Nonzero values, so that a command run with operands read as 0 would visibly overwrite them.
    lines.h.script().rmsFirstLine = 3;
    lines.h.script().rmsStringCount = 4;
    lines.Run({kEsc, 0x32});
    EXPECT_EQ(lines.h.script().rmsFirstLine, 3);
    EXPECT_EQ(lines.h.script().rmsStringCount, 4);
}

TEST(ScriptRecordArea, LoadRestoresAreaAndLines)
{
    AreaFixture f(10);
    f.Seed("expect/lines.rs");
    // The record holds 0 in this byte, so the 99 has to disappear.
    f.Area().At(0) = 99;
    f.Run({kEsc, 0x32, 0, 3, 2, kEsc, 0x26, 1, Y});  // lines 1 and 2
    EXPECT_EQ(f.O().accumulator, 1);
    EXPECT_EQ(f.AreaBytes(), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0x34, 0x12, 0xFF, 0xFF}));
    EXPECT_STREQ(f.Line(1).CStr(), "HELLO");
    EXPECT_STREQ(f.Line(2).CStr(), "AB");
    EXPECT_STREQ(f.Line(0).CStr(), "HELLO");

    // The same with two-byte units.
    AreaFixture s(10, true);
    s.Seed("expect/lines_sys.rs");
    s.Run({kEsc, 0x32, 0, 3, 2, kEsc, 0x26, 1, Y});
    EXPECT_EQ(s.O().accumulator, 1);
    EXPECT_STREQ(s.Line(2).CStr(), "AB");
}

TEST(ScriptRecordArea, FailedLoads)
{
    // A store without a usable record gives accumulator 0, clears the area and leaves the text
    // alone. A record that is merely cut short counts as loaded: what it has is taken, the rest of
    // the area becomes 0 and the missing line becomes empty.
    const struct {
        const char* what;
        const char* seed;  // nullptr: no store
        int32_t f;
        std::vector<uint8_t> area;
        const char* line1;
    } cases[] = {
        {"no store", nullptr, 0, std::vector<uint8_t>(10, 0), "AB"},
        {"a store without records", "seed/empty.rs", 0, std::vector<uint8_t>(10, 0), "AB"},
        {"another magic", "seed/badmagic.rs", 0, std::vector<uint8_t>(10, 0), "AB"},
        // 20 bytes: the header and 8 area bytes; slot 4 and the line are cut off.
        {"a short record", "seed/short.rs", 1, {7, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ""},
    };
    for (const auto& c : cases) {
        AreaFixture f(10);
        if (c.seed)
            f.Seed(c.seed);
        // The filler tells an area that was cleared by the failed load from one that was never
        // touched.
        for (int i = 0; i < 10; ++i)
            f.Area().At(i) = 0x55;
        f.Run({kEsc, 0x32, 0, 3, 1, kEsc, 0x26, 1, Y});
        EXPECT_EQ(f.O().accumulator, c.f) << c.what;
        EXPECT_EQ(f.AreaBytes(), c.area) << c.what;
        EXPECT_STREQ(f.Line(1).CStr(), c.line1) << c.what;
        // A failed load is reported through the accumulator only; it must not end the program.
        EXPECT_EQ(f.h.services.quitRequests, 0) << c.what;
        EXPECT_FALSE(f.h.scene().loading.loadingScreenShown) << c.what;
    }
}

TEST(ScriptRecordArea, AStoreOfTwoRecordsKeepsWorking)
{
    AreaFixture f(10);
    f.Seed("seed/two.rs");
    f.Run({kEsc, 0x26, 1, Y});
    EXPECT_EQ(f.Area().At(0), 7);
    f.Area().At(0) = 8;
    f.Run({kEsc, 0x26, 0, Y});
    EXPECT_EQ(f.O().accumulator, 1);
    // Cleared before loading again, so that the 8 checked below can only come from the store.
    f.Area().At(0) = 0;
    f.Run({kEsc, 0x26, 1, Y});
    EXPECT_EQ(f.O().accumulator, 1);
    EXPECT_EQ(f.Area().At(0), 8) << "the save went into record 1, which the load reads";
    // The other record is still there, and no third one came.
    const std::vector<uint8_t> store = f.Store();
    ASSERT_GE(store.size(), 4u);
    // The first byte of the store holds its number of records.
    EXPECT_EQ(store[0], 2);
}

TEST(ScriptRecordArea, TextMustBeLoaded)
{
    AreaFixture save(10, false, false);
    // No lines were chosen, yet the save is refused: saving needs the text in any case, whereas
    // loading needs it only when there are lines to fill.
    save.Run({kEsc, 0x26, 0, Y});
    EXPECT_EQ(save.O().accumulator, 0);
    EXPECT_EQ(save.h.services.quitRequests, 1);
    EXPECT_TRUE(save.log.Saw(kLogError, "Text MUST be completely loaded before rms access."));
    EXPECT_FALSE(save.h.folder.Has("store0.rs"));

    AreaFixture load(10, false, false);
    load.Seed("expect/lines.rs");
    load.Run({kEsc, 0x32, 0, 2, 1, kEsc, 0x26, 1, Y});
    EXPECT_EQ(load.O().accumulator, 0);
    EXPECT_EQ(load.h.services.quitRequests, 1);
    EXPECT_TRUE(load.log.Saw(kLogError,
                             "When trying to load rms strings, the text file MUST be loaded before rms access."));
    // Without lines to load the text is not needed.
    AreaFixture plain(10, false, false);
    plain.Seed("expect/lines.rs");
    plain.Run({kEsc, 0x26, 1, Y});
    EXPECT_EQ(plain.O().accumulator, 1);
    EXPECT_EQ(plain.Area().At(6), 0x34);
}

TEST(ScriptRecordArea, TheSplashEndsTheObject)
{
    for (uint8_t sub : {0, 1}) {
        AreaFixture f(10);
        f.h.scene().splash.showing = true;
        // A value neither command sets, so the check below proves that the accumulator was written
        // before the object ended.
        f.O().accumulator = 9;
        EXPECT_NE(f.Run({kEsc, 0x26, sub, Y}), 0) << int{sub};
        // The save succeeds and gives 1; the load finds no store in the fresh folder and gives 0.
        EXPECT_EQ(f.O().accumulator, sub == 0 ? 1 : 0) << int{sub};
    }
    // The same save without the splash: Run returns 0 and the object lives on.
    AreaFixture f(10);
    EXPECT_EQ(f.Run({kEsc, 0x26, 0, Y}), 0);
}

TEST(ScriptRecordArea, ResizeAndTheEffectiveSize)
{
    AreaFixture f(10);
    f.Area().At(0) = 1;
    f.Run({kEsc, 0x26, 2, 6, Y});
    // Resizing does not keep the old contents: byte 0 was 1 and is 0 afterwards.
    EXPECT_EQ(f.AreaBytes(), std::vector<uint8_t>(6, 0));
    EXPECT_EQ(f.h.script().recordAreaSizeOverride, 6);
    // The size set by the script takes precedence over the 10 bytes of the settings.
    EXPECT_EQ(RecordAreaBytes(f.h.scene(), f.h.script()), 6);

    // To nothing: loads and saves touch no byte, and the record says 0.
    for (int n : {0, -4}) {
        AreaFixture z(10);
        z.Seed("expect/lines.rs");
        // Resize, load and save in one run. B(-4) is 0xFC, which is read as a negative size and
        // gives an empty area, just as 0 does.
        z.Run({kEsc, 0x26, 2, B(n), kEsc, 0x26, 1, kEsc, 0x26, 0, Y});
        EXPECT_EQ(z.Area().GetLength(), 0) << n;
        EXPECT_EQ(RecordAreaBytes(z.h.scene(), z.h.script()), 0) << n;
        const std::vector<uint8_t> store = z.Store();
        ASSERT_EQ(store.size(), 16u + 12u) << n;
        // Offset 20 is 4 bytes into the record, where the area's size is kept.
        EXPECT_EQ(store[20], 0) << n;  // S
    }
    // A sub-command without a row reads nothing more.
    AreaFixture other(10);
    // If sub-command 5 took an operand, it would swallow the 0x08, and the command that sets the
    // accumulator to 3 would be lost.
    other.Run({kEsc, 0x26, 5, 0x08, 3, Y});
    EXPECT_EQ(other.O().accumulator, 3);
}

TEST(ScriptRecordArea, CopiesAgainstTheBytecode)
{
    // The data table lies at 20..29 of the bytecode.
    auto code = [](std::vector<uint8_t> head) {
        // Padding with yields puts the table at offset 20 whatever the length of the command in
        // front of it, and makes the bytecode 30 bytes long.
        head.resize(20, Y);
        for (int i = 0; i < 10; ++i)
            head.push_back(static_cast<uint8_t>(0xA0 + i));
        return head;
    };
    // The copy covers rows * width bytes, starting at byte a of the area and at base + row * width
    // of the bytecode. In the first case 20 + 1 * 2 = 22, so area bytes 2 to 5 land on 22 to 25. A
    // range that leaves either side is refused whole: 8 + 3 passes the area's 10 bytes, 28 + 4 the
    // bytecode's 30.
    const struct {
        const char* what;
        uint8_t sub;
        int a, base, row, rows, width;
        std::vector<uint8_t> area;
        std::vector<uint8_t> table;
    } cases[] = {
        {"to code: 2 rows of 2 from row 1", 3, 2, 20, 1, 2, 2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         {0xA0, 0xA1, 2, 3, 4, 5, 0xA6, 0xA7, 0xA8, 0xA9}},
        {"from code", 4, 6, 20, 2, 2, 2, {0, 1, 2, 3, 4, 5, 0xA4, 0xA5, 0xA6, 0xA7},
         {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9}},
        {"past the area's end: refused", 3, 8, 20, 0, 1, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9}},
        {"past the bytecode's end: refused", 4, 0, 28, 0, 1, 4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9}},
        {"a negative area start", 3, -1, 20, 0, 1, 2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9}},
        {"negative rows", 3, 0, 20, 0, -1, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9}},
        {"127 x 127 bytes: refused", 4, 0, 20, 0, 127, 127, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9}},
    };
    for (const auto& c : cases) {
        AreaFixture f(10);
        for (int i = 0; i < 10; ++i)
            f.Area().At(i) = static_cast<u8>(i);
        // The base address is three bytes, lowest first.
        f.Run(code({kEsc, 0x26, c.sub, B(c.a), B(c.base), B(c.base >> 8), B(c.base >> 16), B(c.row), B(c.rows),
                    B(c.width), Y}));
        EXPECT_EQ(f.AreaBytes(), c.area) << c.what;
        const auto& bytes = f.h.script().bytecode;
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 20, bytes.end()), c.table) << c.what;
        // A refused copy is silently skipped and does not ask the program to quit.
        EXPECT_EQ(f.h.services.quitRequests, 0) << c.what;
    }
}

TEST(ScriptRecordArea, BlobWriteCode)
{
    // Text line 3 ("NAME", id 5) names the blob; bytes 12..14 of the bytecode are written.
    auto run = [](AreaFixture& f, int overwrite) {
        // The operands are the line id 5, the address 10 in three bytes, the offset 2, the length
        // 3 and the overwrite flag. 10 + 2 = 12 is the position of 0x61, behind the command's ten
        // bytes and two yields.
        f.Run({kEsc, 0x32, 1, 5, 10, 0, 0, 2, 3, B(overwrite), Y, Y, 0x61, 0x62, 0x63, Y});
        return f.O().accumulator;
    };
    AreaFixture f(10);
    EXPECT_EQ(run(f, 0), kBlobWritten);
    CBuffer<u8> blob;
    ASSERT_TRUE(BlobStoreRead(CString8("NAME"), blob));
    EXPECT_EQ(std::vector<uint8_t>(blob.begin(), blob.end()), (std::vector<uint8_t>{0x61, 0x62, 0x63}));
    // The blob exists by now, so without the overwrite flag the write is turned down with a result
    // of its own, distinct from a failure.
    EXPECT_EQ(run(f, 0), kBlobExists);
    EXPECT_EQ(run(f, 0x100), kBlobExists) << "only the low byte of overwrite counts";
    EXPECT_EQ(run(f, 1), kBlobWritten);

    // A range outside the bytecode is refused.
    AreaFixture out(10);
    // The bytecode is 11 bytes long, so a range of 100 bytes from offset 12 lies outside it.
    out.Run({kEsc, 0x32, 1, 5, 10, 0, 0, 2, 100, 0, Y});
    EXPECT_EQ(out.O().accumulator, kBlobFailed);
    EXPECT_FALSE(out.h.folder.Has("name.rs"));

    // Names that leave the data folder, or hold a NUL, fail like a missing store.
    for (const char* name : {"../x", "/tmp/corvello_blob_abs", "a\x01" "b"}) {
        AreaFixture bad(10);
        // A std::string makes the test below compare characters, not pointers. The literal is
        // split because "\x01b" would be read as a single hex escape.
        std::string text(name);
        const bool nul = text == "a\x01" "b";
        // A C string cannot carry a NUL, so the name goes in with 0x01 as a placeholder, which
        // SetChar then replaces.
        bad.h.scene().textTable.SetLine(2, CString8(text.c_str()));
        // Line 2 starts behind two slots of the same room: its second character becomes 0.
        if (nul)
            bad.h.scene().textTable.SetChar(2 * (bad.h.scene().textTable.LineCapacity(0) + 1) + 1, 0);
        bad.Run({kEsc, 0x32, 1, 4, 10, 0, 0, 2, 3, 1, Y, Y, 0x61, 0x62, 0x63, Y});
        EXPECT_EQ(bad.O().accumulator, kBlobFailed) << name;
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(bad.h.folder.Path()).parent_path() / "x.rs"))
            << name;
        EXPECT_FALSE(std::filesystem::exists("/tmp/corvello_blob_abs.rs")) << name;
    }
}

// rms_save_named names a file of the data folder itself: a name through a link to a folder
// outside fails like a missing store, and a store that is a link to a file outside is neither
// loaded through nor written through.
TEST(ScriptRecordArea, NamedStoresStayInTheDataFolderItself)
{
    testsupport::TempDir outside;
    AreaFixture f(10);
    std::filesystem::create_directory_symlink(outside.Path(), f.h.folder / "linkdir");
    // Both kinds of slash are tried, since either could lead through the link.
    for (const char* name : {"linkdir/viadir", "linkdir\\viadir"})
        EXPECT_FALSE(rmsStoreData(f.O(), CString8(name))) << name;
    EXPECT_TRUE(std::filesystem::is_empty(outside.Path()));

    std::filesystem::copy_file(Fixture("expect/lines.rs"), outside / "victim.rs");
    std::filesystem::create_symlink(outside / "victim.rs", f.h.folder / "linked.rs");
    EXPECT_FALSE(LoadRmsStrings(f.O(), CString8("linked")));
    // Saving succeeds because the link itself gives way to a regular file, which leaves the file
    // it pointed to unchanged.
    EXPECT_TRUE(rmsStoreData(f.O(), CString8("linked")));
    EXPECT_FALSE(std::filesystem::is_symlink(f.h.folder / "linked.rs"));
    EXPECT_EQ(outside.Get("victim.rs"), f.Expected("expect/lines.rs"));
}

TEST(ScriptRecordArea, AModuleSwitchSavesWhenAsked)
{
    for (bool asked : {false, true}) {
        AreaFixture f(10);
        f.Area().At(0) = 3;
        if (asked)
            f.Run({kEsc, 0xFE, Y});
        // The request was made in an earlier run, so it has to be remembered on the object until
        // the switch. Afterwards it is 0 in both cases.
        f.Run({kEsc, 0x0B, 1});
        EXPECT_EQ(f.h.folder.Has("store0.rs"), asked);
        EXPECT_EQ(f.O().recordAreaSave, 0);
        if (asked) {
            const std::vector<uint8_t> store = f.Store();
            ASSERT_EQ(store.size(), 16u + 12u + 10u);
            // 16 + 12 = 28 is the first byte of the area.
            EXPECT_EQ(store[28], 3);
        }
    }
}

// A save killed part-way leaves the store as it was before or as it is after, never broken.
TEST(ScriptRecordArea, ASaveKilledPartWayLeavesALoadableStore)
{
    // A large area makes a save take longer, so the kill is more likely to fall in the middle of
    // one.
    AreaFixture f(60000);
    for (int i = 0; i < 60000; ++i)
        f.Area().At(i) = 0xEE;
    // A complete store exists before the fork, so there is something to load even if the child
    // finishes no save at all.
    ASSERT_TRUE(rmsStoreData(f.O(), CString8("")));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child never leaves this loop, so it cannot run on into the rest of the test. It has its
    // own copy of the area but writes to the same folder as the parent.
    if (child == 0) {
        for (int round = 0;; ++round) {
            // One value fills the area in each round, so a mixture of two saves would show as
            // unequal bytes.
            for (int i = 0; i < 60000; ++i)
                f.Area().At(i) = static_cast<u8>(round);
            rmsStoreData(f.O(), CString8(""));
        }
    }
    usleep(300 * 1000);
    kill(child, SIGKILL);
    int status = 0;
    // Waiting for the child ensures that nobody is still writing when the store is loaded.
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    f.Run({kEsc, 0x26, 1, Y});
    EXPECT_EQ(f.O().accumulator, 1);
    // Which round survived is left open; it may also be the 0xEE of the first save. Only the
    // bytes' agreement matters.
    const uint8_t first = f.Area().At(0);
    // ASSERT stops at the first differing byte, where EXPECT could report thousands.
    for (int i = 0; i < 60000; ++i)
        ASSERT_EQ(f.Area().At(i), first) << i;
}

}  // namespace
