/*
 * Turns a text script into window input, queued messages, screenshots and answers for the
 * text-input dialog. Parse validates names and arguments first, so Run can index and convert them
 * without checking again; commands from outside must therefore be registered before the script is
 * parsed. RunDue walks the events with one cursor in frame order and hands them to Run. Keys,
 * pointer actions and focus changes are offered to the window first and reach the main queue only
 * when it declines. Dialog answers wait in a list of their own, which TakeScriptTextAnswer empties
 * from the front.
 */
#include "host/input_script.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <sstream>

#include "host/console.h"
#include "host/message_queue.h"
#include "host/window.h"

namespace host {
namespace {

std::mutex registryMutex;
// Built on first use, so a command registered during another file's static initialisation already
// finds a live map. Callers hold registryMutex.
std::map<std::string, ScriptCommand>& Registry()
{
    static std::map<std::string, ScriptCommand> registry;
    return registry;
}

// For Cancel the text stays empty; Apply and Type carry the script's argument.
struct TextAnswer {
    std::string text;
    TextAnswerKind kind = TextAnswerKind::Apply;
};
// Guards both the waiting answers and the listener, so Run can add an answer and read the listener
// in one step.
std::mutex answersMutex;
std::deque<TextAnswer>& Answers()
{
    static std::deque<TextAnswer> answers;
    return answers;
}

std::function<void()>& AnswerListener()
{
    static std::function<void()> listener;
    return listener;
}

// The same codes that ScriptKeyCode gives for TALK and END; change both places together.
constexpr int kTalk = 0x72;
constexpr int kEnd = 0x73;

// Accepts a number only when the whole string is one and it lies in lo..hi; out keeps its old
// value on failure. Base 0 lets the prefix choose the base: 31 and 0x1F are equal, and a leading 0
// means octal, so 010 is 8.
bool ParseNumber(const std::string& s, long long lo, long long hi, long long& out)
{
    if (s.empty())
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so a stale value would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 0);
    if (errno != 0 || end == s.c_str() || *end != '\0' || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

// Splits a line into blank-separated words; quotes keep blanks. False on an open quote.
bool SplitWords(const std::string& line, std::vector<std::string>& words)
{
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        if (i >= line.size())
            break;
        std::string word;
        // A quote opens a quoted word only at the word's start: a"b is one plain word with the
        // quote in it, while "a"b gives the two words a and b.
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\' && i < line.size()) {
                    // Only \n is translated; any other escaped character stands for itself, which
                    // covers \" and \\. An escaped quote does not close the word.
                    char e = line[i++];
                    word.push_back(e == 'n' ? '\n' : e);
                } else {
                    word.push_back(c);
                }
            }
            if (!closed)
                return false;
        } else {
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
                word.push_back(line[i++]);
        }
        // A pair of quotes with nothing between them still adds an empty word, so a script can
        // give an empty answer.
        words.push_back(std::move(word));
    }
    return true;
}

std::string Upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Expected argument kinds of the built-in commands: 'k' key, 'x'/'y' coordinate, 's' text,
// 'n' number, '?' the rest optional.
const std::map<std::string, std::string>& BuiltIns()
{
    static const std::map<std::string, std::string> commands = {
        {"down", "k"}, {"up", "k"}, {"key", "k"},
        {"tap", "xy"}, {"press", "xy"}, {"drag", "xy"}, {"release", "xy"},
        {"focus-loss", ""}, {"focus-gain", ""}, {"deactivate", ""}, {"activate", ""},
        {"phone-status", ""}, {"talk", ""}, {"end", ""},
        {"text", "s"}, {"text-cancel", ""}, {"type", "s"}, {"screenshot", "s"},
        {"message", "n?nn"}, {"quit", ""},
    };
    return commands;
}

// Returns an empty string when the arguments fit. The position of '?' is the number of required
// arguments, and the kinds without it give the maximum: "n?nn" requires 1 and becomes "nnn", so
// message takes one to three.
std::string CheckArgs(const std::string& kinds, const std::vector<std::string>& args)
{
    size_t required = kinds.find('?');
    std::string plain = kinds;
    if (required == std::string::npos)
        required = kinds.size();
    else
        plain.erase(required, 1);
    if (args.size() < required || args.size() > plain.size())
        return "wrong number of arguments";
    for (size_t i = 0; i < args.size(); ++i) {
        long long v = 0;
        switch (plain[i]) {
        case 'k':
            if (ScriptKeyCode(args[i]) < 0)
                return "unknown key '" + args[i] + "'";
            break;
        case 'x':
        case 'y':
            // Both coordinates must fit in 16 bits, because they travel as the two halves of one
            // message parameter.
            if (!ParseNumber(args[i], 0, 0xFFFF, v))
                return "bad coordinate '" + args[i] + "'";
            break;
        case 'n':
            // The range covers signed and unsigned 32-bit values, so both -1 and 0xFFFFFFFF are
            // accepted.
            if (!ParseNumber(args[i], INT32_MIN, UINT32_MAX, v))
                return "bad number '" + args[i] + "'";
            break;
        default:
            break;
        }
    }
    return {};
}

