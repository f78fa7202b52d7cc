#include "host/phone_book.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "host/utf.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kFixture = std::string(CORVELLO_FIXTURES_DIR) + "/phone_book";

std::string U8(const std::u16string& s)
{
    return host::Utf16ToUtf8(s);
}

std::string Number(const host::AddressBookContact& c, host::PhoneKind kind)
{
    return U8(c.numbers[static_cast<int>(kind)]);
}

// What reading one SIM location gives: the result code, then the entry's text and address.
struct SimLocation {
    uint32_t index;
    uint32_t result;
    const char* text;
    const char* address;
};

void ExpectLocations(const host::SimPhoneBook& sim, std::initializer_list<SimLocation> locations)
{
    for (const SimLocation& c : locations) {
        host::SimEntry e;
        EXPECT_EQ(sim.Read(c.index, e), c.result) << c.index;
        EXPECT_EQ(U8(e.text), c.text) << c.index;
        EXPECT_EQ(U8(e.address), c.address) << c.index;
    }
}

TEST(PhoneBookFile, ContactsFromTheFixture)
{
    auto contacts = host::ReadContacts(kFixture);
    ASSERT_EQ(contacts.size(), 8u);

    EXPECT_EQ(U8(contacts[0].givenName), "Anna");
    EXPECT_EQ(U8(contacts[0].familyName), "Smith");
    EXPECT_EQ(Number(contacts[0], host::PhoneKind::Mobile), "+44 7700 900001");
    EXPECT_EQ(Number(contacts[0], host::PhoneKind::Home), "020 7946 0001");
    EXPECT_EQ(Number(contacts[0], host::PhoneKind::Work), "020 7946 0002");
    EXPECT_EQ(U8(contacts[0].preferred), "+44 7700 900001");  // no pref: the first TEL

    EXPECT_EQ(U8(contacts[1].preferred), "0044123456");

    // FN alone is the whole name, in the family slot; a second WORK goes to Work2, FAX nowhere.
    EXPECT_EQ(U8(contacts[3].givenName), "");
    EXPECT_EQ(U8(contacts[3].familyName), "Bob");
    EXPECT_EQ(Number(contacts[3], host::PhoneKind::Work), "555-0100");
    EXPECT_EQ(Number(contacts[3], host::PhoneKind::Work2), "555-0101");
    EXPECT_EQ(Number(contacts[3], host::PhoneKind::Other), "");

    EXPECT_EQ(Number(contacts[4], host::PhoneKind::Car), "222");
    EXPECT_EQ(Number(contacts[5], host::PhoneKind::Pager), "0800 1");
    EXPECT_EQ(Number(contacts[5], host::PhoneKind::Other), "0800 2");
    for (const auto& n : contacts[6].numbers)
        EXPECT_TRUE(n.empty());
    EXPECT_EQ(Number(contacts[7], host::PhoneKind::Mobile), "07700900123");  // folded line
}

TEST(PhoneBookFile, SimFromTheFixture)
{
    host::SimPhoneBook sim = host::ReadSimPhoneBook(kFixture);
    EXPECT_EQ(sim.initError, 0u);
    EXPECT_EQ(sim.capsError, 0u);
    EXPECT_EQ(sim.lowestIndex, 1u);
    EXPECT_EQ(sim.highestIndex, 6u);

    ExpectLocations(sim, {
        {1, 0, "Dan Mobile", "0700111"},
        {2, host::kSimLocationEmpty, "", ""},
        {3, 0, "Cid", ""},
        {4, 0x88000064u, "", ""},
        {5, 0, "Ann SIM", "+3312345"},  // follows index 4
        {6, host::kSimLocationEmpty, "", ""},
        {7, host::kSimLocationEmpty, "", ""},
    });
}

TEST(PhoneBookFile, MissingFilesGiveEmptyBooks)
{
    testsupport::TempDir dir;
    EXPECT_TRUE(host::ReadContacts(dir.Path()).empty());
    host::SimPhoneBook sim = host::ReadSimPhoneBook(dir.Path());
    EXPECT_EQ(sim.initError, 0u);
    EXPECT_TRUE(sim.entries.empty());
    EXPECT_GT(sim.lowestIndex, sim.highestIndex);
}

TEST(PhoneBookFile, SimManagerStatesAndRanges)
{
    host::SimPhoneBook a = host::ParseSimVCard(
        "BEGIN:VCARD\r\nX-SIM-INIT-ERROR:0x80004005\r\nX-SIM-CAPS-ERROR:0x88000207\r\nEND:VCARD\r\n");
    EXPECT_EQ(a.initError, 0x80004005u);
    EXPECT_EQ(a.capsError, 0x88000207u);

    // A range too wide for any SIM is ignored; the entries then set it.
    host::SimPhoneBook b = host::ParseSimVCard(
        "BEGIN:VCARD\nX-SIM-RANGE:1-4000000000\nEND:VCARD\n"
        "BEGIN:VCARD\nX-SIM-INDEX:3\nFN:x\nEND:VCARD\n");
    EXPECT_EQ(b.lowestIndex, 1u);
    EXPECT_EQ(b.highestIndex, 3u);

    // Index past the cap: the range stays within it.
    host::SimPhoneBook c = host::ParseSimVCard("BEGIN:VCARD\nX-SIM-INDEX:4000000000\nFN:x\nEND:VCARD\n");
    EXPECT_LE(c.highestIndex - c.lowestIndex, host::kMaxSimRange);
}

