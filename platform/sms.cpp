#include "platform/sms.h"

#include <string>

#include "core/font_code_map.h"
#include "core/log.h"
#include "core/string16.h"
#include "host/files.h"
#include "host/phone_outbox.h"

namespace {

constexpr int32_t kMaxAddressLength = 255;

std::u16string Wide(const CString8& text)
{
    CString16 wide;
    FontCodesToWide(wide, CString8(text.CStr()));  // up to the first zero
    return std::u16string(wide.View());
}

}  // namespace

CSMS::CSMS() = default;

CSMS::~CSMS()
{
    // Unlink iteratively: a long list must not recurse through the node destructors.
    while (received)
        received = std::move(received->next);
}

SmsAddress SmsAddressOf(const CString8& number)
{
    SmsAddress a;
    const char* n = number.CStr();
    if (number.StartsWith("00")) {
        a.type = 1;
        a.address = "+";
        a.address.Append(n + 2);
    } else if (number.IndexOf('+') >= 0) {
        a.type = 1;
        a.address = n;
    } else {
        a.type = 2;
        a.address = n[0] == '0' ? n + 1 : n;
    }
    if (a.address.GetLength() > kMaxAddressLength)
        a.address.SetLength(kMaxAddressLength);
    return a;
}

bool CSMS::SendTextSms(const CString8& number, const CString8& text)
{
    // The number and the text are the user's own: they stay out of the log.
    Log(kLogInfo, "CSMS::SendTextSms(%d digits, %d characters)", number.GetLength(), text.GetLength());
    if (number.IsNull() || text.IsNull())
        return false;

    host::SmsOutbox outbox(host::DataDir());
    if (!outbox.Open())
        return false;
    // The outbox is ready at once: there is no message-available event to wait for.

    const SmsAddress address = SmsAddressOf(number);
    Log(kLogInfo, address.type == 1 ? "SendTextSms international number" : "SendTextSms number");
    const bool sent = outbox.Send(address.type == 1 ? host::SmsAddressType::International
                                                    : host::SmsAddressType::National,
                                  Wide(address.address), Wide(text));
    status = sent ? 2 : 3;
    outbox.Close();
    return sent;
}

bool CSMS::SendDataSms(const CString8& number, const uint8_t* bytes, int32_t length)
{
    CString8 hex;
    BytesToHexText(hex, bytes, length);
    return SendTextSms(number, hex);
}

bool CSMS::PopReceivedText(CString8& out)
{
    if (!received)
        return false;
    out = received->text;
    received = std::move(received->next);
    return true;
}

void CSMS::Deliver(const CString8& text)
{
    std::unique_ptr<ReceivedSms>* end = &received;
    while (*end)
        end = &(*end)->next;
    *end = std::make_unique<ReceivedSms>();
    (*end)->text = text;
}

bool CSMS::PopReceivedData(uint8_t* bytes, int32_t length)
{
    CString8 text;
    if (!PopReceivedText(text))
        return false;
    HexTextToBytes(text, bytes, length);
    return true;
}

void BytesToHexText(CString8& out, const uint8_t* bytes, int32_t length)
{
    static const char kDigits[] = "0123456789abcdef";
    out = "";
    for (int32_t i = 0; bytes && i < length; ++i) {
        out.AppendChar(kDigits[bytes[i] >> 4]);
        out.AppendChar(kDigits[bytes[i] & 15]);
    }
}

int32_t HexTextToBytes(const CString8& text, uint8_t* out, int32_t capacity)
{
    CString8 lower = text;
    lower.ToLower();
    const int32_t n = lower.GetLength() / 2;
    auto nibble = [](char c) -> uint32_t {
        return c >= '0' && c <= '9' ? static_cast<uint32_t>(c - '0')
                                    : static_cast<uint32_t>(static_cast<unsigned char>(c)) - 87u;
    };
    for (int32_t i = 0; out && i < n && i < capacity; ++i) {
        out[i] = static_cast<uint8_t>((nibble(lower.At(2 * i)) << 4) + nibble(lower.At(2 * i + 1)));
    }
    return n;
}
