// The host's side of the phone services: the vCard books, the outbox, recorded links, the
// vibration motor and the machine id.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/phone_book.h"
#include "host/phone_device.h"
#include "host/phone_launch.h"
#include "host/phone_outbox.h"
#include "host/phone_vibration.h"
#include "host/utf.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kFixture = std::string(CORVELLO_FIXTURES_DIR) + "/phone_book";

std::string U8(const std::u16string& s)
{
    return host::Utf16ToUtf8(s);
}

// A contact has one slot per kind of number, indexed by the enum's value; a kind the card does not
// give stays empty.
std::string Number(const host::AddressBookContact& c, host::PhoneKind kind)
{
    return U8(c.numbers[static_cast<int>(kind)]);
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

    // Read answers for each location by itself: the error at 4 does not stop 5 from being read.
    // Index 7, past the range, gets the same answer as an unused location inside it, and an entry
    // may have a name but no number, as 3 does.
    struct Case {
        uint32_t index;
        uint32_t result;
        const char* text;
        const char* address;
    } cases[] = {
        {1, 0, "Dan Mobile", "0700111"},
        {2, host::kSimLocationEmpty, "", ""},
        {3, 0, "Cid", ""},
        {4, 0x88000064u, "", ""},
        {5, 0, "Ann SIM", "+3312345"},  // follows index 4
        {6, host::kSimLocationEmpty, "", ""},
        {7, host::kSimLocationEmpty, "", ""},
    };
    for (const Case& c : cases) {
        host::SimEntry e;
        EXPECT_EQ(sim.Read(c.index, e), c.result) << c.index;
        EXPECT_EQ(U8(e.text), c.text) << c.index;
        EXPECT_EQ(U8(e.address), c.address) << c.index;
    }
}

TEST(PhoneBookFile, MissingFilesGiveEmptyBooks)
{
    testsupport::TempDir dir;
    EXPECT_TRUE(host::ReadContacts(dir.Path()).empty());
    host::SimPhoneBook sim = host::ReadSimPhoneBook(dir.Path());
    EXPECT_EQ(sim.initError, 0u);
    EXPECT_TRUE(sim.entries.empty());
    // No entries means a range that runs backwards, so a loop from the lowest to the highest index
    // does nothing.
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
    // 4000000000 fits in 32 bits, so it is a readable index; without the cap, a caller walking the
    // range would go through billions of locations.
    EXPECT_LE(c.highestIndex - c.lowestIndex, host::kMaxSimRange);
}

TEST(PhoneBookFile, ParserToleratesDamage)
{
    // Unterminated cards, lines without a colon, escapes and bad UTF-8 neither crash nor hang.
    auto contacts = host::ParseContactsVCard(
        "garbage\nBEGIN:VCARD\nN:O\\;Brien;Pat\nTEL\nTEL;TYPE=\"cell\":1\\,2\nFN:\xff\xfe\n"
        "BEGIN:VCARD\nFN:Half");
    // The second BEGIN closes the open card and the end of input closes the last, which makes two.
    // The escaped semicolon stays inside the family name instead of splitting it, the TEL without
    // a colon is dropped, and the FN after N does not replace the name.
    ASSERT_EQ(contacts.size(), 2u);
    EXPECT_EQ(U8(contacts[0].familyName), "O;Brien");
    EXPECT_EQ(U8(contacts[0].givenName), "Pat");
    EXPECT_EQ(Number(contacts[0], host::PhoneKind::Mobile), "1,2");
    EXPECT_EQ(U8(contacts[1].familyName), "Half");
}

TEST(PhoneText, Utf8RoundTrip)
{
    const std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";  // a é € 😀
    std::u16string wide = host::Utf8ToUtf16(text);
    // The emoji lies beyond 16 bits and becomes the pair D83D DE00, which must join up again on
    // the way back.
    EXPECT_EQ(wide, (std::u16string{u'a', 0xE9, 0x20AC, 0xD83D, 0xDE00}));
    EXPECT_EQ(host::Utf16ToUtf8(wide), text);
    // C0 AF is an overlong form that UTF-8 forbids: each byte becomes its own U+FFFD, and decoding
    // picks up again at the z.
    EXPECT_EQ(host::Utf8ToUtf16("\xc0\xafz"), (std::u16string{0xFFFD, 0xFFFD, u'z'}));
}

