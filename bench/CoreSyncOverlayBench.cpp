// The optimistic overlay on 10,000 tasks (100 top-level subtrees of 100 tasks) with 100 pending
// intents (creates, patches, moves, completes and deletes of whole subtrees), against copying the
// snapshot map in the same run.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "core/sync/Overlay.h"

using namespace quillmere::core;

namespace {

const Overlay::TaskMap& snapshot() {
    static const Overlay::TaskMap map = [] {
        Overlay::TaskMap out;
        for (int root = 0; root < 100; ++root) {
            for (int i = 0; i < 100; ++i) {
                TaskDoc doc;
                doc.id = "t" + std::to_string(root) + "-" + std::to_string(i);
                doc.title = "Task " + doc.id;
                doc.position = "a" + std::to_string(i % 10);
                if (i > 0) doc.parent_id = "t" + std::to_string(root) + "-" + std::to_string((i - 1) / 3);
                doc.updated_at = 1'700'000'000'000;
                out.emplace(doc.id, doc);
            }
        }
        return out;
    }();
    return map;
}

const std::vector<PendingMutation>& pending() {
    static const std::vector<PendingMutation> list = [] {
        std::vector<PendingMutation> out;
        for (int i = 0; i < 100; ++i) {
            PendingMutation p;
            p.mutation.id = "m" + std::to_string(i);
            p.mutation.intent_ts = 1'700'000'000'000 + i;
            const std::string root = "t" + std::to_string(i) + "-0";
            switch (i % 5) {
            case 0:
                p.mutation.verb = MutationVerb::taskCreate;
                p.mutation.args["task"] =
                    JSONObject{{"id", "new" + std::to_string(i)}, {"title", "New"}, {"parent_id", root}};
                break;
            case 1:
                p.mutation.verb = MutationVerb::taskPatch;
                p.mutation.args["task_id"] = "t" + std::to_string(i) + "-5";
                p.mutation.args["fields"] = JSONObject{{"title", "Patched"}};
                break;
            case 2:
                p.mutation.verb = MutationVerb::taskMove;
                p.mutation.args["task_id"] = "t" + std::to_string(i) + "-7";
                p.mutation.args["parent_id"] = "t" + std::to_string(i + 1) + "-0";
                break;
            case 3:
                p.mutation.verb = MutationVerb::taskComplete;
                p.mutation.args["task_id"] = root;
                p.mutation.args["cancel_wakes"] = true;
                break;
            default:
                p.mutation.verb = MutationVerb::taskDelete;
                p.mutation.args["task_id"] = root;
                break;
            }
            out.push_back(std::move(p));
        }
        return out;
    }();
    return list;
}

void BM_Project10kWith100Pending(benchmark::State& state) {
    for (auto _ : state) {
        auto shown = Overlay::project(snapshot(), pending(), {}, {}, {}, {});
        benchmark::DoNotOptimize(shown);
    }
}
BENCHMARK(BM_Project10kWith100Pending)->Unit(benchmark::kMillisecond);

void BM_CopySnapshot(benchmark::State& state) {
    for (auto _ : state) {
        Overlay::TaskMap copy = snapshot();
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopySnapshot)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return quillmere::bench::runWithRatios(argc, argv, [](const quillmere::bench::RatioReporter& r) {
        r.printRatio("BM_Project10kWith100Pending", "BM_CopySnapshot");
    });
}
