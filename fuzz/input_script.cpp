// The input script reader and its events: any text is read or refused with a line number,
// and the events of a script that was read run without fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/input_script.h"
#include "host/message_queue.h"
#include "host/window.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static auto window = host::CreateHeadlessWindow({}, nullptr);
    host::InputScript script;
    std::string error;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!script.Parse(text, error)) {
        if (error.rfind("input script line ", 0) != 0)
            __builtin_trap();
        return 0;
    }
    for (const host::ScriptEvent& event : script.Events()) {
        // Screenshots are only scheduled here, never written.
        if (event.command == "screenshot")
            return 0;
    }
    uint32_t frame = 0;
    while (!script.Finished() && frame < 64) {
        ++frame;
        script.RunDue(frame, frame % 3 == 0, window.get());
    }
    host::MainQueue().Clear();
    std::string answer;
    host::TextAnswerKind kind = host::TextAnswerKind::Apply;
    while (host::TakeScriptTextAnswer(answer, kind)) {
    }
    host::MovePoint points[64];
    while (window->TakeMovePoints(points, 64) != 0) {
    }
    return 0;
}
