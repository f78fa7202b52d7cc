#pragma once

// The phone and shell services that the scripts' system and device commands and the modal
// screens (splash, preview) reach. The platform implements them; the defaults answer as a
// device without the service would, so that a scene without the platform runs.

#include <cstdint>

#include "core/string8.h"

class DeviceHost {
public:
    virtual ~DeviceHost() = default;

    // One pass of the modal pump: window messages and due scripted input are delivered, the
    // queued input moves into the input tables, the pass counts as a frame and one frame
    // interval passes. False when the program is quitting (the modal screen then ends).
    virtual bool ModalPass() { return false; }

    // Opens an "http://" address in the browser (the engine suspends); anything else asks the
    // engine to quit.
    virtual void OpenUrlFormatted(const CString8& url) { (void)url; }
    virtual void OpenUrlFromString(const CString8& url) { (void)url; }
    // The texts of the text-input dialog's buttons: which 0 the confirm button, 1 the cancel
    // button.
    virtual void SetDialogLabel(int32_t which, const CString8& text)
    {
        (void)which;
        (void)text;
    }

    // A new mail in the mail program; false when nothing took it.
    virtual bool ComposeEmail(const CString8& address, const CString8& subject, const CString8& body)
    {
        (void)address;
        (void)subject;
        (void)body;
        return false;
    }

    // Keys.
    virtual bool LoadKeyMap(uint8_t layout) { (void)layout; return false; }
    virtual int32_t GetKeyLayout() { return 0; }
    virtual int32_t GetLastKey() { return 0; }
    virtual int32_t GetFps() { return 0; }

    virtual void SetVibrationEnabled(bool on) { (void)on; }
    virtual void Vibrate(int32_t ms) { (void)ms; }

    // Text messages (written to the outbox stand-in, never sent).
    virtual bool SendTextSms(const CString8& number, const CString8& text)
    {
        (void)number;
        (void)text;
        return false;
    }
    virtual bool PopReceivedText(CString8& out) { (void)out; return false; }
    // Data messages: the bytes travel as lower-case hexadecimal text.
    virtual bool SendDataSms(const CString8& number, const uint8_t* bytes, int32_t length)
    {
        (void)number;
        (void)bytes;
        (void)length;
        return false;
    }
    // Decodes the first received message into at most length bytes; false when there is none.
    virtual bool PopReceivedData(uint8_t* bytes, int32_t length)
    {
        (void)bytes;
        (void)length;
        return false;
    }
    virtual int32_t SmsStatus() { return -1; }

    // The phone book.
    virtual int32_t ContactsLoad(int32_t maxLength, int32_t mode) { (void)maxLength; (void)mode; return 0; }
    virtual int32_t ContactsFilter(const CString8& word) { (void)word; return 0; }
    virtual bool ContactsCopyNames(int32_t first, int32_t count, int32_t nameLine, int32_t numberLine)
    {
        (void)first;
        (void)count;
        (void)nameLine;
        (void)numberLine;
        return false;
    }
    virtual int32_t ContactsCountNumbers(int32_t n) { (void)n; return -1; }
    virtual bool ContactsCopyNumber(int32_t n, int32_t k, int32_t line)
    {
        (void)n;
        (void)k;
        (void)line;
        return false;
    }

    // The stream player (the audio player the sound manager leaves free): an "http://" address
    // as it is, anything else a file under the package. Without the platform there is no player:
    // the open fails and the other controls have no effect, as on a device without one.
    virtual bool StreamOpen(const CString8& urlOrPath) { (void)urlOrPath; return false; }
    virtual void StreamClose() {}
    virtual void StreamPlay() {}
    virtual void StreamStop() {}
    virtual void StreamSetVolume(int32_t percent) { (void)percent; }

    // The list the last load or filter left, read name by name.
    virtual int32_t ContactsListSize() { return 0; }
    virtual CString8 ContactsName(int32_t n) { (void)n; return CString8(""); }
    virtual CString8 ContactsNumber(int32_t n, int32_t k)
    {
        (void)n;
        (void)k;
        return CString8("");
    }
    // Without a phone book there is no list to clear.
    virtual void ContactsClear() {}

    // The text-input dialog on a text-table line; the input-done flag ends the waiting task.
    // Without the platform there is no dialog: nothing to suspend or resume, and it never shows.
    virtual void SuspendEngine() {}
    virtual void ResumeEngine() {}
    virtual bool ShowTextInput(int32_t line, int32_t maxLength, int32_t mode)
    {
        (void)line;
        (void)maxLength;
        (void)mode;
        return false;
    }

    // The device identity as 40 upper-case hexadecimal digits; false leaves out as it was.
    virtual bool GetDeviceID(CString8& out) { (void)out; return false; }
};
