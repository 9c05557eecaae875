// Reading task documents: the task document reader against nlohmann's parse of the same bytes.
#include "core/documents/TaskDoc.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace quillmere::core;

namespace {

// 10k task documents shaped like a busy board's: schedule, labels, links, wakes, field stamps, a
// summary and some canvas text, each written by the wire writer.
const std::vector<std::string>& taskDocuments() {
    // Encoded once, on the first call, and shared by both benchmarks, which fetch the list before
    // their loops start.
    static const std::vector<std::string> documents = [] {
        std::vector<std::string> out;
        out.reserve(10000);
        for (int i = 0; i < 10000; ++i) {
            // Documents lie one minute apart. The product is computed in int before it is widened:
            // the last one, 9999 * 60000 = 599,940,000, fits, but an index above 35,791 would
            // overflow.
            const std::int64_t base = 1767225600000 + i * 60000;
            TaskDoc t;
            // Starting the number at 100000 keeps it at six digits for each i, so all ids have the
            // same length.
            t.id = "01JGZ" + std::to_string(100000 + i) + "QK8P4XW2M7";
            // Parents come earlier in the list: item 7 points at item 2, and items 1 and 2 at item
            // 0. Multiples of 3 stay at the top level.
            if (i % 3) t.parent_id = "01JGZ" + std::to_string(100000 + i / 3) + "QK8P4XW2M7";
            t.position = "a" + std::to_string(i % 97);
            t.title = "Follow up on the quarterly plan, item " + std::to_string(i);
            if (i % 4 == 0) t.status_label = "Waiting on review";
            t.completed = i % 7 == 0;
            if (t.completed) t.completed_at = base + 5000;
            t.priority = i % 4;
            t.labels = {"work", "q" + std::to_string(i % 4 + 1)};
            t.pinned = i % 11 == 0;
            // The day runs from 10 to 27, so it needs no zero padding and is valid in January.
            t.schedule.due = WallTime{"2026-01-" + std::to_string(10 + i % 18) + "T09:00:00", "Europe/Berlin", false};
            if (i % 5 == 0) t.schedule.rrule = "FREQ=WEEKLY;BYDAY=MO";
            t.links = {Link{"l" + std::to_string(i), "https://example.org/doc/" + std::to_string(i), "Plan document",
                LinkKind::reference}};
            t.engine = Engine::claude;
            t.canvas_rev = i % 50;
            if (i % 2) {
                t.canvas_kind = "markdown";
                t.canvas_text = std::string(400, 'x') + "\n- first point\n- second point \"quoted\"";
            }
            // Cycles through the underlying values 0 to 7. The cast checks nothing, so this range
            // has to be kept in step with the enum.
            t.agent_state = static_cast<AgentState>(i % 8);
            if (i % 3 == 0) t.artifacts = Artifacts{Artifacts::Tldr{std::string(180, 's'), i % 50, base + 9000}};
            t.created_at = base;
            t.updated_at = base + 10000;
            t.user_touched_at = base + 7000;
            // A single pending wake one day (86,400,000 ms) after creation; next_wake_at below
            // repeats the same instant, so the two must change together.
            t.wakes = std::vector<TaskWake>{TaskWake{.id = "W" + std::to_string(i),
                .at = base + 86400000,
                .reason = "Check progress",
                .note = "",
                .created_at = base,
                .set_by_run = "run-" + std::to_string(i),
                .state = "pending"}};
            t.next_wake_at = base + 86400000;
            t.mode = "active";
            if (i % 6 == 0) t.share = ShareRef{"0123456789ABCDEFGHJKMNPQRS", base, false, std::nullopt, true, false};
            t._fm = std::map<std::string, FieldMeta, std::less<>>{
                {"title", {base + 1, "dev-1"}}, {"priority", {base + 2, "dev-2"}}, {"labels", {base + 3, "dev-1"}}};
            out.push_back(wire::encode(t));
        }
        return out;
    }();
    return documents;
}

// One iteration decodes all 10,000 documents, so the reported time is for the whole set and the
// item rate is per document. Each result is destroyed inside the inner loop, which puts its
// release in the timing.
void BM_TaskDocDecode(benchmark::State& state) {
    const auto& documents = taskDocuments();
    for (auto _ : state) {
        for (const std::string& bytes : documents) {
            TaskDoc t = wire::decode<TaskDoc>(bytes);
            benchmark::DoNotOptimize(t);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * documents.size()));
}
BENCHMARK(BM_TaskDocDecode)->Unit(benchmark::kMillisecond);

// Builds a generic tree without mapping it to typed fields, so the baseline does not do the field
// conversion that the task reader has to do.
void BM_NlohmannParseTasks(benchmark::State& state) {
    const auto& documents = taskDocuments();
    for (auto _ : state) {
        for (const std::string& bytes : documents) {
            auto j = nlohmann::json::parse(bytes);
            benchmark::DoNotOptimize(j);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * documents.size()));
}
BENCHMARK(BM_NlohmannParseTasks)->Unit(benchmark::kMillisecond);

}  // namespace
