#include "script/command_names.h"

#include <cstdint>

namespace {
#include "script/command_names.inc"
}  // namespace

const char* ScriptCommandName(bool escape, int code, int sub)
{
    if (code < 0 || code > 255 || (!escape && code >= 64))
        return "?";
    const char* name = escape ? kEscapeNames[code] : kMainNames[code];
    if (escape && sub >= 0) {
        for (const SubCommandName& row : kSubCommandNames) {
            if (row.code == code && row.sub == sub)
                return row.name;
        }
    }
    return name != nullptr ? name : "?";
}
