// Contacts: loading the fixture books in every mode, sorting, filtering and reading by
// distinct name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/log.h"
#include "engine_harness.h"
#include "host/files.h"
#include "platform/pim_mgr.h"
#include "scene/device_host.h"
#include "platform/win_ce_app.h"
#include "tests/support/temp_dir.h"
#include "tests/support/log_capture.h"

namespace {

using testsupport::LogCapture;

// The folder holds at least contacts.vcf, sim.vcf and lines.txt, which the engine fixture further
// down copies by name.
const std::string kFixture = std::string(CORVELLO_FIXTURES_DIR) + "/phone_book";


// Every test gets a fresh manager and fresh lists, with the host folders already pointing at the
// fixture. Init is left to the test, because it reads the SIM file and some tests switch the
// folder first.
class Contacts : public ::testing::Test {
protected:
    void SetUp() override { UseData(kFixture); }
    // The folder is set through a free function and outlives the fixture object, so it is reset
    // here to keep later tests off these books.
    void TearDown() override { host::SetDataDir(""); }
    void UseData(const std::string& dir)
    {
        host::SetPackageDir(dir);
        host::SetDataDir(dir);
    }
    // Returns the number of distinct names, not of entries: mode 's' on the fixture gives 11 for
    // 17 entries. LoadContactsInto only fills the lists; Sort must follow, since it brings equal
    // names together and counts them.
    int32_t Load(int32_t maxNameLength, char mode)
    {
        mgr.LoadContactsInto(lists, maxNameLength, mode);
        PhoneBook::Sort(lists);
        return lists.contactDistinctNames;
    }
    std::vector<std::string> Names()
    {
        std::vector<std::string> out;
        // The loop has no upper bound and relies on FindName turning negative past the last name.
        // An empty name cannot serve as the end mark, because a contact may have one: it is name 0
        // in mode 's'.
        for (int32_t n = 0;; ++n) {
            CString8 name = PhoneBook::GetName(lists, n);
            if (PhoneBook::FindName(lists, n) < 0) {
                EXPECT_STREQ(name.CStr(), "");
                break;
            }
            out.emplace_back(name.CStr());
        }
        return out;
    }
    // Here n counts distinct names in the current view, so the same n can mean another contact
    // after a filter or a load in another mode. The result is sorted because the order of numbers
    // under one name is not fixed; the sort is by bytes, which puts "+44" before "020".
    std::vector<std::string> Numbers(int32_t n)
    {
        std::vector<std::string> out;
        const int32_t count = PhoneBook::CountNumbers(lists, n);
        for (int32_t k = 0; k < count; ++k)
            out.emplace_back(PhoneBook::GetNumber(lists, n, k).CStr());
        // Index count is one past the last number and must read as empty text.
        EXPECT_STREQ(PhoneBook::GetNumber(lists, n, count).CStr(), "");
        std::sort(out.begin(), out.end());
        return out;
    }

