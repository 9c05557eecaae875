/*
 * Checks how a task tree is derived from plain nodes or from a board of documents, and what can be
 * asked of it afterwards. A board is flattened by a walk into nodes, each with a status decided
 * from its document, and the tree turns nodes into branches with curves, crowns and links by id.
 * The lookups, attention order, bounds and ray picking then read that finished tree. The last
 * tests feed it loops, repeated ids and very deep chains, since parent links in the input need not
 * form a proper tree.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <functional>
#include <set>

#include "core/tree/TaskTree.h"

using namespace quillmere::core;

namespace {

using Node = TaskTree::Node;
using Status = TaskTree::Status;

Node node(std::string id, std::optional<std::string> parent = std::nullopt, Status status = Status::quiet) {
    return Node{id, std::move(parent), "task " + id, false, status};
}

TaskDoc task(std::string id, std::optional<std::string> parent = std::nullopt) {
    TaskDoc t;
    t.id = std::move(id);
    t.parent_id = std::move(parent);
    t.title = "title " + t.id;
    return t;
}

// Sets only the output time; with read_output_at untouched the output counts as unread.
TaskDoc unreadTask(std::string id, std::int64_t outputAt, std::optional<std::string> parent = std::nullopt) {
    TaskDoc t = task(std::move(id), std::move(parent));
    t.output_at = outputAt;
    return t;
}

// Runs `body` on a thread with a small stack, as a guard that nothing recurses over the input.
void onSmallStack(const std::function<void()>& body) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 256 KiB spread over a chain of 100,000 nodes is under three bytes per level, so code that
    // recursed once per node would overflow the stack and crash the test.
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    auto run = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    // The cast only drops const to fit the void pointer, and run puts it back before calling.
    // ASSERT_EQ returns from this helper on failure, so a thread that never started is not joined.
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
    // The thread holds a pointer to the caller's body, so it has to end before this function
    // returns.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

}  // namespace

TEST(TaskTreeStatus, DecidedInOrder) {
    TaskDoc t = unreadTask("a", 10);
    t.agent_state = AgentState::failed;
    EXPECT_EQ(TaskTree::statusOf(t, true), Status::failed);
    t.agent_state = AgentState::running;
    EXPECT_EQ(TaskTree::statusOf(t, true), Status::working);
    t.agent_state = AgentState::idle;
    // The flag alone separates these two: unread output is a decision when it is true and plain
    // unread when it is false.
    EXPECT_EQ(TaskTree::statusOf(t, true), Status::decision);
    EXPECT_EQ(TaskTree::statusOf(t, false), Status::unread);
    // A read time equal to the output time already counts as read, and the flag cannot turn read
    // output into a decision.
    t.read_output_at = 10;
    EXPECT_EQ(TaskTree::statusOf(t, true), Status::quiet);
}

TEST(TaskTreeStatus, WordsAndRawValues) {
    // The rows stand in raw value order, so the index i serves both as the expected raw value and
    // as the position in allStatuses.
    const std::vector<std::pair<Status, std::string>> table{{Status::quiet, ""}, {Status::unread, "New reply"},
        {Status::working, "Working"}, {Status::decision, "Needs your reply"}, {Status::failed, "Failed"}};
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(TaskTree::words(table[i].first), table[i].second);
        EXPECT_EQ(TaskTree::allStatuses[i], table[i].first);
        EXPECT_EQ(TaskTree::rawValue(table[i].first), static_cast<std::int64_t>(i));
        EXPECT_EQ(TaskTree::statusFromRaw(static_cast<std::int64_t>(i)), table[i].first);
    }
    EXPECT_FALSE(TaskTree::statusFromRaw(5));
    EXPECT_FALSE(TaskTree::statusFromRaw(-1));
}

// Snoozed s and its child s1 are on the board but must not appear in the walk, and a11 comes
// before a2 because a subtree is finished before the next sibling starts.
TEST(TaskTreeModel, BoardWalkTakesPinnedThenActiveDepthFirst) {
    BoardModel board;
    board.pinned = {task("p")};
    board.active = {task("a"), task("b")};
    board.snoozed = {task("s")};
    board.byParent[std::string("p")] = {task("p1", "p")};
    board.byParent[std::string("a")] = {task("a1", "a"), task("a2", "a")};
    board.byParent[std::string("a1")] = {task("a11", "a1")};
    board.byParent[std::string("s")] = {task("s1", "s")};
    board.active[1].output_at = 5;
    const auto nodes = TaskTree::nodes(board, {"b"});
    std::vector<std::string> ids;
    for (const auto& n : nodes) ids.push_back(n.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"p", "p1", "a", "a1", "a11", "a2", "b"}));
    EXPECT_EQ(nodes[1].parentId, "p");
    EXPECT_EQ(nodes.back().status, Status::decision);
    EXPECT_EQ(nodes.back().title, "title b");

    EXPECT_TRUE(TaskTree(BoardModel{}, {}).branches.empty());
}

TEST(TaskTreeModel, CurveEvaluators) {
    const TaskTree tree{std::vector<Node>{node("a")}};
    const auto& b = tree.branches[0];
    EXPECT_EQ(b.point(0), b.p0);
    EXPECT_EQ(b.point(1), b.p3);
    EXPECT_FLOAT_EQ(b.radius(0), b.r0);
    EXPECT_FLOAT_EQ(b.radius(1), b.r1);
    EXPECT_NEAR(b.outward().x, std::cos(b.heading), 1e-7);
    TaskTree::Branch still;
    // All four control points coincide, so the curve has no direction anywhere; tangent falls back
    // to straight up, as normalize does for a zero vector, instead of giving NaN.
    still.p0 = still.p1 = still.p2 = still.p3 = Vec3{1, 2, 3};
    EXPECT_EQ(still.tangent(0.5f), (Vec3{0, 1, 0}));
    EXPECT_EQ(TaskTree::normalize(Vec3{0, 0, 0}), (Vec3{0, 1, 0}));
    EXPECT_EQ(TaskTree::normalize(Vec3{0, 0, 2}), (Vec3{0, 0, 1}));
    EXPECT_EQ(tree.trunkPoint(0), tree.trunk[0]);
    EXPECT_FLOAT_EQ(tree.trunkRadius(1), 0.2f);
    EXPECT_EQ(tree.topCrown().center, (tree.trunk[3] + Vec3{0, 0.6f, 0}));
    EXPECT_FLOAT_EQ(tree.topCrown().radius, 1.9f);
}

TEST(TaskTreeNavigation, LookupsAndWrappingSteps) {
    const TaskTree tree{std::vector<Node>{node("r1"), node("k1", "r1"), node("k2", "r1"), node("r2"), node("r3")}};
    ASSERT_EQ(tree.rootIds.size(), 3u);
    const auto& roots = tree.rootIds;
    EXPECT_EQ(tree.next(roots.back(), 1), roots.front());
    EXPECT_EQ(tree.next(roots.front(), -1), roots.back());
    // Seven steps back from index 0 among three roots: -7 + 9 = 2. The C++ remainder alone would
    // give -1, so negative steps have to be brought back into range.
    EXPECT_EQ(tree.next(roots.front(), -7), roots[2]);
    EXPECT_EQ(tree.next("k2", 1), "k1");
    EXPECT_FALSE(tree.next("nobody", 1));
    EXPECT_EQ(tree.siblings("r2"), roots);
    EXPECT_TRUE(tree.siblings("nobody").empty());
    EXPECT_EQ(tree.parent("k1"), "r1");
    EXPECT_FALSE(tree.parent("r1"));
    EXPECT_EQ(tree.firstChild("r1"), "k1");
    EXPECT_FALSE(tree.firstChild("k1"));
    EXPECT_EQ(tree.family("r1"), (std::vector<std::string>{"r1", "k1", "k2"}));
    EXPECT_TRUE(tree.family("nobody").empty());
    EXPECT_FALSE(tree.familyBounds("nobody"));
}

TEST(TaskTreeNavigation, AttentionOrderRanksThenWalks) {
    // Seven nodes but six entries: decisions come first, then failures, then unread ones, and w is
    // left out because its status is working.
    const TaskTree tree{std::vector<Node>{node("a", std::nullopt, Status::failed), node("a1", "a", Status::unread),
        node("a2", "a", Status::decision), node("b", std::nullopt, Status::unread), node("b1", "b", Status::unread),
        node("c", std::nullopt, Status::decision), node("w", std::nullopt, Status::working)}};
    const auto order = tree.attentionOrder();
    ASSERT_EQ(order.size(), 6u);
    // Compared as a set because the order between two decisions depends on the walk over the
    // roots, which this test does not fix.
    EXPECT_EQ(std::set<std::string>(order.begin(), order.begin() + 2), (std::set<std::string>{"a2", "c"}));
    EXPECT_EQ(order[2], "a");
    // Unread ones follow the walk: a parent before its children.
    const auto b = std::find(order.begin(), order.end(), "b"), b1 = std::find(order.begin(), order.end(), "b1");
    EXPECT_LT(b, b1);
    EXPECT_EQ(tree.nextAttention(std::nullopt), order.front());
    EXPECT_EQ(tree.nextAttention(order.back()), order.front());
    EXPECT_EQ(tree.nextAttention(order[0]), order[1]);
    EXPECT_EQ(tree.nextAttention("w"), order.front());

    const TaskTree lone{std::vector<Node>{node("x", std::nullopt, Status::unread), node("y")}};
    EXPECT_FALSE(lone.nextAttention("x"));
    EXPECT_FALSE(TaskTree{}.nextAttention(std::nullopt));
}

TEST(TaskTreeNavigation, UnreadListNewestFirstWithoutFailures) {
    BoardModel board;
    board.pinned = {unreadTask("p", 30)};
    board.active = {unreadTask("a", 10), task("quiet"), unreadTask("f", 99)};
    board.active[2].agent_state = AgentState::failed;
    board.byParent[std::string("a")] = {unreadTask("a1", 20, "a"), unreadTask("a2", 20, "a")};
    const auto list = TaskTree::unread(board, 10);
    std::vector<std::string> ids;
    for (const auto& e : list) ids.push_back(e.id);
    // The times are 30, 20, 20 and 10; the tie keeps the walk's order, so a1 stays before a2.
    EXPECT_EQ(ids, (std::vector<std::string>{"p", "a1", "a2", "a"}));
    EXPECT_EQ(list[0].title, "title p");
    // A limit above the four entries returns them all, a lower one cuts the list, and zero or a
    // negative one gives an empty list.
    EXPECT_EQ(TaskTree::unread(board, 2).size(), 2u);
    EXPECT_TRUE(TaskTree::unread(board, 0).empty());
    EXPECT_TRUE(TaskTree::unread(board, -1).empty());
}

TEST(TaskTreeNavigation, Bounds) {
    EXPECT_EQ(TaskTree::bounds({}), (TaskTree::Sphere{Vec3{0, 0, 0}, 1}));
    // Together the spheres span x from -3 to 5, so the centre is 1 and the radius 4.
    const auto two = TaskTree::bounds({{Vec3{-2, 0, 0}, 1}, {Vec3{4, 0, 0}, 1}});
    EXPECT_EQ(two.center, (Vec3{1, 0, 0}));
    EXPECT_FLOAT_EQ(two.radius, 4);
    EXPECT_FLOAT_EQ(TaskTree::bounds({{Vec3{0, 0, 0}, 0.1f}}).radius, 1);

    const TaskTree tree{std::vector<Node>{node("leaf")}};
    const auto& b = tree.branches[0];
    const auto family = *tree.familyBounds("leaf");
    EXPECT_EQ(family, TaskTree::bounds({{b.point(0.45f), 0.3f}, {b.crown, b.crownRadius}}));
    const auto overview = tree.overviewBounds();
    EXPECT_EQ(overview, TaskTree::bounds({{Vec3{0, 0, 0}, 1.5f}, {tree.trunk[3], 2.4f}, {b.crown, b.crownRadius}}));
}

TEST(TaskTreeNavigation, PickingRays) {
    const TaskTree tree{std::vector<Node>{node("a"), node("b")}};
    const auto& a = *tree.branch("a");
    // Starts 30 units along z from the crown, and the direction passed below has that same length:
    // pick has to accept directions that are not unit vectors.
    const Vec3 far = a.crown + Vec3{0, 0, 30};
    EXPECT_EQ(tree.pick(far, a.crown - far, 0), "a");
    // A ray pointing away from everything.
    EXPECT_FALSE(tree.pick(Vec3{0, 100, 0}, Vec3{0, 1, 0}, 0));
    // A zero direction points up: from below a crown it hits, from above it misses.
    EXPECT_EQ(tree.pick(a.crown - Vec3{0, 3 * a.crownRadius, 0}, Vec3{0, 0, 0}, 0), "a");
    // From the crown's centre straight up only the crown's far side lies ahead: no hit.
    const TaskTree single{std::vector<Node>{node("a")}};
    const auto& only = single.branches[0];
    EXPECT_FALSE(single.pick(only.crown, Vec3{0, 1, 0}, 0));
    // Pointing down at its own tip, the limb still counts.
    EXPECT_EQ(single.pick(only.crown, only.p3 - only.crown, 0), "a");
    // Aiming at the middle of the limb.
    const Vec3 mid = a.point(0.5f);
    const Vec3 side = mid + Vec3{0, -20, 0};
    EXPECT_EQ(tree.pick(side, mid - side, 0.05f), "a");
}

TEST(TaskTreeHostile, LoopsRepeatsAndDeepChainsEnd) {
    // A and B name each other as parent and self names itself, so following parent links from
    // these three never ends; root is the one sound node.
    std::vector<Node> loop{node("A", "B"), node("B", "A"), node("root"), node("self", "self")};
    // A root, one "y" under it, ten "x" under "y" and ten "y" under "x".
    std::vector<Node> repeated{node("root"), node("y", "root")};
    // Each x matches each y by id, so following all pairs would multiply by ten at each level
    // without end.
    for (int i = 0; i < 10; ++i) repeated.push_back(node("x", "y", Status::unread));
    for (int i = 0; i < 10; ++i) repeated.push_back(node("y", "x", Status::unread));
    std::vector<Node> chain{node("c0")};
    for (int i = 1; i < 100000; ++i) chain.push_back(node("c" + std::to_string(i), "c" + std::to_string(i - 1)));
    chain.back().pinned = true;

    BoardModel board;
    board.active = {task("root")};
    board.byParent[std::string("root")] = {task("y", "root")};
    for (int i = 0; i < 10; ++i) board.byParent[std::string("y")].push_back(unreadTask("x", 5, "y"));
    for (int i = 0; i < 10; ++i) board.byParent[std::string("x")].push_back(unreadTask("y", 5, "x"));
    BoardModel loopBoard;
    loopBoard.active = {task("a", "a")};
    loopBoard.byParent[std::string("a")] = {task("a", "a")};
    BoardModel deepBoard;
    deepBoard.active = {task("c0")};
    for (int i = 1; i < 100000; ++i)
        deepBoard.byParent[std::string("c" + std::to_string(i - 1))] = {
            task("c" + std::to_string(i), "c" + std::to_string(i - 1))};

    for (const auto* nodes : {&loop, &repeated}) {
        onSmallStack([&] {
            const TaskTree tree{*nodes};
            // Only upper limits are checked here: a walk that kept revisiting nodes would pass the
            // input size or never end.
            EXPECT_LE(tree.branches.size(), nodes->size());
            for (const auto& id : tree.rootIds) EXPECT_LE(tree.family(id).size(), nodes->size());
            EXPECT_LE(tree.attentionOrder().size(), nodes->size());
        });
    }
    onSmallStack([&] {
        const TaskTree tree{chain};
        // Growth stops after thirteen levels, c0 to c12, though the input goes on.
        EXPECT_EQ(tree.branches.size(), 13u);
        EXPECT_EQ(tree.family("c0").size(), 13u);
        EXPECT_TRUE(tree.attentionOrder().empty());
        EXPECT_TRUE(tree.branch("c0")->upper);  // the pin far below still counts
        // The last grown branch lists no children, so it holds no id of a branch that was cut off.
        EXPECT_TRUE(tree.branch("c12")->childIds.empty());
    });
    onSmallStack([&] {
        // Each id's children are expanded once: the loop gives its two documents, the repeats their 22.
        EXPECT_EQ(TaskTree(loopBoard, {}).branches.size(), 2u);  // both name themselves: two roots
        EXPECT_EQ(TaskTree::nodes(loopBoard, {}).size(), 2u);
        EXPECT_EQ(TaskTree::nodes(board, {}).size(), 22u);
        EXPECT_LE(TaskTree(board, {}).branches.size(), 22u);
        EXPECT_EQ(TaskTree::unread(board, 100).size(), 20u);
        EXPECT_EQ(TaskTree(deepBoard, {}).branches.size(), 13u);
        EXPECT_TRUE(TaskTree::unread(deepBoard, 1000).empty());
    });
}

// A sound tree is unchanged by the guards: every node once, its children in order.
TEST(TaskTreeHostile, RepeatedIdsGrowEachNodeOnce) {
    // 22 nodes: one root, one y, ten x and ten y. The count must match exactly, so a guard that
    // drops a repeated node fails just like one that grows it twice.
    std::vector<Node> repeated{node("root"), node("y", "root")};
    for (int i = 0; i < 10; ++i) repeated.push_back(node("x", "y"));
    for (int i = 0; i < 10; ++i) repeated.push_back(node("y", "x"));
    const TaskTree tree{repeated};
    EXPECT_EQ(tree.branches.size(), repeated.size());
    for (const auto& b : tree.branches) {
        EXPECT_TRUE(std::isfinite(b.heading));
        EXPECT_TRUE(std::isfinite(b.p3.x) && std::isfinite(b.p3.y) && std::isfinite(b.p3.z));
    }
}
