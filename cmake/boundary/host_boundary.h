#pragma once

// Force-included ahead of every engine source (cmake/Corvello.cmake). Engine code reaches files,
// processes, the console and the network only through host/; the C library's calls for them are
// marked deprecated here with the host function to use, and engine targets build with
// -Werror=deprecated-declarations, so a stray call does not compile.
//
// The system headers a standard header needs are opened once, here, before the guard in
// cmake/boundary/blocked turns a later direct include of them into an error.

#define CORVELLO_BOUNDARY_OPEN 1
// Only the C declarations, so that the redeclarations below are the ones <cstdio> and
// <cstdlib> bring into namespace std.
#define _GLIBCXX_INCLUDE_NEXT_C_HEADERS
#include <stdio.h>
#include <stdlib.h>
#undef _GLIBCXX_INCLUDE_NEXT_C_HEADERS
#undef CORVELLO_BOUNDARY_OPEN

#define CORVELLO_HOST_INSTEAD(name, use) \
    extern "C" {                         \
    [[deprecated(use)]] decltype(name) name; \
    }

// Files.
CORVELLO_HOST_INSTEAD(fopen, "engine files: use CEngineFile (core/engine_file.h) or host::OpenFile (host/files.h)")
CORVELLO_HOST_INSTEAD(freopen, "engine files: use CEngineFile (core/engine_file.h) or host::OpenFile (host/files.h)")
CORVELLO_HOST_INSTEAD(tmpfile, "engine files: use host::OpenFile (host/files.h)")
CORVELLO_HOST_INSTEAD(tmpnam, "engine files: use host::OpenFile (host/files.h)")
CORVELLO_HOST_INSTEAD(remove, "engine files: use host::RemoveFile (host/files.h)")
CORVELLO_HOST_INSTEAD(rename, "engine files: use host::ReplaceFile (host/files.h)")
CORVELLO_HOST_INSTEAD(fclose, "engine files: use host::File (host/files.h)")
CORVELLO_HOST_INSTEAD(fread, "engine files: use host::File::Read (host/files.h)")
CORVELLO_HOST_INSTEAD(fwrite, "engine files: use host::File::Write (host/files.h)")
CORVELLO_HOST_INSTEAD(fseek, "engine files: use host::File::Seek (host/files.h)")
CORVELLO_HOST_INSTEAD(ftell, "engine files: use host::File::Tell (host/files.h)")
CORVELLO_HOST_INSTEAD(fgets, "engine files: use host::File::Read (host/files.h)")
CORVELLO_HOST_INSTEAD(fgetc, "engine files: use host::File::Read (host/files.h)")
// Console.
CORVELLO_HOST_INSTEAD(printf, "console output: use Log (core/log.h), whose console goes through host::WriteConsoleLine (host/console.h)")
CORVELLO_HOST_INSTEAD(vprintf, "console output: use Log (core/log.h), whose console goes through host::WriteConsoleLine (host/console.h)")
CORVELLO_HOST_INSTEAD(fprintf, "console output: use Log (core/log.h); text into memory: FormatText (core/format_text.h)")
CORVELLO_HOST_INSTEAD(vfprintf, "console output: use Log (core/log.h); text into memory: FormatText (core/format_text.h)")
CORVELLO_HOST_INSTEAD(puts, "console output: use Log (core/log.h), whose console goes through host::WriteConsoleLine (host/console.h)")
CORVELLO_HOST_INSTEAD(fputs, "console output: use Log (core/log.h), whose console goes through host::WriteConsoleLine (host/console.h)")
CORVELLO_HOST_INSTEAD(putchar, "console output: use Log (core/log.h), whose console goes through host::WriteConsoleLine (host/console.h)")
CORVELLO_HOST_INSTEAD(fputc, "console output: use Log (core/log.h), whose console goes through host::WriteConsoleLine (host/console.h)")
CORVELLO_HOST_INSTEAD(perror, "console output: use Log (core/log.h) on kLogError")
CORVELLO_HOST_INSTEAD(scanf, "console input: the engine has none; input arrives through the host's message queue (host/message_queue.h)")
CORVELLO_HOST_INSTEAD(getchar, "console input: the engine has none; input arrives through the host's message queue (host/message_queue.h)")
// Processes and the environment.
CORVELLO_HOST_INSTEAD(system, "processes: use host::OpenLink (host/phone_launch.h) or add a host service")
CORVELLO_HOST_INSTEAD(popen, "processes: use host::OpenLink (host/phone_launch.h) or add a host service")
CORVELLO_HOST_INSTEAD(pclose, "processes: use host::OpenLink (host/phone_launch.h) or add a host service")
CORVELLO_HOST_INSTEAD(exit, "ending the run: use CEngineControl's quit request; only app/ ends the process")
CORVELLO_HOST_INSTEAD(_Exit, "ending the run: use CEngineControl's quit request; only app/ ends the process")
CORVELLO_HOST_INSTEAD(quick_exit, "ending the run: use CEngineControl's quit request; only app/ ends the process")
CORVELLO_HOST_INSTEAD(atexit, "ending the run: engine objects are torn down by their owners, not at process exit")
CORVELLO_HOST_INSTEAD(getenv, "settings: use EngineSettings (platform/engine_settings.h) or host::DataDir (host/files.h)")
CORVELLO_HOST_INSTEAD(setenv, "settings: the engine does not change the process environment")

// Sockets and shared objects: their headers are blocked too, so these declarations exist only to
// name the replacement when a call is written without them.
extern "C" {
[[deprecated("sockets: use the host's network service (host/), never a socket in engine code")]] int socket(int, int, int) noexcept;
[[deprecated("sockets: use the host's network service (host/), never a socket in engine code")]] int getaddrinfo(const char*, const char*, const struct addrinfo*, struct addrinfo**) noexcept;
[[deprecated("shared objects: decoder plug-ins are loaded by the host (host/), never dlopen in engine code")]] void* dlopen(const char*, int) noexcept;
[[deprecated("shared objects: decoder plug-ins are loaded by the host (host/), never dlopen in engine code")]] void* dlsym(void*, const char*) noexcept;
}

#undef CORVELLO_HOST_INSTEAD

// These reach <unistd.h>, <pthread.h> and <semaphore.h> through the thread support.
#define CORVELLO_BOUNDARY_OPEN 1
#include <csignal>
#include <semaphore>
#undef CORVELLO_BOUNDARY_OPEN
