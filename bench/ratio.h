// Benchmarks report each figure as a ratio against a reference measured in the same run, so the
// numbers mean the same on a fast or a slow machine.
//
// Name the pair "<group>/ours" and "<group>/reference" (arguments may follow: "<group>/ours/64"),
// describe the row with CORVELLO_GOAL("<group>", 2.0, "what the reference does") or, for a figure
// with no goal, CORVELLO_REFERENCE("<group>", "what the reference does"), and end the file with
// CORVELLO_BENCH_MAIN().
//
// A busy machine slows ours and the reference at different moments, so one sample of each says
// little. The main here runs every pair as interleaved samples (ours, reference, ours, reference
// ...), takes the ratio of each adjacent pair and prints the median ratio with its interquartile
// range. Flags: --reps=N pairs per row (default 11), --sample=S seconds a sample (default 0.05),
// --no-header to leave out the table's header (make bench prints one table over every binary).
// Other flags go to Google Benchmark (--benchmark_filter=... picks the pairs).
//
// Every row proves that it did the work it timed (the commands run, the sprites recorded, the
// bytes decoded): after its timed loop it asks bench::Done or bench::Check, which skip the row
// with a message saying what was missing. A skipped row prints FAILED with the message in the
// table, and the program then ends with status 1 after its other rows. Runs outside Google
// Benchmark (--run-once, one side of a fresh-process row) use bench::Require, which ends the
// program with status 1 at once. A row during which the engine told a warning or an error is
// FAILED too, with the last line told: in the bench's own process, and in a side's process of a
// fresh-process row or any other row run in processes of their own (bench::EndSide, SideFailure).
//
// A row registered with CORVELLO_FRESH("<group>[/args]", goal, "reference", Run) is measured in fresh
// processes instead: after the pairs, the program starts itself again with --fresh=<group>:ours
// and --fresh=<group>:reference in turn, reps pairs, and each child runs Run(ours) once: the work
// as a program that does it once meets it, with its first page faults and cold allocator. Run
// times its work with bench::Once. The row's ratio is of the CPU time of every thread of the
// side's process; its counters are each side's median CPU time, the ratio of the elapsed times,
// the ratio of the two whole processes' CPU time (start-up and exit included: a check on the
// row's own figure, which misses a thread's latest time when the thread still runs as the clock
// is read), each side's page faults and how much its resident memory grew over the work.
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "core/log.h"

extern char** environ;

