// The text library against the standard library: the formatter against snprintf, appends to
// CBuffer / CString8 against std::vector / std::string, and a string built from twenty short
// texts (5-20 bytes) as text is built for a line or a message. The append counts stay small
// enough that the blocks come from the heap, not the allocator's mmap path: the figure is the
// append's cost, not the allocator's.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "core/buffer.h"
#include "core/format_text.h"
#include "core/string8.h"

namespace {

// Each pair of benchmarks does the same work once with this program's text types and once with the
// standard library, and is tied together by the name before the slash. The append benchmarks start
// from an empty container in every pass, so growing and freeing are part of the time, and carry
// the final length out of the loop to compare it with the expected one. The format benchmarks keep
// their buffer outside the loop, so that the last text can be compared with a fresh snprintf of
// the same number.
constexpr int kAppends = 1000;

// Twenty texts of 5 to 20 bytes.
const char* const kPieces[20] = {
    "score", "lives: 3", "level one", "best so far", "press start", "player two ready",
    "paused", "game over, again", "bonus", "time left: 99", "collect all", "extra life gained",
    "hazard", "ready?", "go go go", "the cave entrance", "stage clear", "hi-score table",
    "menu", "continue? yes/no",
};
// Summed at compile time from the table itself, so a changed piece needs no other edit. The
// present pieces add up to 210 bytes.
constexpr int64_t kTextBytes = [] {
    int64_t n = 0;
    for (const char* piece : kPieces)
        n += static_cast<int64_t>(std::char_traits<char>::length(piece));
    return n;
}();

// Texts and numbers with widths and flags, in conversions that both formatters read alike (ours
// writes a text argument whole, whatever width it is given).
constexpr const char* kFormat = "%s=%d (%x) %5d|%-6d|%s|%08X";

// The text both sides format for i, as snprintf gives it.
std::string Formatted(int i)
{
    char buf[256];
    // For i = 5 this gives "key=5 (23)    -5|5     |ab|0000BEF4", 35 bytes, far below the buffer's
    // 256, so nothing is cut off.
    std::snprintf(buf, sizeof(buf), kFormat, "key", i, unsigned(i * 7), -i, i % 1000, "ab", 0xBEEFu + unsigned(i));
    return buf;
}

// The last text formatted, of i - 1, is the format's.
void CheckFormatted(benchmark::State& state, const char* buf, int n, int i)
{
    // The loops raise i after formatting, hence i - 1. At least one pass must have run, or buf
    // holds no text to compare.
    const std::string expected = Formatted(i - 1);
    // The length is compared first, so a wrong return value fails even when the text itself is
    // right.
    bench::Check(state, n == static_cast<int>(expected.size()) && expected == buf, "the text is not the format's");
}

void BM_FormatOurs(benchmark::State& state)
{
    char buf[256];
    int i = 0;
    int n = 0;
    for (auto _ : state) {
        n = FormatTextBounded(buf, sizeof(buf), kFormat, "key", i, i * 7, -i, i % 1000, "ab", 0xBEEFu + unsigned(i));
        // Both the returned length and the buffer are kept visible to the optimizer, or the
        // formatting could be dropped as unused.
        bench::Kept(n);
        benchmark::DoNotOptimize(buf);
        ++i;
    }
    CheckFormatted(state, buf, n, i);
}
BENCHMARK(BM_FormatOurs)->Name("format/ours");

void BM_FormatReference(benchmark::State& state)
{
    char buf[256];
    int i = 0;
    int n = 0;
    for (auto _ : state) {
        // snprintf's %x reads an unsigned int, hence the cast that the call of FormatTextBounded
        // does without.
        n = std::snprintf(buf, sizeof(buf), kFormat, "key", i, unsigned(i * 7), -i, i % 1000, "ab",
                          0xBEEFu + unsigned(i));
        bench::Kept(n);
        benchmark::DoNotOptimize(buf);
        ++i;
    }
    CheckFormatted(state, buf, n, i);
}
BENCHMARK(BM_FormatReference)->Name("format/reference");

void BM_BufferAppendOurs(benchmark::State& state)
{
    int64_t length = 0;
    for (auto _ : state) {
        CBuffer<u8> b;
        // The value wraps at 256, so element 256 holds 0 again. Only the length is checked
        // afterwards, not the contents.
        for (int i = 0; i < kAppends; ++i)
            b.Append(static_cast<u8>(i));
        benchmark::DoNotOptimize(b.GetData());
        // Copied out here because the buffer is destroyed at the end of each pass.
        length = b.GetLength();
    }
    bench::Done(state, "elements appended", length, kAppends);
}
BENCHMARK(BM_BufferAppendOurs)->Name("buffer_append/ours");

void BM_BufferAppendReference(benchmark::State& state)
{
    int64_t length = 0;
    for (auto _ : state) {
        // No reserve, so the vector pays for its reallocations as it grows, within the timed pass.
        std::vector<uint8_t> v;
        for (int i = 0; i < kAppends; ++i)
            v.push_back(static_cast<uint8_t>(i));
        benchmark::DoNotOptimize(v.data());
        length = static_cast<int64_t>(v.size());
    }
    bench::Done(state, "elements appended", length, kAppends);
}
BENCHMARK(BM_BufferAppendReference)->Name("buffer_append/reference");

void BM_BufferGrowByOneOurs(benchmark::State& state)
{
    int64_t length = 0;
    for (auto _ : state) {
        CBuffer<int> b;
        for (int i = 0; i < kAppends; ++i) {
            // Growing comes first: index i is the new last element and does not exist until the
            // buffer has grown. The value is then stored in a second step, which push_back does in
            // one.
            b.GrowByOne();
            b.At(i) = i;
        }
        benchmark::DoNotOptimize(b.GetData());
        length = b.GetLength();
    }
    bench::Done(state, "elements appended", length, kAppends);
}
BENCHMARK(BM_BufferGrowByOneOurs)->Name("buffer_grow_by_one/ours");

void BM_BufferGrowByOneReference(benchmark::State& state)
{
    int64_t length = 0;
    for (auto _ : state) {
        // Elements are ints here, not bytes, so the same 1,000 appends move four times the data of
        // the byte benchmark.
        std::vector<int> v;
        for (int i = 0; i < kAppends; ++i)
            v.push_back(i);
        benchmark::DoNotOptimize(v.data());
        length = static_cast<int64_t>(v.size());
    }
    bench::Done(state, "elements appended", length, kAppends);
}
BENCHMARK(BM_BufferGrowByOneReference)->Name("buffer_grow_by_one/reference");

void BM_StringAppendCharOurs(benchmark::State& state)
{
    int64_t length = 0;
    for (auto _ : state) {
        CString8 s;
        // The letters run from a to z and start again, so i = 26 appends another 'a'.
        for (int i = 0; i < kAppends; ++i)
            s.AppendChar(static_cast<char>('a' + i % 26));
        benchmark::DoNotOptimize(s.GetData());
        length = s.GetLength();
    }
    bench::Done(state, "bytes appended", length, kAppends);
}
BENCHMARK(BM_StringAppendCharOurs)->Name("string_append_char/ours");

void BM_StringAppendCharReference(benchmark::State& state)
{
    int64_t length = 0;
    for (auto _ : state) {
        std::string s;
        for (int i = 0; i < kAppends; ++i)
            s.push_back(static_cast<char>('a' + i % 26));
        // Taking the data pointer keeps the string's contents alive for the optimizer, which could
        // otherwise remove the appends.
        benchmark::DoNotOptimize(s.data());
        length = static_cast<int64_t>(s.size());
    }
    bench::Done(state, "bytes appended", length, kAppends);
}
BENCHMARK(BM_StringAppendCharReference)->Name("string_append_char/reference");

void BM_StringAppendTextOurs(benchmark::State& state)
{
    int64_t length = 0;
    for (auto _ : state) {
        CString8 s;
        // One pass builds a single string from all twenty pieces, so the expected length is the
        // table's total and not kAppends.
        for (const char* piece : kPieces)
            s.Append(piece);
        benchmark::DoNotOptimize(s.GetData());
        length = s.GetLength();
    }
    bench::Done(state, "bytes appended", length, kTextBytes);
}
BENCHMARK(BM_StringAppendTextOurs)->Name("string_append_text/ours");

void BM_StringAppendTextReference(benchmark::State& state)
{
    int64_t length = 0;
    for (auto _ : state) {
        // The pieces are plain pointers, so std::string has to find each one's length as it
        // appends, and that search is part of the reference's time.
        std::string s;
        for (const char* piece : kPieces)
            s.append(piece);
        benchmark::DoNotOptimize(s.data());
        length = static_cast<int64_t>(s.size());
    }
    bench::Done(state, "bytes appended", length, kTextBytes);
}
BENCHMARK(BM_StringAppendTextReference)->Name("string_append_text/reference");

}  // namespace

// Each name is the part before the slash of a pair registered above, so renaming a benchmark means
// renaming its goal too.
CORVELLO_GOAL("format", 2.0, "snprintf");
CORVELLO_GOAL("buffer_append", 2.0, "std::vector::push_back");
CORVELLO_GOAL("buffer_grow_by_one", 2.0, "std::vector::push_back");
CORVELLO_GOAL("string_append_char", 2.0, "std::string::push_back");
CORVELLO_GOAL("string_append_text", 1.5, "std::string::append");

CORVELLO_BENCH_MAIN()
