/*
 * Passes the scripts' device calls on to the canvas, the SMS object, the engine context, the
 * contact lists or free functions. Nothing is cached: the objects are fetched from owner_ on every
 * call, and a missing one turns the call into a no-op or gives false, 0 or -1. The contact calls
 * share the context's lists, so a load has to come first, and a filter changes what the later name
 * and number calls see.
 */
#include "platform/script_device_host.h"

#include "platform/device_services.h"
#include "platform/engine_context.h"
#include "platform/engine_control.h"
#include "platform/frame_stats.h"
#include "platform/game_canvas.h"
#include "platform/pim_mgr.h"
#include "platform/sms.h"
#include "platform/text_input.h"
#include "platform/win_ce_app.h"
#include "platform/window_proc.h"

bool ScriptDeviceHost::ModalPass()
{
    return ModalPumpPass();
}

void ScriptDeviceHost::OpenUrlFormatted(const CString8& url)
{
    ::OpenUrlFormatted(&owner_, url);
}

void ScriptDeviceHost::OpenUrlFromString(const CString8& url)
{
    ::OpenUrlFromString(&owner_, url);
}

void ScriptDeviceHost::SetDialogLabel(int32_t which, const CString8& text)
{
    EngineContext* context = owner_.GetContext();
    if (!context)
        return;
    // Values of which other than 0 and 1 are ignored. A label stays in use until it is set again
    // or the platform state is reset.
    if (which == 0)
        context->platform.applyLabel = text;
    else if (which == 1)
        context->platform.cancelLabel = text;
}

bool ScriptDeviceHost::ComposeEmail(const CString8& address, const CString8& subject, const CString8& body)
{
    // The leading :: picks the free function. Without it the member would call itself without end,
    // and the same holds for GetDeviceID.
    return ::ComposeEmail(address, subject, body);
}

bool ScriptDeviceHost::LoadKeyMap(uint8_t layout)
{
    CGameCanvas* canvas = owner_.GetCanvas();
    return canvas != nullptr && canvas->LoadKeyMap(layout);
}

int32_t ScriptDeviceHost::GetKeyLayout()
{
    CGameCanvas* canvas = owner_.GetCanvas();
    return canvas != nullptr ? canvas->GetKeyLayout() : 0;
}

int32_t ScriptDeviceHost::GetLastKey()
{
    CGameCanvas* canvas = owner_.GetCanvas();
    return canvas != nullptr ? canvas->GetLastKey() : 0;
}

int32_t ScriptDeviceHost::GetFps()
{
    FrameStats* stats = owner_.GetFrameStats();
    return stats != nullptr ? stats->GetFps() : 0;
}

void ScriptDeviceHost::SetVibrationEnabled(bool on)
{
    if (EngineContext* context = owner_.GetContext())
        context->vibrator.SetEnabled(on ? 1 : 0);
}

void ScriptDeviceHost::Vibrate(int32_t ms)
{
    if (EngineContext* context = owner_.GetContext())
        context->vibrator.Vibrate(0, static_cast<uint32_t>(ms));
}

bool ScriptDeviceHost::SendTextSms(const CString8& number, const CString8& text)
{
    CSMS* sms = owner_.GetSMS();
    return sms != nullptr && sms->SendTextSms(number, text);
}

bool ScriptDeviceHost::PopReceivedText(CString8& out)
{
    CSMS* sms = owner_.GetSMS();
    // Without an SMS object out is left as it was, so the caller must look at the result first.
    return sms != nullptr && sms->PopReceivedText(out);
}

bool ScriptDeviceHost::SendDataSms(const CString8& number, const uint8_t* bytes, int32_t length)
{
    CSMS* sms = owner_.GetSMS();
    return sms != nullptr && sms->SendDataSms(number, bytes, length);
}

bool ScriptDeviceHost::PopReceivedData(uint8_t* bytes, int32_t length)
{
    CSMS* sms = owner_.GetSMS();
    return sms != nullptr && sms->PopReceivedData(bytes, length);
}

