// The bench's own check: a row during which the engine tells a warning fails, in the bench's
// process and in a fresh-process row's side, and a row that tells nothing gives its figure.
// Run without arguments, it runs its table in a process of its own and checks what it printed;
// its verdict depends on the lines and the status, not on any time.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/ratio.h"
#include "core/log.h"

namespace {

void TellWarning()
{
    Log(kLogWarning, "the told-check row went wrong on purpose");
}

void BM_TellsInProcess(benchmark::State& state, bool ours)
{
    for (auto _ : state) {
        if (ours)
            TellWarning();
        benchmark::DoNotOptimize(ours);
    }
}
BENCHMARK_CAPTURE(BM_TellsInProcess, ours, true)->Name("told_in_process/ours");
BENCHMARK_CAPTURE(BM_TellsInProcess, reference, false)->Name("told_in_process/reference");
CORVELLO_REFERENCE("told_in_process", "the same loop, telling nothing");

bench::FreshResult Busy()
{
    volatile uint64_t sum = 0;
    return bench::Once([&] {
        for (uint64_t i = 0; i < 2000000; ++i)
            sum = sum + i;
    });
}

bench::FreshResult TellsFresh(bool ours)
{
    if (ours)
        TellWarning();
    return Busy();
}
CORVELLO_FRESH("told_fresh", 0, "the same work, telling nothing", TellsFresh);

bench::FreshResult QuietFresh(bool)
{
    return Busy();
}
CORVELLO_FRESH("quiet_fresh", 0, "the same work", QuietFresh);

// The table's line of the row work, or empty.
std::string RowLine(const std::string& table, const std::string& work)
{
    for (size_t at = 0; at < table.size();) {
        const size_t end = std::min(table.find('\n', at), table.size());
        const std::string line = table.substr(at, end - at);
        if (line.compare(0, work.size() + 1, work + " ") == 0)
            return line;
        at = end + 1;
    }
    return {};
}

// Whether the row's line holds the text (FAILED and its reason, or a figure's part).
bool RowSays(const std::string& table, const std::string& work, const std::string& text)
{
    const bool found = RowLine(table, work).find(text) != std::string::npos;
    if (!found)
        std::fprintf(stderr, "told_check: the row %s does not say \"%s\" in:\n%s", work.c_str(), text.c_str(),
                     table.c_str());
    return found;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1)
        return bench::Main(argc, argv);
    std::string table;
    const bool passed = bench::RunSelf("--reps=1", table);
    const std::string told = "FAILED: a mistake was told: the told-check row went wrong on purpose";
    const bool ok = !passed && RowSays(table, "told_in_process/ours", told) && RowSays(table, "told_fresh", told) &&
                    RowSays(table, "quiet_fresh", "the same work") &&
                    RowLine(table, "quiet_fresh").find("FAILED") == std::string::npos;
    if (passed)
        std::fprintf(stderr, "told_check: the table ended with status 0:\n%s", table.c_str());
    return ok ? 0 : 1;
}