// A true result from InjectKey means the window has used the key; posting it as well would deliver
// it twice.
void PostKey(Window* window, int code, bool down)
{
    if (window != nullptr && window->InjectKey(code, down))
        return;
    PostKeyMessage(code, down);
}

// The results of ParseNumber are ignored because CheckArgs has already accepted both arguments at
// load.
intptr_t PointArg(const std::vector<std::string>& args)
{
    long long x = 0, y = 0;
    ParseNumber(args[0], 0, 0xFFFF, x);
    ParseNumber(args[1], 0, 0xFFFF, y);
    return MakePointParam(static_cast<int>(x), static_cast<int>(y));
}

void PostPointer(Window* window, PointerAction action, const std::vector<std::string>& args)
{
    // x is the low half and y the high half: 0x0014000A is x 10, y 20.
    const intptr_t p = PointArg(args);
    const int x = static_cast<int>(p & 0xFFFF);
    const int y = static_cast<int>((p >> 16) & 0xFFFF);
    if (window != nullptr && window->InjectPointer(action, x, y))
        return;
    MessageQueue& queue = MainQueue();
    switch (action) {
    case PointerAction::Press:
        queue.Post(WM_LBUTTONDOWN, MK_LBUTTON, p);
        break;
    case PointerAction::Move:
        // Each move is recorded in quarter-pixel units (x 10 becomes 40), but at most one
        // WM_MOUSEMOVE waits in the queue. Several drags before the queue is read thus share one
        // message, which holds the position of the first, while the window has been given every
        // point.
        if (window != nullptr)
            window->AddMovePoint({x * 4, y * 4});
        if (!queue.Contains(WM_MOUSEMOVE))
            queue.Post(WM_MOUSEMOVE, MK_LBUTTON, p);
        break;
    case PointerAction::Release:
        queue.Post(WM_LBUTTONUP, 0, p);
        break;
    }
}

}  // namespace

// A second registration under the same name replaces the first. A built-in name cannot be
// overridden, since Parse and Run look at the built-ins first.
void RegisterScriptCommand(const std::string& name, ScriptCommand command)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    Registry()[name] = std::move(command);
}

// Case does not matter for names and letters. The order of the tests decides: "5" is the digit key
// 0x35, because single characters come before numbers, and key code 5 has to be written as 0x05.
int ScriptKeyCode(const std::string& name)
{
    static const std::map<std::string, int> names = {
        {"LEFT", 0x25}, {"UP", 0x26}, {"RIGHT", 0x27}, {"DOWN", 0x28},
        {"ENTER", 0x0D}, {"ESCAPE", 0x1B}, {"BACK", 0x1B}, {"SPACE", 0x20}, {"BACKSPACE", 0x08},
        {"SOFT1", 0x70}, {"SOFT2", 0x71}, {"TALK", 0x72}, {"END", 0x73},
        {"HOME", 0x5B}, {"STAR", 0x77}, {"POUND", 0x78},
    };
    if (name.empty())
        return -1;
    std::string upper = Upper(name);
    if (auto it = names.find(upper); it != names.end())
        return it->second;
    if (upper.size() == 1 && std::isalnum(static_cast<unsigned char>(upper[0])))
        return upper[0];
    // A lone F has already returned as a letter, so upper[1] exists here. F5 gives 0x70 + 5 - 1 =
    // 0x74; F1 to F4 share their codes with SOFT1, SOFT2, TALK and END. The test for '0' refuses
    // forms such as F07.
    if (upper[0] == 'F' && upper.size() <= 3) {
        long long n = 0;
        if (ParseNumber(upper.substr(1), 1, 12, n) && upper[1] != '0')
            return static_cast<int>(0x70 + n - 1);
    }
    long long code = 0;
    // The first character must be a digit, which keeps out signs and leading blanks that strtoll
    // would accept.
    if (std::isdigit(static_cast<unsigned char>(name[0])) && ParseNumber(name, 0, 255, code))
        return static_cast<int>(code);
    return -1;
}

