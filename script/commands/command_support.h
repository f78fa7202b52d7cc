#pragma once

// What the command families share: 32-bit results of 64-bit arithmetic, the end of the program
// from a command, text ids, and package files opened by a name a script gave.

#include <algorithm>
#include <cstdint>

#include "core/engine_file.h"
#include "core/log.h"
#include "core/string8.h"
#include "scene/engine_services.h"
#include "scene/scene_context.h"
#include "script/script_object.h"

// A 64-bit result held to the 32-bit range a script variable or a screen position takes.
inline int32_t Narrow(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Logs the message as an error, ends the program on it (status 2) and ends the object's slice.
template <typename... Args>
ScriptStep EndProgram(CScriptObject& o, const char* format, const Args&... args)
{
    o.scene.services.FailWith(format, args...);
    return ScriptStep::kEndSlice;
}

// Text id t names line t - 2, so ids 0 and 1 reach the dynamic lines.
inline int32_t TextLine(int32_t id)
{
    return static_cast<int32_t>(static_cast<uint32_t>(id) - 2u);
}

// The line's text without its '|' ending.
inline CString8 LineText(CScriptObject& o, int32_t line)
{
    CString8 text;
    o.scene.textTable.GetLine(line, text);
    return text.IsNull() ? CString8("") : text;
}

// URLs, header names and values holding CR, LF or NUL are refused: they never reach a request.
inline bool UnsafeForRequest(const CString8& text)
{
    const char* p = text.GetData();
    for (int32_t i = 0; p && i < text.GetLength(); ++i)
        if (p[i] == '\r' || p[i] == '\n' || p[i] == '\0')
            return true;
    return false;
}

// Opens a package file named by a script for reading. The name is only ever an argument of the
// path format; a name holding a NUL is refused like a missing file, and the host confines the
// rest.
bool OpenScriptFile(CScriptObject& o, const CString8& name, CEngineFile& file);
