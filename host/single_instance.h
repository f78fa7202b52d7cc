// One running program per instance key: the first start holds a lock file in the user's
// runtime folder and listens on a local socket beside it; a later start asks it, through the
// socket, to bring its window to the front.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace host {

// The user's runtime folder: $XDG_RUNTIME_DIR, else /tmp/corvello-UID (made private).
std::string RuntimeFolder();

// The key of one instance: $CORVELLO_INSTANCE_KEY when set (tests running side by side give
// each run its own), else derived from the folder the program writes to.
std::string InstanceKey(const std::string& dataFolder);

class SingleInstance {
public:
    enum class Result {
        First,     // no other instance: this one runs and answers later starts
        Raised,    // another instance runs and came to the front: this start ends
        NotFound,  // another instance holds the lock but did not answer: this one runs anyway
        Error,     // the lock could not be made: the program does not start
    };

    SingleInstance() = default;
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // folder: where the lock and the socket live (RuntimeFolder() in the program).
    Result Acquire(const std::string& folder, const std::string& key);
    // Stops answering and gives the lock up.
    void Release();

private:
    void Serve();

    int lockFd_ = -1;
    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    std::string socketPath_;
    std::thread server_;
};

}  // namespace host
