#pragma once

#include <cstdint>

// Whether a read by name looks in the named record-store blobs and the installed netpackages
// before the file system. The running engine's reads do; the stores themselves, the log file
// and code that runs without an engine read the file system only.
enum class PackageFiles : uint8_t { kSkip, kSearchFirst };
