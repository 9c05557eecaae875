// The refused-built-in test on a 5 MB tool output that does not hold the phrase, against a bare
// memmem of the phrase's head over the same bytes; prints ours / baseline.
#include "core/chat/ToolWords.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>

using namespace quillmere::core;

namespace {

// Log-like lines, some starting like the refusal, none completing it.
const std::string& output() {
    static const std::string text = [] {
        std::string out;
        std::mt19937 random(1);
        while (out.size() < 5 * 1024 * 1024) {
            if (random() % 50 == 0) out += "denied by pre-tool hook: Built-in Bash is fine here";
            for (int i = 0; i < 70; ++i) out += static_cast<char>('a' + random() % 26);
            out += '\n';
        }
        return out;
    }();
    return text;
}

void BM_IsRefusedBuiltin(benchmark::State& state) {
    const std::string& bytes = output();
    for (auto _ : state) benchmark::DoNotOptimize(isRefusedBuiltinOutput(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_IsRefusedBuiltin)->Unit(benchmark::kMillisecond);

void BM_Memmem(benchmark::State& state) {
    const std::string& bytes = output();
    static constexpr char needle[] = "denied by pre-tool hook: Built-in ";
    for (auto _ : state) {
        std::size_t hits = 0;
        const char* p = bytes.data();
        std::size_t left = bytes.size();
        while (const void* hit = memmem(p, left, needle, sizeof needle - 1)) {
            ++hits;
            const std::size_t skip = static_cast<std::size_t>(static_cast<const char*>(hit) - p) + 1;
            p += skip;
            left -= skip;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Memmem)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void ratio(const std::string& ours, const std::string& baseline) const {
        auto a = times_.find(ours), b = times_.find(baseline);
        if (a == times_.end() || b == times_.end() || b->second <= 0) return;
        std::printf("ratio %s / %s = %.2f\n", ours.c_str(), baseline.c_str(), a->second / b->second);
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.ratio("BM_IsRefusedBuiltin", "BM_Memmem");
    benchmark::Shutdown();
    return 0;
}
