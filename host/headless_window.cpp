// The headless back-end: a memory screen and the input script as the only source of input.
#include <utility>

#include "host/clock.h"
#include "host/input_script.h"
#include "host/message_queue.h"
#include "host/text_input.h"
#include "host/window.h"

namespace host {
namespace {

class HeadlessWindow final : public Window {
public:
    HeadlessWindow(const ScreenOptions& options, std::shared_ptr<InputScript> script)
        : Window(options), script_(std::move(script))
    {
    }

    bool Create(const std::string&) override { return true; }

    void PumpEvents() override
    {
        if (script_)
            script_->RunDue(FramesDone() + 1, false, this);
    }

    void WaitIdle(uint32_t timeoutMs) override
    {
        // No frame runs while the program waits, so the script's next event is due now.
        if (script_)
            script_->RunDue(FramesDone() + 1, true, this);
        if (!MainQueue().Wait(IsVirtualClock() ? 1 : timeoutMs)) {
            AdvanceVirtualClock(timeoutMs);
            // Only the script can give a headless run its focus back (or answer an open dialog),
            // unless another start may raise it: once the script has nothing left, waiting would
            // never end. On the virtual clock no other start can come in the run's time.
            const bool outside = resumableFromOutside_ && !IsVirtualClock();
            if ((!script_ || script_->Finished()) && !outside && !closePosted_) {
                closePosted_ = true;
                endedSuspended_ = true;
                MainQueue().Post(WM_CLOSE);
            }
        }
    }

    void Present() override { ++presentCount_; }
    void Raise() override {}
    bool IsHeadless() const override { return true; }
    // While the text-input box is open the script's keys act on it as the window's keyboard does.
    bool InjectKey(int virtualKey, bool down) override { return TextInputBoxTakesKey(virtualKey, down); }
    bool InjectPointer(PointerAction action, int x, int y) override
    {
        return TextInputBoxTakesPointer(action == PointerAction::Release, x, y);
    }

private:
    std::shared_ptr<InputScript> script_;
    bool closePosted_ = false;
};

}  // namespace

std::unique_ptr<Window> CreateHeadlessWindow(const ScreenOptions& options, std::shared_ptr<InputScript> script)
{
    return std::make_unique<HeadlessWindow>(options, std::move(script));
}

}  // namespace host
