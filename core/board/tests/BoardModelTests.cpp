#include "core/board/BoardModel.h"

#include "core/text/TextOrder.h"
#include "core/board/tests/BoardTestSupport.h"
#include "core/wakes/ZoneCalendar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <memory>
#include <utility>

using namespace quillmere::core;
using board_test::ids;
using board_test::task;

namespace {

const std::string kToday = "2026-12-20";
const DayCalendar kNewYork{"America/New_York"};

TaskDoc snoozedUntil(TaskDoc t, std::string wall) {
    t.schedule.due = WallTime{std::move(wall), std::nullopt, true};
    return t;
}

std::vector<std::string> keys(const BoardModel& m) {
    std::vector<std::string> out;
    for (const auto& [key, list] : m.byParent) out.push_back(key.value_or("<top>"));
    return out;
}

}  // namespace

TEST(BoardModel, EmptyInput) {
    const BoardModel m(std::vector<TaskDoc>{}, kToday, kNewYork);
    EXPECT_TRUE(m.pinned.empty() && m.active.empty() && m.snoozed.empty() && m.completed.empty());
    EXPECT_TRUE(m.byParent.empty());
    EXPECT_EQ(m.firstActiveTask(), std::nullopt);
    EXPECT_EQ(m, BoardModel());
}

TEST(BoardModel, Sections) {
    TaskDoc pinnedDone = task("pinned-done", "a1");
    pinnedDone.pinned = true;
    pinnedDone.completed = true;
    pinnedDone.completed_at = 50;
    TaskDoc pinnedSnoozed = snoozedUntil(task("pinned-snoozed", "a2"), "2026-12-21");
    pinnedSnoozed.pinned = true;
    TaskDoc pinned = task("pinned", "a3");
    pinned.pinned = true;
    TaskDoc modeSnoozed = snoozedUntil(task("mode-snoozed", "a4"), "2020-01-01");
    modeSnoozed.mode = "snoozed";
    TaskDoc modeActive = snoozedUntil(task("mode-active", "a5"), "2027-06-01");
    modeActive.mode = "active";
    TaskDoc modeDone = task("mode-done", "a6");
    modeDone.mode = "done";
    const TaskDoc dueToday = snoozedUntil(task("due-today", "a7"), "2026-12-20");
    const TaskDoc dueLaterToday = snoozedUntil(task("due-later-today", "a8"), "2026-12-20T18:00");
    TaskDoc dueTomorrow = snoozedUntil(task("due-tomorrow", "a9"), "2026-12-21");
    dueTomorrow.mode = "paused";
    TaskDoc deleted = task("deleted", "aA");
    deleted.deleted_at = 0;
    // Two tasks with one position: by id.
    const TaskDoc sameB = task("same-b", "b00");
    const TaskDoc sameA = task("same-a", "b00");
    // Subtasks of "parent": open, completed, snoozed; and an open child of a completed parent.
    const TaskDoc parent = task("parent", "a0");
    const TaskDoc openChild = task("open-child", "a0", "parent");
    TaskDoc doneChild = task("done-child", "a1", "parent");
    doneChild.completed = true;
    const TaskDoc snoozedChild = snoozedUntil(task("snoozed-child", "a2", "parent"), "2026-12-22");
    const TaskDoc childOfDone = task("child-of-done", "a0", "pinned-done");
    TaskDoc deletedChild = task("deleted-child", "a3", "parent");
    deletedChild.deleted_at = 7;

    const BoardModel m(std::vector<TaskDoc>{pinnedDone, pinnedSnoozed, pinned, modeSnoozed, modeActive, modeDone,
                           dueToday, dueLaterToday, dueTomorrow, deleted, sameB, sameA, parent, openChild, doneChild,
                           snoozedChild, childOfDone, deletedChild},
        kToday, kNewYork);
    EXPECT_EQ(ids(m.pinned), (std::vector<std::string>{"pinned"}));
    EXPECT_EQ(ids(m.active),
        (std::vector<std::string>{
            "parent", "mode-active", "mode-done", "due-today", "due-later-today", "same-a", "same-b"}));
    EXPECT_EQ(
        ids(m.snoozed), (std::vector<std::string>{"mode-snoozed", "pinned-snoozed", "due-tomorrow", "snoozed-child"}));
    EXPECT_EQ(ids(m.completed), (std::vector<std::string>{"pinned-done", "done-child"}));
    EXPECT_EQ(keys(m), (std::vector<std::string>{"<top>", "parent", "pinned-done"}));
    EXPECT_EQ(ids(m.byParent.at("parent")), (std::vector<std::string>{"open-child"}));
    EXPECT_EQ(ids(m.byParent.at("pinned-done")), (std::vector<std::string>{"child-of-done"}));
    EXPECT_EQ(m.byParent.at(std::nullopt).size(), 12u);  // every non-deleted top-level task
    std::vector<std::string> rows;
    for (const BoardRow& r : m.flattened(m.pinned)) rows.push_back(r.id());
    for (const BoardRow& r : m.flattened(m.active)) rows.push_back(r.id());
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "child-of-done"), 0);
    EXPECT_EQ(m.firstActiveTask()->id, "pinned");
}

