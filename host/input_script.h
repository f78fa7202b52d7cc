// Scripted input for headless runs (--input FILE); docs/input.md is the authors' description.
//
// One event per line: FRAME COMMAND [ARGUMENTS...]. Blank lines and lines starting with '#'
// are skipped. An event runs before frame FRAME (frames count from 1; 0 and 1 both mean
// before the first frame); the events of one frame run in the order of the file. While the
// program is suspended no frame runs, so the next event then runs at once, whatever its frame:
// a script can lose the focus on frame 10 and regain it "on frame 11".
// Arguments are separated by blanks; "double quotes" keep blanks, with \" \\ and \n inside.
//
//   down KEY / up KEY       a key press / release (WM_KEYDOWN / WM_KEYUP)
//   key KEY                 press and release
//   tap X Y                 the stylus touches and leaves X, Y (logical screen pixels)
//   press X Y               the stylus touches X, Y
//   drag X Y                the stylus moves to X, Y while down (coalesced move points)
//   release X Y             the stylus leaves at X, Y
//   focus-loss, focus-gain  the window loses / gains the focus
//   deactivate, activate    the window is deactivated / activated
//   phone-status            the phone's status value changed (a call comes in)
//   talk, end               press and release of the Talk / End key
//   text ANSWER             the answer typed into the next text-input dialog and applied
//   text-cancel             the next text-input dialog is cancelled
//   type TEXT               typed into the text-input dialog, which stays open (the next one
//                           when none is open)
//   screenshot FILE         save the screen as a PNG after this frame
//   message ID [WP [LP]]    any window message (numbers: decimal or 0x hex)
//   quit                    close the window (the program ends normally)
//
// KEY is a number (the phone's virtual-key code) or a name: LEFT UP RIGHT DOWN ENTER ESCAPE
// (BACK) SOFT1 SOFT2 TALK END HOME STAR POUND SPACE BACKSPACE F1..F12, or one digit or letter.
// Other commands can be added with RegisterScriptCommand.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host {

class Window;

struct ScriptEvent {
    uint32_t frame = 0;
    std::string command;
    std::vector<std::string> args;
    int line = 0;
};

// A command that another part of the host adds to the script language.
struct ScriptCommand {
    // Checks the arguments when the script is read: an error text, or empty when they are fine.
    std::function<std::string(const std::vector<std::string>& args)> check;
    // Runs the event on the UI thread when its frame comes.
    std::function<void(const std::vector<std::string>& args)> run;
};
void RegisterScriptCommand(const std::string& name, ScriptCommand command);

// The phone's virtual-key code for a script key name; -1 when the name is unknown.
int ScriptKeyCode(const std::string& name);

class InputScript {
public:
    // Reads the script; on failure error tells the line and the reason.
    bool Load(const std::string& path, std::string& error);
    bool Parse(const std::string& text, std::string& error);

    // Runs the events due before frame `frame`. With runOneEarly set (the program is
    // suspended and waits), the next event runs even when its frame has not come.
    // Returns true when an event ran.
    bool RunDue(uint32_t frame, bool runOneEarly, Window* window);

    bool Finished() const { return next_ >= events_.size(); }
    const std::vector<ScriptEvent>& Events() const { return events_; }

private:
    void Run(const ScriptEvent& event, Window* window);
    // Tells, once a run, a stylus point of the script that lies outside the window's screen.
    void CheckPoint(const ScriptEvent& event, const Window* window);

    std::vector<ScriptEvent> events_;
    size_t next_ = 0;
    bool outsideTold_ = false;
};

// Answers the script gives for the text-input dialog, oldest first: "text" typed and applied,
// "text-cancel", and "type", typed with the dialog left open. False when the script has no
// answer waiting.
enum class TextAnswerKind { Apply, Cancel, Type };
bool TakeScriptTextAnswer(std::string& text, TextAnswerKind& kind);
void ClearScriptTextAnswers();
// Called on the UI thread each time the script gives an answer, so that an open text-input box
// can take it at once; an empty function removes it.
void SetScriptTextAnswerListener(std::function<void()> listener);

}  // namespace host
