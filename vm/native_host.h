#pragma once

// What the natives need of the platform shell: the key map, the text-input dialog, the device
// identity and the language and platform queries. The engine control implements it; the
// defaults answer as a device without the service would, so that a machine without the
// platform (tests, tools) runs.

#include <cstdint>

#include "core/string8.h"
#include "host/calendar.h"

class NativeHost {
public:
    virtual ~NativeHost() = default;

    // The key layout "k.map" holds under that number; false keeps the current one.
    virtual bool LoadKeyMap(uint8_t layout) { (void)layout; return false; }

    // The text-input dialog over dynamic text line `line`; it sets the dialog's done flag when it
    // closes. The prompt and the button labels are kept for the dialog.
    virtual bool ShowTextInput(int32_t line, int32_t maxLength, int32_t mode)
    {
        (void)line;
        (void)maxLength;
        (void)mode;
        return false;
    }
    virtual void SetTextInputPrompt(const CString8& prompt) { (void)prompt; }
    // which 0: the Apply label, 1: the Cancel label.
    virtual void SetDialogLabel(int32_t which, const CString8& label)
    {
        (void)which;
        (void)label;
    }

    // The device identity as 40 upper-case hexadecimal digits; false when it cannot be read.
    virtual bool GetDeviceID(CString8& out) { (void)out; return false; }
    // The English name of the user's language ("German"); empty when unknown.
    virtual CString8 GetLanguageName() { return CString8(); }
    // The system's platform and maker names; false when the system names none.
    virtual bool GetPlatformText(CString8& out) { (void)out; return false; }
    virtual bool GetMakerText(CString8& out) { (void)out; return false; }

    // Seconds since 1970-01-01 UTC: the clock natives' calendar.
    virtual int64_t UtcSeconds() { return host::WallClockSeconds(); }
};