TEST(BoardModel, SnoozeAndCompletionOrder) {
    // Zone pinned: the due day's midnight in New York is 05:00Z, so a next wake at 04:00Z comes first.
    TaskDoc byWake = snoozedUntil(task("by-wake", "z"), "2027-01-05");
    byWake.next_wake_at = 1798952400000 - 3'600'000;                        // 2027-01-03T04:00Z
    const TaskDoc byDue = snoozedUntil(task("by-due", "a"), "2027-01-03");  // 2027-01-03T05:00Z
    TaskDoc lastB = task("last-b", "m");
    lastB.mode = "snoozed";
    TaskDoc lastA = task("last-a", "m");
    lastA.mode = "snoozed";
    TaskDoc first = task("first-y", "a");
    first.mode = "snoozed";
    first.next_wake_at = -5;
    TaskDoc unsetParts = snoozedUntil(task("odd-due", "a"), "20xx-1-");
    unsetParts.mode = "snoozed";

    TaskDoc c1 = task("c1"), c2 = task("c2"), c3 = task("c3"), c0 = task("c0");
    for (TaskDoc* c : {&c1, &c2, &c3, &c0}) c->completed = true;
    c1.completed_at = 10;
    c2.completed_at = 30;
    c3.completed_at = 10;

    const std::vector<TaskDoc> tasks{byWake, byDue, lastB, lastA, first, unsetParts, c1, c2, c3, c0};
    const BoardModel m(tasks, kToday, kNewYork);
    EXPECT_EQ(
        ids(m.snoozed), (std::vector<std::string>{"first-y", "odd-due", "by-wake", "by-due", "last-a", "last-b"}));
    EXPECT_EQ(ids(m.completed), (std::vector<std::string>{"c2", "c1", "c3", "c0"}));
    // The same order whatever the zone of the process: the zone is passed in.
    EXPECT_EQ(ids(BoardModel(tasks, kToday, DayCalendar{"Asia/Tokyo"}).snoozed)[2], "by-due");
}

TEST(BoardModel, RowsAndDescendants) {
    const std::vector<TaskDoc> tasks{
        task("top"), task("c1", "a0", "top"), task("c2", "a1", "top"), task("g1", "a0", "c1"), task("other", "a1")};
    const BoardModel m(tasks, kToday, kNewYork);
    std::vector<std::pair<std::string, std::int64_t>> rows;
    for (const BoardRow& r : m.flattened(m.active)) rows.emplace_back(r.id(), r.depth);
    EXPECT_EQ(rows,
        (std::vector<std::pair<std::string, std::int64_t>>{{"top", 0}, {"c1", 1}, {"g1", 2}, {"c2", 1}, {"other", 0}}));
    EXPECT_EQ(ids(m.descendants("top")), (std::vector<std::string>{"c1", "g1", "c2"}));
    EXPECT_TRUE(m.descendants("g1").empty());
}

