// Shared libraries loaded at run time (decoder plug-ins): dlopen behind the host boundary, and
// the checks that keep downloaded native code out: a plug-in loads only when the user named its
// path, and only from a place that neither other users nor a package can write.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace host {

class SharedLibrary {
public:
    // Null when the library cannot be loaded; *error then tells why.
    static std::unique_ptr<SharedLibrary> Open(const std::string& path, std::string* error = nullptr);
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // The address of an exported symbol; null when there is none.
    void* Symbol(const char* name) const;

private:
    explicit SharedLibrary(void* handle) : handle_(handle) {}
    void* handle_;
};

// The decoder plug-ins the user allowed (--decoder-plugin PATH, repeatable), in load order.
// Empty by default: no plug-in loads.
void SetDecoderPluginPaths(std::vector<std::string> paths);
std::vector<std::string> DecoderPluginPaths();

// True when a plug-in may load from the path: an absolute path to a regular file that neither
// the file nor its folder lets group or others write, outside the package and the data folder.
// *why says what failed.
bool IsTrustedPluginPath(const std::string& path, std::string* why = nullptr);

}  // namespace host
