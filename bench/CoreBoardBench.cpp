// The board model on a large board, and how long order keys grow when one gap takes many inserts.
// Building and comparing models are each reported as a ratio to std::sort of the same (position, id)
// pairs, measured in the same run.
#include "bench/RatioReporter.h"
#include "core/board/BoardModel.h"
#include "core/board/FractionalIndex.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using namespace quillmere::core;

namespace {

const std::string kToday = "2026-12-20";
const DayCalendar kZone{"America/New_York"};

// 20,000 tasks: 30 % completed, 10 % snoozed, nested up to depth 4 below 2,000 top-level tasks.
const std::vector<TaskDoc>& boardTasks() {
    static const std::vector<TaskDoc> tasks = [] {
        std::vector<TaskDoc> out;
        out.reserve(20000);
        std::string key = "a0";
        for (int i = 0; i < 20000; ++i) {
            TaskDoc t;
            t.id = "01JGZ" + std::to_string(100000 + i) + "QK8P4XW2M7";
            key = FractionalIndex::keyBetween(key, std::nullopt);
            t.position = key;
            t.title = "Task " + std::to_string(i);
            const int level = i % 5;  // 0 is top level, 1 to 4 the depths below the task before
            if (level > 0) t.parent_id = out.back().id;
            t.completed = i % 10 < 3;
            if (t.completed) t.completed_at = 1767225600000 + i;
            if (i % 10 == 5) {
                t.mode = "snoozed";
                t.next_wake_at = 1767225600000 + (i * 7919) % 100000;
            }
            t.pinned = i % 97 == 0;
            t.updated_at = 1767225600000 + i;
            out.push_back(std::move(t));
        }
        return out;
    }();
    return tasks;
}

void BM_SortPositionIdPairs(benchmark::State& state) {
    const auto& tasks = boardTasks();
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(tasks.size());
    for (const TaskDoc& t : tasks) pairs.emplace_back(t.position, t.id);
    std::reverse(pairs.begin(), pairs.end());
    for (auto _ : state) {
        auto copy = pairs;
        std::sort(copy.begin(), copy.end());
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_SortPositionIdPairs)->Unit(benchmark::kMillisecond);

void BM_BoardModelBuild(benchmark::State& state) {
    const auto& tasks = boardTasks();
    for (auto _ : state) {
        BoardModel m(tasks, kToday, kZone);
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_BoardModelBuild)->Unit(benchmark::kMillisecond);

void BM_BoardModelCompare(benchmark::State& state) {
    const BoardModel a(boardTasks(), kToday, kZone);
    const BoardModel b(boardTasks(), kToday, kZone);
    for (auto _ : state) {
        bool same = a == b;
        benchmark::DoNotOptimize(same);
    }
}
BENCHMARK(BM_BoardModelCompare)->Unit(benchmark::kMillisecond);

// 10,000 inserts, each just above the previous one, into the gap between "a0" and "a1".
void BM_KeyLengthAfterInsertsIntoOneGap(benchmark::State& state) {
    std::size_t length = 0;
    for (auto _ : state) {
        std::string lo = "a0";
        for (int i = 0; i < 10000; ++i) lo = FractionalIndex::keyBetween(lo, std::string_view("a1"));
        length = lo.size();
        benchmark::DoNotOptimize(lo);
    }
    state.counters["key_length"] = static_cast<double>(length);
}
BENCHMARK(BM_KeyLengthAfterInsertsIntoOneGap)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return quillmere::bench::runWithRatios(argc, argv, [](const quillmere::bench::RatioReporter& r) {
        r.printRatio("BM_BoardModelBuild", "BM_SortPositionIdPairs");
        r.printRatio("BM_BoardModelCompare", "BM_SortPositionIdPairs");
        if (const auto length = r.medianCounter("BM_KeyLengthAfterInsertsIntoOneGap", "key_length"))
            std::printf("%-40s %7.0f characters\n", "key length after 10,000 inserts", *length);
    });
}
