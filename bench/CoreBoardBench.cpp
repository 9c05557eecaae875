// The board model on boards of 1k, 10k and 100k tasks, and how long order keys grow when one gap
// takes many inserts. Building and comparing models are each reported as a ratio to std::sort of the
// same (position, id) pairs, measured in the same run; building also against a sort of the documents
// themselves by parent and board order and, for a model that copies its documents, against that
// copy; and building with the peak heap it needs per task beside the bytes of the documents. The
// copying, shared and handed-over builds each count their allocations and the bytes they take per
// task, and those counts at 10k and 100k are shown against 1k: work, not time, is what must stay
// flat per task as the board grows.
#include "bench/HeapCount.h"
#include "bench/RatioReporter.h"
#include "core/board/BoardModel.h"
#include "core/board/BoardPlacement.h"
#include "core/board/FractionalIndex.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

using namespace quillmere::core;

namespace {

const std::string kToday = "2026-12-20";
const DayCalendar kZone{"America/New_York"};

// A board of `count` tasks nested up to depth 4 below every fifth task, in a mix of states drawn at
// random: about a quarter completed, one in ten snoozed (half by a wake, half by a due day after
// today), one in thirty pinned, a few deleted, the rest open.
const std::vector<TaskDoc>& boardTasks(std::size_t count) {
    static std::map<std::size_t, std::vector<TaskDoc>> boards;
    auto& out = boards[count];
    if (!out.empty()) return out;
    std::uint64_t state = 0x9E3779B97F4A7C15ull + count;
    auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 33;
    };
    out.reserve(count);
    std::string key = "a0";
    for (std::size_t i = 0; i < count; ++i) {
        TaskDoc t;
        t.id = "01JGZ" + std::to_string(100000 + i) + "QK8P4XW2M7";
        key = FractionalIndex::keyBetween(key, std::nullopt);
        t.position = key;
        t.title = "Task " + std::to_string(i);
        const std::size_t level = i % 5;  // 0 is top level, 1 to 4 the depths below the task before
        if (level > 0) t.parent_id = out.back().id;
        const auto roll = next() % 1000;
        if (roll < 250) {
            t.completed = true;
            t.completed_at = 1767225600000 + static_cast<std::int64_t>(next() % 100000000);
        } else if (roll < 300) {
            t.mode = "snoozed";
            t.next_wake_at = 1767225600000 + static_cast<std::int64_t>(next() % 100000000);
        } else if (roll < 350) {
            t.schedule.due = WallTime{"2026-12-" + std::to_string(21 + next() % 9) + "T09:00:00", std::nullopt, false};
        } else if (roll < 360) {
            t.deleted_at = 1767225600000;
        }
        t.pinned = next() % 30 == 0;
        t.labels = {"work"};
        t.updated_at = 1767225600000 + static_cast<std::int64_t>(i);
        out.push_back(std::move(t));
    }
    return out;
}

