// The paths of a fake engine owner whose package lies in a folder of the test's own: the folder,
// a backslash and the formatted name. Header-only, for fuzz/ and bench/ too.
#pragma once

#include <cstddef>

#include "core/format_text.h"
#include "core/string8.h"

namespace testsupport {

inline CString8 PathInFolder(const char* folder, const char* format, const FormatArg* args, size_t argCount)
{
    CString8 name;
    name.FormatV(format, args, argCount);
    CString8 path(folder);
    path.Append("\\");
    path.Append(name);
    return path;
}

}  // namespace testsupport
