/*
 * Checks which completed tasks a cleanup picks for the kinds all, empty and old, and when the app
 * counts as offline. A candidate must first match the kind; pending wakes and remaining children
 * can then hold it back. The last argument of the selection is the wider board, where open
 * children and their wakes are found; when it is empty, the candidates themselves serve for that.
 * Expected ids follow the order of the candidates.
 */
#include "core/board/CompletedCleanup.h"

#include "core/board/tests/BoardTestSupport.h"

#include <gtest/gtest.h>

using namespace quillmere::core;
using board_test::ids;
using board_test::task;
namespace CC = CompletedCleanup;

namespace {

const std::int64_t kNow = 10'000'000'000;

// The default update time of 0 lies far enough before kNow for the task to count as old, so an old
// task missing from a result was held by something other than its age.
TaskDoc doneTask(std::string id, std::optional<std::string> parent = std::nullopt, std::int64_t updated = 0) {
    TaskDoc t = task(std::move(id), "a0", std::move(parent));
    t.completed = true;
    t.updated_at = updated;
    return t;
}

// Takes the task by value and replaces its whole wake list, so the caller's task stays as it was.
TaskDoc withPendingWake(TaskDoc t) {
    TaskWake w;
    w.id = "w";
    w.state = "pending";
    t.wakes = std::vector<TaskWake>{w};
    return t;
}

}  // namespace

TEST(CompletedCleanup, Basics) {
    TaskDoc blank = doneTask("blank");
    blank.canvas_text = "  \n";
    TaskDoc none = doneTask("none");
    TaskDoc written = doneTask("written");
    written.canvas_text = " x ";
    EXPECT_TRUE(CC::hasBlankCanvas(blank));
    EXPECT_FALSE(CC::hasBlankCanvas(none));
    EXPECT_EQ(ids(CC::set({blank, none, written}, CC::Kind::empty, kNow, {})), (std::vector<std::string>{"blank"}));

    // Exactly at the age limit is not old yet; one millisecond more is.
    TaskDoc edge = doneTask("edge", std::nullopt, kNow - CC::oldAfterMs);
    EXPECT_FALSE(CC::isOld(edge, kNow));
    edge.updated_at -= 1;
    EXPECT_TRUE(CC::isOld(edge, kNow));
    // A recent touch by the user outweighs the older update time.
    edge.user_touched_at = kNow;
    EXPECT_EQ(CC::lastActivity(edge), kNow);
    // Subtracting a timestamp from the smallest 64-bit value would overflow, so this extreme must
    // simply give false.
    EXPECT_FALSE(CC::isOld(edge, INT64_MIN));

    const TaskDoc held = withPendingWake(doneTask("held"));
    // The kind all takes a task despite its pending wake; the wake tests below show old holding it
    // back.
    EXPECT_EQ(ids(CC::set({held, none}, CC::Kind::all, kNow, {})), (std::vector<std::string>{"held", "none"}));
    EXPECT_EQ(CC::nowMs(1.5), 1500);
    // Seconds become milliseconds by rounding: 0.0015 s is 1.5 ms and gives 2, where truncation
    // would give 1.
    EXPECT_EQ(CC::nowMs(0.0015), 2);
    EXPECT_EQ(CC::kindFromString("old"), CC::Kind::old);
    EXPECT_EQ(CC::kindFromString("Old"), std::nullopt);
}

