/*
 * Reads forward from the first line and keeps just the latest one, so a call costs up to n + 1
 * line reads.
 */
#include "platform/ini_file.h"

#include "core/engine_file.h"
#include "core/log.h"
#include "platform/engine_control.h"

CString8 ReadIniLine(CEngineControl* owner, int n)
{
    CEngineFile file;
    if (!file.Open(owner->GetPackageFiles(), owner->MakePath("ini"), CEngineFile::kRead, false)) {
        Log(kLogError, "ini file not found");
        return CString8("");
    }
    CString8 line;
    for (int i = 0; i <= n; ++i) {
        line = "";
        // A result of zero or less ends the scan only with an empty line; text that came with it
        // still counts.
        if (file.ReadLine(line, 1) <= 0 && line.IsEmpty()) {
            // The end of the data came before line n.
            file.Close();
            return CString8("");
        }
    }
    file.Close();
    return line.IsNull() ? CString8("") : line;
}
