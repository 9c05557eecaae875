// Parent links from outside data may loop or run very deep: every walk ends, meets each task at most
// once, and none recurses (each runs on a thread with a 256 KiB stack).
#include "core/board/BoardModel.h"
#include "core/board/CompletedCleanup.h"
#include "core/board/Prioritize.h"

#include "core/board/tests/BoardTestSupport.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <set>

using namespace quillmere::core;
using board_test::ids;
using board_test::task;

namespace {

// A walk that recursed once per level would need 100,000 frames in 262,144 bytes, under 3 bytes
// each, so it would overflow the stack of onSmallStack.
constexpr std::size_t kDepth = 100'000;
const std::string kToday = "2026-12-20";
const DayCalendar kZone{"UTC"};

// Runs `work` on a thread whose stack is 256 KiB.
void onSmallStack(const std::function<void()>& work) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    // pthread_create takes a plain function pointer, so the lambda captures nothing and gets the
    // work through its argument.
    auto body = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    // A failed assertion leaves just this helper, and the caller goes on to its checks. Callers
    // start results such as lifted = -1 at values those checks reject.
    ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&work)), 0);
    // The thread uses work by address, so it must stay alive until the join, which also makes the
    // results written there visible to the caller.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

bool unique(const std::vector<std::string>& list) {
    return std::set<std::string>(list.begin(), list.end()).size() == list.size();
}

// "root" on top, then a chain of kDepth tasks below it, each the child of the one before.
std::vector<TaskDoc> chain(const std::function<void(TaskDoc&)>& shape) {
    std::vector<TaskDoc> out;
    out.reserve(kDepth + 1);
    out.push_back(task("root"));
    shape(out.back());
    for (std::size_t i = 1; i <= kDepth; ++i) {
        // The parent of n1 is root and that of n2 is n1, so n100000 lies 100,000 levels below root
        // and the list has 100,001 tasks.
        out.push_back(task("n" + std::to_string(i), "a0", i == 1 ? std::string("root") : "n" + std::to_string(i - 1)));
        shape(out.back());
    }
    return out;
}

}  // namespace

TEST(HostileTrees, LoopsAndSelfParents) {
    const std::vector<TaskDoc> tasks{task("top"), task("A", "a0", "B"), task("B", "a0", "A"),
        task("self", "a0", "self"), task("child", "a0", "top")};
    std::vector<std::string> rows, fromA, fromSelf;
    bool hasUnread = true;
    std::int64_t lifted = -1;
    onSmallStack([&] {
        const BoardModel m(tasks, kToday, kZone);
        // A comes first and brings in B; B's child is A again, which is already listed, so the
        // walk goes on to self.
        for (const BoardRow& r : m.flattened({tasks[1], tasks[3], tasks[0]})) rows.push_back(r.id());
        fromA = ids(m.descendants("A"));
        fromSelf = ids(m.descendants("self"));
        hasUnread = m.snoozedHasUnread();
        lifted = Prioritize::liftable(m);
    });
    EXPECT_EQ(rows, (std::vector<std::string>{"A", "B", "self", "top", "child"}));
    EXPECT_EQ(fromA, (std::vector<std::string>{"B"}));
    EXPECT_TRUE(fromSelf.empty());
    EXPECT_FALSE(hasUnread);
    EXPECT_EQ(lifted, 1);
}

TEST(HostileTrees, DeepChainOfOpenTasks) {
    const std::vector<TaskDoc> open = chain([](TaskDoc& t) { t.output_at = 5; });
    std::size_t rows = 0, deepest = 0, below = 0;
    std::int64_t lifted = 0;
    bool rowsUnique = false, belowUnique = false;
    onSmallStack([&] {
        const BoardModel m(open, kToday, kZone);
        const auto flat = m.flattened(m.active);
        rows = flat.size();
        // In a single chain the last row is the deepest one. Depth counts from 0 at root, so
        // n100000 has depth 100,000.
        deepest = static_cast<std::size_t>(flat.back().depth);
        std::vector<std::string> rowIds;
        for (const BoardRow& r : flat) rowIds.push_back(r.id());
        rowsUnique = unique(rowIds);
        const auto d = ids(m.descendants("root"));
        below = d.size();
        belowUnique = unique(d);
        lifted = Prioritize::liftable(m);
    });
    EXPECT_EQ(rows, kDepth + 1);
    EXPECT_EQ(deepest, kDepth);
    EXPECT_TRUE(rowsUnique);
    EXPECT_EQ(below, kDepth);
    EXPECT_TRUE(belowUnique);
    EXPECT_EQ(lifted, static_cast<std::int64_t>(kDepth));
}

TEST(HostileTrees, DeepChainBelowASnoozedTask) {
    const std::vector<TaskDoc> tasks = chain([](TaskDoc& t) {
        t.output_at = 5;
        // Just the root is snoozed. The rest must be reached through it, and the expected count of
        // kDepth + 1 takes in the root itself.
        if (t.id == "root") t.mode = "snoozed";
    });
    std::size_t taken = 0;
    bool takenUnique = false, hasUnread = false;
    onSmallStack([&] {
        const BoardModel m(tasks, kToday, kZone);
        const auto list = ids(m.snoozedUnreadTasks());
        taken = list.size();
        takenUnique = unique(list);
        hasUnread = m.snoozedHasUnread();
    });
    EXPECT_EQ(taken, kDepth + 1);
    EXPECT_TRUE(takenUnique);
    EXPECT_TRUE(hasUnread);
}

TEST(HostileTrees, DeepChainCleanup) {
    std::vector<TaskDoc> done = chain([](TaskDoc& t) { t.completed = true; });
    TaskWake pending;
    pending.state = "pending";
    // The one pending wake sits at the deepest task, so root is held only if the search gets to
    // the end of the chain.
    done.back().wakes = std::vector<TaskWake>{pending};
    TaskDoc loopA = task("loop-a", "a0", "loop-b"), loopB = task("loop-b", "a0", "loop-a");
    loopA.completed = loopB.completed = true;
    std::vector<TaskDoc> withLoop = done;
    withLoop.push_back(loopA);
    withLoop.push_back(loopB);
    bool rootHeld = false, loopHeld = true;
    std::size_t old = 1, all = 0, keptByOpen = 1;
    onSmallStack([&] {
        const auto held = CompletedCleanup::wakeHold(withLoop);
        rootHeld = held(withLoop.front());
        // Neither task of the loop has a wake, so the walk must end and answer no.
        loopHeld = held(loopA);
        old = CompletedCleanup::set(done, CompletedCleanup::Kind::old, 10'000'000'000, {}).size();
        std::vector<TaskDoc> candidates = withLoop;
        candidates.back().completed = true;
        // The pending wake keeps nothing back for this kind: with an empty board, the chain's
        // 100,001 tasks and the two loop tasks are all in the set.
        all = CompletedCleanup::set(candidates, CompletedCleanup::Kind::all, 0, {}).size();
        // An open task below the chain keeps every task above it.
        std::vector<TaskDoc> board = withLoop;
        // The open task is a child of n100000 and is in the board but not among the candidates, so
        // the set must consult the board to keep the chain.
        board.push_back(task("open", "a0", "n" + std::to_string(kDepth)));
        keptByOpen = CompletedCleanup::set(withLoop, CompletedCleanup::Kind::all, 0, board).size();
    });
    EXPECT_TRUE(rootHeld);
    EXPECT_FALSE(loopHeld);
    EXPECT_EQ(old, 0u);
    EXPECT_EQ(all, kDepth + 3);
    EXPECT_EQ(keptByOpen, 2u);  // only the loop is cleared
}
