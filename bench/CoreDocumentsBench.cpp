// The wire coders against nlohmann_json on the same bytes; after the table, the ratio of the medians
// (ours / baseline, real time) of each pair measured in the same run.
#include "bench/RatioReporter.h"
#include "core/documents/JSONValue.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

using namespace quillmere::core;

namespace {

// About 1 MB of mixed JSON: records with texts (escapes, non-ASCII), integers, fractions, booleans,
// nulls and nested arrays and objects. Deterministic, so every run measures the same bytes.
const std::string& mixedDocument() {
    // Built on the first call and kept for the process. Each benchmark calls this before its timed
    // loop, so the generation cost stays out of the timings and both sides of a ratio read
    // identical bytes.
    static const std::string document = [] {
        std::uint64_t state = 0x9E3779B97F4A7C15ull;
        // The multiplication wraps modulo 2^64, which is well defined for unsigned integers. The
        // shift drops the low 33 bits, the least random ones of such a generator, so results stay
        // below 2^31.
        auto next = [&] {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            return state >> 33;
        };
        JSONArray records;
        std::size_t size = 0;
        while (size < 1'000'000) {
            JSONObject record;
            record["id"] = "01J" + std::to_string(next());
            record["title"] = "Task \"" + std::to_string(next() % 1000) + "\" caf\xC3\xA9 / notes\n";
            record["priority"] = static_cast<double>(next() % 5);
            record["created_at"] = static_cast<double>(1700000000000 + next() % 100000000);
            // Dividing by 7 mostly gives long fractions, which cost a number writer more than
            // whole values: 10 becomes 1.428571..., while 14 becomes exactly 2.
            record["score"] = static_cast<double>(next() % 100000) / 7.0;
            record["pinned"] = (next() % 2) == 0;
            record["parent_id"] = nullptr;
            JSONArray labels;
            for (std::uint64_t i = 0, n = next() % 4; i < n; ++i) labels.push_back("label-" + std::to_string(i));
            record["labels"] = labels;
            record["schedule"] = JSONObject{{"due", JSONObject{{"wall", "2026-01-05T09:00"}, {"all_day", false}}},
                {"start", nullptr}, {"deadline", nullptr}, {"rrule", nullptr}};
            // Each record is encoded once just to measure it, with 1 added for the comma that will
            // follow it in the array. This must come before the move below, which gives the
            // record's contents away.
            size += writeWireJSON(JSONValue(record)).size() + 1;
            records.push_back(std::move(record));
        }
        return writeWireJSON(JSONValue(records));
    }();
    return document;
}

void BM_WireDecodeEncode(benchmark::State& state) {
    const std::string& bytes = mixedDocument();
    for (auto _ : state) {
        // The decoded value is a temporary, so freeing it is timed too, as it is in the nlohmann
        // round trip.
        std::string out = writeWireJSON(readWireJSON(bytes));
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_WireDecodeEncode)->Unit(benchmark::kMillisecond);

void BM_NlohmannParseDump(benchmark::State& state) {
    const std::string& bytes = mixedDocument();
    for (auto _ : state) {
        std::string out = nlohmann::json::parse(bytes).dump();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_NlohmannParseDump)->Unit(benchmark::kMillisecond);

// The writers alone, each over the same value already in its own model.
void BM_WireWrite(benchmark::State& state) {
    // Parsed once ahead of the loop, so only the writing is timed.
    const JSONValue value = readWireJSON(mixedDocument());
    for (auto _ : state) {
        std::string out = writeWireJSON(value);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mixedDocument().size()));
}
BENCHMARK(BM_WireWrite)->Unit(benchmark::kMillisecond);

void BM_NlohmannDump(benchmark::State& state) {
    const nlohmann::json value = nlohmann::json::parse(mixedDocument());
    for (auto _ : state) {
        std::string out = value.dump();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mixedDocument().size()));
}
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return quillmere::bench::runWithRatios(argc, argv, [](const quillmere::bench::RatioReporter& r) {
        r.printRatio("BM_WireDecodeEncode", "BM_NlohmannParseDump");
        r.printRatio("BM_WireWrite", "BM_NlohmannDump");
        // This pair is registered in bench/CoreDocumentsTaskBench.cpp, which has no main of its
        // own. The names are plain strings, so renaming a benchmark there means changing them here
        // as well.
        r.printRatio("BM_TaskDocDecode", "BM_NlohmannParseTasks");
    });
}
