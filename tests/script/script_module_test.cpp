#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/script/script_harness.h"
#include "tests/support/log_capture.h"

using testsupport::LogCapture;

namespace {

// A file of `size` bytes with module m's offset entry and, at `record`, a record of `length`
// claimed bytes followed by `actual` bytes 0x11, 0x12, ...
std::string ModuleFile(int m, uint32_t offset, int record, uint32_t length, int actual, size_t size = 0)
{
    std::string data(std::max<size_t>(size, static_cast<size_t>(record) + 5 + static_cast<size_t>(actual)), '\0');
    data[0] = 0x12;
    data[1] = static_cast<char>(0xFE);
    for (int k = 0; k < 3; ++k)
        data[static_cast<size_t>(2 + 3 * m + k)] = static_cast<char>((offset >> (8 * k)) & 0xFF);
    for (int k = 0; k < 4; ++k)
        data[static_cast<size_t>(record + k)] = static_cast<char>((length >> (8 * k)) & 0xFF);
    for (int k = 0; k < actual; ++k)
        data[static_cast<size_t>(record + 5 + k)] = static_cast<char>(0x11 + k);
    return data;
}

void WriteScripts(ScriptHarness& h, const std::string& data)
{
    std::ofstream(h.folder.File("allscripts1.bin"), std::ios::binary) << data;
}

TEST(ScriptModuleTest, RecordsLieWhereTheOffsetsPlaceThem)
{
    struct Case {
        int m;
        uint32_t offset;
        int record;
    } cases[] = {{0, 3, 5}, {2, 100, 106}, {2, 4, 11}, {1, 0, 8}, {1000, 0, 3005}};
    for (const Case& c : cases) {
        ScriptHarness h;
        WriteScripts(h, ModuleFile(c.m, c.offset, c.record, 3, 3));
        ASSERT_TRUE(LoadScriptModule(h.scene(), h.script(), c.m)) << c.m << " " << c.offset;
        const CBuffer<u8>& code = h.script().bytecode;
        ASSERT_EQ(code.GetLength(), 3);
        EXPECT_EQ(code[0], 0x11);
        EXPECT_EQ(code[2], 0x13);
        EXPECT_EQ(h.script().headerA, 0x12);
        EXPECT_EQ(h.script().headerB, -2);
        EXPECT_EQ(h.services.httpWorkerDeletions, 1);
    }
}

TEST(ScriptModuleTest, ModuleOfLengthZeroLoadsEmpty)
{
    ScriptHarness h;
    h.script().bytecode.Allocate(10);
    WriteScripts(h, ModuleFile(0, 3, 5, 0, 0));
    ASSERT_TRUE(LoadScriptModule(h.scene(), h.script(), 0));
    EXPECT_EQ(h.script().bytecode.GetLength(), 0);
}

// Short files and claims beyond the file fail with the corrupt message; a module number the table
// has no entry for says so with the numbers the file holds, where module 0 starts right behind the
// table as the package builder writes it. Either fails before anything is allocated and keeps the
// old bytecode.
TEST(ScriptModuleTest, RefusedFilesAndModuleNumbers)
{
    const char* const corrupt = "script file \"PATH\" is corrupt.";
    // Two modules of one byte each, as the package builder writes them: O(0) = 6, O(1) = 10.
    const std::string two("\0\0" "\x06\0\0" "\x0a\0\0" "\x01\0\0\0\0\x11" "\x01\0\0\0\0\x22", 20);
    struct Case {
        std::string data;
        int m;
        const char* message;
    } cases[] = {
        {ModuleFile(0, 3, 5, 4, 3), 0, corrupt},                  // one byte short
        {ModuleFile(0, 3, 5, 0xFFFFFFFF, 0, 20), 0, corrupt},     // a 4 GB claim in 20 bytes
        {ModuleFile(0, 3, 5, 0x7FFFFFFF, 0, 20), 0, corrupt},
        {ModuleFile(0, 0, 5, 1, 1), 1000, corrupt},               // entry beyond the file
        {ModuleFile(0, 0xFFFFFF, 5, 1, 1), 0, corrupt},           // record beyond the file
        {std::string("\0\0\3\0", 4), 0, corrupt},               // entry cut short
        {std::string("\0\0\3\0\0\1\0\0", 8), 0, corrupt},       // length cut short
        {two, 2, "load_module 2 names no module: PATH holds modules 0 to 1"},
        {two, 1000, "load_module 1000 names no module: PATH holds modules 0 to 1"},
        {two, -1, "load_module -1 names no module: PATH holds modules 0 to 1"},
        {ModuleFile(0, 0, 5, 1, 1), -1, "load_module -1 names no module of PATH"},
    };
    for (const Case& c : cases) {
        ScriptHarness h;
        h.script().bytecode.Allocate(7);
        WriteScripts(h, c.data);
        LogCapture log;
        EXPECT_FALSE(LoadScriptModule(h.scene(), h.script(), c.m));
        std::string message = c.message;
        message.replace(message.find("PATH"), 4, h.folder.Path() + "\\allscripts1.bin");
        EXPECT_TRUE(log.Saw(kLogError, message)) << log.All();
        EXPECT_EQ(h.script().bytecode.GetLength(), 7);
        if (c.message != corrupt) {
            EXPECT_EQ(h.scene().module.failure, message.c_str()) << "the message the run ends with";
        }
    }
    ScriptHarness h;
    WriteScripts(h, two);
    ASSERT_TRUE(LoadScriptModule(h.scene(), h.script(), 1));
    ASSERT_EQ(h.script().bytecode.GetLength(), 1);
    EXPECT_EQ(h.script().bytecode[0], 0x22);
}

TEST(ScriptModuleTest, MissingFile)
{
    ScriptHarness h;
    LogCapture log;
    EXPECT_FALSE(LoadScriptModule(h.scene(), h.script(), 0));
    EXPECT_TRUE(log.Saw(kLogError, "could not open " + h.folder.Path() + "\\allscripts1.bin"));
    EXPECT_FALSE(CScriptObject::init(h.scene(), h.script()));
    EXPECT_FALSE(h.scene().run.levelPresent);
}

TEST(ScriptModuleTest, InitStartsObjectZeroOnModuleZero)
{
    ScriptHarness h;
    WriteScripts(h, ModuleFile(0, 3, 5, 2, 2) + ModuleFile(1, 4, 8, 1, 1).substr(8));
    h.script().objects.clear();
    LogCapture log;
    ASSERT_TRUE(CScriptObject::init(h.scene(), h.script()));
    for (const char* label : {"CScriptObject.init1", "CScriptObject.init2", "CScriptObject.init3",
                              "CScriptObject.init5", "CScriptObject.init6"})
        EXPECT_TRUE(log.Saw(label)) << label;
    EXPECT_TRUE(h.scene().run.levelPresent);
    EXPECT_EQ(h.script().bytecode.GetLength(), 2);
    ASSERT_GE(h.script().objects.size(), 1u);
    ASSERT_TRUE(h.script().objects[0]);
    EXPECT_EQ(h.Object(0).pc, 0u);
    EXPECT_EQ(h.Object(0).ownIndex, 0);
    EXPECT_EQ(h.script().objectSlotCount, 1);
    for (int32_t hash : h.scene().module.nameHashes)
        EXPECT_EQ(hash, -1);
}

}  // namespace
