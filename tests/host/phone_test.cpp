// The host's side of the phone services: the outbox, recorded links, the vibration motor and the
// machine id (the vCard books: phone_book_test.cpp).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/phone_device.h"
#include "host/phone_launch.h"
#include "host/phone_outbox.h"
#include "host/phone_vibration.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(SmsOutbox, AppendsOneEscapedLinePerMessage)
{
    testsupport::TempDir dir;
    host::SmsOutbox box(dir.Path());
    ASSERT_TRUE(box.Open());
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
