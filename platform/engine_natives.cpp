// The engine control's side of the natives: the key map, the text-input dialog and the device
// and language queries.
#include "host/locale.h"
#include "platform/device_services.h"
#include "platform/engine_context.h"
#include "platform/engine_control.h"
#include "platform/game_canvas.h"
#include "platform/text_input.h"

bool CEngineControl::LoadKeyMap(uint8_t layout)
{
    // Without a canvas this answers false, the same result as a map that could not be loaded.
    return canvas_ && canvas_->LoadKeyMap(layout);
}

bool CEngineControl::ShowTextInput(int32_t line, int32_t maxLength, int32_t mode)
{
    // Cleared before the dialog is shown, so that a flag left over from an earlier input cannot
    // pass for the end of this one.
    if (context_)
        context_->platform.inputDone = false;
    return TextInputDialog::Show(line, maxLength, mode);
}

void CEngineControl::SetTextInputPrompt(const CString8& prompt)
{
    if (context_)
        context_->platform.promptText = prompt;
}

void CEngineControl::SetDialogLabel(int32_t which, const CString8& label)
{
    if (!context_)
        return;
    // Only 0 and 1 name a label; with another value, or without a context, the text is dropped.
    if (which == 0)
        context_->platform.applyLabel = label;
    else if (which == 1)
        context_->platform.cancelLabel = label;
}

bool CEngineControl::GetDeviceID(CString8& out)
{
    return ::GetDeviceID(out);
}

CString8 CEngineControl::GetLanguageName()
{
    return CString8(host::SystemLanguageName().c_str());
}
