// A sign-in command's output read as it arrives: 10 MB in 4 KiB chunks, with neither the page
// address nor the code prompt until the very end, so both searches run over all of it. The
// baseline appends the same chunks to a string.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "host/providers/SignInOutput.h"

namespace {

const std::vector<std::string>& chunks() {
    static const std::vector<std::string> made = [] {
        std::string text;
        const std::string line = "Waiting for the browser to finish signing in (token refresh 4f3a9c, attempt 17)\n";
        while (text.size() < 10 * 1000 * 1000) text += line;
        text += "Open https://signin.example.test/oauth?state=abc then paste your authorization code: ";
        std::vector<std::string> parts;
        for (std::size_t at = 0; at < text.size(); at += 4096) parts.push_back(text.substr(at, 4096));
        return parts;
    }();
    return made;
}

void BM_SignInOutput(benchmark::State& state) {
    for (auto _ : state) {
        quillmere::host::SignInOutput output;
        for (const auto& chunk : chunks()) output.feed(chunk);
        output.finish();
        if (!output.pageURL() || !output.asksForCode()) state.SkipWithError("nothing found");
        benchmark::DoNotOptimize(output.asksForCode());
    }
}
BENCHMARK(BM_SignInOutput)->Unit(benchmark::kMillisecond);

void BM_PlainAppend(benchmark::State& state) {
    for (auto _ : state) {
        std::string all;
        for (const auto& chunk : chunks()) all += chunk;
        benchmark::DoNotOptimize(all.data());
    }
}
BENCHMARK(BM_PlainAppend)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return quillmere::bench::runWithRatios(argc, argv,
        [](const quillmere::bench::RatioReporter& r) { r.printRatio("BM_SignInOutput", "BM_PlainAppend"); });
}
