// The heap work of task search on the boards of the search bench, counted rather than timed: the
// allocations one query makes and the bytes they take, per task, and what the kept folds hold per
// task. Counting replaces the program's operator new, which would slow every allocation of the timed
// search, so it runs in a program of its own. Figures at 10k and 100k tasks are shown against 1k: a
// ratio that stays near 1.00x is work that grows linearly with the board.
#include "bench/HeapCount.h"
#include "bench/RatioReporter.h"
#include "bench/SearchBoard.h"
#include "core/board/TaskSearch.h"

#include <benchmark/benchmark.h>

#include <string>

using quillmere::bench::board;
using quillmere::bench::kQuery;
using quillmere::core::TaskSearch::Index;

namespace {

void BM_IndexSearchHeap(benchmark::State& state) {
    const auto& entries = board(static_cast<std::size_t>(state.range(0)));
    Index index;
    index.update(entries);
    for (auto _ : state) benchmark::DoNotOptimize(index.search(kQuery));
    const auto n = static_cast<double>(entries.size());
    quillmere::bench::measureAllocations(state, "task", n, [&] { return index.search(kQuery); });
    quillmere::bench::measureHeap(state, "task", n, [&] { return index.search(kQuery); });
}
BENCHMARK(BM_IndexSearchHeap)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_IndexUpdateHeap(benchmark::State& state) {
    const auto& entries = board(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        Index index;
        index.update(entries);
        benchmark::DoNotOptimize(index);
    }
    const auto n = static_cast<double>(entries.size());
    auto fresh = [&] {
        Index index;
        index.update(entries);
        return index;
    };
    quillmere::bench::measureAllocations(state, "task", n, fresh);
    quillmere::bench::measureHeap(state, "task", n, fresh);
}
BENCHMARK(BM_IndexUpdateHeap)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return quillmere::bench::runWithRatios(argc, argv, [](const quillmere::bench::RatioReporter& r) {
        r.printCounterGrowth("BM_IndexSearchHeap", "allocations_per_task", "query allocations", "allocs/task");
        r.printCounterGrowth("BM_IndexSearchHeap", "allocated_bytes_per_task", "query bytes allocated", "B/task");
        r.printCounterGrowth("BM_IndexSearchHeap", "kept_bytes_per_task", "query result kept", "B/task");
        r.printCounterGrowth("BM_IndexUpdateHeap", "allocations_per_task", "update allocations", "allocs/task");
        r.printCounterGrowth("BM_IndexUpdateHeap", "kept_bytes_per_task", "index kept", "B/task");
    });
}