    CWinCEPimMgr mgr;
    ContactLists lists;
};

using Strings = std::vector<std::string>;

// The 17 entries fold into 11 names, with 1, 2, 1, 3, 2, 1, 1, 1, 1, 2 and 2 numbers in the order
// of the list below.
TEST_F(Contacts, AllModeReadsTheAddressBookAndTheSim)
{
    ASSERT_TRUE(mgr.Init(nullptr));
    EXPECT_EQ(Load(20, 's'), 11);
    EXPECT_EQ(lists.contactCount, 17);
    EXPECT_EQ(lists.contactViewCount, 17);
    EXPECT_EQ(Names(), (Strings{"", "ann", "ann sim", "anna smith", "bob", "cid", "cid wong", "dan mobile",
                                "joanna brown", "john anderson", "maximilian feathe..."}));
    // After a load and sort the view maps each position to itself: the entries themselves have
    // been put in order, and the view only starts to differ once a filter drops some.
    for (int32_t i = 0; i < lists.contactCount; ++i)
        EXPECT_EQ(lists.contactView[i], i);

    EXPECT_EQ(Numbers(0), Strings{""});  // the SIM location that could not be read
    EXPECT_EQ(Numbers(1), (Strings{"111", "222"}));
    EXPECT_EQ(Numbers(3), (Strings{"+44 7700 900001", "020 7946 0001", "020 7946 0002"}));
    EXPECT_EQ(Numbers(4), (Strings{"555-0100", "555-0101"}));  // the fax is not listed
    EXPECT_EQ(Numbers(5), Strings{""});                        // an empty SIM number is an entry
    EXPECT_EQ(Numbers(7), Strings{"0700111"});
    EXPECT_EQ(Numbers(10), (Strings{"0800 1", "0800 2"}));
    // Valid names run from 0 to 10. An index outside them gives -1 rather than 0, so a caller can
    // tell a missing name from a count.
    EXPECT_EQ(PhoneBook::CountNumbers(lists, 11), -1);
    EXPECT_EQ(PhoneBook::CountNumbers(lists, -1), -1);
    // The limit of 20 includes the dots: 17 characters of the name plus 3.
    EXPECT_EQ(std::string(PhoneBook::GetName(lists, 10).CStr()).size(), 20u);
}

// The names of 'g' and 'x' do not overlap, and together, 7 + 4, they make up the 11 of mode 's'.
// Those of 'v' are a subset of 'g'. In all three modes there is one entry per name, so the entry
// count equals the number of names.
TEST_F(Contacts, ModesChooseTheirNumbers)
{
    ASSERT_TRUE(mgr.Init(nullptr));
    struct Case {
        char mode;
        int32_t entries;
        Strings names;
    } cases[] = {
        // One entry per contact with a number: the preferred (else the first) one.
        {'g', 7, {"ann", "anna smith", "bob", "cid wong", "joanna brown", "john anderson", "maximilian feathe..."}},
        {'v', 4, {"ann", "anna smith", "cid wong", "john anderson"}},
        {'x', 4, {"", "ann sim", "cid", "dan mobile"}},  // SIM only
    };
    // The same lists are loaded again for each mode, so a load has to replace what the one before
    // it left.
    for (const Case& c : cases) {
        Load(20, c.mode);
        EXPECT_EQ(lists.contactCount, c.entries) << c.mode;
        EXPECT_EQ(Names(), c.names) << c.mode;
        // Name 5 is "john anderson" in this mode, though it is "cid" in mode 's'. For "ann", mode
        // 's' lists 111 and 222, and here only 222 remains.
        if (c.mode == 'g') {
            EXPECT_EQ(Numbers(5), Strings{"0044123456"});
            EXPECT_EQ(Numbers(0), Strings{"222"});
        }
    }
}

// The arrays have to grow from 4 to 17 entries on the second load; keeping the first size would
// lose 13 of them. The third load checks the way back, where no entry of the larger load may show
// through.
TEST_F(Contacts, ALargerLoadAfterASmallerOneKeepsEveryEntry)
{
    ASSERT_TRUE(mgr.Init(nullptr));
    Load(20, 'v');
    ASSERT_EQ(lists.contactCount, 4);
    Load(20, 's');
    EXPECT_EQ(lists.contactCount, 17);
    // Checks the array's own length as well, since contactCount alone would not show storage that
    // stayed too short.
    EXPECT_EQ(lists.contactNames.GetLength(), 17);
    EXPECT_EQ(Names().size(), 11u);
    Load(20, 'v');
    EXPECT_EQ(lists.contactCount, 4);
    EXPECT_EQ(Names().size(), 4u);
}

// A match may begin at any word of the name: "an" finds "john anderson" through its second word,
// but not "joanna brown" or "dan mobile", where the letters lie inside a word. The names are held
// in lower case and the filter word is not converted, so "AN" finds nothing.
TEST_F(Contacts, FilterMatchesWordStarts)
{
    ASSERT_TRUE(mgr.Init(nullptr));
    Load(40, 's');
    struct Case {
        const char* word;
        int32_t distinct;
        Strings names;
    } cases[] = {
        {"an", 4, {"ann", "ann sim", "anna smith", "john anderson"}},
        {"mo", 1, {"dan mobile"}},
        {"AN", 0, {}},
        {"zz", 0, {}},
    };
    for (const Case& c : cases) {
        // Each filter starts from the whole list, not from the last view: "mo" finds "dan mobile"
        // although "an" has just dropped it.
        EXPECT_EQ(PhoneBook::Filter(lists, c.word), c.distinct) << c.word;
        EXPECT_EQ(Names(), c.names) << c.word;
        // The start index is one past the last name of the view, which CopyNames must refuse. For
        // a word without matches that is already index 0.
        EXPECT_EQ(PhoneBook::CopyNames(lists, static_cast<int32_t>(c.names.size()), 1, 0, -1,
                                       [](int32_t, const CString8&) {}),
                  false);
    }
    // The empty word keeps every entry; the view then is the whole list again.
    EXPECT_EQ(PhoneBook::Filter(lists, ""), 11);
    EXPECT_EQ(lists.contactViewCount, 17);
    // Numbers follow the view: "anna smith" keeps its three after a filter.
    PhoneBook::Filter(lists, "smith");
    // In the full list "anna smith" is name 3; the filter makes it name 0.
    EXPECT_EQ(Names(), Strings{"anna smith"});
    EXPECT_EQ(Numbers(0).size(), 3u);
}

// Lists built by hand, for the text-line writers.
void Fill(ContactLists& lists, const std::vector<std::pair<const char*, const char*>>& entries)
{
    const auto n = static_cast<int32_t>(entries.size());
    // The three arrays run in parallel and need their size before the loop writes by index. With
    // no entries the loop is skipped and Sort gets empty lists.
    lists.contactNames.Allocate(n);
    lists.contactNumbers.Allocate(n);
    lists.contactView.Allocate(n);
    for (int32_t i = 0; i < n; ++i) {
        lists.contactNames[i] = entries[static_cast<size_t>(i)].first;
        lists.contactNumbers[i] = entries[static_cast<size_t>(i)].second;
        lists.contactView[i] = i;
    }
    lists.contactCount = lists.contactViewCount = n;
    // Fill does not set contactDistinctNames itself; Sort works it out, so it has to come after
    // the counts.
    PhoneBook::Sort(lists);
}

TEST(PhoneBookLines, CopyNamesSkipsRepeatedNames)
{
    ContactLists lists;
    Fill(lists, {{"dan", "4"}, {"ann", "1"}, {"cid", "3"}, {"bob", "2"}, {"ann", "1b"}});
    EXPECT_EQ(lists.contactDistinctNames, 4);

    std::map<int32_t, std::string> lines;
    auto write = [&](int32_t line, const CString8& text) { lines[line] = text.CStr(); };
    ASSERT_TRUE(PhoneBook::CopyNames(lists, 0, 3, 10, 20, write));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[10], "ann");
    EXPECT_EQ(lines[11], "bob");
    EXPECT_EQ(lines[12], "cid");
    // Sorting does not promise which of two entries with equal names comes first, so either number
    // of "ann" is accepted.
    EXPECT_TRUE(lines[20] == "1" || lines[20] == "1b");
    EXPECT_EQ(lines[21], "2");
    EXPECT_EQ(lines[22], "3");

