// The task tree on 20,000 generated tasks (a third nested, to depth 6, 2 % pinned), each against a
// baseline on the same data in the same run: the layout against hashing the 20,000 ids; a motion step
// against the same damped springs and limb tips over flat arrays of the same limbs; 1,000 picks against
// the same sphere and eight segment tests per branch per ray on shapes worked out beforehand; 1,000
// steps of the attention key against 1,000 lookups of a branch by id.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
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

// One sub-step of the springs a motion step runs, per limb: the foot follows its parent's tip (the
// limb's segment turned by its yaw and pitch) or springs to its rest, and yaw, pitch and scale spring
// to theirs. Flat arrays, no ghosts or growth order.
void BM_SpringsPerLimb(benchmark::State& state) {
    const TreeMotion start(tree(), {}, true);
    const std::size_t n = start.limbs.size();
    std::vector<std::int64_t> parent(n);
    std::vector<Vec3> origin(n), vOrigin(n), restOrigin(n), localTip(n);
    std::vector<float> yaw(n), vYaw(n), restYaw(n), pitch(n), vPitch(n), restPitch(n), scale(n), vScale(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& l = start.limbs[i];
        parent[i] = l.parent;
        origin[i] = l.origin;
        vOrigin[i] = l.vOrigin;
        restOrigin[i] = l.restOrigin;
        localTip[i] = l.localTip;
        yaw[i] = l.yaw;
        vYaw[i] = l.vYaw;
        restYaw[i] = l.restYaw;
        pitch[i] = l.pitch;
        vPitch[i] = l.vPitch;
        restPitch[i] = l.restPitch;
        scale[i] = l.scale;
        vScale[i] = l.vScale;
    }
    auto spring = [](float& x, float& v, float target, float k, float c, float h) {
        v += h * (k * (target - x) - c * v);
        x += h * v;
    };
    const float h = 1.0f / 120;
    for (auto _ : state) {
        for (std::size_t i = 0; i < n; ++i) {
            if (parent[i] >= 0) {
                const auto p = static_cast<std::size_t>(parent[i]);
                const float ca = std::cos(yaw[p]), sa = std::sin(yaw[p]), ce = std::cos(pitch[p]),
                            se = std::sin(pitch[p]);
                const Vec3 t = localTip[p] * scale[p];
                const Vec3 tip = origin[p] + Vec3{ca * ce, se, sa * ce} * t.x + Vec3{-ca * se, ce, -sa * se} * t.y +
                    Vec3{-sa, 0, ca} * t.z;
                vOrigin[i] = (tip - origin[i]) * (1 / h);
                origin[i] = tip;
            } else {
                vOrigin[i] = vOrigin[i] + ((restOrigin[i] - origin[i]) * 55.0f - vOrigin[i] * 12.0f) * h;
                origin[i] = origin[i] + vOrigin[i] * h;
            }
            spring(yaw[i], vYaw[i], restYaw[i], 55, 12, h);
            spring(pitch[i], vPitch[i], restPitch[i], 55, 12, h);
            spring(scale[i], vScale[i], 1.0f, 24, 5.8f, h);
        }
        benchmark::DoNotOptimize(origin.data());
        benchmark::DoNotOptimize(scale.data());
    }
}
BENCHMARK(BM_SpringsPerLimb)->Unit(benchmark::kMicrosecond);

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

