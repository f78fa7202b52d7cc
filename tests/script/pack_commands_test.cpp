// The pack and unpack values of escape 0xF0, its reserved values, links, the body key and the
// dialog labels; the HTTP requests themselves are in http_commands_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scene/device_host.h"
#include "tests/script/media_rig.h"
#include "tests/support/log_capture.h"

using namespace mediarig;
using testsupport::LogCapture;

namespace {

constexpr uint8_t kNet = 0xF0;
constexpr uint8_t kCursor = 3;  // global 3 holds the cursor
constexpr uint8_t kDest = 4;

// A base operand takes three bytes in the code; tests also pass negative bases to aim in front of
// the bytecode.
std::vector<uint8_t> Base(int32_t base = kDataAt)
{
    return Le(static_cast<uint32_t>(base), 3);
}

// Records what the commands hand to the device, with one list per call, so that a test can tell
// which of the two link calls was made.
class LinkDevice : public DeviceHost {
public:
    void OpenUrlFormatted(const CString8& url) override { formatted.emplace_back(url.CStr()); }
    void OpenUrlFromString(const CString8& url) override { fromString.emplace_back(url.CStr()); }
    void SetDialogLabel(int32_t which, const CString8& text) override
    {
        labels.emplace_back(std::to_string(which) + ":" + text.CStr());
    }
    std::vector<std::string> formatted;
    std::vector<std::string> fromString;
    std::vector<std::string> labels;
};

class PackCommands : public MediaTest {
protected:
    PackCommands()
    {
        // Commands name a line by its index plus 2: operand 2 is abc, 4 is xyz and 6 is secret.
        // The number limits the text: the line with 3 takes two characters in
        // ReadStringIsCutToTheLine.
        UseLines({{"abc", 10}, {"", 3}, {"xyz", 10}, {"", 1}, {"secret", 10}});
        // The scene gets the address, so the device is a member that lives through the Run calls
        // of a test body.
        h.services.device = &device;
    }
    LinkDevice device;
};

// The command writes a length byte and then the text, cut so that the cursor does not pass end:
// end 3 leaves room for the length 2 and ab. The answer leaves out the length byte, so the cursor
// moves one further than the answer. With end 0 not even the length byte fits: the answer is -1
// and nothing changes.
TEST_F(PackCommands, WriteString)
{
    const struct {
        int32_t end;
        std::vector<uint8_t> bytes;
        int32_t f;
    } cases[] = {
        {10, {3, 'a', 'b', 'c', 0xEE}, 3},
        {4, {3, 'a', 'b', 'c', 0xEE}, 3},
        {3, {2, 'a', 'b', 0xEE, 0xEE}, 2},
        {1, {0, 0xEE, 0xEE, 0xEE, 0xEE}, 0},
        {0, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, -1},
    };
    for (const auto& c : cases) {
        G(kCursor) = 0;
        // The 0xEE filling shows which bytes the command left alone.
        Run(Cat({{kEsc, kNet, 21, 2}, Base(), {kCursor, static_cast<uint8_t>(c.end)}}), std::vector<uint8_t>(5, 0xEE));
        EXPECT_EQ(Data(0, 5), c.bytes) << c.end;
        EXPECT_EQ(F(), c.f) << c.end;
        EXPECT_EQ(G(kCursor), c.f < 0 ? 0 : c.f + 1) << c.end;
    }
    // end counts from the base like the cursor.
    G(kCursor) = 2;
    // Cursor 2 and end 5 leave three bytes: the length 2, then a and b.
    Run(Cat({{kEsc, kNet, 21, 2}, Base(), {kCursor, 5}}), std::vector<uint8_t>(6, 0));
    EXPECT_EQ(Data(0, 6), (std::vector<uint8_t>{0, 0, 2, 'a', 'b', 0}));
    EXPECT_EQ(G(kCursor), 5);
}

// The closing pair 0x0A 0x0D goes before the text when room is short: end 3 keeps just a and the
// pair, end 2 the pair alone, and end 1 fails with -1 and writes nothing. Unlike in WriteString,
// the answer counts all bytes written and so equals the cursor's advance.
TEST_F(PackCommands, WriteLine)
{
    const struct {
        int32_t end;
        std::vector<uint8_t> bytes;
        int32_t f;
    } cases[] = {
        {10, {'a', 'b', 'c', 0x0A, 0x0D, 0xEE}, 5},
        {3, {'a', 0x0A, 0x0D, 0xEE, 0xEE, 0xEE}, 3},
        {2, {0x0A, 0x0D, 0xEE, 0xEE, 0xEE, 0xEE}, 2},
        {1, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, -1},
    };
    for (const auto& c : cases) {
        G(kCursor) = 0;
        Run(Cat({{kEsc, kNet, 134, 2}, Base(), {kCursor, static_cast<uint8_t>(c.end)}}), std::vector<uint8_t>(6, 0xEE));
        EXPECT_EQ(Data(0, 6), c.bytes) << c.end;
        EXPECT_EQ(F(), c.f) << c.end;
        EXPECT_EQ(G(kCursor), c.f < 0 ? 0 : c.f) << c.end;
    }
}

// Values 24, 23 and 22 write four, two and one bytes, highest first; the answer and the cursor's
// advance are both that width.
TEST_F(PackCommands, WriteNumbersBigEndian)
{
    const struct {
        std::vector<uint8_t> code;
        std::vector<uint8_t> bytes;
        int32_t f;
    } cases[] = {
        {Cat({{kEsc, kNet, 24}, Le(1, 4), Base(), {kCursor}}), {0, 0, 0, 1, 0xEE}, 4},
        {Cat({{kEsc, kNet, 24}, Le(static_cast<uint32_t>(-2), 4), Base(), {kCursor}}), {0xFF, 0xFF, 0xFF, 0xFE, 0xEE}, 4},
        {Cat({{kEsc, kNet, 23}, Le(0x1234, 2), Base(), {kCursor}}), {0x12, 0x34, 0xEE, 0xEE, 0xEE}, 2},
        {Cat({{kEsc, kNet, 22, 0x81}, Base(), {kCursor}}), {0x81, 0xEE, 0xEE, 0xEE, 0xEE}, 1},
    };
    for (const auto& c : cases) {
        G(kCursor) = 0;
        Run(c.code, std::vector<uint8_t>(5, 0xEE));
        EXPECT_EQ(Data(0, 5), c.bytes);
        EXPECT_EQ(F(), c.f);
        EXPECT_EQ(G(kCursor), c.f);
    }
}

TEST_F(PackCommands, ReadNumbers)
{
    // Value 19 reads two bytes unsigned, so FF FE is 65534, while 18 and 20 read one and four
    // bytes signed, so FF is -1.
    const struct {
        uint8_t value;
        std::vector<uint8_t> data;
        int32_t dest;
        int32_t f;
    } cases[] = {
        {19, {0xFF, 0xFE}, 65534, 2},
        {18, {0xFF}, -1, 1},
        {18, {0x7F}, 127, 1},
        {20, {0xFF, 0xFF, 0xFF, 0xFE}, -2, 4},
        {20, {0x01, 0x02, 0x03, 0x04}, 0x01020304, 4},
    };
    for (const auto& c : cases) {
        // Starting at 1, behind a filler byte, shows that the cursor is added to the base: read
        // from offset 0, FF FE would come out as 0xAAFF.
        G(kCursor) = 1;
        std::vector<uint8_t> data = {0xAA};
        data.insert(data.end(), c.data.begin(), c.data.end());
        Run(Cat({{kEsc, kNet, c.value}, Base(), {kCursor, kDest}}), data);
        EXPECT_EQ(G(kDest), c.dest);
        EXPECT_EQ(F(), c.f);
        EXPECT_EQ(G(kCursor), 1 + c.f);
    }
}

TEST_F(PackCommands, ReadStringIsCutToTheLine)
{
    G(kCursor) = 0;
    Run(Cat({{kEsc, kNet, 17}, Base(), {kCursor, 3}}), {5, 'h', 'e', 'l', 'l', 'o'});
    EXPECT_EQ(Line(1), "he");
    EXPECT_EQ(F(), 2);
    // Although two characters fit the line, the cursor passes the length byte and all five
    // characters, 1 + 5 = 6, so the next read starts at the next value.
    EXPECT_EQ(G(kCursor), 6);
    // The length byte is unsigned: 200 moves the cursor forward by 201 and copies what fits.
    G(kCursor) = 0;
    Run(Cat({{kEsc, kNet, 17}, Base(), {kCursor, 3}}), {200, 'x', 'y'});
    EXPECT_EQ(Line(1), "xy");
    EXPECT_EQ(F(), 2);
    EXPECT_EQ(G(kCursor), 201);
    // UTF-8 becomes the 8-bit code page.
    G(kCursor) = 0;
    Run(Cat({{kEsc, kNet, 17}, Base(), {kCursor, 2}}), {3, 0xC3, 0xA9, '!'});
    EXPECT_EQ(Line(0).size(), 2u);
    EXPECT_EQ(Line(0).back(), '!');
    // The answer is the three bytes taken from the data, not the two characters they become.
    EXPECT_EQ(F(), 3);
}

// Outside the bytecode nothing happens: writes answer -1, reads 0, the cursor stays.
TEST_F(PackCommands, OutsideTheBytecode)
{
    // Some bases lie far outside the bytecode, others close to the end of the three data bytes:
    // the four-byte read at offset 2 has one byte left, and the string read at offset 3 finds no
    // length byte.
    const struct {
        std::vector<uint8_t> code;
        int32_t f;
    } cases[] = {
        {Cat({{kEsc, kNet, 24}, Le(1, 4), Base(0x7FFFFF), {kCursor}}), -1},
        {Cat({{kEsc, kNet, 22, 1}, Base(-1), {kCursor}}), -1},
        {Cat({{kEsc, kNet, 21, 2}, Base(0x7FFFFF), {kCursor, 10}}), -1},
        {Cat({{kEsc, kNet, 134, 2}, Base(0x7FFFFF), {kCursor, 10}}), -1},
        {Cat({{kEsc, kNet, 20}, Base(kDataAt + 2), {kCursor, kDest}}), 0},
        {Cat({{kEsc, kNet, 18}, Base(-300), {kCursor, kDest}}), 0},
        {Cat({{kEsc, kNet, 17}, Base(kDataAt + 3), {kCursor, 2}}), 0},
        {Cat({{kEsc, kNet, 17}, Base(kDataAt), {kCursor, 2}}), 0},
    };
    for (const auto& c : cases) {
        G(kCursor) = 0;
        // 77 differs from anything a failed read might store, so a destination that was cleared
        // would be noticed; 9 likewise shows that the answer is really set.
        G(kDest) = 77;
        F() = 9;
        // The last case's length byte (4) promises more than there is.
        Run(c.code, {4, 'a', 'b'});
        EXPECT_EQ(F(), c.f);
        EXPECT_EQ(G(kCursor), 0);
        EXPECT_EQ(G(kDest), 77);
        EXPECT_EQ(Data(0, 3), (std::vector<uint8_t>{4, 'a', 'b'}));
        EXPECT_EQ(Line(0), "abc");
    }
}

TEST_F(PackCommands, ReservedAndEmptyValues)
{
    // The answer starts at 7, so a 7 in the table means that the command left it alone. Operands
    // must still be consumed in full: 96 takes two bytes, 124 three, and 125 a string up to its 0
    // and then a line.
    const struct {
        std::vector<uint8_t> code;
        int32_t f;
    } cases[] = {
        {{kEsc, kNet, 135}, 7},
        {{kEsc, kNet, 136}, 7},
        {{kEsc, kNet, 0}, 7},
        {{kEsc, kNet, 140}, 7},
        {{kEsc, kNet, 96, 1, 2}, 7},
        {{kEsc, kNet, 97}, 7},
        {{kEsc, kNet, 98}, 2},
        {Cat({{kEsc, kNet, 99, 1}, Le(2, 2)}), 0},
        {Cat({{kEsc, kNet, 100, 1}, Le(2, 2)}), 0},
        {{kEsc, kNet, 124, 1, 2, 3}, 7},
        {{kEsc, kNet, 125, 'x', 0, 2}, 0},
    };
    for (const auto& c : cases) {
        // Behind the command set_word g5 = 0x1234 shows that decoding stayed in step.
        G(5) = 0;
        F() = 7;
        Run(Cat({c.code, {0x03, 5}, Le(0x1234, 2)}));
        EXPECT_EQ(F(), c.f);
        EXPECT_EQ(G(5), 0x1234);
    }
    EXPECT_EQ(Line(0), "");
}

TEST_F(PackCommands, LinksKeyAndLabels)
{
    LogCapture log;
    // The last command sets label 2, which does not reach the device: labels holds just 0 and 1.
    Run({kEsc, kNet, 126, 4, kEsc, kNet, 127, 2, kEsc, 0xC8, 17, 0, 2, kEsc, 0xC8, 17, 1, 4, kEsc, 0xC8, 17, 2, 4});
    EXPECT_EQ(device.formatted, (std::vector<std::string>{"xyz"}));
    EXPECT_EQ(device.fromString, (std::vector<std::string>{"abc"}));
    EXPECT_EQ(device.labels, (std::vector<std::string>{"0:abc", "1:xyz"}));

    // A line with text becomes the body key and turns encryption on; the empty line, operand 5,
    // turns it off and clears the key.
    Run({kEsc, kNet, 139, 6});
    EXPECT_TRUE(h.scene().net.encryptBodies);
    EXPECT_STREQ(h.scene().net.bodyKey.CStr(), "secret");
    Run({kEsc, kNet, 139, 5});
    EXPECT_FALSE(h.scene().net.encryptBodies);
    EXPECT_TRUE(h.scene().net.bodyKey.IsEmpty());
    // The capture was opened before the key was set, so it covers both key commands: the key's
    // text must not show up in the log.
    EXPECT_EQ(log.All().find("secret"), std::string::npos);
}

}  // namespace
