// One running program per instance key: the first start holds a lock file in the user's
// runtime folder and listens on a local socket beside it; a later start asks it, through the
// socket, to bring its window to the front.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace host {

// Where the lock and the socket live, and why the usual place was passed over.
struct InstanceFolder {
    std::string path;  // empty: no folder is safe, the program runs without the lock
    std::string note;  // why the usual folder was passed over, naming it; empty when it was not
};

// The user's runtime folder: $XDG_RUNTIME_DIR, else SHARED/corvello-UID (made private). A folder
// that is not the user's own (another user's, a link, not a folder, writable by others) is passed
// over, for a private folder in the user's cache folder ($XDG_CACHE_HOME or ~/.cache, then
// "corvello"), and that one too for none. shared: the system's /tmp; tests give their own.
InstanceFolder RuntimeFolder(const std::string& shared = "/tmp");

// The key of one instance: $CORVELLO_INSTANCE_KEY when set (tests running side by side give
// each run its own), else derived from the folder the program writes to.
std::string InstanceKey(const std::string& dataFolder);

class SingleInstance {
public:
    enum class Result {
        First,     // no other instance: this one runs and answers later starts
        Raised,    // another instance runs and came to the front: this start ends
        NotFound,  // another instance holds the lock but did not answer: this one runs anyway
        Error,     // the lock could not be made (Error() says why): this one runs without it
        NoThread,  // the thread that answers later starts could not be made (Error() says why)
    };

    SingleInstance() = default;
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // folder: where the lock and the socket live (RuntimeFolder() in the program).
    Result Acquire(const std::string& folder, const std::string& key);
    // Stops answering and gives the lock up.
    void Release();
    // Why the last Acquire answered Error or NoThread.
    int Error() const { return error_; }

private:
    void Serve();

    int lockFd_ = -1;
    int error_ = 0;
    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    std::string socketPath_;
    std::thread server_;
};

}  // namespace host
