// Reading a file out of a stored netpackage (the record store read, the directory walk and the
// growing inflate) against a bare zlib inflate of the same gzip member into a buffer of the
// right size.
#include <zlib.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "core/blob_store.h"
#include "core/memory.h"
#include "core/netpack_source.h"
#include "host/files.h"
#include "net/netpack.h"
#include "tests/support/gzip.h"

namespace {

// A gzip member of about 4 MiB: text-like data, deflated once.
constexpr size_t kInflatedSize = 15u << 19;  // 7.5 MiB, deflated to about 4 MiB

// Everything both benchmarks read: the gzip member by itself for the reference, and the same bytes
// wrapped in a package on disk for the reader. The installed source is a field of this struct, so
// the fixture must outlive every read through it.
struct Fixture {
    std::vector<uint8_t> member;
    std::string folder;
    StoredNetpacks source{nullptr};

    Fixture()
    {
        std::vector<uint8_t> data(kInflatedSize);
        uint32_t x = 7;
        for (size_t i = 0; i < data.size(); ++i) {
            // Unsigned wraparound is intended. The top byte picks one of the 21 characters, since
            // the low bits of such a generator repeat after short periods; the fixed seed gives
            // the same data on each run.
            x = x * 1664525u + 1013904223u;
            data[i] = static_cast<uint8_t>("etaoin shrdlu cmfwyp\n"[(x >> 24) % 21]);
        }
        member = testsupport::Gzip(data, 6);

        // One package, id 3, holding the member as "big.bin".
        const std::string name = "big.bin";
        std::vector<uint8_t> blob = {1, 0, static_cast<uint8_t>(name.size())};
        blob.insert(blob.end(), name.begin(), name.end());
        const uint32_t size = static_cast<uint32_t>(member.size());
        // Two 32-bit values, low byte first: 0, then the member's size. A size of 0x00412345 goes
        // out as 45 23 41 00. With the 3 leading bytes and the 7-byte name, the member starts at
        // byte 18.
        for (uint32_t v : {0u, size})
            for (int k = 0; k < 4; ++k)
                blob.push_back(static_cast<uint8_t>(v >> (8 * k)));
        blob.insert(blob.end(), member.begin(), member.end());

        // The process id keeps runs at the same time out of each other's folder.
        folder = (std::filesystem::temp_directory_path() / ("corvello-bench-" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(folder);
        host::SetPackageDir(folder);
        BlobStoreWrite(MakeNetpackRecordName(3), blob.data(), 0, static_cast<int>(blob.size()), true);
        SetNetpackSource(&source);
    }
    ~Fixture()
    {
        // Fields are destroyed after this body, so the pointer to the source has to be withdrawn
        // here or it would dangle.
        SetNetpackSource(nullptr);
        std::error_code ignored;
        // The error_code overload reports failure without throwing, which would end the program
        // from a destructor.
        std::filesystem::remove_all(folder, ignored);
    }
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

void BM_ReadOurs(benchmark::State& state)
{
    // Called only to build the fixture before the loop, so that compressing and writing are not
    // timed.
    Shared();
    for (auto _ : state) {
        uint8_t* block = nullptr;
        int length = 0;
        if (!ReadNetpackFile(3, CString8("big.bin"), &block, &length) ||
            length != static_cast<int>(kInflatedSize)) {
            state.SkipWithError("the package file did not read back");
            break;
        }
        benchmark::DoNotOptimize(block);
        FreeBlock(block);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kInflatedSize));
}

void BM_ReadReference(benchmark::State& state)
{
    const std::vector<uint8_t>& member = Shared().member;
    for (auto _ : state) {
        // A plain new[] leaves the bytes uninitialised; make_unique would add the clearing of 7.5
        // MiB to the reference's time.
        std::unique_ptr<uint8_t[]> out(new uint8_t[kInflatedSize]);
        z_stream z{};
        // 31 is 15 + 16: a 32 KiB window, with the gzip header and trailer expected.
        inflateInit2(&z, 31);
        z.next_in = const_cast<Bytef*>(member.data());
        z.avail_in = static_cast<uInt>(member.size());
        z.next_out = out.get();
        z.avail_out = static_cast<uInt>(kInflatedSize);
        // One call is enough because the output has room for the whole result. Z_STREAM_END also
        // means that the trailer's checksum and length matched.
        const int result = inflate(&z, Z_FINISH);
        inflateEnd(&z);
        if (result != Z_STREAM_END) {
            state.SkipWithError("inflate failed");
            break;
        }
        benchmark::DoNotOptimize(out.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kInflatedSize));
}

}  // namespace

BENCHMARK(BM_ReadOurs)->Name("netpack_read/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadReference)->Name("netpack_read/reference")->Unit(benchmark::kMillisecond);
CORVELLO_GOAL("netpack_read", 1.1, "bare zlib inflate of the member");

CORVELLO_BENCH_MAIN()