bool InputScript::Load(const std::string& path, std::string& error)
{
    // stdio, not a stream: a stream that cannot have memory reads as a shorter file, and a
    // script cut short loses its quit.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        // Running out of memory is thrown rather than reported as an unreadable script.
        if (errno == ENOMEM)
            throw std::bad_alloc();
        error = "cannot read the input script " + path;
        return false;
    }
    std::string text;
    try {
        char chunk[4096];
        size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            text.append(chunk, got);
    } catch (...) {
        // The file is a plain C handle, so it must be closed by hand when append throws.
        std::fclose(file);
        throw;
    }
    // fread returns 0 both at the end and on an error; ferror tells them apart and has to be asked
    // before the file is closed.
    const bool readFailed = std::ferror(file) != 0;
    std::fclose(file);
    if (readFailed) {
        error = "cannot read the input script " + path;
        return false;
    }
    return Parse(text, error);
}

// Collects events in a local list and stores it only after the last line has passed, so a failed
// parse leaves the previous script and its position as they were.
bool InputScript::Parse(const std::string& text, std::string& error)
{
    std::vector<ScriptEvent> events;
    std::istringstream in(text);
    // A line that cannot be had ends the load as that failure, not as the script's end.
    in.exceptions(std::ios::badbit);
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        auto fail = [&](const std::string& why) {
            error = "input script line " + std::to_string(lineNumber) + ": " + why;
            return false;
        };
        std::vector<std::string> words;
        if (!SplitWords(line, words))
            return fail("unterminated quote");
        if (words.empty())
            continue;  // blanks of other kinds only
        long long frame = 0;
        // The upper limit makes the cast to uint32_t below lossless.
        if (!ParseNumber(words[0], 0, UINT32_MAX, frame))
            return fail("a line starts with its frame number, not '" + words[0] + "'");
        if (words.size() < 2)
            return fail("no command");
        ScriptEvent event;
        event.frame = static_cast<uint32_t>(frame);
        event.command = words[1];
        event.args.assign(words.begin() + 2, words.end());
        event.line = lineNumber;
        std::string why;
        if (auto it = BuiltIns().find(event.command); it != BuiltIns().end()) {
            why = CheckArgs(it->second, event.args);
        } else {
            std::lock_guard<std::mutex> lock(registryMutex);
            auto reg = Registry().find(event.command);
            if (reg == Registry().end())
                return fail("unknown command '" + event.command + "'");
            // The check runs with registryMutex held, so it must not call RegisterScriptCommand,
            // which would lock the same mutex again.
            if (reg->second.check)
                why = reg->second.check(event.args);
        }
        if (!why.empty())
            return fail(event.command + ": " + why);
        // RunDue stops at the first event that is not due, so a lower frame further down would run
        // late. Equal frames are fine: 10, 10, 12 passes and 10, 9 fails.
        if (!events.empty() && event.frame < events.back().frame)
            return fail("frame numbers must not go down");
        events.push_back(std::move(event));
    }
    events_ = std::move(events);
    next_ = 0;
    return true;
}

// With events at frames 10, 10 and 25, a call for frame 10 runs the first two. A later call for
// frame 11 runs nothing, unless runOneEarly is set, which runs the event of frame 25. An early run
// takes a single event, so the caller can handle its messages before the next.
bool InputScript::RunDue(uint32_t frame, bool runOneEarly, Window* window)
{
    bool ran = false;
    while (next_ < events_.size() && events_[next_].frame <= frame) {
        // The cursor moves on before Run starts, so a nested RunDue call would not repeat this
        // event.
        Run(events_[next_++], window);
        ran = true;
    }
    if (!ran && runOneEarly && next_ < events_.size()) {
        Run(events_[next_++], window);
        ran = true;
    }
    return ran;
}

// Only reports; the event is still sent. Parse has refused negative coordinates, so the upper
// edges are enough: on a screen 240 wide, 239 is inside and 240 is outside.
void InputScript::CheckPoint(const ScriptEvent& event, const Window* window)
{
    if (outsideTold_ || window == nullptr)
        return;
    long long x = 0, y = 0;
    ParseNumber(event.args[0], 0, 0xFFFF, x);
    ParseNumber(event.args[1], 0, 0xFFFF, y);
    const int w = window->LogicalWidth();
    const int h = window->LogicalHeight();
    if (x < w && y < h)
        return;
    outsideTold_ = true;
    WriteConsoleLine("corvello: input script line " + std::to_string(event.line) + ": " + event.command + " " +
                     std::to_string(x) + " " + std::to_string(y) + " lies outside the " + std::to_string(w) + " x " +
                     std::to_string(h) + " screen (logical pixels: x 0 to " + std::to_string(w - 1) + ", y 0 to " +
                     std::to_string(h - 1) + "), where no stylus can touch; told once");
}

