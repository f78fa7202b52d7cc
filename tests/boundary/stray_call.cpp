// Compiled with an engine target's flags by the boundary ctest, which passes only when this
// file fails to compile: engine code never opens a file with the C library.
#include <cstdio>

bool StrayOpen()
{
    std::FILE* file = std::fopen("/enginelog.txt", "rb");
    return file != nullptr;
}
