/*
 * Loads shared libraries at run time, keeps the list of plug-in paths and judges whether a path
 * qualifies. The list lies behind a mutex, is replaced whole and is handed out as a copy, so a
 * caller's copy does not change under it. Opening does not consult the path check, so a caller
 * that needs it must run it first.
 */
#include "host/shared_library.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "host/files.h"

namespace host {

namespace {

std::mutex pathsMutex;
std::vector<std::string> pluginPaths;

// The canonical form of a folder that exists; empty when it does not.
std::string Canonical(const std::string& path)
{
    if (path.empty())
        return {};
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

bool IsInside(const std::string& path, const std::string& folder)
{
    if (folder.empty())
        return false;
    if (folder == "/")
        return true;
    // The slash test keeps names with a common beginning apart: "/data/app2" does not lie inside
    // "/data/app", but "/data/app/x" does.
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

// Returns false in every case, so a check can give its reason and fail in one statement.
bool Refuse(std::string* why, const std::string& text)
{
    if (why)
        *why = text;
    return false;
}

}  // namespace

std::unique_ptr<SharedLibrary> SharedLibrary::Open(const std::string& path, std::string* error)
{
    // RTLD_NOW makes unresolved functions fail here instead of at their first call; RTLD_LOCAL
    // keeps the library's symbols from serving libraries loaded later.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (error) {
            const char* text = ::dlerror();
            *error = text ? text : "dlopen failed";
        }
        return nullptr;
    }
    return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle));
}

// Addresses obtained from Symbol must not be used after this, since the library may be unmapped.
SharedLibrary::~SharedLibrary()
{
    if (handle_)
        ::dlclose(handle_);
}

void* SharedLibrary::Symbol(const char* name) const
{
    return handle_ && name ? ::dlsym(handle_, name) : nullptr;
}

void SetDecoderPluginPaths(std::vector<std::string> paths)
{
    std::lock_guard<std::mutex> lock(pathsMutex);
    pluginPaths = std::move(paths);
}

std::vector<std::string> DecoderPluginPaths()
{
    std::lock_guard<std::mutex> lock(pathsMutex);
    return pluginPaths;
}

bool IsTrustedPluginPath(const std::string& path, std::string* why)
{
    if (path.empty() || path[0] != '/')
        return Refuse(why, "not an absolute path");
    const std::string real = Canonical(path);
    if (real.empty())
        return Refuse(why, "no such file");
    struct stat info {};
    if (::stat(real.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return Refuse(why, "not a regular file");
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Refuse(why, "the file is writable by group or others");
    // Whoever may write the folder could swap the library for another.
    const std::string folder = real.substr(0, std::max<size_t>(real.rfind('/'), 1));
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode))
        return Refuse(why, "its folder cannot be examined");
    if ((dir.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Refuse(why, "its folder is writable by group or others");
    // A folder that does not exist has an empty canonical form, which IsInside answers with false,
    // so it refuses nothing.
    for (const std::string& folder : {Canonical(PackageDir()), Canonical(DataDir())}) {
        if (IsInside(real, folder))
            return Refuse(why, "the file lies in the package or data folder");
    }
    return true;
}

}  // namespace host
