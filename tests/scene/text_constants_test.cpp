/*
 * Checks that $(KEY) references in texts are replaced by stored values, and that a table of named
 * numbers is read from a file. The first fixture runs Add, Lookup and Expand on slot buffers of
 * its own, without files. The second points the host's directories at a fixture and a temporary
 * directory, where bytes written by a test take the place of the package's file. Those directories
 * are global state, so each test sets them first and clears them afterwards.
 */
#include "scene/text/text_constants.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/files.h"
#include "platform/engine_context.h"
#include "platform/engine_control.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kFixture = std::string(CORVELLO_FIXTURES_DIR) + "/text_table";

class TextConstantsTest : public ::testing::Test {
protected:
    TextConstantsTest() : constants(keys, values)
    {
        keys.Allocate(CTextConstants::kSlots);
        values.Allocate(CTextConstants::kSlots);
    }
    std::string Expanded(const char* text) const
    {
        CString8 s(text);
        constants.Expand(s);
        return s.CStr();
    }
    std::string Looked(const char* key) const
    {
        CString8 value;
        constants.Lookup(value, key);
        return value.CStr();
    }

    // Both buffers must stay declared before constants: members are built in declaration order,
    // and its constructor takes them.
    CBuffer<CString8> keys;
    CBuffer<CString8> values;
    CTextConstants constants;
};

TEST_F(TextConstantsTest, AddKeepsTheFirstValue)
{
    EXPECT_TRUE(constants.Add("NAME", "Ann"));
    EXPECT_TRUE(constants.Add("NAME", "Bob"));
    EXPECT_EQ(Looked("NAME"), "Ann");
    EXPECT_EQ(Looked("OTHER"), "OTHER");
}

TEST_F(TextConstantsTest, FiftySlots)
{
    for (int i = 0; i < CTextConstants::kSlots; ++i)
        ASSERT_TRUE(constants.Add(CString8::Formatted("K%d", i), CString8::Formatted("v%d", i))) << i;
    EXPECT_TRUE(constants.Add("K49", "again"));  // present: still true
    // K0 to K49 fill the table, so a new key is refused and its lookup gives back the key itself.
    EXPECT_FALSE(constants.Add("K50", "v50"));
    EXPECT_EQ(Looked("K50"), "K50");
    EXPECT_EQ(Looked("K49"), "v49");
}

TEST_F(TextConstantsTest, Expand)
{
    constants.Add("NAME", "Ann");
    constants.Add("LOOP", "x$(NAME)");
    constants.Add("EMPTY", "");
    // Expansion is a single pass: $(LOOP) yields x$(NAME), and the inserted reference is not
    // expanded again. An unknown key leaves its bare name, and an unclosed reference stays as
    // written.
    const std::pair<const char*, const char*> cases[] = {
        {"Hi $(NAME)!", "Hi Ann!"},
        {"Hi $(WHO)!", "Hi WHO!"},
        {"a $(NAME", "a $(NAME"},
        {"$(NAME) $(X", "Ann $(X"},
        {"$()", ""},
        {"$(LOOP)", "x$(NAME)"},
        {"$(NAME)$(NAME)", "AnnAnn"},
        {"[$(EMPTY)]", "[]"},
        {"no reference", "no reference"},
        {"$)($(NAME)", "$)(Ann"},
    };
    for (const auto& [text, expanded] : cases)
        EXPECT_EQ(Expanded(text), expanded) << text;
}

// The named numbers of "txtConsts.con", read once per engine context.
class TextConstantsFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host::SetPackageDir(kFixture);
        host::SetDataDir(data.Path());
        control.SetBasePath(CString8(kFixture.c_str()));
    }
    void TearDown() override
    {
        host::SetDataDir("");
        host::SetPackageDir("");
    }
    // Shadows the package's file with these bytes.
    void Put(const std::string& bytes)
    {
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // the next Load.
        std::ofstream(data.File("txtconsts.con"), std::ios::binary) << bytes;
    }

    testsupport::TempDir data;
    CEngineControl control;
};

TEST_F(TextConstantsFileTest, ReadWithTheContext)
{
    EngineContext context(control);
    ASSERT_EQ(context.text.textConstants.count, 3);
    EXPECT_STREQ(context.text.textConstants.names[0].CStr(), "LIVES");
    EXPECT_EQ(context.text.textConstants.values[0], 3);
    EXPECT_TRUE(context.text.textConstants.names[1].IsEmpty());
    EXPECT_EQ(context.text.textConstants.values[1], -7);
    EXPECT_STREQ(context.text.textConstants.names[2].CStr(), "SCORE");
    EXPECT_EQ(context.text.textConstants.values[2], 1000);
}

TEST_F(TextConstantsFileTest, MissingOrDamagedFilesLeaveTheTableEmpty)
{
    // A four-byte count, low byte first, then per entry a two-byte name length, the name and a
    // four-byte value: 4 + 2 + 2 + 4 = 12 bytes. The explicit length keeps the zero bytes.
    const std::string one = std::string("\x01\0\0\0\x02\0AB\x05\0\0\0", 12);
    TextConstantsFile file;
    // Filling the table first shows that a failed load also clears earlier entries.
    ASSERT_TRUE(CTextConstants::Load(&control, file));
    EXPECT_EQ(file.count, 3);

    const std::string damaged[] = {
        std::string("\x01\0\0", 3),                   // the count cut short
        std::string("\0\0\0\x10\x02\0AB\x05\0\0\0", 12),  // far more entries than bytes
        std::string("\x01\0\0\0\xff\xff" "AB\x05\0\0\0", 12),  // a name longer than the file
        one.substr(0, 7),                                // the name cut short
        one.substr(0, 10),                               // the value cut short
    };
    for (const std::string& bytes : damaged) {
        Put(bytes);
        EXPECT_FALSE(CTextConstants::Load(&control, file)) << bytes.size();
        EXPECT_EQ(file.count, 0);
        EXPECT_EQ(file.names.GetLength(), 0);
    }
    Put(one);
    ASSERT_TRUE(CTextConstants::Load(&control, file));
    EXPECT_EQ(file.count, 1);
    EXPECT_EQ(file.values[0], 5);

    // Without this, removing the shadowing file would let the package's own copy load again.
    host::SetPackageDir(data.Path());
    std::filesystem::remove(data.File("txtconsts.con"));
    EXPECT_FALSE(CTextConstants::Load(&control, file));
    EXPECT_EQ(file.count, 0);
}

}  // namespace
