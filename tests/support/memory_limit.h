// Runs a piece of a test in a child process whose address space may grow only by a given
// headroom, so that code which would take gigabytes fails the test instead of the machine.
// Works under the sanitizers too: the limit counts from the child's size at the fork, shadow
// memory included. Header-only.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace testsupport {

// The process's address-space size in bytes, 0 when unknown.
inline uint64_t AddressSpaceBytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmSize:") {
            uint64_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

// True when body returned true in a child that could take at most headroom more bytes; false
// when it returned false or died (an allocation past the limit aborts under the sanitizers).
template <typename Body>
bool RunWithMemoryHeadroom(uint64_t headroom, Body body)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        const uint64_t now = AddressSpaceBytes();
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = now + headroom;
        const bool ok = now > 0 && ::setrlimit(RLIMIT_AS, &limit) == 0 && body();
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace testsupport
