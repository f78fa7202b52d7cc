/*
 * Hands web and mail links to the desktop and derives a text identity for the machine. Link text
 * is turned into UTF-8, and mail fields are percent-encoded too, before host::OpenLink gets it;
 * only the web path passes a callback that suspends the application. The identity is built in
 * stages: the machine id is hashed into the application object's deviceId, and those bytes are
 * written as wide hexadecimal digits, then narrowed for the caller.
 */
#include "platform/device_services.h"

#include <cstring>
#include <string>

#include "core/log.h"
#include "core/sha1.h"
#include "host/files.h"
#include "host/phone_device.h"
#include "host/phone_launch.h"
#include "platform/engine_control.h"
#include "platform/win_ce_app.h"

namespace {

// The program's own application data: any fixed value works, and changing it changes every
// machine's identity as servers see it.
constexpr uint8_t kApplicationData[16] = {0x43, 0x6f, 0x72, 0x76, 0x65, 0x6c, 0x6c, 0x6f,
                                          0x9e, 0x21, 0x5b, 0x04, 0xd7, 0x3a, 0x68, 0xc1};

// Works on bytes, so a character of several UTF-8 bytes gets one escape for each: C3 A9 goes out
// as "%C3%A9". alsoKept may be empty but not null.
void AppendPercentEncoded(CString8& out, const CString8& utf8, const char* alsoKept)
{
    static const char kHex[] = "0123456789ABCDEF";
    for (int32_t i = 0; i < utf8.GetLength(); ++i) {
        const auto c = static_cast<unsigned char>(utf8.GetData()[i]);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        // strchr also matches the terminator of alsoKept, so without the test for 0 a zero byte
        // would be appended raw.
        if (unreserved || (c != 0 && std::strchr(alsoKept, c) != nullptr)) {
            out.AppendChar(static_cast<char>(c));
        } else {
            out.AppendChar('%');
            out.AppendChar(kHex[c >> 4]);
            out.AppendChar(kHex[c & 15]);
        }
    }
}

}  // namespace

void LogDroppedLinks(uint32_t dropped, host::LinkKind kind)
{
    if (kind == host::LinkKind::Mail) {
        Log(kLogWarning, "%u more mail links were not opened: after one, the next opens once the game was left and came back",
            dropped);
        return;
    }
    Log(kLogWarning, "%u more links of this frame were not opened: at most one opens a frame", dropped);
}

CString8 WebLinkFor(const CString8& url)
{
    if (!url.StartsWith("http://"))
        return CString8();
    return CString8::MakeUtf8(CString8(url.CStr()));
}

void OpenUrl(CString8 url)
{
    if (!IsEngineRunning())
        return;
    CString8 link = WebLinkFor(url);
    if (link.IsNull()) {
        theApp->engineControl->RequestQuit();
        return;
    }
    // The browser takes the user away, and the focus coming back resumes the game. A link that
    // is only recorded takes nobody anywhere, so the game goes on.
    host::OpenLink(link.CStr(), host::DataDir(), [] { SuspendApp(true); });
}

void OpenUrlFormatted(CEngineControl* /*owner*/, const CString8& url)
{
    OpenUrl(url);
}

void OpenUrlFromString(CEngineControl* /*owner*/, const CString8& url)
{
    OpenUrl(url);
}

CString8 MailtoLink(const CString8& address, const CString8& subject, const CString8& body)
{
    CString8 lines(body.CStr());
    // Must come before the encoding, which would otherwise send the bar itself as an escape.
    lines.ReplaceChar('|', '\r');
    CString8 link("mailto:");
    AppendPercentEncoded(link, CString8::MakeUtf8(CString8(address.CStr())), "@");
    link.Append("?subject=");
    // Nothing extra is kept here, so a "&" in the subject becomes "%26" and cannot start a new
    // field of the link.
    AppendPercentEncoded(link, CString8::MakeUtf8(CString8(subject.CStr())), "");
    link.Append("&body=");
    AppendPercentEncoded(link, CString8::MakeUtf8(lines), "");
    return link;
}

bool ComposeEmail(CString8 address, CString8 subject, CString8 body)
{
    const CString8 link = MailtoLink(address, subject, body);
    // The mail program comes over the game, which goes on; the user leaving for it and coming
    // back lets the next mail link open.
    return host::OpenLink(link.CStr(), host::DataDir(), {}, host::LinkKind::Mail);
}

int32_t DeviceUniqueId(const char* machineId, uint8_t* out, int32_t* length)
{
    if (machineId == nullptr || *machineId == 0 || out == nullptr || length == nullptr)
        return -1;
    // On entry *length is the room in out, on return the size needed or written. The error code
    // turns negative in the cast, so callers can test for < 0.
    if (*length < kDeviceIdSize) {
        *length = kDeviceIdSize;
        return static_cast<int32_t>(kErrorInsufficientBuffer);
    }
    Sha1 sha;
    sha.Update(machineId, std::strlen(machineId));
    sha.Update(kApplicationData, sizeof kApplicationData);
    sha.Final();
    std::memcpy(out, sha.GetDigest(), kDeviceIdSize);
    *length = kDeviceIdSize;
    return 0;
}

int32_t ReadDeviceUniqueId()
{
    if (theApp == nullptr)
        return -1;
    theApp->deviceIdLength = kDeviceIdSize;
    const std::string machineId = host::ReadMachineId();
    return DeviceUniqueId(machineId.c_str(), theApp->deviceId, &theApp->deviceIdLength);
}

uint32_t ByteToHexWide(uint8_t byte, char16_t* out, int32_t capacity, int32_t* written)
{
    static const char16_t kHex[] = u"0123456789ABCDEF";
    if (capacity < 3)
        return kErrorInsufficientBuffer;
    out[0] = kHex[byte >> 4];
    out[1] = kHex[byte & 15];
    out[2] = 0;
    if (written)
        *written = 2;
    return 0;
}

// Each byte's terminator is overwritten by the next byte's first digit, so count bytes need 2 *
// count + 1 units. For 20 bytes and 41 units, the last call has 41 - 38 = 3 left, just enough. A
// count of 0 writes nothing, not even a terminator.
uint32_t BytesToHexWide(const uint8_t* bytes, int32_t count, char16_t* out, int32_t capacity)
{
    for (int32_t i = 0; i < count; ++i) {
        int32_t written = 0;
        const uint32_t result = ByteToHexWide(bytes[i], out, capacity, &written);
        if (result != 0)
            return result;
        out += 2;
        capacity -= 2;
    }
    return 0;
}

bool GetDeviceID(CString8& out)
{
    // Set first, so that both failure returns leave the default in out.
    out = kDefaultDeviceId;
    if (ReadDeviceUniqueId() < 0) {
        Log(kLogError, "GetDeviceID() failed");
        return false;
    }
    int32_t n = theApp->deviceIdLength;
    if (n < 0 || n > kDeviceIdSize)
        n = kDeviceIdSize;
    char16_t text[41] = {};
    if (BytesToHexWide(theApp->deviceId, n, text, 41) != 0)
        return false;
    CString16 wide(text);
    wide.ToNarrow(out);
    return true;
}

int32_t EnsureNetworkConnection(const char* /*hostName*/)
{
    return 0;
}
