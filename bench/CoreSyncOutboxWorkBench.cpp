// The heap work of draining the outbox, counted rather than timed: the allocations a drain of
// 1,000, 10,000 and 100,000 entries makes and the bytes they take, per entry, with the bytes it
// writes to disk. Counting replaces the program's operator new, which would slow every allocation
// of the timed drain, so it runs in a program of its own. Figures at 10k and 100k are shown against
// 1k: a ratio that stays near 1.00x is work that grows linearly with the journal.
#include "bench/HeapCount.h"
#include "bench/OutboxRig.h"
#include "bench/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

using namespace quillmere::core;
using namespace quillmere::bench::outbox;

namespace {

// Argument: journal entries. The load at the drain's start is part of the work counted.
void BM_DrainHeap(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    const auto journal = folder() / "drain-work.json";
    const auto drain = [&] {
        writeFileDurably(journal, journalBytes(entries), FileOps::system());
        auto rig = std::make_unique<Rig>(journal);
        std::size_t written = 0;
        quillmere::bench::measureAllocations(state, "entry", entries, [&] {
            spawn(rig->outbox->loadAndDrain());
            rig->executor.runPending();
            written = rig->files.written;
            return written;
        });
        return written;
    };
    std::size_t written = 0;
    for (auto _ : state) written = drain();
    state.counters["written_bytes"] = static_cast<double>(written);
}
BENCHMARK(BM_DrainHeap)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::create_directories(folder());
    const int rc = quillmere::bench::runWithRatios(argc, argv, [](const quillmere::bench::RatioReporter& r) {
        r.printCounterGrowth("BM_DrainHeap", "allocations_per_entry", "drain allocations", "allocs/entry");
        r.printCounterGrowth("BM_DrainHeap", "allocated_bytes_per_entry", "drain bytes allocated", "B/entry");
    });
    std::filesystem::remove_all(folder());
    return rc;
}
