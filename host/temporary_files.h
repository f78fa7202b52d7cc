// The temporary files that a replace writes beside its target (".<name>.Corvello-<pid>-<n>.tmp"),
// and when one of them is left over. Used by the file and store code of host/ only.
//
// The mark ".Corvello-" tells the runtime's temporaries from any file a package ships or a person
// keeps: the engine opens lower-case names only, so no file it could read or write has the mark.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace host {

// The name of the temporary number n of the file named target, written by process pid.
std::string TemporaryName(std::string_view target, long pid, int n);
// A name of that form.
bool IsTemporaryName(std::string_view fileName);
// A temporary of the file named target in the same folder, not one of another name.
bool IsTemporaryOf(std::string_view fileName, std::string_view target);

// Whether a temporary (its file name and lstat) was left behind: its writer no longer runs (no
// process has its id, or the one that has it started after the file was last written, or it is
// this program and the file is older than it), or it is older than any save could take. A live
// writer's temporary, a save in flight, is never stale.
//
// The process ids tell only of the writers that this program can see: a writer in another
// process-id namespace (a sandbox or a container sharing the folder) looks gone. So they count
// only where folderLocked, the folder's lock had (host/store_quota.h), says that no writer
// sharing it is in the middle of a save; without it, a temporary younger than an hour stays
// whatever its id.
bool TemporaryIsStale(std::string_view fileName, const struct stat& st, bool folderLocked);

}  // namespace host
