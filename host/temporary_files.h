// The temporary files that a replace writes beside its target (".<name>.Corvello-<pid>-<n>.tmp"),
// and when one of them is left over. Used by the file and store code of host/ only.
//
// The mark ".Corvello-" tells the runtime's temporaries from any file a package ships or a person
// keeps: the engine opens lower-case names only, so no file it could read or write has the mark.
#pragma once

#include <sys/stat.h>

#include <ctime>

#include <string>
#include <string_view>

namespace host {

// The name of the temporary number n of the file named target, written by process pid.
std::string TemporaryName(std::string_view target, long pid, int n);
// A name of that form.
bool IsTemporaryName(std::string_view fileName);
// A temporary of the file named target in the same folder, not one of another name.
bool IsTemporaryOf(std::string_view fileName, std::string_view target);

// The folder's time now as its files' times are written (a file server's clock may not be ours).
struct timespec FolderNow(const std::string& folder);

// Whether a temporary (its file name, path and lstat) was left behind. Never while its writer
// holds the file's lock (a save holds it from the file's making to its rename). Otherwise its
// age, on the folder's clock (FolderNow), and its writer's process id decide.
//
// The process ids tell only of the writers that this program can see: a writer in another
// process-id namespace (a sandbox or a container sharing the folder) looks gone. So without
// folderLocked, the folder's lock had (host/store_quota.h), a temporary whose writer's id names
// a live process always stays, and one whose writer looks gone stays until it is an hour old.
// With the lock no save is in flight: a temporary goes once its writer no longer runs (no
// process has its id, or the one that has it started after the file was last written), or once
// it is older than any save could take.
bool TemporaryIsStale(std::string_view fileName, const std::string& path, const struct stat& st,
                      const struct timespec& folderNow, bool folderLocked);

}  // namespace host
