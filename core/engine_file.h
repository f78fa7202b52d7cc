#pragma once

// CEngineFile: the one way the engine opens a file by name. For reading, a name is looked up in
// a fixed order: a named record-store blob, the running netpackage (then package 0), the file
// system, and the resource archive "res.bar". Writing uses the file system only.
//
// Names are engine paths: the package folder, a backslash and the file name (or a name relative
// to the package). The host layer turns them into confined, lower-case relative paths.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/data_stream.h"
#include "core/package_files.h"
#include "core/string8.h"

class OwnerServices;

// The last part of an engine path, without the folders before it: how messages name a file.
std::string_view ShownFileName(std::string_view path);

namespace host {
class File;
enum class SeekOrigin;
}

// While one lives on a thread, a read open there that finds no file logs nothing: the lookups of
// files that a package may well lack (the archive, the netpackage index), whose absence is no
// failure. An open that succeeds logs as always.
class OptionalFileLookup {
public:
    OptionalFileLookup();
    ~OptionalFileLookup();
    OptionalFileLookup(const OptionalFileLookup&) = delete;
    OptionalFileLookup& operator=(const OptionalFileLookup&) = delete;
};

class CEngineFile : public DataStream {
public:
    enum : uint32_t {
        kRead = 0x0001,
        kWrite = 0x0002,
        kCreate = 0x0004,
        kAppend = 0x0008,
        kDeleteFirst = 0x0010,  // with create or append: delete the file before opening it
        kQuiet = 0x1000,        // no log lines, and no preload
        kNoArchive = 0x2000,    // a read open does not fall back to the archive
    };

    CEngineFile();
    ~CEngineFile() override;

    // files: whether a read looks in the blobs and packages before the file system.
    bool Open(PackageFiles files, const CString8& name, uint32_t mode, bool preload);
    static bool Exists(PackageFiles files, const CString8& name);
    static bool Delete(const CString8& name, bool clearReadOnly);
    void Close();
    bool IsOpen() const { return file != nullptr || inner != nullptr; }

    int Length();
    // The length without Length's 2 GiB ceiling.
    int64_t FullLength();
    // Whether the open file is no larger than cap, checked before it is read. A larger one is
    // a fault of the package that ends the run (or its start), naming the file and its size.
    bool WithinCap(OwnerServices& services, const CString8& name, int64_t cap);
    // How ReadWithin ended: the whole file read, a short or failed read (out keeps what came),
    // the file refused for its size, or a stop signal.
    enum class ReadEnd { kRead, kShort, kTooLarge, kStopped };
    // Reads the open file into out, when it holds no more than cap bytes. A larger one is a fault
    // of the package that the caller survives: it is refused before anything is read, with one
    // warning naming the file and its size. The read goes in bounded pieces, and Ctrl+C or
    // SIGTERM ends it between two, so that a load never holds up the end of the program.
    ReadEnd ReadWithin(const CString8& name, int64_t cap, std::vector<uint8_t>& out);
    // A null buffer with n 0 returns the length.
    int Read(uint8_t* buffer, int n) override;
    int Skip(int n) override;
    int Write(const uint8_t* buffer, int n) override;
    void Flush() override;
    // Entries of blobs, packages and the archive cannot be positioned.
    using SeekOrigin = host::SeekOrigin;
    bool Seek(int offset, SeekOrigin origin);


private:
    bool OpenFromPackages(const CString8& name);
    void UseInner(std::unique_ptr<DataStream> stream, int size);

    uint32_t mode = 0;
    // Where OpenFromPackages found the file, for the log.
    CString8 foundIn_;
    std::unique_ptr<host::File> file;
    std::unique_ptr<DataStream> inner;
    int32_t innerSize = 0;
    uint8_t* preload = nullptr;
    int32_t preloadSize = 0;
    int32_t preloadPosition = 0;
};
