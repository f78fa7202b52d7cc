// The phone's own applications (browser, mail) and two text codecs for the package; the game's
// status reports only reach the log, and the social-network queries answer that they are not
// offered here.
#include "core/font_code_map.h"
#include "core/log.h"
#include "core/text_codec.h"
#include "scene/device_host.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"
#include "vm/natives/native_support.h"

namespace {

// Null when the thread has no scene; the natives below test for it and then leave out the device
// call, their arguments already popped.
DeviceHost* Device(CVMThread& t)
{
    SceneContext* scene = t.Scene();
    return scene ? scene->services.GetDeviceHost() : nullptr;
}

// Goes from the string object to its line number, then reads that line from the machine.
CString8 TextOf(CVMThread& t, int32_t string)
{
    return t.Machine().GetTextLine(t.StringLineOf(string));
}

bool OpenUrl(CVMThread& t)
{
    const auto [url] = PopArguments<1>(t);
    // The pop and the text lookup come before the device test, so the stack ends up the same with
    // or without a device.
    const CString8 text = TextOf(t, url);
    if (DeviceHost* d = Device(t))
        d->OpenUrlFormatted(text);
    return false;
}

bool OpenUrlString(CVMThread& t)
{
    const auto [url] = PopArguments<1>(t);
    const CString8 text = TextOf(t, url);
    if (DeviceHost* d = Device(t))
        d->OpenUrlFromString(text);
    return false;
}

// Pops one string object, writes the text into it, then pushes Answer as the result. The caller
// gets both: getSessionKey leaves 0 on the stack, getFirstName leaves 1.
template <int32_t Answer>
bool NotSupportedAnswer(CVMThread& t, const char* text)
{
    const auto [out] = PopArguments<1>(t);
    t.SetStringText(out, text);
    t.Push(Answer);
    return false;
}

bool GetSessionKey(CVMThread& t)
{
    return NotSupportedAnswer<0>(t, "Facebook.getSessionKey not supported");
}

bool GetFirstName(CVMThread& t)
{
    return NotSupportedAnswer<1>(t, "Facebook.getFirstName not supported");
}

bool ComposeEmail(CVMThread& t)
{
    // All three texts are fetched before the device is asked for; no result is pushed.
    const auto [address, subject, body] = PopArguments<3>(t);
    const CString8 a = TextOf(t, address);
    const CString8 s = TextOf(t, subject);
    const CString8 b = TextOf(t, body);
    if (DeviceHost* d = Device(t))
        d->ComposeEmail(a, s, b);
    return false;
}

bool UpdateStatus(CVMThread& t)
{
    // The three values must be popped although they are only logged, or they would stay on the
    // caller's stack.
    const auto [percent, score, level] = PopArguments<3>(t);
    Log(kLogInfo, "updateStatus: perc: %d, score: %d, level: %d", percent, score, level);
    return false;
}

bool GameOver(CVMThread& t)
{
    const auto [percent, score, level] = PopArguments<3>(t);
    Log(kLogInfo, "gameOver: perc: %d, score: %d, level: %d", percent, score, level);
    return false;
}

bool EncodeBase64(CVMThread& t)
{
    const auto [source, destination] = PopArguments<2>(t);
    CString8 narrow;
    // Strings hold font codes, so the text is mapped to narrow characters first, then to UTF-8,
    // and only those bytes are encoded. Encoding the font codes directly would give Base64 of the
    // wrong bytes.
    FontCodesToNarrow(narrow, TextOf(t, source));
    t.SetStringText(destination, Base64Encode(CString8::MakeUtf8(narrow)));
    return false;
}

// The decoded text keeps the engine's code page: no step back to font codes.
bool DecodeBase64(CVMThread& t)
{
    const auto [source, destination] = PopArguments<2>(t);
    CString8 text;
    // Undoes the Base64 first, then reads the resulting bytes as UTF-8 into text.
    Base64Decode(TextOf(t, source)).DecodeUtf8(text);
    t.SetStringText(destination, text);
    return false;
}

// Only the middle argument is used, as the string that receives the text; the outer two are popped
// to clear the stack, and nothing is pushed.
bool NotSupported483(CVMThread& t)
{
    const auto [unused1, out, unused2] = PopArguments<3>(t);
    (void)unused1;
    (void)unused2;
    t.SetStringText(out, "not supported");
    return false;
}

}  // namespace

CORVELLO_NATIVE(openUrl, OpenUrl)
CORVELLO_NATIVE(openUrlString, OpenUrlString)
CORVELLO_NATIVE(getSessionKey, GetSessionKey)
CORVELLO_NATIVE(getFirstName, GetFirstName)
CORVELLO_NATIVE(composeEmail, ComposeEmail)
CORVELLO_NATIVE(updateStatus, UpdateStatus)
CORVELLO_NATIVE(gameOver, GameOver)
CORVELLO_NATIVE(encodeBase64, EncodeBase64)
CORVELLO_NATIVE(decodeBase64, DecodeBase64)
CORVELLO_NATIVE(notSupported483, NotSupported483)
