// Benchmarks report each figure as a ratio against a reference measured in the same run, so the
// numbers mean the same on a fast or a slow machine.
//
// Name the pair "<group>/ours" and "<group>/reference" (arguments may follow: "<group>/ours/64"),
// declare the goal with CORVELLO_GOAL("<group>", 2.0) and end the file with CORVELLO_BENCH_MAIN().
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

inline std::map<std::string, double>& Goals()
{
    static std::map<std::string, double> goals;
    return goals;
}

struct GoalRegistrar {
    GoalRegistrar(const char* group, double goal) { Goals()[group] = goal; }
};

// Collects the times of the runs while the console reporter prints them as usual.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0)
                continue;
            times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
    }

    void PrintRatios() const
    {
        std::printf("\nratios (ours / reference; goal in brackets)\n");
        for (const auto& [name, ours] : times_) {
            const auto pos = name.find("/ours");
            if (pos == std::string::npos)
                continue;
            std::string refName = name;
            refName.replace(pos, 5, "/reference");
            const auto ref = times_.find(refName);
            if (ref == times_.end() || ref->second <= 0)
                continue;
            const std::string group = name.substr(0, pos);
            const double ratio = ours / ref->second;
            const auto goal = Goals().find(group);
            if (goal != Goals().end())
                std::printf("  %-48s %6.2f  [<= %.2f]%s\n", name.c_str(), ratio, goal->second,
                            ratio <= goal->second ? "" : "  MISSED");
            else
                std::printf("  %-48s %6.2f\n", name.c_str(), ratio);
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace bench

#define CORVELLO_GOAL_CAT2(a, b) a##b
#define CORVELLO_GOAL_CAT(a, b) CORVELLO_GOAL_CAT2(a, b)
#define CORVELLO_GOAL(group, goal) \
    static ::bench::GoalRegistrar CORVELLO_GOAL_CAT(corvelloGoal, __LINE__)(group, goal)

#define CORVELLO_BENCH_MAIN()                                       \
    int main(int argc, char** argv)                                 \
    {                                                               \
        ::benchmark::Initialize(&argc, argv);                       \
        ::bench::RatioReporter reporter;                            \
        ::benchmark::RunSpecifiedBenchmarks(&reporter);             \
        reporter.PrintRatios();                                     \
        ::benchmark::Shutdown();                                    \
        return 0;                                                   \
    }