namespace bench {

struct Row {
    double goal = 0;  // 0: no goal, the ratio is reported only
    std::string reference;
};

// Skips the row unless ok, with the message what (what is wrong).
inline bool Check(benchmark::State& state, bool ok, const char* what)
{
    if (!ok)
        state.SkipWithError(what);
    return ok;
}

// Skips the row unless the work done (a count of commands, sprites, bytes ...) is the work
// expected: "what: done, expected expected".
inline bool Done(benchmark::State& state, const char* what, int64_t done, int64_t expected)
{
    if (done == expected)
        return true;
    char message[200];
    std::snprintf(message, sizeof message, "%s: %lld, expected %lld", what, static_cast<long long>(done),
                  static_cast<long long>(expected));
    state.SkipWithError(message);
    return false;
}

// Makes the compiler compute value, and gives it back: `counted = bench::Kept(Run())`, where a
// row checks counted after its loop. Google Benchmark's DoNotOptimize of a variable (an in-out
// "+m,r" operand) lets GCC 12 drop the store to the variable before it, so that the check read a
// stale value (script_loop_1e7 counted 0 of its 10^7); of a constant it is an input only.
template <typename T>
inline T Kept(const T& value)
{
    benchmark::DoNotOptimize(value);
    return value;
}

// Outside Google Benchmark: unless ok, says what is wrong and ends the program with status 1.
inline void Require(bool ok, const char* what)
{
    if (ok)
        return;
    std::fprintf(stderr, "bench: %s\n", what);
    std::exit(1);
}

inline std::map<std::string, Row>& Rows()
{
    static std::map<std::string, Row> rows;
    return rows;
}

struct RowRegistrar {
    RowRegistrar(const char* group, double goal, const char* reference)
    {
        Rows()[group] = Row{goal, reference};
    }
};

// What one side of a fresh-process row cost: the time of its work, the CPU time of every thread
// of the process over it (user and system), the page faults it took, and by how much it grew the
// process's resident memory (what it still holds when it returns, and what the allocator kept).
struct FreshResult {
    double seconds = 0;
    double cpuSeconds = 0;
    double faults = 0;
    double residentBytes = 0;
};
using FreshRun = FreshResult (*)(bool ours);

inline std::vector<std::pair<std::string, FreshRun>>& FreshRows()
{
    static std::vector<std::pair<std::string, FreshRun>> rows;
    return rows;
}

struct FreshRegistrar {
    // work is the group, or the group and its arguments ("json_parse_fresh/1048576").
    FreshRegistrar(const char* work, double goal, const char* reference, FreshRun run)
    {
        const std::string name = work;
        Rows()[name.substr(0, name.find('/'))] = Row{goal, reference};
        FreshRows().emplace_back(name, run);
    }
};

inline double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline long PageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

inline double ResidentBytes()
{
    long pages = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// Runs work once and measures it.
template <typename Work>
FreshResult Once(Work&& work)
{
    const double resident = ResidentBytes();
    const long faults = PageFaults();
    const double cpu = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    work();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpuSeconds = ProcessCpuSeconds() - cpu;
    const double faultCount = static_cast<double>(PageFaults() - faults);
    return {seconds, cpuSeconds, faultCount, ResidentBytes() - resident};
}

// Runs this program again with the one argument flag; its standard output, or false when it
// could not start or did not exit with 0. processCpuSeconds, when given, gets the processor time
// (user and system) of the whole child process.
inline bool RunSelf(const std::string& flag, std::string& answer, double* processCpuSeconds = nullptr)
{
    int pipe[2];
    if (::pipe(pipe) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe[0]);
    char* argv[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(flag.c_str()), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe[1]);
    answer.clear();
    char chunk[256];
    for (ssize_t n; spawned == 0 && (n = read(pipe[0], chunk, sizeof chunk)) > 0;)
        answer.append(chunk, static_cast<size_t>(n));
    close(pipe[0]);
    int status = 0;
    rusage usage{};
    const bool exited = spawned == 0 && wait4(child, &status, 0, &usage) == child && WIFEXITED(status) &&
                        WEXITSTATUS(status) == 0;
    if (processCpuSeconds) {
        const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
        *processCpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    }
    return exited;
}

// Keeps the seconds per iteration of every run, printing nothing.
class SampleCollector : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        // A warning or an error told while a row ran means its work went wrong somewhere (a
        // sprite the set lacks, a file that did not open), even where its own count came out
        // right.
        const std::vector<LogRecentLine> told = LogRecentLines();
        if (!told.empty()) {
            LogClearRecentErrors();
            for (const Run& run : runs)
                errors_.emplace(run.benchmark_name(), "a mistake was told: " + told.back().text);
        }
        for (const Run& run : runs) {
            if (run.error_occurred) {
                errors_.emplace(run.benchmark_name(), run.error_message);
                continue;
            }
            if (run.run_type != Run::RT_Iteration || run.iterations <= 0)
                continue;
            const std::string name = run.benchmark_name();
            if (seconds_.find(name) == seconds_.end())
                order_.push_back(name);
            seconds_[name].push_back(run.real_accumulated_time /
                                     static_cast<double>(run.iterations));
            counters_[name] = run.counters;
        }
    }

    // The counters a benchmark set (a latency percentile, say), as "name value" pairs of the
    // last sample taken.
    std::string Counters(const std::string& name)
    {
        std::string text;
        char value[64];
        for (const auto& [key, counter] : counters_[name]) {
            std::snprintf(value, sizeof value, "%s%s %.3g", text.empty() ? "" : ", ", key.c_str(),
                          static_cast<double>(counter.value));
            text += value;
        }
        return text;
    }

