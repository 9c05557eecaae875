// The ratios every benchmark program prints after Google Benchmark's table. Each benchmark is run
// several times (five repetitions unless --benchmark_repetitions says otherwise), and a ratio is
// the median time of our code over the median time of its baseline from the same run, so one noisy
// repetition cannot decide it.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name != "median") continue;
                medianNanos_[name] = nanos(run);
                for (const auto& [counter, value] : run.counters) medianCounters_[name][counter] = value;
            } else {
                samples_[name].push_back(nanos(run));
                for (const auto& [counter, value] : run.counters) counterSamples_[name][counter].push_back(value);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The median real time per iteration in nanoseconds, when the benchmark ran.
    std::optional<double> medianNanos(const std::string& name) const {
        if (auto it = medianNanos_.find(name); it != medianNanos_.end()) return it->second;
        if (auto it = samples_.find(name); it != samples_.end()) return median(it->second);
        return std::nullopt;
    }

    // The median of a user counter, when the benchmark ran and set it.
    std::optional<double> medianCounter(const std::string& name, const std::string& counter) const {
        if (auto it = medianCounters_.find(name); it != medianCounters_.end()) {
            if (auto c = it->second.find(counter); c != it->second.end()) return c->second;
        }
        if (auto it = counterSamples_.find(name); it != counterSamples_.end()) {
            if (auto c = it->second.find(counter); c != it->second.end()) return median(c->second);
        }
        return std::nullopt;
    }

    // Prints "ours / baseline" of the median times; nothing when either was filtered out.
    void printRatio(const std::string& ours, const std::string& baseline) const {
        const auto a = medianNanos(ours), b = medianNanos(baseline);
        if (!a || !b || *b <= 0) return;
        std::printf("%-40s %7.2fx  %s\n", ours.c_str(), *a / *b, baseline.c_str());
    }

private:
    static double nanos(const Run& run) {
        return run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
    }
    static double median(std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const std::size_t n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }

    std::map<std::string, double> medianNanos_;
    std::map<std::string, std::vector<double>> samples_;
    std::map<std::string, std::map<std::string, double>> medianCounters_;
    std::map<std::string, std::map<std::string, std::vector<double>>> counterSamples_;
};

// Runs the registered benchmarks with repetitions (the command line may override both defaults),
// then hands the reporter to `printRatios`.
inline int runWithRatios(int argc, char** argv, const std::function<void(const RatioReporter&)>& printRatios) {
    std::vector<char*> args{argv[0]};
    static char repetitions[] = "--benchmark_repetitions=5";
    static char aggregatesOnly[] = "--benchmark_display_aggregates_only=true";
    args.push_back(repetitions);
    args.push_back(aggregatesOnly);
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);  // later flags win
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratio of the medians to the baseline of the same run (time per operation):\n");
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace quillmere::bench
