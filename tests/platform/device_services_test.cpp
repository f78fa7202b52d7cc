// Device services: the links handed to the desktop, the program folder helpers and the device
// identity.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "core/log.h"
#include "host/files.h"
#include "host/phone_device.h"
#include "host/phone_launch.h"
#include "platform/device_services.h"
#include "platform/win_ce_app.h"
#include "tests/support/temp_dir.h"
#include "engine_harness.h"

namespace {

// Takes a full path, in whatever folder. A missing file reads as an empty string, the same as an
// empty file.
std::string TempFolderBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(MailtoLink, FieldsArePercentEncoded)
{
    // Both fields are written even when empty. For the last case, byte 0xE9 becomes U+00E9, whose
    // UTF-8 bytes C3 A9 are then escaped one by one as %C3%A9.
    struct Case {
        const char* address;
        const char* subject;
        const char* body;
        const char* link;
    } cases[] = {
        {"x", "Hi there", "Line 1|Line 2 & more",
         "mailto:x?subject=Hi%20there&body=Line%201%0DLine%202%20%26%20more"},
        // Every pair of the phone's table, in subject and body.
        {"a@b.c", " &?=#\"", " &?=#\"", "mailto:a@b.c?subject=%20%26%3F%3D%23%22&body=%20%26%3F%3D%23%22"},
        // "|" is a line break only in the body; "%" is encoded, so the link stays well formed.
        {"x", "a|b 100%", "100%", "mailto:x?subject=a%7Cb%20100%25&body=100%25"},
        // The address is encoded too: it cannot add fields of its own.
        {"a b?cc=z@y&", "", "", "mailto:a%20b%3Fcc%3Dz@y%26?subject=&body="},
        // Font codes above 126 go out as UTF-8 through the code table (127 is the euro sign).
        {"x", "\x7f", "caf\xe9", "mailto:x?subject=%E2%82%AC&body=caf%C3%A9"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(MailtoLink(c.address, c.subject, c.body).CStr(), c.link) << c.subject;
}

// The prefix is matched by exact case, and a refused address gives a null string. An escape
// already present passes through: %20 stays %20 and does not become %2520.
TEST(WebLink, OnlyHttpAndNoDoubledPercent)
{
    EXPECT_STREQ(WebLinkFor("http://example.com/a%20b?q=1").CStr(), "http://example.com/a%20b?q=1");
    EXPECT_TRUE(WebLinkFor("https://example.com").IsNull());
    EXPECT_TRUE(WebLinkFor("").IsNull());
    EXPECT_TRUE(WebLinkFor(CString8()).IsNull());
    EXPECT_TRUE(WebLinkFor("HTTP://example.com").IsNull());
}

TEST(DeviceId, HexWriters)
{
    // Filled with non-zero units, so the string comparisons below end correctly only if the writer
    // adds the terminator itself.
    char16_t out[8] = {u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x'};
    int32_t written = 0;
    // Two digits and the terminator just fit into 3 units; the count written leaves the terminator
    // out. With 2 units the same call is refused.
    EXPECT_EQ(ByteToHexWide(0x0A, out, 3, &written), 0u);
    EXPECT_EQ(written, 2);
    EXPECT_EQ(std::u16string(out), u"0A");
    EXPECT_EQ(ByteToHexWide(0xFF, out, 2, &written), kErrorInsufficientBuffer);

    const uint8_t bytes[] = {0x0A, 0xFF, 0x10};
    EXPECT_EQ(BytesToHexWide(bytes, 3, out, 8), 0u);
    EXPECT_EQ(std::u16string(out), u"0AFF10");
    // Room for two bytes only: the third fails, the first two stay written.
    EXPECT_EQ(BytesToHexWide(bytes, 3, out, 6), kErrorInsufficientBuffer);
    // Bytes one and two take units 0 to 3. The third needs two digits and a terminator from unit 4
    // on, but only two units are left.
    EXPECT_EQ(std::u16string(out, 4), u"0AFF");
}

TEST(DeviceId, DerivedFromTheMachineId)
{
    uint8_t id[20] = {};
    // Room on the way in, bytes used on the way out.
    int32_t length = 20;
    ASSERT_EQ(DeviceUniqueId("0123456789abcdef0123456789abcdef", id, &length), 0);
    EXPECT_EQ(length, 20);
    // 20 bytes make 40 digits, plus the terminator.
    char16_t text[41] = {};
    ASSERT_EQ(BytesToHexWide(id, 20, text, 41), 0u);
    EXPECT_EQ(std::u16string(text), u"F0CBAE07ED5D7D08F32DBF7BF42DB3139E9AAF6C");

    EXPECT_LT(DeviceUniqueId("", id, &length), 0);
    // One byte less than the id needs, which must be refused.
    length = 19;
    EXPECT_NE(DeviceUniqueId("x", id, &length), 0);
}

TEST(DeviceId, GetDeviceIdUsesTheApplicationObject)
{
    CString8 out;
    CWinCEApp* saved = theApp;
    theApp = nullptr;
    EXPECT_FALSE(GetDeviceID(out));
    // Without an application object the call fails but still fills in a fixed id of the usual 40
    // digits, so the return value alone tells the two apart.
    EXPECT_STREQ(out.CStr(), "deadbeef01deadbeef01deadbeef01deadbeef01");

    const std::string machineId = host::ReadMachineId();
    // A host without a machine id has nothing to derive from, so this half is skipped there.
    if (!machineId.empty()) {
        CWinCEApp app;
        theApp = &app;
        ASSERT_TRUE(GetDeviceID(out));
        // The expected text is built with the same helpers, so this checks how they are joined;
        // the test above pins the derivation itself.
        uint8_t id[20] = {};
        int32_t length = 20;
        ASSERT_EQ(DeviceUniqueId(machineId.c_str(), id, &length), 0);
        char16_t text[41] = {};
        BytesToHexWide(id, 20, text, 41);
        CString8 expected;
        CString16(text).ToNarrow(expected);
        EXPECT_STREQ(out.CStr(), expected.CStr());
        EXPECT_EQ(out.GetLength(), 40);
        EXPECT_EQ(app.deviceIdLength, 20);
    }
    theApp = saved;
}

TEST(Network, NothingToBringUp)
{
    EXPECT_EQ(EnsureNetworkConnection("example.com"), 0);
}

TEST(ExternalLinksHeadless, OpenUrlRecordsHttpAndQuitsOnAnythingElse)
{
    EngineHarness harness("engine_keys");
    ASSERT_TRUE(harness.Start());
    // No engine running: nothing happens at all.
    OpenUrl("ftp://x");
    EXPECT_FALSE(harness.control->IsQuitting());

    CWinCEApp app;
    // OpenUrl finds the engine through the application object, so the control moves there for the
    // calls and back to the harness at the end.
    app.engineControl = std::move(harness.control);
    CWinCEApp* saved = theApp;
    theApp = &app;
    suspended = false;
    OpenUrl("http://example.com/a%20b");
    EXPECT_FALSE(app.engineControl->IsQuitting());
    EXPECT_FALSE(suspended);  // only recorded: the game goes on
    auto bytes = TempFolderBytes(host::DataDir() + "/" + host::kOpenedLinksFileName);
    // The whole file is this one line, so the ftp link opened earlier was not recorded.
    EXPECT_EQ(bytes, "http://example.com/a%20b\n");

    for (const char* other : {"https://example.com", "", "mailto:x"}) {
        OpenUrl(other);
        EXPECT_TRUE(app.engineControl->IsQuitting()) << other;
    }
    theApp = saved;
    suspended = true;
    // A quit request posts a close message; left in the queue, it would be picked up by a later
    // test.
    host::MainQueue().Clear();
    harness.control = std::move(app.engineControl);
}

TEST(ExternalLinksHeadless, ComposeEmailRecordsTheLink)
{
    testsupport::TempDir dir;
    host::SetPackageDir(dir.Path());
    host::SetDataDir(dir.Path());
    EXPECT_TRUE(ComposeEmail("x", "Hi there", "a|b"));
    auto bytes = dir.Get(host::kOpenedLinksFileName);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "mailto:x?subject=Hi%20there&body=a%0Db\n");
    // The folder belongs to this test, so neither setting may keep its path afterwards.
    host::SetDataDir("");
    host::SetPackageDir("");
}

}  // namespace