    const std::vector<std::string>& Order() const { return order_; }
    const std::vector<double>& Seconds(const std::string& name) { return seconds_[name]; }
    // The benchmarks that skipped themselves, with their messages.
    const std::map<std::string, std::string>& Errors() const { return errors_; }

private:
    std::vector<std::string> order_;
    std::map<std::string, std::string> errors_;
    std::map<std::string, std::vector<double>> seconds_;
    std::map<std::string, benchmark::UserCounters> counters_;
};

inline std::string ExactSpec(const std::string& name)
{
    std::string pattern = "^";
    for (char c : name) {
        if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr)
            pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

// The value at fraction q of sorted values, interpolating between neighbours.
inline double Quantile(const std::vector<double>& sorted, double q)
{
    const double at = q * static_cast<double>(sorted.size() - 1);
    const size_t lo = static_cast<size_t>(at);
    const size_t hi = std::min(lo + 1, sorted.size() - 1);
    return sorted[lo] + (sorted[hi] - sorted[lo]) * (at - static_cast<double>(lo));
}

inline void PrintHeader()
{
    std::printf("%-40s %-44s %6s %7s %15s  %s\n", "work", "reference", "goal", "median", "spread (IQR)",
                "");
}

// One row of the table: the median of the ratios (ours over the reference) with their
// interquartile range, against the group's goal; counters are "name value" pairs shown after.
inline void PrintRow(const std::string& work, const std::string& group, std::vector<double> ratios,
                     const std::string& counters)
{
    if (ratios.empty())
        return;
    std::sort(ratios.begin(), ratios.end());
    const double median = Quantile(ratios, 0.5);
    const auto row = Rows().find(group);
    const std::string reference = row != Rows().end() ? row->second.reference : "-";
    char goal[16] = "-";
    const char* verdict = "";
    if (row != Rows().end() && row->second.goal > 0) {
        std::snprintf(goal, sizeof goal, "%.2f", row->second.goal);
        verdict = median <= row->second.goal ? "met" : "MISSED";
    }
    char spread[32];
    std::snprintf(spread, sizeof spread, "%.2f-%.2f", Quantile(ratios, 0.25), Quantile(ratios, 0.75));
    std::string shown = counters;
    if (!shown.empty())
        shown = (*verdict ? "  (" : "(") + shown + ")";
    std::printf("%-40s %-44s %6s %7.2f %15s  %s%s\n", work.c_str(), reference.c_str(), goal, median, spread,
                verdict, shown.c_str());
    std::fflush(stdout);
}

// A row whose work was not done, or that could not be measured.
inline void PrintFailed(const std::string& work, const std::string& message)
{
    std::printf("%-40s FAILED: %s\n", work.c_str(), message.c_str());
    std::fflush(stdout);
}

// The --reps=N of the command line (default 11).
inline int Reps(int argc, char** argv)
{
    int reps = 11;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--reps=", 7) == 0)
            reps = std::max(1, std::atoi(argv[i] + 7));
    return reps;
}

// The end of a side's process (a fresh-process row's, or another row run in processes of its
// own): a warning or an error the engine told during the work fails the side, whose figure then
// is not printed but the line told, for the parent (SideFailure). The status to end with.
inline int EndSide()
{
    const std::vector<LogRecentLine> told = LogRecentLines();
    if (told.empty())
        return 0;
    std::string line = told.back().text;
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::printf("told: %s\n", line.c_str());
    std::fflush(stdout);
    return 1;
}

// Why a side's process gave no figure, from what it printed: the mistake it told, or its end.
inline std::string SideFailure(const std::string& answer)
{
    const size_t at = answer.rfind("told: ");
    if (at == std::string::npos)
        return "a side's process did not run to its end";
    std::string line = answer.substr(at + 6);
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    return "a mistake was told: " + line;
}

// --fresh=<group>:ours|reference: one side of a fresh-process row, printed for the parent.
inline int RunFresh(const std::string& what)
{
    const size_t colon = what.rfind(':');
    const std::string group = what.substr(0, colon);
    for (const auto& [name, run] : FreshRows()) {
        if (name != group)
            continue;
        LogClearRecentErrors();
        const FreshResult r = run(what.compare(colon + 1, std::string::npos, "ours") == 0);
        if (const int told = EndSide())
            return told;
        std::printf("%.9f %.9f %.1f %.0f\n", r.seconds, r.cpuSeconds, r.faults, r.residentBytes);
        return r.seconds > 0 && r.cpuSeconds > 0 ? 0 : 1;
    }
    return 2;
}

// One side of a fresh-process row; failure, when it gave no figure, says why.
inline bool SpawnFresh(const std::string& group, const char* side, FreshResult& r, double& processCpuSeconds,
                       std::string& failure)
{
    std::string answer;
    if (RunSelf("--fresh=" + group + ":" + side, answer, &processCpuSeconds) &&
        std::sscanf(answer.c_str(), "%lf %lf %lf %lf", &r.seconds, &r.cpuSeconds, &r.faults, &r.residentBytes) == 4 &&
        r.seconds > 0 && r.cpuSeconds > 0)
        return true;
    failure = SideFailure(answer);
    return false;
}

// The fresh-process rows whose group the filter (a regular expression, as Google Benchmark's)
// finds: the two sides' processes in turn, reps pairs a row. The ratio is of the CPU time, which
// counts the work of every thread of a side and not the waits for a core a busy machine adds;
// the ratio of the elapsed times is shown beside it.
inline bool RunFreshRows(int reps, const std::string& filter)
{
    bool allRan = true;
    for (const auto& [group, run] : FreshRows()) {
        if (!filter.empty() && !std::regex_search(group, std::regex(filter)))
            continue;
        std::vector<double> ratios, elapsed, processes, cpu[2], faults[2], resident[2];
        std::string failure;
        for (int r = 0; r < reps; ++r) {
            FreshResult ours, reference;
            double oursProcess = 0, referenceProcess = 0;
            if (!SpawnFresh(group, "ours", ours, oursProcess, failure) ||
                !SpawnFresh(group, "reference", reference, referenceProcess, failure))
                break;
            ratios.push_back(ours.cpuSeconds / reference.cpuSeconds);
            elapsed.push_back(ours.seconds / reference.seconds);
            if (referenceProcess > 0)
                processes.push_back(oursProcess / referenceProcess);
            cpu[0].push_back(ours.cpuSeconds * 1e3);
            cpu[1].push_back(reference.cpuSeconds * 1e3);
            faults[0].push_back(ours.faults);
            faults[1].push_back(reference.faults);
            resident[0].push_back(ours.residentBytes / 1e6);
            resident[1].push_back(reference.residentBytes / 1e6);
        }
        // A side that told a mistake in any pair fails the row, whatever the pairs before it gave.
        if (ratios.empty() || !failure.empty()) {
            PrintFailed(group, failure.empty() ? "a side's process did not run to its end" : failure);
            allRan = false;
            continue;
        }
        if (processes.empty())
            processes.push_back(0);
        for (auto* v : {&elapsed, &processes, &cpu[0], &cpu[1], &faults[0], &faults[1], &resident[0], &resident[1]})
            std::sort(v->begin(), v->end());
        char counters[320];
        std::snprintf(counters, sizeof counters,
                      "CPU ms ours %.3g, reference %.3g; elapsed ratio %.2f; whole processes' CPU ratio %.2f; "
                      "page faults ours %.0f, reference %.0f; resident MB ours %.3g, reference %.3g",
                      Quantile(cpu[0], 0.5), Quantile(cpu[1], 0.5), Quantile(elapsed, 0.5), Quantile(processes, 0.5),
                      Quantile(faults[0], 0.5), Quantile(faults[1], 0.5), Quantile(resident[0], 0.5),
                      Quantile(resident[1], 0.5));
        PrintRow(group, group.substr(0, group.find('/')), ratios, counters);
    }
    return allRan;
}

// glibc raises its mmap threshold (and the trim threshold with it) the first time it frees a
// large mapped block, up to 32 MiB, so whether a row's large buffers are fresh mappings that fault
// in on every use or reused heap depended on which rows ran before it (json_write: 0.95 alone,
// 1.41 after the parse rows). The in-process rows all start from where a long-running process
// settles instead. The fresh-process and alone rows keep the allocator as a program starts with it.
inline void SettleAllocator()
{
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

inline int Main(int argc, char** argv)
{
    if (argc == 2 && std::strncmp(argv[1], "--fresh=", 8) == 0)
        return RunFresh(argv[1] + 8);
    SettleAllocator();
    const int reps = Reps(argc, argv);
    std::string filter;
    for (int i = 1; i < argc; i++)
        if (std::strncmp(argv[i], "--benchmark_filter=", 19) == 0)
            filter = argv[i] + 19;
    std::string sample = "0.05";
    bool header = true;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--reps=", 7) == 0)
            continue;
        if (std::strncmp(argv[i], "--sample=", 9) == 0)
            sample = argv[i] + 9;
        else if (std::strcmp(argv[i], "--no-header") == 0)
            header = false;
        else
            rest.push_back(argv[i]);
    }
    std::string minTime = "--benchmark_min_time=" + sample;
    rest.insert(rest.begin() + 1, minTime.data());
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());

    // A first pass in file order finds the pairs and warms caches and allocators; its samples are
    // not counted. A benchmark that did not do its work there is not sampled.
    SampleCollector warm;
    LogClearRecentErrors();
    benchmark::RunSpecifiedBenchmarks(&warm);
    std::map<std::string, std::string> failed = warm.Errors();
    struct Pair {
        std::string ours, reference, group;
    };
    std::vector<Pair> pairs;
    for (const std::string& name : warm.Order()) {
        const auto pos = name.find("/ours");
        if (pos == std::string::npos)
            continue;
        std::string ref = name;
        ref.replace(pos, 5, "/reference");
        if (std::find(warm.Order().begin(), warm.Order().end(), ref) == warm.Order().end())
            continue;
        pairs.push_back({name, ref, name.substr(0, pos)});
    }

    if (header)
        PrintHeader();
    for (const auto& [name, message] : failed)
        PrintFailed(name, message);
    for (const Pair& pair : pairs) {
        SampleCollector samples;
        for (int r = 0; r < reps; ++r) {
            benchmark::RunSpecifiedBenchmarks(&samples, ExactSpec(pair.ours));
            benchmark::RunSpecifiedBenchmarks(&samples, ExactSpec(pair.reference));
        }
        if (!samples.Errors().empty()) {
            for (const auto& [name, message] : samples.Errors())
                if (failed.emplace(name, message).second)
                    PrintFailed(name, message);
            continue;
        }
        const std::vector<double>& ours = samples.Seconds(pair.ours);
        const std::vector<double>& ref = samples.Seconds(pair.reference);
        std::vector<double> ratios;
        for (size_t i = 0; i < std::min(ours.size(), ref.size()); ++i)
            if (ref[i] > 0)
                ratios.push_back(ours[i] / ref[i]);
        std::string work = pair.ours.substr(0, pair.group.size()) +
                           pair.ours.substr(pair.group.size() + 5);
        // Google Benchmark names a manually timed run ".../manual_time"; the row needs no suffix.
        if (const auto suffix = work.find("/manual_time"); suffix != std::string::npos)
            work.erase(suffix, 12);
        PrintRow(work, pair.group, ratios, samples.Counters(pair.ours));
    }
    const bool freshRan = RunFreshRows(reps, filter);
    benchmark::Shutdown();
    return failed.empty() && freshRan ? 0 : 1;
}

}  // namespace bench

#define CORVELLO_ROW_CAT2(a, b) a##b
#define CORVELLO_ROW_CAT(a, b) CORVELLO_ROW_CAT2(a, b)
#define CORVELLO_GOAL(group, goal, reference) \
    static ::bench::RowRegistrar CORVELLO_ROW_CAT(corvelloRow, __LINE__)(group, goal, reference)
#define CORVELLO_REFERENCE(group, reference) CORVELLO_GOAL(group, 0.0, reference)
#define CORVELLO_FRESH(group, goal, reference, run) \
    static ::bench::FreshRegistrar CORVELLO_ROW_CAT(corvelloFresh, __LINE__)(group, goal, reference, run)

#define CORVELLO_BENCH_MAIN()                                       \
    int main(int argc, char** argv) { return ::bench::Main(argc, argv); }
