/*
 * Finds the trace name of a command: an escape code with a known sub-command is looked up in the
 * command table first, and everything else falls back to the name array of its page.
 */
#include "script/command_names.h"

#include "script/command_info.h"

const char* ScriptCommandName(bool escape, int code, int sub)
{
    if (code < 0 || code > 255 || (!escape && code >= 64))
        return "?";
    if (escape && sub >= 0) {
        for (const CommandInfo& row : kCommandInfo) {
            if (row.escape && row.code == code && row.sub == sub)
                return row.name;
        }
    }
    return escape ? kEscapeCommandNames[code] : kMainCommandNames[code];
}