TEST(CompletedCleanup, WakeHolds) {
    const TaskDoc parent = doneTask("parent");
    const TaskDoc childWithWake = withPendingWake(task("child", "a0", "parent"));
    TaskDoc deletedChild = withPendingWake(task("gone", "a0", "parent"));
    deletedChild.deleted_at = 5;
    // Held through `all`; not held when the only pending wake is on a deleted child.
    EXPECT_TRUE(ids(CC::set({parent}, CC::Kind::old, kNow, {parent, childWithWake})).empty());
    EXPECT_EQ(
        ids(CC::set({parent}, CC::Kind::old, kNow, {parent, deletedChild})), (std::vector<std::string>{"parent"}));
    // The hold is built from the list and then asked about a task, which need not be in that list.
    EXPECT_FALSE(CC::wakeHold({deletedChild})(parent));
    // Without `all` the candidates build the holds.
    const TaskDoc doneChildWithWake = withPendingWake(doneTask("done-child", "parent"));
    // The child is held by its own wake and holds its parent too, so neither is picked.
    EXPECT_TRUE(ids(CC::set({parent, doneChildWithWake}, CC::Kind::old, kNow, {})).empty());
    // A wake two levels down holds the grandparent.
    const TaskDoc middle = task("middle", "a0", "parent");
    const TaskDoc bottom = withPendingWake(task("bottom", "a0", "middle"));
    EXPECT_TRUE(CC::wakeHold({parent, middle, bottom})(parent));
    TaskWake fired;
    fired.state = "fired";
    TaskDoc firedOnly = task("fired", "a0", "parent");
    firedOnly.wakes = std::vector<TaskWake>{fired};
    // A wake that has already fired holds nothing; only the pending state counts.
    EXPECT_FALSE(CC::wakeHold({parent, firedOnly})(parent));
}

TEST(CompletedCleanup, ParentsStayWhileAChildStays) {
    TaskDoc parent = doneTask("parent");
    parent.canvas_text = "";
    TaskDoc child = doneTask("child", "parent");
    child.canvas_text = "notes";
    // The child has notes, so it does not match empty and stays; removing the parent would leave
    // it without one.
    EXPECT_TRUE(ids(CC::set({parent, child}, CC::Kind::empty, kNow, {})).empty());
    child.canvas_text = "";
    EXPECT_EQ(ids(CC::set({parent, child}, CC::Kind::empty, kNow, {})), (std::vector<std::string>{"parent", "child"}));

    // A completed parent with an open child on the board stays, under every kind.
    const TaskDoc openChild = task("open", "a0", "parent");
    for (CC::Kind kind : {CC::Kind::all, CC::Kind::empty, CC::Kind::old}) {
        EXPECT_TRUE(ids(CC::set({parent}, kind, kNow, {parent, openChild})).empty()) << CC::toString(kind);
        // A grandchild keeps every ancestor.
        const TaskDoc mid = doneTask("mid", "parent");
        const TaskDoc grandchild = task("grand", "a0", "mid");
        EXPECT_TRUE(ids(CC::set({parent, mid}, kind, kNow, {parent, mid, grandchild})).empty()) << CC::toString(kind);
    }
    // A deleted child keeps nothing.
    TaskDoc deletedChild = task("deleted", "a0", "parent");
    deletedChild.deleted_at = 1;
    EXPECT_EQ(
        ids(CC::set({parent}, CC::Kind::all, kNow, {parent, deletedChild})), (std::vector<std::string>{"parent"}));

    // Two tasks naming each other as parent end the walks.
    const TaskDoc a = doneTask("a", "b");
    const TaskDoc b = doneTask("b", "a");
    // The walk up from a reaches b and then a again, so it must stop at a task already seen or it
    // would never end.
    EXPECT_EQ(ids(CC::set({a, b}, CC::Kind::old, kNow, {})), (std::vector<std::string>{"a", "b"}));
    TaskDoc bWritten = b;
    bWritten.canvas_text = "x";
    TaskDoc aBlank = a;
    aBlank.canvas_text = "";
    // The written b stays, and since it names a as its parent, a stays as well, even within the
    // loop.
    EXPECT_TRUE(ids(CC::set({aBlank, bWritten}, CC::Kind::empty, kNow, {})).empty());
}

// One failure is tolerated, the second in a row means offline, and a success starts the count
// again.
TEST(Connectivity, Rules) {
    Connectivity c;
    EXPECT_FALSE(c.isOffline());
    c.reportFailure();
    EXPECT_FALSE(c.isOffline());
    c.reportFailure();
    EXPECT_TRUE(c.isOffline());
    c.reportSuccess();
    EXPECT_FALSE(c.isOffline());
    // The failure count is back at zero here, so the missing path alone makes it offline.
    c.pathOnline = false;
    EXPECT_TRUE(c.isOffline());
    EXPECT_EQ(Connectivity{}, (Connectivity{true, 0}));
}
