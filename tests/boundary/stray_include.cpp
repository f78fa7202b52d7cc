// Compiled with an engine target's flags by the boundary ctest, which passes only when this
// file fails to compile: engine code never includes a POSIX header.
#include <unistd.h>

int StrayProcessId()
{
    return static_cast<int>(getpid());
}
