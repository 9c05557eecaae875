// The optimistic overlay on boards of 10,000 and 100,000 tasks (top-level subtrees of 100 tasks) with
// 100 and 1,000 pending intents (creates, patches, moves, completes and deletes of whole subtrees),
// against copying the snapshot map in the same run.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/RatioReporter.h"
#include "core/sync/Overlay.h"

using namespace quillmere::core;

namespace {

// `tasks` tasks in top-level subtrees of 100 (each task under the one a third of its index).
const Overlay::TaskMap& snapshot(int tasks) {
    static std::map<int, Overlay::TaskMap> built;
    auto [it, fresh] = built.try_emplace(tasks);
    if (!fresh) return it->second;
    Overlay::TaskMap& out = it->second;
    for (int root = 0; root < tasks / 100; ++root) {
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
}

// `count` intents spread over the subtrees of a board of `tasks`: creates, patches, moves between
// subtrees, completes and deletes of whole subtrees, in turn.
const std::vector<PendingMutation>& pending(int tasks, int count) {
    static std::map<std::pair<int, int>, std::vector<PendingMutation>> built;
    auto [it, fresh] = built.try_emplace({tasks, count});
    if (!fresh) return it->second;
    std::vector<PendingMutation>& out = it->second;
    const int roots = tasks / 100;
    for (int i = 0; i < count; ++i) {
        PendingMutation p;
        p.mutation.id = "m" + std::to_string(i);
        p.mutation.intent_ts = 1'700'000'000'000 + i;
        const std::string at = std::to_string(i % roots);
        const std::string root = "t" + at + "-0";
        switch (i % 5) {
        case 0:
            p.mutation.verb = MutationVerb::taskCreate;
            p.mutation.args["task"] =
                JSONObject{{"id", "new" + std::to_string(i)}, {"title", "New"}, {"parent_id", root}};
            break;
        case 1:
            p.mutation.verb = MutationVerb::taskPatch;
            p.mutation.args["task_id"] = "t" + at + "-5";
            p.mutation.args["fields"] = JSONObject{{"title", "Patched"}};
            break;
        case 2:
            p.mutation.verb = MutationVerb::taskMove;
            p.mutation.args["task_id"] = "t" + at + "-7";
            p.mutation.args["parent_id"] = "t" + std::to_string((i + 1) % roots) + "-0";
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
}

// Arguments: tasks, pending intents.
void BM_Project(benchmark::State& state) {
    const auto& tasks = snapshot(static_cast<int>(state.range(0)));
    const auto& intents = pending(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        auto shown = Overlay::project(tasks, intents, {}, {}, {}, {});
        benchmark::DoNotOptimize(shown);
    }
}
BENCHMARK(BM_Project)->Args({10'000, 100})->Args({10'000, 1'000})->Args({100'000, 100})->Unit(benchmark::kMillisecond);

// The baseline: the copy of the snapshot every projection starts from. Argument: tasks.
void BM_CopySnapshot(benchmark::State& state) {
    const auto& tasks = snapshot(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Overlay::TaskMap copy = tasks;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopySnapshot)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return quillmere::bench::runWithRatios(argc, argv, [](const quillmere::bench::RatioReporter& r) {
        r.printRatio("BM_Project/10000/100", "BM_CopySnapshot/10000");
        r.printRatio("BM_Project/10000/1000", "BM_CopySnapshot/10000");
        r.printRatio("BM_Project/100000/100", "BM_CopySnapshot/100000");
        // Linear growth: ten times the intents, or ten times the tasks, costs at most about ten times.
        r.printRatio("BM_Project/10000/1000", "BM_Project/10000/100");
        r.printRatio("BM_Project/100000/100", "BM_Project/10000/100");
    });
}
