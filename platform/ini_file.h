#pragma once

#include "core/string8.h"

class CEngineControl;

// Line n (from 0) of the package's text file "ini", without CR and LF; lines end at LF or a
// NUL byte. An empty text when the file or the line is missing ("ini file not found" is logged
// for a missing file). The file is read from its start on every call.
CString8 ReadIniLine(CEngineControl* owner, int n);
