#pragma once

// Netpackages: content packages kept in record-store blobs for later runs.
//
//   "applist"  the index: u32 format (0), u32 count, then per package {u16 n, name, u32 id,
//              u32 version, u32 extra (-1: none)} in installation order
//   "app_N"    the package blob of id N (its absolute value): u16 count, file records
//              {u8 n, lower-case name, u32 offset, u32 size}, then the files' bytes. A file's
//              data begins offset bytes after its own record; a PNG is stored as it is, any other
//              file as a gzip member
//   "storeN"   the package's own record store (the id itself, sign included)
//
// A package file (a download, or "autoN.gz" beside the program) is a header {u16 format, u32 id,
// u32 version, u8 n, name, u16 extra when format >= 1} followed by the package blob.
//
// Counts, lengths and offsets read from blobs and files are checked against the bytes at hand:
// short or damaged data answers false, never a read past the end.

#include <cstdint>
#include <vector>

#include "core/netpack_source.h"
#include "core/package_files.h"
#include "core/string8.h"

class OwnerServices;

struct NetpackEntry {
    CString8 name;
    int32_t id = 0;
    int32_t version = 0;
    int32_t extra = -1;
};
using NetpackIndex = std::vector<NetpackEntry>;

// False, with an empty index, when "applist" is absent or unreadable. A format word other than 0
// marks an index this program cannot read: every listed record store is deleted first.
bool ReadNetpackIndex(NetpackIndex& entries);
bool WriteNetpackIndex(const NetpackIndex& entries);

// Installs or replaces package id. The body is stored first, then the index (the entry moved to
// the end), then a replaced package's data store goes; a failed store leaves any installed
// package whole and answers false.
bool SaveNetpack(int32_t id, const CString8& name, int32_t version, int32_t extra,
                 const uint8_t* body, int32_t bodyLength);
// Removes the index entry, the package blob and the data store. False when the package is not
// installed (or has an empty name) or the index cannot be written.
bool RemoveNetpack(int32_t id);

// A package file held in memory; id -1 keeps the header's id. SaveNetpack's answer, false for a
// file shorter than its header.
// notNetpack, when given: set to whether the data fails for being no netpackage (too short for
// the head of one), rather than for the store.
bool InstallDownloadedNetpack(int32_t id, const uint8_t* data, int32_t length, bool* notNetpack = nullptr);
// A package file is at most as long as a download may be (DownloadWorker::kMaxAnnounced).
constexpr int32_t kMaxNetpackFileBytes = 64 << 20;

// The package file at path, unless the same or a newer version is installed (which counts as
// success). The package id, or -1 when the file cannot be read, is longer than
// kMaxNetpackFileBytes (with a warning naming it), or the save fails.
int32_t InstallNetpackFile(PackageFiles files, const CString8& path, int32_t id);
// Installs "autoN.gz" of the package folder for N = 0, 1, ... up to the first that is missing
// or fails. Always true.
bool AutoInstallNetpacks(OwnerServices& services);

// Lookups take the first index entry with the id.
CString8 GetNetpackName(int32_t id);
int32_t GetNetpackVersion(int32_t id);
int32_t GetNetpackExtraValue(int32_t id);
// The package blob's length, 0 when absent.
int32_t GetNetpackSize(int32_t id);

// "app_N" of the id's absolute value (taken in 64 bits: "app_2147483648" for INT32_MIN).
CString8 MakeNetpackRecordName(int32_t id);
// "storeN" of the id itself.
CString8 MakeNetpackStoreName(int32_t id);

// Every record store that RecordStore::listRecordStores names (none on this system).
void DeleteAllRecordStores();

// The file name (lower-cased) of package id, read and unpacked. On success *block is a new
// block from AllocZeroed that the caller releases with FreeBlock. A gzip member must end and
// unpack to exactly its ISIZE, which may not pass GunzipOutputCap of its compressed length.
bool ReadStoredNetpackFile(int32_t id, const CString8& name, uint8_t** block,
                           int32_t* length);

// The installed packages as the file layer reads them (CEngineFile::Open, ReadNetpackFile).
// services gives the running package; null means package 0.
class StoredNetpacks : public NetpackSource {
public:
    explicit StoredNetpacks(OwnerServices* services) : services_(services) {}
    int RunningPackageId() override;
    bool ReadFile(int packageId, const CString8& name, uint8_t** block, int* length) override;

private:
    OwnerServices* services_ = nullptr;
};

// Test hook: called after each step of SaveNetpack (1 body stored, 2 index written, 3 old data
// store deleted), so that a test can end the process between them. Null removes it.
using NetpackSaveStepHook = void (*)(int step);
void SetNetpackSaveStepHook(NetpackSaveStepHook hook);
