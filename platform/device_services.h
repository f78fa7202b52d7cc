#pragma once

// Small services that connect the runtime to the machine: web pages and e-mail through the
// desktop, the program's folder, the last system error, the device identity and the network.

#include <cstdint>

#include "core/string16.h"
#include "core/string8.h"
#include "host/phone_launch.h"

class CEngineControl;

// Opens an "http://" page in the desktop's browser and suspends the application (headless runs
// record the link and go on); any other text asks the engine to quit. Nothing happens while no
// engine runs. The text goes out as it is: a "%" stays a single "%".
void OpenUrl(CString8 url);
void OpenUrlFormatted(CEngineControl* owner, const CString8& url);
void OpenUrlFromString(CEngineControl* owner, const CString8& url);

// The log line of the links a display dropped: one link a frame, and one mail link until the game
// was left and came back (host/phone_launch.h).
void LogDroppedLinks(uint32_t dropped, host::LinkKind kind);

// The link OpenUrl hands on for url (font codes to UTF-8), or the null string when url does
// not begin with "http://".
CString8 WebLinkFor(const CString8& url);

// Opens a "mailto:" link in the desktop's mail program; true when it was handed on.
bool ComposeEmail(CString8 address, CString8 subject, CString8 body);

// "mailto:" + address + "?subject=" + subject + "&body=" + body, each field turned from font
// codes into percent-encoded UTF-8 ("|" in the body is a line break, %0D).
CString8 MailtoLink(const CString8& address, const CString8& subject, const CString8& body);

inline constexpr int kDeviceIdSize = 20;
inline constexpr const char* kDefaultDeviceId = "deadbeef01deadbeef01deadbeef01deadbeef01";

// The identity of this machine for this program: SHA-1 of the machine id followed by the
// program's 16 bytes of application data. 0, or a negative code when no machine id exists.
int32_t DeviceUniqueId(const char* machineId, uint8_t* out, int32_t* length);
// Reads the identity into the application object; 0 or a negative code.
int32_t ReadDeviceUniqueId();

inline constexpr uint32_t kErrorInsufficientBuffer = 0x8007007Au;
uint32_t ByteToHexWide(uint8_t byte, char16_t* out, int32_t capacity, int32_t* written);
uint32_t BytesToHexWide(const uint8_t* bytes, int32_t count, char16_t* out, int32_t capacity);

// The identity as 40 upper-case hexadecimal characters; false with kDefaultDeviceId when it
// cannot be read.
bool GetDeviceID(CString8& out);

// 1 when this call had to bring the network up. The desktop keeps its own connections, so
// there is never one to bring up: 0.
int32_t EnsureNetworkConnection(const char* hostName);
