// The names of the script commands, from the command table, for the trace.
#pragma once

// escape: the code followed the escape byte 0x3f. sub: the byte after an escape code, which
// names a multiplexer's sub-command; -1 when it is not known (the multiplexer's own name then).
// "?" for a code outside the pages.
const char* ScriptCommandName(bool escape, int code, int sub = -1);
