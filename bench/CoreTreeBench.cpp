// The task tree on 20,000 generated tasks (a third nested, to depth 6, 2 % pinned), each against a
// baseline on the same data in the same run: the layout against hashing the 20,000 ids, a motion step
// against a plain loop over 20,000 float vectors, 1,000 picks against one dot product per branch per ray.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/RatioReporter.h"
#include "core/tree/TaskTree.h"
#include "core/tree/TreeMotion.h"

using namespace quillmere::core;

namespace {

const std::vector<TaskTree::Node>& tasks() {
    static const std::vector<TaskTree::Node> nodes = [] {
        std::mt19937 rng(38);
        std::vector<TaskTree::Node> out;
        std::vector<std::int64_t> depth;
        for (int i = 0; i < 20000; ++i) {
            TaskTree::Node n;
            n.id = "task-" + std::to_string(i);
            n.title = "Task " + std::to_string(i);
            n.pinned = rng() % 50 == 0;
            std::int64_t d = 0;
            if (i > 0 && i % 3 == 0) {
                const auto parent = static_cast<std::size_t>(rng() % out.size());
                if (depth[parent] < 6) {
                    n.parentId = out[parent].id;
                    d = depth[parent] + 1;
                }
            }
            out.push_back(n);
            depth.push_back(d);
        }
        return out;
    }();
    return nodes;
}

const TaskTree& tree() {
    static const TaskTree t{tasks()};
    return t;
}

void BM_TaskTreeLayout(benchmark::State& state) {
    for (auto _ : state) {
        TaskTree t{tasks()};
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_TaskTreeLayout)->Unit(benchmark::kMillisecond);

void BM_HashTheIds(benchmark::State& state) {
    for (auto _ : state) {
        std::unordered_map<std::string, std::size_t> map;
        for (std::size_t i = 0; i < tasks().size(); ++i) map[tasks()[i].id] = i;
        benchmark::DoNotOptimize(map);
    }
}
BENCHMARK(BM_HashTheIds)->Unit(benchmark::kMillisecond);

void BM_TreeMotionStep(benchmark::State& state) {
    TreeMotion motion(tree(), {}, true);
    for (auto _ : state) {
        motion.step(1.0f / 120);
        benchmark::DoNotOptimize(motion.limbs.data());
    }
}
BENCHMARK(BM_TreeMotionStep)->Unit(benchmark::kMicrosecond);

void BM_FloatVectorLoop(benchmark::State& state) {
    std::vector<Vec3> points(20000, Vec3{1, 2, 3}), velocities(20000, Vec3{0.1f, 0.2f, 0.3f});
    for (auto _ : state) {
        for (std::size_t i = 0; i < points.size(); ++i) points[i] = points[i] + velocities[i] * (1.0f / 120);
        benchmark::DoNotOptimize(points.data());
    }
}
BENCHMARK(BM_FloatVectorLoop)->Unit(benchmark::kMicrosecond);

std::vector<std::pair<Vec3, Vec3>> rays() {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<std::pair<Vec3, Vec3>> out;
    for (int i = 0; i < 1000; ++i) out.push_back({Vec3{0, 8, 40}, Vec3{u(rng) * 0.5f, u(rng) * 0.5f, -1}});
    return out;
}

void BM_Pick1000Rays(benchmark::State& state) {
    const auto r = rays();
    for (auto _ : state) {
        for (const auto& [origin, direction] : r) benchmark::DoNotOptimize(tree().pick(origin, direction, 0.1f));
    }
}
BENCHMARK(BM_Pick1000Rays)->Unit(benchmark::kMillisecond);

void BM_DotPerBranchPerRay(benchmark::State& state) {
    const auto r = rays();
    for (auto _ : state) {
        float best = 0;
        for (const auto& [origin, direction] : r) {
            for (const auto& b : tree().branches) best = std::max(best, dot(direction, b.crown - origin));
        }
        benchmark::DoNotOptimize(best);
    }
}
BENCHMARK(BM_DotPerBranchPerRay)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return quillmere::bench::runWithRatios(argc, argv, [](const quillmere::bench::RatioReporter& r) {
        r.printRatio("BM_TaskTreeLayout", "BM_HashTheIds");
        r.printRatio("BM_TreeMotionStep", "BM_FloatVectorLoop");
        r.printRatio("BM_Pick1000Rays", "BM_DotPerBranchPerRay");
    });
}
