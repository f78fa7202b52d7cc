// Text messages: the address each number is sent to, the status after each kind of send, the
// outbox lines, and the hexadecimal form of data messages.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/log.h"
#include "host/files.h"
#include "host/phone_outbox.h"
#include "platform/sms.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(SmsAddress, NumbersBecomeAddresses)
{
    struct Case {
        const char* number;
        int32_t type;
        const char* address;
    } cases[] = {
        {"0044123456", 1, "+44123456"},
        {"+44123456", 1, "+44123456"},
        {"12+3", 1, "12+3"},
        {"0123456", 2, "123456"},
        {"123456", 2, "123456"},
        {"0", 2, ""},
        {"00", 1, "+"},
        {"", 2, ""},
    };
    for (const Case& c : cases) {
        SmsAddress a = SmsAddressOf(c.number);
        EXPECT_EQ(a.type, c.type) << c.number;
        EXPECT_STREQ(a.address.CStr(), c.address) << c.number;
    }
    EXPECT_EQ(SmsAddressOf(CString8(std::string(300, '5').c_str())).address.GetLength(), 255);
}

class Sms : public ::testing::Test {
protected:
    void SetUp() override { Use(dir.Path()); }
    void TearDown() override { Use(""); }
    static void Use(const std::string& d)
    {
        host::SetPackageDir(d);
        host::SetDataDir(d);
    }
    std::string Outbox() const
    {
        auto bytes = dir.Get(host::kOutboxFileName);
        return std::string(bytes.begin(), bytes.end());
    }
    testsupport::TempDir dir;
};

TEST_F(Sms, StatusFollowsEachSend)
{
    CSMS sms;
    EXPECT_EQ(sms.status, -1);

    // The outbox cannot be opened: false, status unchanged.
    Use(dir / "missing");
    EXPECT_FALSE(sms.SendTextSms("0123456", "hi"));
    EXPECT_EQ(sms.status, -1);
    Use(dir.Path());

    EXPECT_TRUE(sms.SendTextSms("0044123456", "Hello | there"));
    EXPECT_EQ(sms.status, 2);
    EXPECT_TRUE(sms.SendTextSms("0123456", "\x7f" "5"));  // font code 127 is the euro sign
    EXPECT_EQ(sms.status, 2);
    EXPECT_EQ(Outbox(), "international\t+44123456\tHello | there\n"
                        "national\t123456\t\xe2\x82\xac" "5\n");

    // A null number or text never reaches the outbox.
    EXPECT_FALSE(sms.SendTextSms(CString8(), "x"));
    EXPECT_FALSE(sms.SendTextSms("1", CString8()));
    EXPECT_EQ(sms.status, 2);

    // A write that fails: the outbox may not grow (the soft limit only, raised again after).
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    host::IgnoreFileSizeSignal();
    rlimit none = before;
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
    EXPECT_FALSE(sms.SendTextSms("123", "refused"));
    setrlimit(RLIMIT_FSIZE, &before);
    EXPECT_EQ(sms.status, 3);

    // A link in the outbox's place is not followed: it cannot be opened, false, status unchanged.
    std::filesystem::remove(dir / host::kOutboxFileName);
    std::filesystem::create_symlink(dir / "elsewhere.txt", dir / host::kOutboxFileName);
    EXPECT_FALSE(sms.SendTextSms("123", "refused"));
    EXPECT_EQ(sms.status, 3);
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere.txt"));
}

TEST_F(Sms, DataIsSentAsHexText)
{
    CSMS sms;
    const uint8_t bytes[] = {0x00, 0xAB, 0x10};
    EXPECT_TRUE(sms.SendDataSms("+1", bytes, 3));
    EXPECT_EQ(Outbox(), "international\t+1\t00ab10\n");
}

TEST_F(Sms, NumberAndTextStayOutOfTheLog)
{
    std::vector<std::string> lines;
    LogSetSink([&](int, const char* line) { lines.emplace_back(line); });
    CSMS sms;
    sms.SendTextSms("0044987654", "secret words");
    sms.SendTextSms("0987654", "secret words");
    LogSetSink({});
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("987654"), std::string::npos) << line;
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }
}

TEST(SmsReceived, PopsOnAFreshObjectFail)
{
    CSMS sms;
    CString8 text("untouched");
    EXPECT_FALSE(sms.PopReceivedText(text));
    EXPECT_STREQ(text.CStr(), "untouched");
    uint8_t bytes[2] = {7, 7};
    EXPECT_FALSE(sms.PopReceivedData(bytes, 2));
    EXPECT_EQ(bytes[0], 7);
}

TEST(SmsHex, BothWays)
{
    CString8 hex;
    const uint8_t bytes[] = {0x00, 0xAB, 0x10, 0xFF};
    BytesToHexText(hex, bytes, 4);
    EXPECT_STREQ(hex.CStr(), "00ab10ff");
    BytesToHexText(hex, bytes, 0);
    EXPECT_STREQ(hex.CStr(), "");

    struct Case {
        const char* text;
        int32_t capacity;
        int32_t result;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"00AB10", 8, 3, {0x00, 0xAB, 0x10}},
        {"00ab10", 2, 3, {0x00, 0xAB}},  // at most capacity bytes are written
        {"abc", 8, 1, {0xAB}},           // the unpaired last character is ignored
        {"gz", 8, 1, {0x23}},            // 'g' - 87 = 16, 'z' - 87 = 35: (16 << 4) + 35, low 8 bits
        {"", 8, 0, {}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out(8, 0xEE);
        EXPECT_EQ(HexTextToBytes(c.text, out.data(), c.capacity), c.result) << c.text;
        for (size_t i = 0; i < c.bytes.size(); ++i)
            EXPECT_EQ(out[i], c.bytes[i]) << c.text << " " << i;
        EXPECT_EQ(out[c.bytes.size()], 0xEE) << c.text;
    }
}

}  // namespace
