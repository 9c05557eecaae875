// The refused-built-in test on a 5 MB tool output that does not hold the phrase, against a bare
// memmem of the phrase's head over the same bytes; prints ours / baseline of the medians.
#include "bench/RatioReporter.h"
#include "core/chat/ToolWords.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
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

}  // namespace

int main(int argc, char** argv) {
    return quillmere::bench::runWithRatios(
        argc, argv, [](const quillmere::bench::RatioReporter& r) { r.printRatio("BM_IsRefusedBuiltin", "BM_Memmem"); });
}
