#pragma once

// Files of installed netpackages, as CEngineFile::Open looks them up after the named blobs.
// The networking layer installs the source that knows the installed packages; until one is
// installed no package supplies any file.

#include <cstdint>

class CString8;

class NetpackSource {
public:
    virtual ~NetpackSource() = default;
    // The netpackage whose files are preferred: the engine context's running package, 0 (the
    // package in the program's folder) when there is no context yet.
    virtual int RunningPackageId() = 0;
    // On success *block is a new block from AllocZeroed that the caller releases with
    // FreeBlock, and *length its length (above 0).
    virtual bool ReadFile(int packageId, const CString8& name,
                          uint8_t** block, int* length) = 0;
};

// Not owned; null removes the source.
void SetNetpackSource(NetpackSource* source);
NetpackSource* GetNetpackSource();

// The file name, lower-cased, in the installed netpackage packageId. False when no source is
// installed, or when the package or the file is missing, empty or unreadable.
bool ReadNetpackFile(int packageId, const CString8& name, uint8_t** block,
                     int* length);