void BM_SortPositionIdPairs(benchmark::State& state) {
    const auto& tasks = boardTasks(static_cast<std::size_t>(state.range(0)));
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
BENCHMARK(BM_SortPositionIdPairs)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The least a model must do for its children map, with nothing taken out ahead of the timing: read
// every document and bring each parent's children together in board order, here by one sort of
// the documents by (parent, position, id). The sections and the map's own entries come on top.
void BM_SortDocumentsByParentPositionId(benchmark::State& state) {
    const auto& tasks = boardTasks(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::vector<const TaskDoc*> order;
        order.reserve(tasks.size());
        for (const TaskDoc& t : tasks) order.push_back(&t);
        std::sort(order.begin(), order.end(), [](const TaskDoc* a, const TaskDoc* b) {
            if (a->parent_id != b->parent_id) return a->parent_id < b->parent_id;
            if (a->position != b->position) return a->position < b->position;
            return a->id < b->id;
        });
        benchmark::DoNotOptimize(order);
    }
}
BENCHMARK(BM_SortDocumentsByParentPositionId)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A model built from documents it does not share must copy them once: that copy alone.
void BM_CopyDocuments(benchmark::State& state) {
    const auto& tasks = boardTasks(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto copy = std::make_shared<const std::vector<TaskDoc>>(tasks);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopyDocuments)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_BoardModelBuild(benchmark::State& state) {
    const auto& tasks = boardTasks(static_cast<std::size_t>(state.range(0)));
    std::size_t shown = 0;
    for (auto _ : state) {
        BoardModel m(tasks, kToday, kZone);
        shown = m.pinned.size() + m.active.size() + m.snoozed.size() + m.completed.size();
        benchmark::DoNotOptimize(m);
    }
    const auto n = static_cast<double>(tasks.size());
    quillmere::bench::measureHeap(state, "task", n, [&] { return BoardModel(tasks, kToday, kZone); });
    quillmere::bench::measureAllocations(state, "task", n, [&] { return BoardModel(tasks, kToday, kZone); });
    {
        // The documents themselves: what one copy of the board costs.
        const auto before = quillmere::bench::heapLive.load();
        auto copy = tasks;
        benchmark::DoNotOptimize(copy);
        state.counters["document_bytes_per_task"] = static_cast<double>(quillmere::bench::heapLive.load() - before) / n;
    }
    const BoardModel m(tasks, kToday, kZone);
    state.counters["pinned"] = static_cast<double>(m.pinned.size());
    state.counters["active"] = static_cast<double>(m.active.size());
    state.counters["snoozed"] = static_cast<double>(m.snoozed.size());
    state.counters["completed"] = static_cast<double>(m.completed.size());
    benchmark::DoNotOptimize(shown);
}
BENCHMARK(BM_BoardModelBuild)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same documents handed over shared, as a sync layer that keeps its snapshot does: the model
// then holds only its lists.
void BM_BoardModelBuildShared(benchmark::State& state) {
    const auto tasks =
        std::make_shared<const std::vector<TaskDoc>>(boardTasks(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        BoardModel m(tasks, kToday, kZone);
        benchmark::DoNotOptimize(m);
    }
    const auto n = static_cast<double>(tasks->size());
    quillmere::bench::measureHeap(state, "task", n, [&] { return BoardModel(tasks, kToday, kZone); });
    quillmere::bench::measureAllocations(state, "task", n, [&] { return BoardModel(tasks, kToday, kZone); });
}
BENCHMARK(BM_BoardModelBuildShared)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

using TaskMap = std::map<std::string, TaskDoc, std::less<>>;

TaskMap taskMap(const std::vector<TaskDoc>& tasks) {
    TaskMap out;
    for (const TaskDoc& t : tasks) out.emplace_hint(out.end(), t.id, t);
    return out;
}

// The map of id to document a client holds, handed over whole: the model keeps the map as its
// snapshot. Each round's map is made, and its model dropped, outside the timing: making the
// documents and freeing them is the caller's work whether it hands them over or not.
void BM_BoardModelBuildHandedOver(benchmark::State& state) {
    const auto& tasks = boardTasks(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto input = std::make_unique<TaskMap>(taskMap(tasks));
        state.ResumeTiming();
        auto m = std::make_unique<BoardModel>(std::move(*input), kToday, kZone);
        benchmark::DoNotOptimize(m);
        state.PauseTiming();
        m.reset();
        input.reset();
        state.ResumeTiming();
    }
    const auto n = static_cast<double>(tasks.size());
    TaskMap forHeap = taskMap(tasks);
    quillmere::bench::measureHeap(state, "task", n, [&] { return BoardModel(std::move(forHeap), kToday, kZone); });
    TaskMap forAllocations = taskMap(tasks);
    quillmere::bench::measureAllocations(
        state, "task", n, [&] { return BoardModel(std::move(forAllocations), kToday, kZone); });
    const BoardModel copied(tasks, kToday, kZone);
    const BoardModel handed(taskMap(tasks), kToday, kZone);
    if (!(handed == copied)) state.SkipWithError("the handed-over model differs from the copying one");
}
BENCHMARK(BM_BoardModelBuildHandedOver)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_BoardModelCompare(benchmark::State& state) {
    const auto& tasks = boardTasks(static_cast<std::size_t>(state.range(0)));
    const BoardModel a(tasks, kToday, kZone);
    const BoardModel b(tasks, kToday, kZone);
    for (auto _ : state) {
        bool same = a == b;
        benchmark::DoNotOptimize(same);
    }
}
BENCHMARK(BM_BoardModelCompare)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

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
        for (const char* n : {"1000", "10000", "100000"}) {
            const std::string sort = std::string("BM_SortPositionIdPairs/") + n;
            const std::string build = std::string("BM_BoardModelBuild/") + n;
            const std::string grouped = std::string("BM_SortDocumentsByParentPositionId/") + n;
            r.printRatio(build, sort);
            r.printRatio(build, std::string("BM_CopyDocuments/") + n);
            r.printRatio(std::string("BM_BoardModelBuildShared/") + n, sort);
            r.printRatio(std::string("BM_BoardModelBuildShared/") + n, grouped);
            r.printRatio(std::string("BM_BoardModelBuildHandedOver/") + n, sort);
            r.printRatio(std::string("BM_BoardModelBuildHandedOver/") + n, grouped);
            r.printRatio(std::string("BM_BoardModelCompare/") + n, sort);
            const auto peak = r.medianCounter(build, "peak_bytes_per_task");
            const auto kept = r.medianCounter(build, "kept_bytes_per_task");
            const auto docs = r.medianCounter(build, "document_bytes_per_task");
            const auto bytes = [](double b) { return std::to_string(static_cast<long>(b)) + " B/task"; };
            // Against the documents themselves: one copy of the board is 1.0x.
            if (peak && kept && docs && *docs > 0)
                r.printFigureRatio(build + " peak heap", bytes(*peak) + " (kept " + bytes(*kept) + ")",
                    "the documents " + bytes(*docs), *peak / *docs);
            for (const char* sharing : {"BM_BoardModelBuildShared/", "BM_BoardModelBuildHandedOver/"}) {
                const std::string name = sharing + std::string(n);
                if (const auto p = r.medianCounter(name, "peak_bytes_per_task"); p && docs && *docs > 0)
                    r.printFigureRatio(name + " peak heap", bytes(*p), "the documents " + bytes(*docs), *p / *docs);
            }
        }
        // Work per task at 10k and 100k against 1k: 1.00x is a build whose work grows linearly.
        for (const char* build : {"BM_BoardModelBuild", "BM_BoardModelBuildShared", "BM_BoardModelBuildHandedOver"}) {
            r.printCounterGrowth(build, "allocations_per_task", "allocations", "allocs/task");
            r.printCounterGrowth(build, "allocated_bytes_per_task", "bytes allocated", "B/task");
        }
        r.printRatio("BM_BoardTarget", "BM_CopyRows");
        r.printRatio("BM_OutlineTarget", "BM_CopyRows");
        if (const auto length = r.medianCounter("BM_KeyLengthAfterInsertsIntoOneGap", "key_length"))
            std::printf("%-40s %7.0f characters\n", "key length after 10,000 inserts", *length);
    });
}
