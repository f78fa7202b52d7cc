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
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct Row {
    double goal = 0;  // 0: no goal, the ratio is reported only
    std::string reference;
};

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

// Keeps the seconds per iteration of every run, printing nothing.
class SampleCollector : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations <= 0)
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

private:
    std::vector<std::string> order_;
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

// The --reps=N of the command line (default 11).
inline int Reps(int argc, char** argv)
{
    int reps = 11;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--reps=", 7) == 0)
            reps = std::max(1, std::atoi(argv[i] + 7));
    return reps;
}

inline int Main(int argc, char** argv)
{
    const int reps = Reps(argc, argv);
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
    // not counted.
    SampleCollector warm;
    benchmark::RunSpecifiedBenchmarks(&warm);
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
    for (const Pair& pair : pairs) {
        SampleCollector samples;
        for (int r = 0; r < reps; ++r) {
            benchmark::RunSpecifiedBenchmarks(&samples, ExactSpec(pair.ours));
            benchmark::RunSpecifiedBenchmarks(&samples, ExactSpec(pair.reference));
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
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench

#define CORVELLO_ROW_CAT2(a, b) a##b
#define CORVELLO_ROW_CAT(a, b) CORVELLO_ROW_CAT2(a, b)
#define CORVELLO_GOAL(group, goal, reference) \
    static ::bench::RowRegistrar CORVELLO_ROW_CAT(corvelloRow, __LINE__)(group, goal, reference)
#define CORVELLO_REFERENCE(group, reference) CORVELLO_GOAL(group, 0.0, reference)

#define CORVELLO_BENCH_MAIN()                                       \
    int main(int argc, char** argv) { return ::bench::Main(argc, argv); }