TEST(PhoneBookFile, ParserToleratesDamage)
{
    // Unterminated cards, lines without a colon, escapes and bad UTF-8 neither crash nor hang.
    auto contacts = host::ParseContactsVCard(
        "garbage\nBEGIN:VCARD\nN:O\\;Brien;Pat\nTEL\nTEL;TYPE=\"cell\":1\\,2\nFN:\xff\xfe\n"
        "BEGIN:VCARD\nFN:Half");
    ASSERT_EQ(contacts.size(), 2u);
    EXPECT_EQ(U8(contacts[0].familyName), "O;Brien");
    EXPECT_EQ(U8(contacts[0].givenName), "Pat");
    EXPECT_EQ(Number(contacts[0], host::PhoneKind::Mobile), "1,2");
    EXPECT_EQ(U8(contacts[1].familyName), "Half");
}

// Where one TEL lands, by its TYPE list (vCard 3.0 TYPE= lists, quoted values, and 2.1 bare
// parameters alike); the first type in the order cell, car, pager, work, home wins.
TEST(VCardContacts, TelephoneTypesChooseTheSlot)
{
    struct Case {
        const char* tel;
        host::PhoneKind kind;
    };
    const Case cases[] = {
        {"TEL;TYPE=cell:1", host::PhoneKind::Mobile},
        {"TEL;type=CELL,voice:1", host::PhoneKind::Mobile},
        {"TEL;TYPE=\"work,cell\":1", host::PhoneKind::Mobile},
        {"TEL;CAR:1", host::PhoneKind::Car},
        {"TEL;TYPE=home;TYPE=pager:1", host::PhoneKind::Pager},
        {"item1.TEL;TYPE=work:1", host::PhoneKind::Work},
        {"TEL;TYPE=home:1", host::PhoneKind::Home},
        {"TEL;TYPE=voice:1", host::PhoneKind::Other},
        {"TEL:1", host::PhoneKind::Other},
        {"TEL;VALUE=uri;TYPE=home:1", host::PhoneKind::Home},
    };
    for (const Case& c : cases) {
        const std::string card = std::string("BEGIN:VCARD\nFN:x\n") + c.tel + "\nEND:VCARD\n";
        const auto contacts = host::ParseContactsVCard(card);
        ASSERT_EQ(contacts.size(), 1u) << c.tel;
        for (int k = 0; k < host::kPhoneKindCount; ++k)
            EXPECT_EQ(U8(contacts[0].numbers[k]), k == static_cast<int>(c.kind) ? "1" : "") << c.tel << " slot " << k;
    }
}

TEST(VCardContacts, FaxIsDroppedAndTakenSlotsOverflowOnce)
{
    const auto contacts = host::ParseContactsVCard(
        "BEGIN:VCARD\nFN:x\nTEL;TYPE=fax:0\nTEL;TYPE=home:1\nTEL;TYPE=home:2\nTEL;TYPE=home:3\n"
        "TEL;TYPE=cell:4\nTEL;TYPE=cell:5\nTEL;TYPE=cell,pref:6\nEND:VCARD\n");
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(Number(contacts[0], host::PhoneKind::Home), "1");
    EXPECT_EQ(Number(contacts[0], host::PhoneKind::Home2), "2");  // the third home number is dropped
    EXPECT_EQ(Number(contacts[0], host::PhoneKind::Mobile), "4");  // cell has no second slot
    EXPECT_EQ(Number(contacts[0], host::PhoneKind::Other), "");
    // The preferred number need not have a slot; without pref it would be the first TEL (the fax).
    EXPECT_EQ(U8(contacts[0].preferred), "6");
}

TEST(VCardContacts, NameForms)
{
    struct Case {
        const char* lines;
        const char* given;
        const char* family;
    };
    const Case cases[] = {
        {"N:Smith;Anna;;;\nFN:Anna Smith", "Anna", "Smith"},
        {"N:;Anna\nFN:Anna Smith", "", "Anna"},        // one part: shown alone, in the family slot
        {"N:Smith\nFN:Anna Smith", "", "Smith"},
        {"N:;;;;\nFN:Formatted", "", "Formatted"},    // an empty N falls back to FN
        {"FN: Spaced \\, out ", "", "Spaced , out"},  // trimmed, escapes resolved
        {"N:O\\;Neil;Ann", "Ann", "O;Neil"},
        {"n:lower;case", "case", "lower"},             // property names in any case
    };
    for (const Case& c : cases) {
        const std::string card = std::string("BEGIN:VCARD\n") + c.lines + "\nEND:VCARD\n";
        const auto contacts = host::ParseContactsVCard(card);
        ASSERT_EQ(contacts.size(), 1u) << c.lines;
        EXPECT_EQ(U8(contacts[0].givenName), c.given) << c.lines;
        EXPECT_EQ(U8(contacts[0].familyName), c.family) << c.lines;
    }
}

TEST(VCardSim, IndexesFollowOnAndLaterCardsReplace)
{
    const host::SimPhoneBook sim = host::ParseSimVCard(
        "BEGIN:VCARD\nFN:one\nTEL:1\nTEL:1b\nEND:VCARD\n"
        "BEGIN:VCARD\nX-SIM-INDEX:0x5\nN:Doe;Jo\nEND:VCARD\n"
        "BEGIN:VCARD\nN:Solo\nEND:VCARD\n"
        "BEGIN:VCARD\nX-SIM-INDEX:1\nFN:first again\nEND:VCARD\n"
        "BEGIN:VCARD\nX-SIM-INDEX:junk\nEND:VCARD\n");
    ExpectLocations(sim, {
        {1, 0, "first again", ""},  // replaced whole, the number too
        {2, host::kSimLocationEmpty, "", ""},
        {5, 0, "Jo Doe", ""},
        {6, 0, "Solo", ""},
    });
    EXPECT_EQ(sim.highestIndex, 6u);
}

}  // namespace