TEST(BoardModel, UnreadBelowSnoozedTasks) {
    TaskDoc snoozedTop = task("s", "a0");
    snoozedTop.mode = "snoozed";
    TaskDoc unreadChild = task("child", "a0", "s");
    unreadChild.output_at = 10;
    TaskDoc unreadSnoozed = task("s2", "a1");
    unreadSnoozed.mode = "snoozed";
    unreadSnoozed.output_at = 5;
    const BoardModel m(std::vector<TaskDoc>{snoozedTop, unreadChild, unreadSnoozed}, kToday, kNewYork);
    EXPECT_TRUE(m.snoozedUnread(m.snoozed[0]));
    EXPECT_EQ(ids(m.snoozedUnreadTasks()), (std::vector<std::string>{"child", "s2"}));
    EXPECT_TRUE(m.snoozedHasUnread());
    unreadChild.read_output_at = 10;
    unreadSnoozed.read_output_at = 5;
    const BoardModel read(std::vector<TaskDoc>{snoozedTop, unreadChild, unreadSnoozed}, kToday, kNewYork);
    EXPECT_FALSE(read.snoozedHasUnread());
    EXPECT_TRUE(read.snoozedUnreadTasks().empty());
}

TEST(BoardModel, DrawnEquality) {
    std::vector<TaskDoc> tasks{task("a", "a0"), task("b", "a1"), task("c", "a0", "a")};
    const BoardModel before(tasks, kToday, kNewYork);
    for (TaskDoc& t : tasks) {
        t.updated_at += 1000;
        t.next_wake_at = 5;
        t.canvas_rev = 9;
    }
    EXPECT_EQ(BoardModel(tasks, kToday, kNewYork), before);
    tasks[1].title = "renamed";
    EXPECT_NE(BoardModel(tasks, kToday, kNewYork), before);
    tasks[1].title = "";
    tasks[1].position = "Zz";  // the order changes
    EXPECT_NE(BoardModel(tasks, kToday, kNewYork), before);
    EXPECT_TRUE(BoardModel::drawsSame(tasks[0], tasks[0]));

    // The same lists of children under other keys, or under as many keys of which one differs.
    BoardModel x, y;
    x.byParent[std::string("p")] = {task("k")};
    x.byParent[std::string("q")] = {task("k")};
    y = x;
    EXPECT_EQ(x, y);
    y.byParent.erase("q");
    y.byParent[std::nullopt] = {task("k")};
    EXPECT_NE(x, y);
    EXPECT_NE(y, x);
}

TEST(BoardModel, CopiesOutliveTheOriginalAndEditsStayInTheCopyEdited) {
    const std::vector<TaskDoc> tasks{task("a", "a0"), task("b", "a1"), task("a1", "a0", "a")};
    auto original = std::make_unique<BoardModel>(tasks, kToday, kNewYork);
    BoardModel copy = *original;
    original.reset();
    EXPECT_EQ(ids(copy.active), (std::vector<std::string>{"a", "b"}));
    std::vector<std::string> rows;
    for (const BoardRow& r : copy.flattened(copy.active)) rows.push_back(r.id());
    EXPECT_EQ(rows, (std::vector<std::string>{"a", "a1", "b"}));

    BoardModel edited = copy;
    edited.active[0].title = "changed";
    edited.byParent.at("a")[0].title = "changed too";
    EXPECT_EQ(copy.active[0].title, "");
    EXPECT_EQ(copy.byParent.at("a")[0].title, "");
    EXPECT_EQ(edited.active[0].title, "changed");
    EXPECT_NE(edited, copy);

    // A list filled by hand keeps its own documents; a copy of it is a copy of them.
    TaskList list{task("x")};
    list.push_back(task("y"));
    TaskList other = list;
    other[1].title = "other";
    EXPECT_EQ(list[1].title, "");
    EXPECT_EQ(ids(other), (std::vector<std::string>{"x", "y"}));

    // A built list given a document of its own: copies share the snapshot's entries and copy that one.
    const BoardModel fresh(tasks, kToday, kNewYork);
    TaskList mixed = fresh.active;
    mixed.push_back(task("z"));
    const TaskList mixedCopy = mixed;
    EXPECT_EQ(ids(mixedCopy), (std::vector<std::string>{"a", "b", "z"}));
    EXPECT_EQ(&mixedCopy[0], &fresh.active[0]);
    EXPECT_EQ(&mixedCopy[1], &fresh.active[1]);
    EXPECT_NE(&mixedCopy[2], &std::as_const(mixed)[2]);
}