    // From name 2, names only, stopping at the end of the view.
    lines.clear();
    // Five names are asked for but only two are left from index 2, and that still counts as
    // success. A number line of -1 means no numbers are written.
    ASSERT_TRUE(PhoneBook::CopyNames(lists, 2, 5, 0, -1, write));
    EXPECT_EQ(lines, (std::map<int32_t, std::string>{{0, "cid"}, {1, "dan"}}));

    lines.clear();
    // Only the start index decides the result: a count of zero from an existing name succeeds and
    // writes nothing, while 4, one past the last of four names, and -1 fail without calling the
    // writer.
    EXPECT_TRUE(PhoneBook::CopyNames(lists, 1, 0, 0, -1, write));
    EXPECT_FALSE(PhoneBook::CopyNames(lists, 4, 1, 0, -1, write));
    EXPECT_FALSE(PhoneBook::CopyNames(lists, -1, 1, 0, -1, write));
    EXPECT_TRUE(lines.empty());

    EXPECT_TRUE(PhoneBook::CopyNumber(lists, 0, 1, 7, write));
    EXPECT_TRUE(lines[7] == "1" || lines[7] == "1b");
    EXPECT_FALSE(PhoneBook::CopyNumber(lists, 0, 2, 8, write));
    EXPECT_FALSE(PhoneBook::CopyNumber(lists, 1, 1, 8, write));  // bob has one number
    EXPECT_EQ(lines.count(8), 0u);
}

