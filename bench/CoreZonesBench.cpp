// Local days through the zone layer, against a plain std::chrono conversion of the same instants.
#include "bench/RatioReporter.h"
#include "core/documents/DayCalendar.h"
#include "core/wakes/RecurrenceEvaluator.h"
#include "core/wakes/WakeModel.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using namespace quillmere::core;

// One list of 1,024 instants, drawn once from a fixed seed, serves all three benchmarks, so their
// ratios compare work on identical input.
const std::vector<std::int64_t>& instants() {
    static const std::vector<std::int64_t> out = [] {
        std::mt19937_64 random(11);
        std::uniform_int_distribution<std::int64_t> pick(1'577'836'800'000, 1'893'456'000'000);  // 2020 to 2030
        std::vector<std::int64_t> v(1024);
        for (auto& at : v) at = pick(random);
        return v;
    }();
    return out;
}

// The baseline: the civil date of each instant at a fixed offset, with the standard library alone.
void BM_ChronoCivilDate(benchmark::State& state) {
    using namespace std::chrono;
    for (auto _ : state) {
        for (const std::int64_t at : instants()) {
            // Five hours are taken off before the cut to whole days, since the date depends on the
            // local midnight: 2020-01-01 00:00 UTC, the lowest instant drawn, becomes 2019-12-31.
            // The offset stays the same in summer, so no zone rules are consulted.
            const year_month_day day{floor<days>(sys_time<milliseconds>(milliseconds(at - 5 * 3'600'000)))};
            benchmark::DoNotOptimize(day);
        }
    }
    // One iteration converts the whole list, so the items are iterations times 1,024 and the rate
    // reads as instants per second.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(instants().size()));
}
BENCHMARK(BM_ChronoCivilDate);

void BM_LocalDay(benchmark::State& state) {
    // The zone is built before the loop, so its construction is not in the time.
    const DayCalendar zone{"America/New_York"};
    for (auto _ : state) {
        for (const std::int64_t at : instants()) benchmark::DoNotOptimize(WakeOps::localDay(at, zone));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(instants().size()));
}
BENCHMARK(BM_LocalDay);

// Here the zone goes in by name on every call, so whatever the call does to get from the name to
// the zone's rules is timed, unlike in BM_LocalDay.
void BM_LocalDate(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::int64_t at : instants())
            benchmark::DoNotOptimize(RecurrenceEvaluator::localDate("America/New_York", at));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(instants().size()));
}
BENCHMARK(BM_LocalDate);

}  // namespace

int main(int argc, char** argv) {
    return quillmere::bench::runWithRatios(argc, argv, [](const quillmere::bench::RatioReporter& r) {
        r.printRatio("BM_LocalDay", "BM_ChronoCivilDate");
        r.printRatio("BM_LocalDate", "BM_ChronoCivilDate");
        // Sets the two zone-layer calls against each other, without the fixed-offset baseline
        // between them.
        r.printRatio("BM_LocalDate", "BM_LocalDay");
    });
}