int32_t ScriptDeviceHost::SmsStatus()
{
    CSMS* sms = owner_.GetSMS();
    return sms != nullptr ? sms->status : -1;
}

int32_t ScriptDeviceHost::ContactsLoad(int32_t maxLength, int32_t mode)
{
    // Returns the number of distinct names, not of entries: a contact with three numbers adds
    // three entries but one name.
    return PhoneBook::Load(&owner_, maxLength, mode);
}

int32_t ScriptDeviceHost::ContactsFilter(const CString8& word)
{
    return PhoneBook::Filter(&owner_, word);
}

bool ScriptDeviceHost::ContactsCopyNames(int32_t first, int32_t count, int32_t nameLine, int32_t numberLine)
{
    // first counts distinct names in the current view, so after a filter 0 is the first matching
    // name.
    return PhoneBook::CopyNames(&owner_, first, count, nameLine, numberLine);
}

int32_t ScriptDeviceHost::ContactsCountNumbers(int32_t n)
{
    return PhoneBook::CountNumbers(&owner_, n);
}

bool ScriptDeviceHost::ContactsCopyNumber(int32_t n, int32_t k, int32_t line)
{
    return PhoneBook::CopyNumber(&owner_, n, k, line);
}

// A script's path is confined like every name a script gives; addresses go out as they are.
bool ScriptDeviceHost::StreamOpen(const CString8& urlOrPath)
{
    if (urlOrPath.StartsWith("http://"))
        return StreamPlayerOpen(urlOrPath);
    return StreamPlayerOpen(owner_.MakePath("%s", urlOrPath));
}

void ScriptDeviceHost::StreamClose()
{
    StreamPlayerClose();
}

void ScriptDeviceHost::StreamPlay()
{
    StreamPlayerPlay();
}

void ScriptDeviceHost::StreamStop()
{
    StreamPlayerStop();
}

void ScriptDeviceHost::StreamSetVolume(int32_t percent)
{
    StreamPlayerSetVolume(percent);
}

int32_t ScriptDeviceHost::ContactsListSize()
{
    EngineContext* context = owner_.GetContext();
    // This counts view entries, one for each number, so it can be larger than the count of names
    // that ContactsLoad and ContactsFilter return.
    return context != nullptr ? ContactListsOf(context).contactViewCount : 0;
}

CString8 ScriptDeviceHost::ContactsName(int32_t n)
{
    return PhoneBook::GetName(&owner_, n);
}

CString8 ScriptDeviceHost::ContactsNumber(int32_t n, int32_t k)
{
    return PhoneBook::GetNumber(&owner_, n, k);
}

void ScriptDeviceHost::ContactsClear()
{
    PhoneBook::Clear(&owner_);
}

// A script's own suspension tells the engine: the sound pauses and the keys held now are let go.
// The dialog that follows suspends the application without telling, and resumes it before the
// script runs again, so the script's resume is the one that brings the sound back.
void ScriptDeviceHost::SuspendEngine()
{
    owner_.Suspend(false, true);
}

void ScriptDeviceHost::ResumeEngine()
{
    // Takes the same flags as SuspendEngine, so the two calls form a pair.
    owner_.Resume(false, true);
}

// The task of kind 4 waits until the dialog closes, answered, cancelled or not opened at all.
bool ScriptDeviceHost::ShowTextInput(int32_t line, int32_t maxLength, int32_t mode)
{
    // Cleared before the dialog is shown: clearing it afterwards could wipe out the mark of a
    // dialog that has already closed, and the script's task would go on waiting.
    if (EngineContext* context = owner_.GetContext())
        context->platform.inputDone = false;
    return TextInputDialog::Show(line, maxLength, mode);
}

bool ScriptDeviceHost::GetDeviceID(CString8& out)
{
    return ::GetDeviceID(out);
}
