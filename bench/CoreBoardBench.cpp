// The board model on a large board, and how long order keys grow when one gap takes many inserts.
// Building and comparing models are each reported as a ratio to std::sort of the same (position, id)
// pairs, measured in the same run.
#include "bench/RatioReporter.h"
#include "core/board/BoardModel.h"
#include "core/board/BoardPlacement.h"
#include "core/board/FractionalIndex.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <unordered_map>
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

// A 5,000-row board: 100 pinned tiles with 4 pieces each, 20 collages of 5 tiles with 3 pieces each,
// and plain list rows; every row 20 points tall, tiles laid out in two columns.
struct DragBoard {
    OutlinePlacement::BoardPlacement placement;
    std::unordered_map<std::string, OutlinePlacement::Rect> rects;
    std::unordered_map<std::string, OutlinePlacement::Rect> tiles;
};

const DragBoard& dragBoard() {
    static const DragBoard board = [] {
        using namespace OutlinePlacement;
        DragBoard b;
        auto& rows = b.placement.rows;
        auto add = [&](std::string id, std::int64_t depth) {
            const double y = static_cast<double>(rows.size()) * 20;
            b.rects.emplace(id, Rect{y, y + 20, 0, 400});
            rows.push_back(OutlineRow{std::move(id), depth});
        };
        for (int t = 0; t < 100; ++t) {
            const double y = static_cast<double>(rows.size()) * 20;
            b.tiles.emplace("pin" + std::to_string(t), Rect{y, y + 100, t % 2 ? 200.0 : 0.0, t % 2 ? 400.0 : 200.0});
            add("pin" + std::to_string(t), 0);
            for (int k = 0; k < 4; ++k) add("pin" + std::to_string(t) + "." + std::to_string(k), 1);
        }
        std::vector<std::string> collageIds;
        for (int c = 0; c < 20; ++c) {
            const std::string id = "collage" + std::to_string(c);
            const double top = static_cast<double>(rows.size()) * 20;
            add(id, 0);
            for (int t = 0; t < 5; ++t) {
                const std::string tile = id + "." + std::to_string(t);
                const double y = static_cast<double>(rows.size()) * 20;
                b.tiles.emplace(tile, Rect{y, y + 80, t % 2 ? 200.0 : 0.0, t % 2 ? 400.0 : 200.0});
                add(tile, 1);
                for (int k = 0; k < 3; ++k) add(tile + "." + std::to_string(k), 2);
            }
            b.placement.collages.push_back(CollageBox{id, Rect{top, static_cast<double>(rows.size()) * 20, 0, 400}});
            collageIds.push_back(id);
        }
        for (int i = 0; rows.size() < 5000; ++i) add("row" + std::to_string(i), i % 3 == 2 ? 1 : 0);
        b.placement.pinnedCount = 100;
        b.placement.draggedID = "row100";
        b.placement.intent = 0;
        b.placement.boundaryY = 100.0 * 5 * 20;
        // Over the middle of the tenth collage.
        const Rect& box = b.placement.collages[10].box;
        b.placement.center = Point{100, (box.top + box.bottom) / 2};
        b.placement.collage = collageIds[10];
        return b;
    }();
    return board;
}

void BM_CopyRows(benchmark::State& state) {
    const auto& rows = dragBoard().placement.rows;
    for (auto _ : state) {
        auto copy = rows;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopyRows)->Unit(benchmark::kMicrosecond);

void BM_BoardTarget(benchmark::State& state) {
    const DragBoard& board = dragBoard();
    OutlinePlacement::BoardPlacement p = board.placement;
    p.rectOf = [&](std::string_view id) -> std::optional<OutlinePlacement::Rect> {
        auto it = board.rects.find(std::string(id));
        return it == board.rects.end() ? std::nullopt : std::optional<OutlinePlacement::Rect>(it->second);
    };
    p.tileOf = [&](std::string_view id) -> std::optional<OutlinePlacement::Rect> {
        auto it = board.tiles.find(std::string(id));
        return it == board.tiles.end() ? std::nullopt : std::optional<OutlinePlacement::Rect>(it->second);
    };
    for (auto _ : state) {
        auto target = OutlinePlacement::boardTarget(p);
        benchmark::DoNotOptimize(target);
    }
}
BENCHMARK(BM_BoardTarget)->Unit(benchmark::kMicrosecond);

void BM_OutlineTarget(benchmark::State& state) {
    const auto& rows = dragBoard().placement.rows;
    for (auto _ : state) {
        auto target = OutlinePlacement::outlineTarget(rows, "row100", 900, 1);
        benchmark::DoNotOptimize(target);
    }
}
BENCHMARK(BM_OutlineTarget)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return quillmere::bench::runWithRatios(argc, argv, [](const quillmere::bench::RatioReporter& r) {
        r.printRatio("BM_BoardModelBuild", "BM_SortPositionIdPairs");
        r.printRatio("BM_BoardModelCompare", "BM_SortPositionIdPairs");
        r.printRatio("BM_BoardTarget", "BM_CopyRows");
        r.printRatio("BM_OutlineTarget", "BM_CopyRows");
        if (const auto length = r.medianCounter("BM_KeyLengthAfterInsertsIntoOneGap", "key_length"))
            std::printf("%-40s %7.0f characters\n", "key length after 10,000 inserts", *length);
    });
}