// The tests a pick makes, on shapes worked out before the clock runs: per branch per ray, the crown's
// sphere and the eight segments along the branch, each within its reach, keeping the nearest hit.
void BM_SphereAndSegmentsPerBranch(benchmark::State& state) {
    const auto r = rays();
    struct Shape {
        Vec3 crown;
        float crownRadius;
        std::array<Vec3, 9> points;
        std::array<float, 8> reach;
    };
    std::vector<Shape> shapes;
    for (const auto& b : tree().branches) {
        Shape s{b.crown, 0.8f * b.crownRadius, {}, {}};
        for (int i = 0; i <= 8; ++i) s.points[static_cast<std::size_t>(i)] = b.point(static_cast<float>(i) / 8);
        for (int i = 1; i <= 8; ++i)
            s.reach[static_cast<std::size_t>(i - 1)] = 0.1f + std::max(0.12f, b.radius(static_cast<float>(i) / 8));
        shapes.push_back(s);
    }
    for (auto _ : state) {
        for (const auto& [origin, direction] : r) {
            const Vec3 dir = TaskTree::normalize(direction);
            float best = std::numeric_limits<float>::max();
            std::size_t bestShape = shapes.size();
            for (std::size_t k = 0; k < shapes.size(); ++k) {
                const Shape& s = shapes[k];
                float nearest = std::numeric_limits<float>::max();
                const Vec3 l = origin - s.crown;
                const float bb = dot(dir, l);
                const float disc = bb * bb - (dot(l, l) - s.crownRadius * s.crownRadius);
                if (disc >= 0) {
                    const float d = -bb - std::sqrt(disc);
                    if (d > 0) nearest = d;
                }
                for (std::size_t i = 0; i < 8; ++i) {
                    const Vec3 a = s.points[i], d = s.points[i + 1] - a, w = a - origin;
                    const float e = dot(dir, d), f = dot(dir, w), dd = dot(d, d);
                    const float denominator = dd - e * e;
                    const float u = denominator > 1e-6f ? std::clamp((f * e - dot(d, w)) / denominator, 0.0f, 1.0f) : 0;
                    const float t = f + e * u;
                    if (t > 0 && t < nearest && length((origin + dir * t) - (a + d * u)) <= s.reach[i]) nearest = t;
                }
                if (nearest < best) {
                    best = nearest;
                    bestShape = k;
                }
            }
            benchmark::DoNotOptimize(bestShape);
        }
    }
}
BENCHMARK(BM_SphereAndSegmentsPerBranch)->Unit(benchmark::kMillisecond);

// The same tasks, one in seven unread, one in thirteen failed and one in twenty-nine waiting on a
// decision: the attention keys step through them.
const TaskTree& rankedTree() {
    static const TaskTree t{[] {
        auto nodes = tasks();
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (i % 29 == 0)
                nodes[i].status = TaskTree::Status::decision;
            else if (i % 13 == 0)
                nodes[i].status = TaskTree::Status::failed;
            else if (i % 7 == 0)
                nodes[i].status = TaskTree::Status::unread;
        }
        return nodes;
    }()};
    return t;
}

// 1,000 presses of the next-attention key, each from where the last one landed...
void BM_NextAttention1000(benchmark::State& state) {
    const TaskTree& t = rankedTree();
    for (auto _ : state) {
        std::optional<std::string> at;
        for (int i = 0; i < 1000; ++i) at = t.nextAttention(at);
        benchmark::DoNotOptimize(at);
    }
}
BENCHMARK(BM_NextAttention1000)->Unit(benchmark::kMicrosecond);

// ...against 1,000 lookups of a branch by its id, the least a press that names a task can cost.
void BM_Lookup1000(benchmark::State& state) {
    const TaskTree& t = rankedTree();
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            const auto* b = t.branch(t.branches[static_cast<std::size_t>(i * 19) % t.branches.size()].id);
            benchmark::DoNotOptimize(b);
        }
    }
}
BENCHMARK(BM_Lookup1000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return quillmere::bench::runWithRatios(argc, argv, [](const quillmere::bench::RatioReporter& r) {
        r.printRatio("BM_TaskTreeLayout", "BM_HashTheIds");
        r.printRatio("BM_TreeMotionStep", "BM_SpringsPerLimb");
        r.printRatio("BM_Pick1000Rays", "BM_SphereAndSegmentsPerBranch");
        r.printRatio("BM_NextAttention1000", "BM_Lookup1000");
    });
}