namespace {

// The placement rules read straight, with none of the model's shortcuts: a task's status from its
// mode or due day, children gathered under a map of their parent ids and each list sorted whole.
struct Reference {
    std::vector<std::string> pinned, active, snoozed, completed;
    std::map<std::optional<std::string>, std::vector<std::string>> byParent;
};

Reference referenceBoard(const std::vector<TaskDoc>& tasks, std::string_view today, const DayCalendar& zone) {
    auto snoozedStatus = [&](const TaskDoc& t) {
        if (t.mode && (*t.mode == "active" || *t.mode == "snoozed" || *t.mode == "done")) return *t.mode == "snoozed";
        if (t.schedule.due) return today < std::string_view(t.schedule.due->wall).substr(0, 10);
        return false;
    };
    auto boardOrder = [](const TaskDoc* a, const TaskDoc* b) {
        const int c = TextOrder::compare(a->position, b->position);
        return c != 0 ? c < 0 : TextOrder::compare(a->id, b->id) < 0;
    };
    auto midnight = [&](const TaskDoc& t) -> std::int64_t {
        if (t.next_wake_at) return *t.next_wake_at;
        if (!t.schedule.due) return std::numeric_limits<std::int64_t>::max();
        const std::string& wall = t.schedule.due->wall;  // its first ten characters are a whole day here
        auto number = [&](std::size_t from, std::size_t length) {
            std::int64_t v = 0;
            std::from_chars(wall.data() + from, wall.data() + from + length, v);
            return v;
        };
        return ZoneCalendar::instantOf(number(0, 4), number(5, 2), number(8, 2), 0, 0, zone).value();
    };
    auto idsOf = [](const std::vector<const TaskDoc*>& list) {
        std::vector<std::string> out;
        for (const TaskDoc* t : list) out.push_back(t->id);
        return out;
    };

    std::map<std::optional<std::string>, std::vector<const TaskDoc*>> children;
    std::vector<const TaskDoc*> snoozed, completed;
    for (const TaskDoc& t : tasks) {
        if (t.deleted_at) continue;
        const bool isSnoozed = !t.completed && snoozedStatus(t);
        if (!t.parent_id)
            children[std::nullopt].push_back(&t);
        else if (!t.completed && !isSnoozed)
            children[t.parent_id].push_back(&t);
        if (t.completed) completed.push_back(&t);
        if (isSnoozed) snoozed.push_back(&t);
    }
    Reference out;
    for (auto& [key, list] : children) {
        std::sort(list.begin(), list.end(), boardOrder);
        out.byParent[key] = idsOf(list);
    }
    if (children.count(std::nullopt))
        for (const TaskDoc* t : children[std::nullopt]) {
            if (t->completed || snoozedStatus(*t)) continue;
            (t->pinned ? out.pinned : out.active).push_back(t->id);
        }
    std::sort(snoozed.begin(), snoozed.end(), [&](const TaskDoc* a, const TaskDoc* b) {
        if (midnight(*a) != midnight(*b)) return midnight(*a) < midnight(*b);
        return boardOrder(a, b);
    });
    std::sort(completed.begin(), completed.end(), [](const TaskDoc* a, const TaskDoc* b) {
        if (a->completed_at.value_or(0) != b->completed_at.value_or(0))
            return a->completed_at.value_or(0) > b->completed_at.value_or(0);
        return TextOrder::compare(a->id, b->id) < 0;
    });
    out.snoozed = idsOf(snoozed);
    out.completed = idsOf(completed);
    return out;
}

}  // namespace

