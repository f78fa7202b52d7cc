#pragma once

// What every engine layer may ask of the engine owner. The owner (the engine control, in platform)
// implements it; the layers below platform hold this interface, or one derived from it, instead
// of reaching up.

#include <cstddef>
#include <cstdint>

#include "core/format_text.h"
#include "core/package_files.h"
#include "core/string8.h"

class EngineSettings;

class OwnerServices {
public:
    virtual ~OwnerServices() = default;

    // Whether this engine's reads look in the blobs and installed packages first.
    virtual PackageFiles GetPackageFiles() const = 0;

    // The base path, a backslash and the formatted name; a null format gives the empty text.
    template <typename... Args>
    CString8 MakePath(const char* format, const Args&... args) const
    {
        if (!format)
            return CString8("");
        const formatdetail::ArgArray<Args...> a(args...);
        return MakePathV(format, a.items, sizeof...(Args));
    }
    virtual CString8 MakePathV(const char* format, const FormatArg* args, size_t argCount) const = 0;

    // A fault that ends the program: kept for the program's exit message, then the quit.
    virtual void Fail(const char* reason) = 0;
    // An error that ends the program: the formatted message goes to the error log and becomes
    // the exit message (status 2); the program ends where the quit request would end it.
    template <typename... Args>
    void FailWith(const char* format, const Args&... args)
    {
        Fail(CString8::Formatted(format, args...).CStr());
    }

    // The netpackage the running engine was started with; 0 (the package in the program's
    // folder) while there is no engine context.
    virtual int32_t GetRunningPackageId() const { return 0; }

    // Whether the engine is suspended: the sound manager starts nothing then.
    virtual bool IsSuspended() const { return false; }
    virtual EngineSettings* GetSettings() = 0;
    virtual const EngineSettings* GetSettings() const = 0;
};