TEST(SmsOutbox, AppendsOneEscapedLinePerMessage)
{
    testsupport::TempDir dir;
    host::SmsOutbox box(dir.Path());
    ASSERT_TRUE(box.Open());
    // Tab parts the fields and a line feed ends the message, so both are escaped in the text. The
    // backslash is escaped too, or a typed backslash and n could not be told from a line feed.
    EXPECT_TRUE(box.Send(host::SmsAddressType::International, u"+44123456", u"Hello\nthere\t\\"));
    EXPECT_TRUE(box.Send(host::SmsAddressType::National, u"123456", u"\u20ac5"));
    box.Close();
    EXPECT_FALSE(box.Send(host::SmsAddressType::National, u"1", u"closed"));
    auto bytes = dir.Get(host::kOutboxFileName);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "international\t+44123456\tHello\\nthere\\t\\\\\n"
              "national\t123456\t\xe2\x82\xac" "5\n");
}

TEST(SmsOutbox, FailuresAreReported)
{
    testsupport::TempDir dir;
    host::SmsOutbox missing(dir / "no-such-folder");
    EXPECT_FALSE(missing.Open());

    // On Linux /dev/full can be opened but refuses writes for lack of space. Linked in under the
    // outbox's file name it lets Open succeed, so Send itself must notice the failed write and not
    // leave it in a buffer. The check is skipped where the device does not exist.
    if (std::filesystem::exists("/dev/full")) {
        std::filesystem::create_symlink("/dev/full", dir / host::kOutboxFileName);
        host::SmsOutbox full(dir.Path());
        ASSERT_TRUE(full.Open());
        EXPECT_FALSE(full.Send(host::SmsAddressType::National, u"1", u"no room"));
    }
}

TEST(ExternalLinks, RecordedOnePerLine)
{
    testsupport::TempDir dir;
    EXPECT_TRUE(host::OpenExternalLink("http://example.com/a%20b", dir.Path(), true));
    // A raw line break would split the entry in two, so CR and LF become %0D and %0A; the %20
    // already in the first link is not encoded again.
    EXPECT_TRUE(host::OpenExternalLink("mailto:x?body=a\r\nb", dir.Path(), true));
    auto bytes = dir.Get(host::kOpenedLinksFileName);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "http://example.com/a%20b\nmailto:x?body=a%0D%0Ab\n");
    EXPECT_FALSE(host::OpenExternalLink("http://x", dir / "missing", true));
}

TEST(VibrationMotor, OverlappingVibrationsEndWithTheLast)
{
    host::VibrationMotor motor;
    // 500 ms at 0 and 1000 ms at 100: on at 0, off at 1100 (not at 500).
    motor.Begin(0);
    // The motor stays on until each Begin has had its End: this second one adds no event, and
    // End(500) leaves one open.
    motor.Begin(100);
    motor.End(500);
    EXPECT_TRUE(motor.IsOn());
    motor.End(1100);
    EXPECT_FALSE(motor.IsOn());
    // A zero-length one on its own.
    motor.Begin(2000);
    motor.End(2000);
    motor.End(2001);  // an unmatched end changes nothing
    auto ev = motor.Events();
    // Events record only changes of state: on at 0, off at 1100, on at 2000, off at 2000. The
    // overlapping Begin, the End at 500 and the unmatched End leave none.
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_TRUE(ev[0].on);
    EXPECT_EQ(ev[0].timeMs, 0u);
    EXPECT_FALSE(ev[1].on);
    EXPECT_EQ(ev[1].timeMs, 1100u);
    EXPECT_EQ(ev[2].timeMs, 2000u);
    EXPECT_EQ(ev[3].timeMs, 2000u);
    EXPECT_FALSE(ev[3].on);

    // Ends reported out of order still stop the motor at the latest one.
    motor.ClearEvents();
    motor.Begin(3000);
    motor.Begin(3100);
    motor.End(4100);
    // The call that stops the motor carries 3500, but the event says 4100, because the latest end
    // time is kept across calls.
    motor.End(3500);
    ev = motor.Events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1].timeMs, 4100u);
}

TEST(MachineId, TrimmedOrEmpty)
{
    testsupport::TempDir dir;
    dir.Put("id", std::string("  0123abcd\n"));
    EXPECT_EQ(host::ReadMachineId((dir / "id").c_str()), "0123abcd");
    EXPECT_EQ(host::ReadMachineId((dir / "none").c_str()), "");
}

}  // namespace
