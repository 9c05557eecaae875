// A sign-in command's output read as it arrives: 10 MB in 4 KiB chunks, with neither the page
// address nor the code prompt until the very end, so both searches run over all of it. The
// baseline gathers the same chunks, decodes the whole text once and searches it with the same two
// patterns: the whole-text search whose answers the chunked reading must equal.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <unicode/regex.h>
#include <unicode/unistr.h>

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

std::unique_ptr<icu::RegexPattern> compiled(const char* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, status));
    return U_SUCCESS(status) ? std::move(p) : nullptr;
}

bool found(const icu::RegexPattern& pattern, const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
    return U_SUCCESS(status) && matcher->find(status) && U_SUCCESS(status);
}

void BM_WholeTextSearch(benchmark::State& state) {
    const auto address = compiled(quillmere::host::SignInOutput::addressPattern);
    const auto prompt = compiled(quillmere::host::SignInOutput::promptPattern);
    if (!address || !prompt) {
        state.SkipWithError("patterns");
        return;
    }
    for (auto _ : state) {
        std::string all;
        for (const auto& chunk : chunks()) all += chunk;
        const icu::UnicodeString text = icu::UnicodeString::fromUTF8(all);
        if (!found(*address, text) || !found(*prompt, text)) state.SkipWithError("nothing found");
    }
}
BENCHMARK(BM_WholeTextSearch)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return quillmere::bench::runWithRatios(argc, argv,
        [](const quillmere::bench::RatioReporter& r) { r.printRatio("BM_SignInOutput", "BM_WholeTextSearch"); });
}
