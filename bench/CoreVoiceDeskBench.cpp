// One transcript piece heard by the voice desk: the 500th piece of one long utterance against the
// first piece of an utterance, both with the promise judge reading the words. The judges read the
// utterance's last 2,000 UTF-16 units, and a tail judged clear before is searched only where the new
// words could make a match, so a piece late in a long utterance costs about as much as a first
// one. Prints 500th / first.
#include "bench/RatioReporter.h"
#include "core/voice/DeviceDesk.h"
#include "testing/realtime/DeskScript.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace quillmere::core;
using quillmere::testing::DirectDesk;

namespace {

const std::string kPiece = "and then we go ";  // judged every time, never matches

JSONObject piece(double start) {
    return {
        {"type", "session.output_transcript.delta"}, {"delta", kPiece}, {"start_ms", start}, {"end_ms", start + 100}};
}

// Every piece starts a new utterance (a gap of 2,000 ms): each is a first piece.
void BM_FirstPiece(benchmark::State& state) {
    DirectDesk d;
    double start = 10000;
    for (auto _ : state) {
        d.event(piece(start));
        start += 2100;
    }
}
BENCHMARK(BM_FirstPiece);

// 499 pieces joined first; every measured piece is the 500th or later of the same utterance.
void BM_FiveHundredthPiece(benchmark::State& state) {
    DirectDesk d;
    double start = 10000;
    for (int i = 0; i < 499; ++i, start += 100) d.event(piece(start));
    for (auto _ : state) {
        d.event(piece(start));
        start += 100;
    }
}
BENCHMARK(BM_FiveHundredthPiece);

}  // namespace

int main(int argc, char** argv) {
    return quillmere::bench::runWithRatios(argc, argv,
        [](const quillmere::bench::RatioReporter& r) { r.printRatio("BM_FiveHundredthPiece", "BM_FirstPiece"); });
}
