#pragma once

// Text messages for the scripts. On Linux nothing leaves the machine: a send is appended to the
// data folder's outbox (host/phone_outbox.h) with the address the phone would have dialled.

#include <cstdint>
#include <memory>

#include "core/string8.h"


struct ReceivedSms {
    CString8 text;
    std::unique_ptr<ReceivedSms> next;
};

class CSMS {
public:
    CSMS();
    ~CSMS();
    CSMS(const CSMS&) = delete;
    CSMS& operator=(const CSMS&) = delete;

    // Sends text (font codes) to number; true when the message was accepted.
    bool SendTextSms(const CString8& number, const CString8& text);
    // Sends the bytes as their lower-case hexadecimal text.
    bool SendDataSms(const CString8& number, const uint8_t* bytes, int32_t length);

    // Take the first received message out; false (out untouched) when there is none.
    bool PopReceivedText(CString8& out);
    bool PopReceivedData(uint8_t* bytes, int32_t length);
    // Appends a message to the received ones. This desktop stand-in has no radio: nothing but a
    // caller of its own (a test, a tool) delivers messages.
    void Deliver(const CString8& text);

    // -1 until a send reaches the outbox, then 2 (accepted) or 3 (refused).
    int32_t status = -1;

private:
    std::unique_ptr<ReceivedSms> received;
};

// Address type and address that a number is sent to: "00" becomes "+" (international); a
// number with "+" anywhere is international as it stands; any other is national without its
// leading "0". At most 255 characters.
struct SmsAddress {
    int32_t type = 2;  // 1 international, 2 national
    CString8 address;
};
SmsAddress SmsAddressOf(const CString8& number);

// Two lower-case hexadecimal characters per byte, high nibble first.
void BytesToHexText(CString8& out, const uint8_t* bytes, int32_t length);
// Decodes pairs of characters (digits, else character code - 87 after lower-casing) into at
// most capacity bytes; returns the text length / 2. A last unpaired character is ignored.
int32_t HexTextToBytes(const CString8& text, uint8_t* out, int32_t capacity);
