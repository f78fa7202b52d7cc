#pragma once

// CWinCEResMgr: the read-only resource archive "res.bar". Its directory is read once; entries
// are found by the last component of the requested path, without case (the first of equal
// names wins), and opened as streams: raw entries read exactly their own bytes, compressed
// entries (zlib or gzip data) are inflated.
//
// Layout, integers unsigned 32-bit little-endian: entry count N; N entries of {1-byte name
// length L, L name bytes, data offset from the end of the directory, size as readers see it,
// compressed flag}; then the data.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "core/buffer.h"
#include "core/package_files.h"
#include "core/string8.h"

class DataStream;

class CWinCEResMgr {
public:
    CWinCEResMgr() = default;
    virtual ~CWinCEResMgr();
    CWinCEResMgr(const CWinCEResMgr&) = delete;
    CWinCEResMgr& operator=(const CWinCEResMgr&) = delete;

    // A missing archive loads as an empty directory; a damaged directory fails.
    // files: whether a blob or a package may supply the archive itself.
    bool Load(PackageFiles files, const CString8& path);
    bool Load(const CString8& path) { return Load(PackageFiles::kSkip, path); }
    int FindEntry(const CString8& name) const;
    // Owned stream, or null; *size receives the entry's size from the directory.
    DataStream* OpenEntry(const CString8& name, int* size) const;
    void FreeDirectory();

    // Why the last load failed, when it is a cap of the directory; empty otherwise.
    const CString8& GetFailure() const { return failure; }
    // More entries than any real archive holds: the directory alone would take the memory.
    static constexpr uint32_t kMaxEntries = 65536;

    int GetEntryCount() const { return names.GetLength(); }
    // "/" and the lower-cased stored name of entry i.
    const CString8& GetEntryName(int i) const { return names[i]; }

    // The archive that CEngineFile falls back to (the application object's; not owned).
    static void SetCurrent(CWinCEResMgr* archive);
    static CWinCEResMgr* Current();

private:
    CString8 path;
    CBuffer<CString8> names;  // "/" and the lower-cased stored name
    CBuffer<int> offsets;     // absolute file offsets of the data
    CBuffer<int> sizes;
    CBuffer<u8> compressed;
    std::unordered_map<std::string, int> index;  // name -> first entry of that name
    CString8 failure;
};
