// The temporary files that a replace writes beside its target ("<name>.<pid>-<n>.tmp"), and when
// one of them is left over. Used by the file and store code of host/ only.
#pragma once

#include <sys/stat.h>

#include <string_view>

namespace host {

// A name of the form TemporaryNames makes.
bool IsTemporaryName(std::string_view fileName);
// A temporary of the file named target in the same folder ("<target>.<pid>-<n>.tmp"), not one of
// a longer name that starts the same.
bool IsTemporaryOf(std::string_view fileName, std::string_view target);

// Whether a temporary (its file name and lstat) was left behind: its writer no longer runs (no
// process has its id, or the one that has it started after the file was last written, or it is
// this program and the file is older than it), or it is older than any save could take. A live
// writer's temporary, a save in flight, is never stale.
bool TemporaryIsStale(std::string_view fileName, const struct stat& st);

}  // namespace host
