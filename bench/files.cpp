// Inflating through GzipInputStream against a bare zlib loop, and archive lookups against a
// plain hash map of the same names.
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <unistd.h>

#include "bench/ratio.h"
#include "core/gzip_input_stream.h"
#include "core/memory_stream.h"
#include "core/res_mgr.h"
#include "host/files.h"
#include "tests/support/gzip.h"

namespace {

// 20 MiB, or 20,971,520 bytes; both inflate benchmarks must produce exactly this many in every
// pass.
constexpr size_t kInflatedSize = 20u << 20;
constexpr int kOutputBlock = 64 * 1024;

// 20 MB of text-like data, gzip-compressed once.
const std::vector<uint8_t>& Packed()
{
    // Built on the first call. Both benchmarks call this before their timed loop, so neither
    // generating nor compressing the data is timed.
    static const std::vector<uint8_t> packed = [] {
        std::vector<uint8_t> data(kInflatedSize);
        uint32_t x = 1;
        for (size_t i = 0; i < data.size(); ++i) {
            // The fixed seed gives the same bytes on each run, and the unsigned product wraps
            // modulo 2^32. The top byte is used because the low bits of such a generator repeat
            // quickly. From x = 1 the first step gives 1015568748, whose top byte is 60; 60 % 14 =
            // 4 picks 'i'.
            x = x * 1664525u + 1013904223u;
            data[i] = static_cast<uint8_t>("etaoin shrdlu\n"[(x >> 24) % 14]);
        }
        return testsupport::Gzip(data, 6);
    }();
    return packed;
}

void BM_InflateOurs(benchmark::State& state)
{
    const auto& packed = Packed();
    std::vector<uint8_t> block(kOutputBlock);
    for (auto _ : state) {
        // A new source and a new decompressor for each pass, so their setup is timed, as
        // inflateInit2 and inflateEnd are in the reference.
        MemoryStream source(const_cast<uint8_t*>(packed.data()), static_cast<int>(packed.size()), false);
        GzipInputStream gz;
        gz.Open(&source, false, -1);
        size_t total = 0;
        int got;
        // Zero or a negative result ends the loop; a stream that stops early is then caught by the
        // length check.
        while ((got = gz.Read(block.data(), kOutputBlock)) > 0)
            total += static_cast<size_t>(got);
        if (total != kInflatedSize)
            state.SkipWithError("wrong length");
    }
}
BENCHMARK(BM_InflateOurs)->Name("inflate_20mb/ours")->Unit(benchmark::kMillisecond);

void BM_InflateReference(benchmark::State& state)
{
    const auto& packed = Packed();
    std::vector<uint8_t> block(kOutputBlock);
    for (auto _ : state) {
        z_stream z{};
        // 47 is 15 + 32: the largest window, plus detection of a zlib or gzip header. Plain
        // inflateInit would reject the gzip header.
        inflateInit2(&z, 47);
        z.next_in = const_cast<Bytef*>(packed.data());
        z.avail_in = static_cast<uInt>(packed.size());
        size_t total = 0;
        int result;
        do {
            // Each call overwrites the same block, since only the number of bytes matters.
            z.next_out = block.data();
            z.avail_out = kOutputBlock;
            result = inflate(&z, Z_NO_FLUSH);
            // avail_out holds the space left unused. The data fills exactly 320 blocks, so if the
            // stream's end is seen only in one more call, that call adds 0.
            total += kOutputBlock - z.avail_out;
        } while (result == Z_OK);
        inflateEnd(&z);
        if (total != kInflatedSize)
            state.SkipWithError("wrong length");
    }
}
BENCHMARK(BM_InflateReference)->Name("inflate_20mb/reference")->Unit(benchmark::kMillisecond);

constexpr int kEntries = 5000;

std::string EntryName(int i)
{
    // 7919 and 100003 share no factor and i stays below 100003, so no two names are equal. For
    // example, i = 13 gives 102947 % 100003 = 2944, or "Entry_2944.BIN". The largest product,
    // about 39.6 million, fits an int.
    return "Entry_" + std::to_string(i * 7919 % 100003) + ".BIN";
}

// Writes an archive of kEntries names to a temporary folder, loads it, and prepares the map and
// the request paths before any lookup is timed.
struct ArchiveFixture {
    ArchiveFixture()
    {
        // The process id keeps runs at the same time out of each other's folder, which the
        // destructor deletes.
        folder = (std::filesystem::temp_directory_path() / ("corvello-bench-" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(folder);
        host::SetPackageDir(folder);
        // The entry count, low byte first: 5000 is 0x1388, stored as 0x88, 0x13, 0, 0.
        std::vector<uint8_t> bytes = {kEntries & 0xFF, (kEntries >> 8) & 0xFF, 0, 0};
        for (int i = 0; i < kEntries; ++i) {
            const std::string name = EntryName(i);
            // One byte is enough for the length: the longest name has 16 characters.
            bytes.push_back(static_cast<uint8_t>(name.size()));
            bytes.insert(bytes.end(), name.begin(), name.end());
            // Three 32-bit values, low byte first: i, 1 and 0. For i = 300 the first two bytes are
            // 44 and 1.
            const uint8_t fields[12] = {static_cast<uint8_t>(i & 0xFF), static_cast<uint8_t>(i >> 8), 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
            bytes.insert(bytes.end(), fields, fields + 12);
        }
        bytes.resize(bytes.size() + kEntries, 'd');
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before Load reads it.
        std::ofstream(folder + "/res.bar", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        archive.Load(CString8((folder + "\\res.bar").c_str()));
        for (int i = 0; i < kEntries; ++i) {
            std::string lower = EntryName(i);
            for (char& c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            plain.emplace(lower, i);
            // Requests keep the mixed case and a folder in front, so a lookup has to deal with
            // both. Building them here keeps that work out of the timing.
            requests.push_back(CString8((folder + "\\data\\" + EntryName(i)).c_str()));
        }
    }
    ~ArchiveFixture() { std::filesystem::remove_all(folder); }
    std::string folder;
    CWinCEResMgr archive;
    // Keyed by the lower-cased name; the lookups test only whether a key is present.
    std::unordered_map<std::string, int> plain;
    std::vector<CString8> requests;
};

ArchiveFixture& Archive()
{
    static ArchiveFixture fixture;
    return fixture;
}

void BM_LookupOurs(benchmark::State& state)
{
    auto& a = Archive();
    // Checked before the loop, because lookups in an archive that failed to load would give a
    // meaningless time.
    if (a.archive.GetEntryCount() != kEntries)
        state.SkipWithError("archive did not load");
    int found = 0;
    for (auto _ : state) {
        // Restarted in each pass, so the final check compares one pass with kEntries and not the
        // sum of all passes.
        found = 0;
        for (const CString8& request : a.requests)
            found += a.archive.FindEntry(request) >= 0;
        bench::Kept(found);
    }
    bench::Done(state, "names found", found, kEntries);
}
BENCHMARK(BM_LookupOurs)->Name("archive_lookup_5000/ours");

// The least a lookup must do: take the last component, lower-case it and hash it.
void BM_LookupReference(benchmark::State& state)
{
    auto& a = Archive();
    int found = 0;
    for (auto _ : state) {
        found = 0;
        for (const CString8& request : a.requests) {
            std::string_view view = request.View();
            // Without a separator find_last_of returns npos, and npos + 1 wraps to 0, which keeps
            // the whole name. A request ending in "\data\Entry_7919.BIN" becomes "entry_7919.bin"
            // after the loop below.
            std::string key(view.substr(view.find_last_of("\\/") + 1));
            for (char& c : key)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            found += a.plain.count(key) != 0;
        }
        bench::Kept(found);
    }
    bench::Done(state, "names found", found, kEntries);
}
BENCHMARK(BM_LookupReference)->Name("archive_lookup_5000/reference");

}  // namespace

// The name is the part before the slash that the "/ours" and "/reference" rows share, so it must
// change together with them.
CORVELLO_GOAL("inflate_20mb", 1.2, "bare zlib inflate loop");
CORVELLO_GOAL("archive_lookup_5000", 3.0, "std::unordered_map of the names");

CORVELLO_BENCH_MAIN();
