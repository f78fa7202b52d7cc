// Text files: the table's loader, then every edit and read of each line it took.
#include <cstddef>
#include <cstdint>

#include "fuzz/package_folder.h"
#include "platform/engine_context.h"
#include "platform/engine_control.h"
#include "scene/text/text_table.h"

namespace {

EngineContext& Context()
{
    static CEngineControl control;
    // Lives as long as the process, like the engine of a run.
    static EngineContext* context = [] {
        control.SetBasePath(CString8(fuzz::PackageFolder().c_str()));
        return new EngineContext(control);
    }();
    return *context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::WritePackageFile("f.txt", data, size);
    CTextTable table(Context());
    if (!table.Load(CString8("f")))
        return 0;
    const int32_t count = table.GetLineCount() < 4096 ? table.GetLineCount() : 4096;
    for (int32_t line = 0; line < count; ++line) {
        CString8 text;
        table.GetLine(line, text);
        const int32_t length = table.LineLength(line);
        for (int32_t i = -1; i <= length + 1; ++i)
            table.IsBreakAt(line, i);
        table.CompareLines(line, count - 1 - line);
        if (length > 1)
            table.RemoveChars(line, 0, 1);
        table.SetLine(line, CString8("a much longer text than most slots hold|"));
        table.SetLine(line, text);
        table.SetCachedWidth(line, 10);
        table.InvalidateLine(line);
    }
    table.InvalidateLinesOfFont(0);
    return 0;
}
