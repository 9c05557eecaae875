// The voice desk's canvas rules on a 60,000-unit canvas of 2,000 lines, each against one ICU
// lower-casing of the same canvas, and the speakable reply of 100 KB holding 5,000 fence marks
// that never close against the same text without them. Prints ours / baseline for each.
#include "bench/RatioReporter.h"
#include "core/voice/DeviceDeskText.h"

#include <benchmark/benchmark.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <random>
#include <string>

using namespace quillmere::core;

namespace {

// Every line is exactly 30 characters with its newline, so 2,000 lines give 60,000, and since the
// text is all ASCII the UTF-8 bytes and UTF-16 units agree in number. The generator's seed is
// fixed and its raw output is used, so each run searches the same text.
const std::string& canvas() {
    static const std::string text = [] {
        std::string out;
        std::mt19937 random(2);
        static const char* words[] = {"plan", "budget", "trip", "hotel", "planned", "flights", "notes", "risk"};
        for (int line = 0; line < 2000; ++line) {
            std::string l = line % 50 == 0 ? "## Section " + std::to_string(line / 50) : "- ";
            while (l.size() < 29) l += std::string(words[random() % 8]) + " ";
            // The loop above stops at 29 characters or more, so this cut may end a line in the
            // middle of a word, but never leaves it short.
            out += l.substr(0, 29) + "\n";
        }
        return out;
    }();
    return text;
}

const std::string& edited() {
    static const std::string text = [] {
        std::string out = canvas();
        // A step of 997 is longer than a line, so no line is changed twice. Newlines are left
        // alone to keep the line count: index 16,949 is 564 * 30 + 29, a line's end, and is
        // skipped.
        for (std::size_t i = 0; i < out.size(); i += 997)
            if (out[i] != '\n' && out[i] != '#') out[i] = 'x';
        return out;
    }();
    return text;
}

void BM_LowerCaseCanvas(benchmark::State& state) {
    for (auto _ : state) {
        // toLower works in place, so the string is made anew each time and the baseline includes
        // the conversion from UTF-8.
        icu::UnicodeString u = icu::UnicodeString::fromUTF8(canvas());
        u.toLower(icu::Locale::getRoot());
        benchmark::DoNotOptimize(u.length());
    }
}
BENCHMARK(BM_LowerCaseCanvas)->Unit(benchmark::kMillisecond);

void BM_OutlineOf(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(DeviceDeskText::outlineOf(canvas()));
}
BENCHMARK(BM_OutlineOf)->Unit(benchmark::kMillisecond);

// The canvas holds "plan", "planned", "trip" and "budget" but not "planning" or "the", so the
// query never occurs in it word for word.
void BM_FindInCanvas(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(DeviceDeskText::findInCanvas(canvas(), "planning the trip budget"));
}
BENCHMARK(BM_FindInCanvas)->Unit(benchmark::kMillisecond);

void BM_CanvasChangeLine(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(DeviceDeskText::canvasChangeLine(canvas(), edited()));
}
BENCHMARK(BM_CanvasChangeLine)->Unit(benchmark::kMillisecond);

// Both forms add 26 characters a round, so the two texts differ only in their backticks, not in
// length.
std::string reply(bool withFences) {
    std::string out;
    for (int i = 0; i < 5000; ++i) {
        out += withFences ? "``" : "  ";
        out += " the reply goes on here.";
    }
    return out;
}

void BM_SpeakableWithFences(benchmark::State& state) {
    // The text opens with five backticks in a row, and every later run has two, so no second run
    // of three follows.
    static const std::string text = "```" + reply(true);
    for (auto _ : state) benchmark::DoNotOptimize(DeviceDeskText::speakableReply(text));
}
BENCHMARK(BM_SpeakableWithFences)->Unit(benchmark::kMillisecond);

void BM_SpeakableWithoutFences(benchmark::State& state) {
    static const std::string text = "   " + reply(false);
    for (auto _ : state) benchmark::DoNotOptimize(DeviceDeskText::speakableReply(text));
}
BENCHMARK(BM_SpeakableWithoutFences)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return quillmere::bench::runWithRatios(argc, argv, [](const quillmere::bench::RatioReporter& r) {
        r.printRatio("BM_OutlineOf", "BM_LowerCaseCanvas");
        r.printRatio("BM_FindInCanvas", "BM_LowerCaseCanvas");
        r.printRatio("BM_CanvasChangeLine", "BM_LowerCaseCanvas");
        r.printRatio("BM_SpeakableWithFences", "BM_SpeakableWithoutFences");
    });
}
