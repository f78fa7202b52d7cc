// JSON text from a server: whatever parses writes text that parses again, and from the second
// round on writing and parsing is stable (a "\u" escape may map a byte once).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/json_value.h"

namespace {

CString8 Write(const JsonValue& value)
{
    CString8 text;
    value.WriteJson(text);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    CString8 text;
    text.AssignBytes(data, static_cast<int32_t>(size));
    JsonValue value;
    if (!value.Parse(text))
        return 0;
    JsonValue second;
    if (!second.Parse(Write(value)))
        std::abort();
    const CString8 written = Write(second);
    JsonValue third;
    if (!third.Parse(written) || Write(third).View() != written.View())
        std::abort();
    JsonValue copy(third);
    copy = third;
    if (Write(copy).View() != written.View())
        std::abort();
    return 0;
}