// A mixed board drawn from small pools, so positions tie, parents are shared, missing, deleted or
// snoozed, long texts agree on their first eight or sixteen bytes, some texts are prefixes of
// others, and some are not ASCII (two of them canonically equal, so their ids decide).
TEST(BoardModel, MatchesAStraightReadingOfThePlacementRulesOnAMixedBoard) {
    const std::vector<std::string> positions{
        "a0", "a0", "a1", "a00000000", "a000000001", "a0000000z", "Zz", "b", "\xC3\xA9", "e\xCC\x81", "f", ""};
    const std::vector<std::string> parents{"t0", "t1", "t7", "long-parent-id-000000-a", "long-parent-id-000000-b",
        "long-parent-id-0", "gone", "\xC3\xBC-parent"};
    const std::vector<std::string> dues{"2026-12-19", "2026-12-20", "2026-12-20T18:00", "2026-12-21", "2027-03-04"};
    std::uint64_t seed = 20261220;
    auto roll = [&](std::uint64_t n) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::size_t>((seed >> 33) % n);
    };
    std::vector<TaskDoc> tasks;
    for (std::size_t i = 0; i < 400; ++i) {
        std::string id = i < 8 ? "t" + std::to_string(i) : "task-" + std::to_string(i);
        if (i >= 8 && i < 16) id = parents[i - 8];  // the parents exist, once each
        if (i % 37 == 5) id = "\xC3\xBC" + id;
        TaskDoc t = task(id, positions[roll(positions.size())]);
        if (roll(3) > 0) t.parent_id = parents[roll(parents.size())];
        switch (roll(12)) {
        case 0: t.deleted_at = roll(2) == 0 ? 0 : 1767225600000; break;
        case 1:
        case 2:
            t.completed = true;
            if (roll(4) > 0) t.completed_at = static_cast<std::int64_t>(roll(5)) * 1000;
            break;
        case 3: t.mode = "snoozed"; break;
        case 4:
            t.mode = "snoozed";
            t.next_wake_at = 1798952400000 + static_cast<std::int64_t>(roll(3)) * 86'400'000;
            break;
        case 5: t.mode = "done"; break;
        case 6: t.mode = roll(2) == 0 ? "active" : "paused"; [[fallthrough]];
        case 7: t.schedule.due = WallTime{dues[roll(dues.size())], std::nullopt, true}; break;
        default: break;
        }
        t.pinned = roll(4) == 0;
        tasks.push_back(std::move(t));
    }

    const BoardModel m(tasks, kToday, kNewYork);
    const Reference want = referenceBoard(tasks, kToday, kNewYork);
    EXPECT_EQ(ids(m.pinned), want.pinned);
    EXPECT_EQ(ids(m.active), want.active);
    EXPECT_EQ(ids(m.snoozed), want.snoozed);
    EXPECT_EQ(ids(m.completed), want.completed);
    std::map<std::optional<std::string>, std::vector<std::string>> byParent;
    for (const auto& [key, list] : m.byParent) byParent[key] = ids(list);
    EXPECT_EQ(byParent, want.byParent);
    // Every section is in use, so none of the comparisons above is between empty lists.
    EXPECT_FALSE(want.pinned.empty() || want.active.empty() || want.snoozed.empty() || want.completed.empty());
}