// Bytes compare as unsigned: "Z" (0x5A) comes before "a" (0x61), and 0xE9 comes after "j" (0x6A),
// whereas a signed comparison would put it first. Each number is chosen to equal its sorted
// position, so a name that moved without its number shows up at once.
TEST(PhoneBookLines, SortOrdersBytesAndKeepsPairs)
{
    ContactLists lists;
    Fill(lists, {{"j", "10"}, {"i", "9"}, {"h", "8"}, {"g", "7"}, {"f", "6"}, {"e", "5"}, {"d", "4"},
                 {"c", "3"}, {"b", "2"}, {"a", "1"}, {"\xe9t\xe9", "11"}, {"Z", "0"}});
    const char* order[] = {"Z", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "\xe9t\xe9"};
    const char* numbers[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"};
    for (int32_t i = 0; i < 12; ++i) {
        EXPECT_STREQ(lists.contactNames[i].CStr(), order[i]);
        EXPECT_STREQ(lists.contactNumbers[i].CStr(), numbers[i]);
    }
    ContactLists one;
    Fill(one, {{"x", "1"}});
    EXPECT_EQ(one.contactDistinctNames, 1);
    ContactLists none;
    Fill(none, {});
    EXPECT_EQ(none.contactDistinctNames, 0);
}

// The limit covers the three dots. "anna smith" has exactly 10 characters and stays whole at 10;
// at 9 it keeps 6 and adds the dots. A limit of 2 still gives all three dots, so the result can be
// longer than a limit below 3.
TEST(PhoneBookNames, ShortenedToTheLimit)
{
    struct Case {
        const char* name;
        int32_t max;
        const char* expected;
    } cases[] = {
        {"Anna SMITH", 20, "anna smith"},
        {"Anna Smith", 10, "anna smith"},
        {"Anna Smith", 9, "anna s..."},
        {"Anna Smith", 2, "..."},
    };
    for (const Case& c : cases) {
        CString8 name(c.name);
        ShortenContactName(name, c.max);
        EXPECT_STREQ(name.CStr(), c.expected) << c.name << " " << c.max;
    }
}

TEST_F(Contacts, NoFilesGiveEmptyListsAndAbsence)
{
    testsupport::TempDir empty;
    UseData(empty.Path());
    ASSERT_TRUE(mgr.Init(nullptr));
    // An absent SIM file counts as a SIM without entries, not as an unavailable one.
    EXPECT_FALSE(mgr.IsSimUnavailable());
    EXPECT_EQ(Load(20, 's'), 0);
    // No storage is allocated for an empty load, so the lookups below must answer from the counts
    // without touching the arrays.
    EXPECT_EQ(lists.contactNames.GetData(), nullptr);
    EXPECT_EQ(PhoneBook::FindName(lists, 0), -1);
    EXPECT_STREQ(PhoneBook::GetName(lists, 0).CStr(), "");
    EXPECT_EQ(PhoneBook::CountNumbers(lists, 0), -1);
    EXPECT_STREQ(PhoneBook::GetNumber(lists, 0, 0).CStr(), "");
    EXPECT_EQ(PhoneBook::Filter(lists, ""), 0);
}

// The SIM can fail at three stages with different results: an error on its capabilities lets Init
// succeed but marks the SIM unavailable, an error on starting makes Init fail, and an error on
// reading shows only during the load. Each block writes sim.vcf before Init, which already reads
// it.
TEST_F(Contacts, SimManagerFailuresAreLogged)
{
    testsupport::TempDir dir;
    UseData(dir.Path());
    {
        dir.Put("sim.vcf", std::string("BEGIN:VCARD\nX-SIM-CAPS-ERROR:0x88000207\nFN:never\nEND:VCARD\n"));
        LogCapture log;
        CWinCEPimMgr caps;
        EXPECT_TRUE(caps.Init(nullptr));
        EXPECT_TRUE(caps.IsSimUnavailable());
        EXPECT_TRUE(log.Saw(2, "CWinCEPimMgr error - SIM isn't inserted into the phone."));
        caps.LoadContactsInto(lists, 20, 'x');
        // The card named "never" must not appear once the SIM is unavailable.
        EXPECT_EQ(lists.contactCount, 0);
    }
    {
        dir.Put("sim.vcf", std::string("BEGIN:VCARD\nX-SIM-INIT-ERROR:0x80004005\nEND:VCARD\n"));
        LogCapture log;
        CWinCEPimMgr failed;
        EXPECT_FALSE(failed.Init(nullptr));
        EXPECT_TRUE(log.Saw(2, "CWinCEPimMgr::InitSIMManager() failed!"));
    }
    {
        LogCapture log;
        CWinCEPimMgr unread;
        dir.Put("sim.vcf", std::string("BEGIN:VCARD\nX-SIM-ERROR:0x12345\nEND:VCARD\n"));
        ASSERT_TRUE(unread.Init(nullptr));
        unread.LoadContactsInto(lists, 20, 'x');
        // A location that cannot be read still takes up an entry, as with name 0 of the fixture
        // books.
        EXPECT_EQ(lists.contactCount, 1);
        EXPECT_TRUE(log.Saw(2, "CWinCEPimMgr error - Uknown error"));
    }
}

// Two codes may share one text, and a code without its own, such as the one right after
// 0x88000345, falls back to the last text.
TEST(SimErrors, Texts)
{
    EXPECT_STREQ(SimErrorText(0x88000060u), "SIM isn't yet ready to perform the requested operation.");
    EXPECT_STREQ(SimErrorText(0x88000061u), "SIM isn't yet ready to perform the requested operation.");
    EXPECT_STREQ(SimErrorText(0x8800006Bu), "The Radio is off");
    EXPECT_STREQ(SimErrorText(0x88000203u), "Inorrect SIM was inserted.");
    EXPECT_STREQ(SimErrorText(0x88000345u), "Storage location is empty.");
    EXPECT_STREQ(SimErrorText(0x88000346u), "Uknown error");
}

// An engine whose application object holds a contacts manager over the fixture's books.
class PhoneBookEngine : public ::testing::Test {
protected:
    // The harness starts first, so that the books are copied into the data folder it uses, and the
    // copying comes before Init, which reads sim.vcf. The global application pointer is borrowed
    // for the test; TearDown must put it back before app is destroyed.
    void SetUp() override
    {
        ASSERT_TRUE(harness.Start());
        for (const char* name : {"contacts.vcf", "sim.vcf", "lines.txt"})
            std::filesystem::copy_file(kFixture + "/" + name, host::DataDir() + "/" + name);
        saved = theApp;
        theApp = &app;
        control = harness.control.get();
        app.pimMgr = std::make_unique<CWinCEPimMgr>();
        ASSERT_TRUE(app.pimMgr->Init(control));
    }
    void TearDown() override { theApp = saved; }

    // Members are destroyed in reverse order, so app and its manager, which was given the engine
    // control, go before the harness that holds that control.
    EngineHarness harness{"engine_keys"};
    CWinCEApp app;
    CWinCEApp* saved = nullptr;
    CEngineControl* control = nullptr;
};

TEST_F(PhoneBookEngine, LoadIntoTheContextAndCopyIntoTextLines)
{
    LogCapture log;
    EXPECT_EQ(PhoneBook::Load(control, 20, 's'), 11);
    // The log counts entries, while Load returns distinct names, hence 17 against 11.
    EXPECT_TRUE(log.Saw(0, "Loaded 17 contacts"));
    EngineContext* context = harness.Context();
    ASSERT_TRUE(context->textTable.Load("lines"));
    EXPECT_EQ(context->contacts.contactCount, 17);
    EXPECT_FALSE(context->input.inputBlocked);

    EXPECT_EQ(PhoneBook::Filter(control, "an"), 4);
    EXPECT_STREQ(PhoneBook::GetName(control, 3).CStr(), "john anderson");
    EXPECT_EQ(PhoneBook::CountNumbers(control, 3), 2);
    ASSERT_TRUE(PhoneBook::CopyNames(control, 1, 2, 10, 20));
    CString8 line;
    context->textTable.GetLine(10, line);
    EXPECT_STREQ(line.CStr(), "ann sim");
    context->textTable.GetLine(11, line);
    EXPECT_STREQ(line.CStr(), "anna smith");
    context->textTable.GetLine(20, line);
    EXPECT_STREQ(line.CStr(), "+3312345");
    // Number 1 is the second of two for "john anderson", in either order.
    ASSERT_TRUE(PhoneBook::CopyNumber(control, 3, 1, 30));
    context->textTable.GetLine(30, line);
    EXPECT_TRUE(line == "0044123456" || line == "0113 496 0000") << line.CStr();

    // What the class-based natives read through the engine's device host.
    DeviceHost* device = control->GetDeviceHost();
    // The list size counts entries in the view, not names: the four names left by "an" have 2 + 1
    // + 3 + 2 = 8 entries.
    EXPECT_EQ(device->ContactsListSize(), context->contacts.contactViewCount);
    EXPECT_STREQ(device->ContactsName(3).CStr(), "john anderson");
    EXPECT_STREQ(device->ContactsNumber(1, 0).CStr(), PhoneBook::GetNumber(control, 1, 0).CStr());
    EXPECT_STREQ(device->ContactsNumber(3, 2).CStr(), "");

    // The machine's clear: no storage, no entries; the distinct count keeps its value.
    device->ContactsClear();
    EXPECT_EQ(context->contacts.contactNames.GetData(), nullptr);
    EXPECT_EQ(context->contacts.contactViewCount, 0);
    // The 4 is left over from the filter on "an". After a clear, contactViewCount tells that the
    // lists are empty; this count does not.
    EXPECT_EQ(context->contacts.contactDistinctNames, 4);
    EXPECT_EQ(PhoneBook::Load(control, 20, 'v'), 4);
}

// The load holds up the frame behind the loading screen, raised for it: its background and its
// bar are drawn (and shown) before and after it, the progress text is switched off first and
// the bar after, and the screen goes down again.
TEST_F(PhoneBookEngine, LoadShowsTheLoadingScreen)
{
    EngineContext* context = harness.Context();
    LoadingScreenState& loading = context->loading;
    // All three parts start switched on, so the checks after the load can tell which ones it
    // turned off.
    loading.loadingBackgroundShown = true;
    loading.loadingBarShown = true;
    loading.progressTextShown = true;
    loading.loadingBackgroundColor[0] = 20;
    loading.loadingBackgroundColor[1] = 30;
    loading.loadingBackgroundColor[2] = 70;
    // A value the load cannot leave by accident; it has to end at 100.
    loading.percent = -5;
    Surface* frame = control->GetDisplay()->GetFrameSurface();
    CGraphics g(frame);
    g.SetClip(0, 0, frame->width, frame->height);
    // The frame is filled with colour 0 first, so finding the background colour in its first pixel
    // proves that the load drew it.
    g.SetNativeColor(0);
    g.FillRect(0, 0, frame->width, frame->height);

    EXPECT_EQ(PhoneBook::Load(control, 20, 's'), 11);
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(frame->pixels)[0], PackScreenRgb(20, 30, 70));
    EXPECT_FALSE(loading.loadingScreenShown);
    EXPECT_EQ(loading.percent, 100);
    EXPECT_FALSE(loading.progressTextShown);
    EXPECT_FALSE(loading.loadingBarShown);
    EXPECT_TRUE(loading.loadingBackgroundShown);
    EXPECT_FALSE(context->input.inputBlocked);

    // A screen that someone else raised stays up.
    PhoneBook::Clear(control);
    loading.loadingScreenShown = true;
    PhoneBook::Load(control, 20, 's');
    EXPECT_TRUE(loading.loadingScreenShown);
}

}  // namespace
