// The outbox draining a journal of 1,000, 10,000 and 100,000 entries (every batch answered), with
// the bytes it writes to disk, against one durable write of the starting journal in the same run;
// and 1,000 enqueues arriving together over 10,000 pending entries against the same one write.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/OutboxRig.h"
#include "bench/RatioReporter.h"

using namespace quillmere::core;
using namespace quillmere::bench::outbox;

namespace {

// Argument: journal entries. Counter: bytes written per starting journal byte.
void BM_Drain(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    const auto journal = folder() / "drain.json";
    std::size_t written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        writeFileDurably(journal, journalBytes(entries), FileOps::system());
        auto rig = std::make_unique<Rig>(journal);
        state.ResumeTiming();
        spawn(rig->outbox->loadAndDrain());
        rig->executor.runPending();
        written = rig->files.written;
        state.PauseTiming();
        rig.reset();
        state.ResumeTiming();
    }
    state.counters["written_per_journal_byte"] =
        static_cast<double>(written) / static_cast<double>(journalBytes(entries).size());
}
BENCHMARK(BM_Drain)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// 1,000 enqueues queued together on top of 10,000 pending entries, the drain held off.
void BM_EnqueueBurst(benchmark::State& state) {
    const auto journal = folder() / "burst.json";
    for (auto _ : state) {
        state.PauseTiming();
        writeFileDurably(journal, journalBytes(10'000), FileOps::system());
        auto rig = std::make_unique<Rig>(journal);
        rig->ready = false;
        // Loaded before the clock runs: the burst measures the enqueues and their writes.
        spawn([](Outbox& box) -> Task<void> { co_await box.pendingCount(); }(*rig->outbox));
        rig->executor.runPending();
        state.ResumeTiming();
        for (int i = 0; i < 1'000; ++i) {
            spawn([](Outbox& box, int n) -> Task<void> {
                JSONObject args{{"task_id", JSONValue("t" + std::to_string(n))}};
                co_await box.enqueue(MutationVerb::taskTouch, std::move(args));
            }(*rig->outbox, i));
        }
        rig->executor.runPending();
        state.PauseTiming();
        const bool drained = rig->transport.batches != 0;
        rig.reset();
        state.ResumeTiming();
        if (drained) {
            state.SkipWithError("the drain was not held off");
            break;
        }
    }
}
BENCHMARK(BM_EnqueueBurst)->Unit(benchmark::kMillisecond);

// The baseline: one durable write of the starting journal. Argument: journal entries.
void BM_OneJournalWrite(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    const auto journal = folder() / "write.json";
    for (auto _ : state) writeFileDurably(journal, journalBytes(entries), FileOps::system());
}
BENCHMARK(BM_OneJournalWrite)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::create_directories(folder());
    const int rc = quillmere::bench::runWithRatios(argc, argv, [](const quillmere::bench::RatioReporter& r) {
        for (const char* n : {"1000", "10000", "100000"})
            r.printRatio(std::string("BM_Drain/") + n, std::string("BM_OneJournalWrite/") + n);
        r.printRatio("BM_EnqueueBurst", "BM_OneJournalWrite/10000");
        // Linear growth: ten times the entries costs about ten times.
        r.printRatio("BM_Drain/10000", "BM_Drain/1000");
        r.printRatio("BM_Drain/100000", "BM_Drain/10000");
        // Bytes one drain writes against the size of the journal it started from.
        for (const int n : {1'000, 10'000, 100'000}) {
            const std::string name = "BM_Drain/" + std::to_string(n);
            const auto perByte = r.medianCounter(name, "written_per_journal_byte");
            if (!perByte) continue;
            const double size = static_cast<double>(journalBytes(n).size());
            r.printFigureRatio(name + " bytes written", std::to_string(static_cast<long long>(*perByte * size)) + " B",
                "journal " + std::to_string(static_cast<long long>(size)) + " B", *perByte);
        }
    });
    std::filesystem::remove_all(folder());
    return rc;
}