void InputScript::Run(const ScriptEvent& event, Window* window)
{
    MessageQueue& queue = MainQueue();
    const std::string& c = event.command;
    const auto& a = event.args;
    if (c == "tap" || c == "press" || c == "drag" || c == "release")
        CheckPoint(event, window);
    if (c == "down" || c == "up" || c == "key") {
        int code = ScriptKeyCode(a[0]);
        // "key" passes both tests and so gives a press followed by a release.
        if (c != "up")
            PostKey(window, code, true);
        if (c != "down")
            PostKey(window, code, false);
    } else if (c == "tap") {
        PostPointer(window, PointerAction::Press, a);
        PostPointer(window, PointerAction::Release, a);
    } else if (c == "press") {
        PostPointer(window, PointerAction::Press, a);
    } else if (c == "drag") {
        PostPointer(window, PointerAction::Move, a);
    } else if (c == "release") {
        PostPointer(window, PointerAction::Release, a);
    } else if (c == "focus-loss" || c == "focus-gain") {
        bool gained = c == "focus-gain";
        if (window == nullptr || !window->InjectFocus(gained))
            queue.Post(gained ? WM_SETFOCUS : WM_KILLFOCUS);
    } else if (c == "deactivate") {
        queue.Post(WM_ACTIVATE, WA_INACTIVE);
    } else if (c == "activate") {
        queue.Post(WM_ACTIVATE, WA_ACTIVE);
    } else if (c == "phone-status") {
        queue.Post(WM_PHONE_STATUS);
    } else if (c == "talk" || c == "end") {
        int code = c == "talk" ? kTalk : kEnd;
        PostKey(window, code, true);
        PostKey(window, code, false);
    } else if (c == "text" || c == "text-cancel" || c == "type") {
        const TextAnswerKind kind = c == "text"          ? TextAnswerKind::Apply
                                    : c == "text-cancel" ? TextAnswerKind::Cancel
                                                         : TextAnswerKind::Type;
        std::function<void()> listener;
        {
            // The listener is copied under the lock and called after it is released, because a
            // listener that calls TakeScriptTextAnswer locks the same mutex and would otherwise
            // deadlock. The answer is stored first, so the listener finds it waiting.
            std::lock_guard<std::mutex> lock(answersMutex);
            Answers().push_back({kind == TextAnswerKind::Cancel ? std::string() : a[0], kind});
            listener = AnswerListener();
        }
        if (listener)
            listener();
    } else if (c == "screenshot") {
        // An event can run later or earlier than its frame, and the picture must be of a frame
        // still to come. With 12 frames done, an event of frame 10 is scheduled for 13, and one of
        // frame 30 stays at 30.
        if (window != nullptr)
            window->ScheduleScreenshot(std::max(event.frame, window->FramesDone() + 1), a[0]);
    } else if (c == "message") {
        // Omitted parameters stay 0.
        long long id = 0, wp = 0, lp = 0;
        ParseNumber(a[0], INT32_MIN, UINT32_MAX, id);
        if (a.size() > 1)
            ParseNumber(a[1], INT32_MIN, UINT32_MAX, wp);
        if (a.size() > 2)
            ParseNumber(a[2], INT32_MIN, UINT32_MAX, lp);
        queue.Post(static_cast<uint32_t>(id), static_cast<uintptr_t>(wp), static_cast<intptr_t>(lp));
    } else if (c == "quit") {
        // Only posts the message; further events due in the same RunDue call still run.
        queue.Post(WM_CLOSE);
    } else {
        // Works on a copy so that the handler runs without the lock and may itself register
        // commands.
        ScriptCommand command;
        {
            std::lock_guard<std::mutex> lock(registryMutex);
            auto it = Registry().find(c);
            if (it == Registry().end())
                return;
            command = it->second;
        }
        if (command.run)
            command.run(a);
    }
}

// Run calls its own copy, so a listener may replace or remove itself while it is running.
void SetScriptTextAnswerListener(std::function<void()> listener)
{
    std::lock_guard<std::mutex> lock(answersMutex);
    AnswerListener() = std::move(listener);
}

// When nothing waits, text and kind are left unchanged. Reading and removing happen under one
// lock, so an answer is handed out once.
bool TakeScriptTextAnswer(std::string& text, TextAnswerKind& kind)
{
    std::lock_guard<std::mutex> lock(answersMutex);
    if (Answers().empty())
        return false;
    text = std::move(Answers().front().text);
    kind = Answers().front().kind;
    Answers().pop_front();
    return true;
}

// Drops the waiting answers but keeps the listener.
void ClearScriptTextAnswers()
{
    std::lock_guard<std::mutex> lock(answersMutex);
    Answers().clear();
}

}  // namespace host