// A caller done with its documents moves the container in: the model reads the very documents the
// container held, and draws exactly what a model given a copy of them draws.
TEST(BoardModel, ContainersMovedInAreHeldWithoutCopyingADocument) {
    auto make = [](std::string id, std::string position, std::optional<std::string> parent = std::nullopt) {
        return task(std::move(id), std::move(position), std::move(parent));
    };
    std::vector<TaskDoc> tasks;
    TaskDoc pinned = make("pinned", "a0");
    pinned.pinned = true;
    tasks.push_back(pinned);
    TaskDoc pinnedSnoozed = make("pinned-snoozed", "a1");
    pinnedSnoozed.pinned = true;
    pinnedSnoozed.mode = "snoozed";
    tasks.push_back(pinnedSnoozed);
    tasks.push_back(make("active", "a2"));
    tasks.push_back(make("active-child", "a0", "active"));
    TaskDoc doneChild = make("done-child", "a1", "active");
    doneChild.completed = true;
    doneChild.completed_at = 20;
    tasks.push_back(doneChild);
    TaskDoc byMode = make("snoozed-by-mode", "a3");
    byMode.mode = "snoozed";
    byMode.next_wake_at = 1798952400000;
    tasks.push_back(byMode);
    tasks.push_back(snoozedUntil(make("snoozed-by-due", "a4"), "2026-12-22"));
    tasks.push_back(make("child-of-snoozed", "a0", "snoozed-by-due"));
    tasks.push_back(snoozedUntil(make("snoozed-child", "a1", "snoozed-by-due"), "2027-01-02"));
    TaskDoc done = make("done", "a5");
    done.completed = true;
    done.completed_at = 10;
    tasks.push_back(done);
    TaskDoc deleted = make("deleted", "a6");
    deleted.deleted_at = 5;
    tasks.push_back(deleted);
    tasks.push_back(make("child-of-deleted", "a0", "deleted"));
    tasks.push_back(make("orphan", "a0", "missing"));
    tasks.push_back(make("orphan-b", "a0", "missing"));

    const Reference want = referenceBoard(tasks, kToday, kNewYork);
    auto drawn = [](const BoardModel& m) {
        Reference got{ids(m.pinned), ids(m.active), ids(m.snoozed), ids(m.completed), {}};
        for (const auto& [key, list] : m.byParent) got.byParent[key] = ids(list);
        return got;
    };
    auto sameAsWanted = [&](const BoardModel& m) {
        const Reference got = drawn(m);
        EXPECT_EQ(got.pinned, want.pinned);
        EXPECT_EQ(got.active, want.active);
        EXPECT_EQ(got.snoozed, want.snoozed);
        EXPECT_EQ(got.completed, want.completed);
        EXPECT_EQ(got.byParent, want.byParent);
    };
    // Every document a model's lists show, each list's in turn.
    auto shown = [](const BoardModel& m) {
        std::vector<const TaskDoc*> out;
        for (const TaskList* list : {&m.pinned, &m.active, &m.snoozed, &m.completed})
            for (const TaskDoc& t : *list) out.push_back(&t);
        for (const auto& [key, list] : m.byParent)
            for (const TaskDoc& t : list) out.push_back(&t);
        return out;
    };
    // Every list shows each document at the address `where` has for its id.
    auto heldAt = [&](const BoardModel& m, const std::map<std::string, const TaskDoc*>& where) {
        for (const TaskDoc* t : shown(m)) EXPECT_EQ(t, where.at(t->id)) << t->id;
    };

    std::map<std::string, TaskDoc, std::less<>> byId;
    for (const TaskDoc& t : tasks) byId.emplace(t.id, t);
    const BoardModel fromCopiedMap(byId, kToday, kNewYork);
    const BoardModel fromCopiedVector(tasks, kToday, kNewYork);
    sameAsWanted(fromCopiedMap);
    EXPECT_FALSE(want.pinned.empty() || want.active.empty() || want.snoozed.empty() || want.completed.empty());
    EXPECT_TRUE(want.byParent.count("missing") && want.byParent.count("snoozed-by-due"));

    std::map<std::string, const TaskDoc*> inMap, inVector;
    for (const auto& [id, t] : byId) inMap[id] = &t;
    for (const TaskDoc& t : tasks) inVector[t.id] = &t;
    const BoardModel fromMap(std::move(byId), kToday, kNewYork);
    const BoardModel fromVector(std::move(tasks), kToday, kNewYork);
    for (const BoardModel* m : {&fromMap, &fromVector}) {
        sameAsWanted(*m);
        EXPECT_EQ(*m, fromCopiedMap);
        EXPECT_EQ(*m, fromCopiedVector);
    }
    heldAt(fromMap, inMap);
    heldAt(fromVector, inVector);
    // A model given copies holds none of the caller's documents.
    for (const TaskDoc* t : shown(fromCopiedMap)) EXPECT_NE(t, inMap.at(t->id));

    // Copies share the moved-in documents and outlive the model they were made from.
    auto original = std::make_unique<BoardModel>(std::move(fromMap));
    const BoardModel copy = *original;
    original.reset();
    heldAt(copy, inMap);
    EXPECT_EQ(copy, fromCopiedMap);
}
