// The ratios every benchmark program prints after Google Benchmark's table. Each benchmark is run
// several times (five repetitions unless --benchmark_repetitions says otherwise), and a ratio is
// the median time of our code over the median time of its baseline from the same run, so one noisy
// repetition cannot decide it. Each time is shown as its median and its spread, (slowest − fastest)
// over the median of the repetitions, so a loaded machine shows in the figures.
//
// When QUILLMERE_BENCH_TABLE names a file, every ratio is also appended to it as one tab-separated
// row: operation, ours, baseline, ratio. scripts/bench gathers the rows of every program into its
// closing table.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            if (run.error_occurred) {
                shown.push_back(run);
                continue;
            }
            // Single repetitions are kept for the spread; the console shows them only when there is
            // no aggregate to show instead.
            if (run.run_type == Run::RT_Aggregate || run.repetitions <= 1) shown.push_back(run);
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            // Known by its full name and by its function and arguments alone, so a ratio need not
            // spell out "/iterations:1/manual_time".
            std::string plain = run.run_name.function_name;
            if (!run.run_name.args.empty()) plain += "/" + run.run_name.args;
            for (const std::string& name : {run.run_name.str(), plain}) {
                if (run.run_type == Run::RT_Aggregate) {
                    medianNanos_[name] = nanos(run);
                    for (const auto& [counter, value] : run.counters) medianCounters_[name][counter] = value;
                } else {
                    samples_[name].push_back(nanos(run));
                    for (const auto& [counter, value] : run.counters) counterSamples_[name][counter].push_back(value);
                }
                if (plain == run.run_name.str()) break;
            }
        }
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    }

    // The median real time per iteration in nanoseconds, when the benchmark ran.
    std::optional<double> medianNanos(const std::string& name) const {
        if (auto it = medianNanos_.find(name); it != medianNanos_.end()) return it->second;
        if (auto it = samples_.find(name); it != samples_.end()) return median(it->second);
        return std::nullopt;
    }

    // (slowest − fastest) / median over the repetitions, when there were at least two.
    std::optional<double> spread(const std::string& name) const {
        const auto it = samples_.find(name);
        const auto mid = medianNanos(name);
        if (it == samples_.end() || it->second.size() < 2 || !mid || *mid <= 0) return std::nullopt;
        const auto [lo, hi] = std::minmax_element(it->second.begin(), it->second.end());
        return (*hi - *lo) / *mid;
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

    // (largest − smallest) / median of a user counter over the repetitions, when there were at least two.
    std::optional<double> counterSpread(const std::string& name, const std::string& counter) const {
        const auto it = counterSamples_.find(name);
        if (it == counterSamples_.end()) return std::nullopt;
        const auto c = it->second.find(counter);
        const auto mid = medianCounter(name, counter);
        if (c == it->second.end() || c->second.size() < 2 || !mid || *mid <= 0) return std::nullopt;
        const auto [lo, hi] = std::minmax_element(c->second.begin(), c->second.end());
        return (*hi - *lo) / *mid;
    }

    // Prints "ours / baseline" of the median times with each median and spread, and adds the row
    // to the closing table; nothing when either was filtered out.
    void printRatio(const std::string& ours, const std::string& baseline) const {
        const auto a = medianNanos(ours), b = medianNanos(baseline);
        if (!a || !b || *b <= 0) return;
        const std::string oursText = timeText(*a, spread(ours)), baseText = timeText(*b, spread(baseline));
        std::printf("%-40s %7.2fx  %s  (%s against %s)\n", ours.c_str(), *a / *b, baseline.c_str(), oursText.c_str(),
            baseText.c_str());
        tableRow(ours, oursText, baseline + " " + baseText, *a / *b);
    }

    // A ratio that is not of times (peak memory, bytes written): printed and added to the table as
    // given. `ours` and `baseline` are the figures as a reader should see them.
    void printFigureRatio(
        const std::string& operation, const std::string& ours, const std::string& baseline, double ratio) const {
        std::printf(
            "%-40s %7s  %s  (%s)\n", operation.c_str(), ratioText(ratio).c_str(), baseline.c_str(), ours.c_str());
        tableRow(operation, ours, baseline, ratio);
    }

    // A counter of `bench` at 10,000 and 100,000 against its value at 1,000, each shown as "<value>
    // <unit>": a ratio that stays near 1.00x is work per item that grows linearly with the input.
    void printCounterGrowth(
        const std::string& bench, const std::string& counter, const std::string& what, const std::string& unit) const {
        const auto base = medianCounter(bench + "/1000", counter);
        if (!base || *base <= 0) return;
        const auto text = [&](double v) {
            char out[64];
            std::snprintf(out, sizeof out, "%.2f %s", v, unit.c_str());
            return std::string(out);
        };
        for (const char* n : {"10000", "100000"}) {
            const std::string at = bench + "/" + n;
            if (const auto v = medianCounter(at, counter))
                printFigureRatio(at + " " + what, text(*v), "at 1000 " + text(*base), *v / *base);
        }
    }

    // "12.3 ms +-4%": a median time in the unit that keeps it readable, and its spread.
    static std::string timeText(double nanos, std::optional<double> spread) {
        static constexpr struct {
            double scale;
            const char* unit;
        } kUnits[] = {{1e9, "s"}, {1e6, "ms"}, {1e3, "us"}, {1, "ns"}};
        std::size_t u = 0;
        while (u + 1 < std::size(kUnits) && nanos < kUnits[u].scale) ++u;
        char text[64];
        if (spread)
            std::snprintf(
                text, sizeof text, "%.3g %s +-%.0f%%", nanos / kUnits[u].scale, kUnits[u].unit, *spread * 100);
        else
            std::snprintf(text, sizeof text, "%.3g %s", nanos / kUnits[u].scale, kUnits[u].unit);
        return text;
    }

private:
    // Two decimals, or three significant digits for a ratio too small for them to show.
    static std::string ratioText(double ratio) {
        char text[32];
        std::snprintf(text, sizeof text, ratio > 0 && ratio < 0.01 ? "%.3gx" : "%.2fx", ratio);
        return text;
    }
    static void tableRow(
        const std::string& operation, const std::string& ours, const std::string& baseline, double ratio) {
        const char* path = std::getenv("QUILLMERE_BENCH_TABLE");
        if (!path || !*path) return;
        if (std::FILE* f = std::fopen(path, "a")) {
            std::fprintf(
                f, "%s\t%s\t%s\t%s\n", operation.c_str(), ours.c_str(), baseline.c_str(), ratioText(ratio).c_str());
            std::fclose(f);
        }
    }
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

// Runs the registered benchmarks with repetitions (the command line may override the default),
// then hands the reporter to `printRatios`.
inline int runWithRatios(int argc, char** argv, const std::function<void(const RatioReporter&)>& printRatios) {
    std::vector<char*> args{argv[0]};
    static char repetitions[] = "--benchmark_repetitions=5";
    args.push_back(repetitions);
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);  // later flags win
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratio of the medians to the baseline of the same run (time per operation, median +-spread):\n");
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace quillmere::bench
