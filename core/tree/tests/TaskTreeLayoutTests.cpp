/*
 * Checks how a flat list of task nodes becomes a tree of branches around a trunk. Small hand-made
 * lists cover parenting, pins, headings, lengths and duplicates, while a JSON fixture supplies
 * larger inputs with expected geometry. Nodes go through the same constructor in both cases, and
 * the tests then read the branches, trunk points, root list and topology key. The key and the
 * equality operator answer different questions, so they are tested against each other at the end.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include "core/tree/TaskTree.h"

using namespace quillmere::core;

namespace {

using Node = TaskTree::Node;

// id is copied, not moved, because the title is built from it in the same initialiser.
Node node(std::string id, std::optional<std::string> parent = std::nullopt, bool pinned = false) {
    return Node{id, std::move(parent), "task " + id, pinned, TaskTree::Status::quiet};
}

Vec3 vec(const nlohmann::json& j) { return {j.at(0).get<float>(), j.at(1).get<float>(), j.at(2).get<float>()}; }

// Compares component by component with an absolute tolerance, which leaves room for the difference
// between float results and the double values in the fixture.
void expectNear(Vec3 a, const nlohmann::json& j, const std::string& what) {
    const Vec3 b = vec(j);
    EXPECT_NEAR(a.x, b.x, 1e-4) << what;
    EXPECT_NEAR(a.y, b.y, 1e-4) << what;
    EXPECT_NEAR(a.z, b.z, 1e-4) << what;
}

// Parses the file again at each call. A missing file gives empty text, on which parse throws, so
// the calling test fails.
nlohmann::json fixture() {
    std::ifstream file(QUILLMERE_SOURCE_DIR "/core/tree/tests/fixtures/tree-layout.json");
    std::stringstream text;
    text << file.rdbuf();
    return nlohmann::json::parse(text.str());
}

std::vector<Node> nodesOf(const nlohmann::json& list) {
    std::vector<Node> nodes;
    for (const auto& n : list) {
        // parentId must be present even for a root, where it is null; at() throws on a missing
        // key.
        Node out =
            node(n.at("id"), n.at("parentId").is_null() ? std::nullopt : std::optional<std::string>(n.at("parentId")),
                n.at("pinned").get<bool>());
        // Replaces the title that node() made from the identifier.
        out.title = n.at("title");
        nodes.push_back(out);
    }
    return nodes;
}

}  // namespace

TEST(TaskTreeLayout, UnitHashMatchesTheKnownValues) {
    EXPECT_FLOAT_EQ(TaskTree::unitHash("abc"), 0.3853f);
    EXPECT_FLOAT_EQ(TaskTree::unitHash(""), 0.0053f);
}

TEST(TaskTreeLayout, EmptyTreeHasATrunkOnly) {
    const TaskTree tree{std::vector<Node>{}};
    EXPECT_TRUE(tree.branches.empty());
    EXPECT_TRUE(tree.rootIds.empty());
    EXPECT_FLOAT_EQ(tree.trunkHeight, 9);
    EXPECT_FLOAT_EQ(tree.trunkBaseRadius, 0.72f);
    // The top trunk point stands 1.2 above the trunk height: 9 + 1.2 = 10.2.
    EXPECT_EQ(tree.trunk[3], (Vec3{0.2f, 10.2f, -0.15f}));
    EXPECT_EQ(tree.topologyKey, "");
    EXPECT_EQ(TaskTree(), tree);
}

TEST(TaskTreeLayout, OneRootFacesAwayFromTheOffset) {
    const TaskTree tree{std::vector<Node>{node("solo")}};
    ASSERT_EQ(tree.branches.size(), 1u);
    const auto& b = tree.branches[0];
    EXPECT_NEAR(b.heading, 3.14159265f, 1e-6);  // lower group: offset 0, + pi
    EXPECT_FLOAT_EQ(b.crownRadius, 1.2f);
    // The base radius follows the socket until it reaches 0.28, which happens at a socket of about
    // 0.389. The tip is 0.32 of the base but not thinner than 0.045.
    EXPECT_FLOAT_EQ(b.r0, std::min(0.72f * b.socket, 0.28f));
    EXPECT_FLOAT_EQ(b.r1, std::max(0.32f * b.r0, 0.045f));
    // The straight distance between the end points is 3.2 plus the socket; the 1.2 in the sum
    // equals the crown radius.
    EXPECT_NEAR(length(b.p3 - b.p0), 0.2f + 1.2f + b.socket + 1.8f, 1e-5);
    EXPECT_FALSE(b.parentId);
    // The key holds the identifier, the parent and the pin flag, with a dash for no parent.
    EXPECT_EQ(tree.topologyKey, "solo:-:0");
}

// An independent double-precision layout of the same nodes, checked in as a fixture.
TEST(TaskTreeLayout, MatchesTheIndependentLayout) {
    const auto cases = fixture();
    // Keeps a fixture that was emptied by mistake from passing without a single comparison.
    ASSERT_GE(cases.size(), 10u);
    for (const auto& c : cases) {
        const std::string name = c.at("name");
        SCOPED_TRACE(name);
        const TaskTree tree{nodesOf(c.at("nodes"))};
        const auto& want = c.at("tree");
        EXPECT_EQ(tree.rootIds, want.at("rootIds").get<std::vector<std::string>>());
        EXPECT_EQ(tree.topologyKey, want.at("topologyKey").get<std::string>());
        EXPECT_NEAR(tree.trunkHeight, want.at("trunkHeight").get<double>(), 1e-4);
        EXPECT_NEAR(tree.trunkBaseRadius, want.at("trunkBaseRadius").get<double>(), 1e-4);
        for (int i = 0; i < 4; ++i) expectNear(tree.trunk[i], want.at("trunk").at(i), "trunk");
        const auto& branches = want.at("branches");
        // Must stop the test on a mismatch, because the loop below indexes both lists with the
        // same i. The branch order is part of what is compared.
        ASSERT_EQ(tree.branches.size(), branches.size());
        for (std::size_t i = 0; i < branches.size(); ++i) {
            const auto& b = tree.branches[i];
            const auto& w = branches[i];
            SCOPED_TRACE(b.id);
            EXPECT_EQ(b.id, w.at("id").get<std::string>());
            EXPECT_EQ(
                b.parentId, w.at("parentId").is_null() ? std::nullopt : std::optional<std::string>(w.at("parentId")));
            EXPECT_EQ(b.depth, w.at("depth").get<std::int64_t>());
            EXPECT_EQ(b.childIds, w.at("childIds").get<std::vector<std::string>>());
            EXPECT_EQ(b.emerald, w.at("emerald").get<bool>());
            EXPECT_EQ(b.upper, w.at("upper").get<bool>());
            expectNear(b.p0, w.at("p0"), "p0");
            expectNear(b.p1, w.at("p1"), "p1");
            expectNear(b.p2, w.at("p2"), "p2");
            expectNear(b.p3, w.at("p3"), "p3");
            expectNear(b.crown, w.at("crown"), "crown");
            // Comparing with std::string compares the characters and not the pointers. The last
            // arm returns elevation for whatever name is left, so a name added to this list needs
            // an arm of its own.
            for (const char* f : {"r0", "r1", "crownRadius", "heading", "socket", "elevation"}) {
                const float got = f == std::string("r0") ? b.r0
                    : f == std::string("r1")             ? b.r1
                    : f == std::string("crownRadius")    ? b.crownRadius
                    : f == std::string("heading")        ? b.heading
                    : f == std::string("socket")         ? b.socket
                                                         : b.elevation;
                EXPECT_NEAR(got, w.at(f).get<double>(), 1e-4) << f;
            }
        }
    }
}

TEST(TaskTreeLayout, FixtureTreesKeepDepthsBandsAndTheRaise) {
    for (const auto& c : fixture()) {
        SCOPED_TRACE(c.at("name").get<std::string>());
        const TaskTree tree{nodesOf(c.at("nodes"))};
        bool anyUpper = false, anyLower = false;
        // The low start value keeps the comparison below true for a tree that has no branches.
        float top = -1e9f;  // of the final pass
        for (const auto& b : tree.branches) {
            EXPECT_GE(b.depth, 0);
            EXPECT_LE(b.depth, 12);
            // The conditional yields one of the two flags itself, so the assignment sets whichever
            // group this root belongs to.
            if (b.depth == 0) (b.upper ? anyUpper : anyLower) = true;
            top = std::max(top, b.crown.y + b.crownRadius);
        }
        const float h = tree.trunkHeight;
        // The bands are checked when both groups have roots. For a trunk height of 10, upper roots
        // then start between 6.8 and 8.6, and lower ones between 2.6 and 6.0.
        if (anyUpper && anyLower) {
            for (const auto& b : tree.branches) {
                if (b.depth != 0) continue;
                const float share = b.p0.y / h;
                if (b.upper) {
                    EXPECT_GE(share, 0.68f - 1e-4f);
                    EXPECT_LE(share, 0.86f + 1e-4f);
                } else {
                    EXPECT_GE(share, 0.26f - 1e-4f);
                    EXPECT_LE(share, 0.60f + 1e-4f);
                }
            }
        }
        // The raise goes to the first pass's crown top + 1.7; only the top point's height changes.
        const auto& raised = c.at("tree").at("raised");
        // A null means the trunk top was not raised. With a trunk height of 9 it stays at 10.2,
        // which needs the highest crown top to be no more than 8.5.
        if (raised.is_null()) {
            EXPECT_FLOAT_EQ(tree.trunk[3].y, h + 1.2f);
            EXPECT_LE(top + 1.7f, h + 1.2f);
        } else {
            // The expected height comes from the fixture because top holds the crowns of the final
            // pass, while the raise was taken from the first.
            EXPECT_NEAR(tree.trunk[3].y, raised.get<double>(), 1e-4);
            EXPECT_GT(tree.trunk[3].y, h + 1.2f);
        }
        EXPECT_EQ(tree.trunk[3].x, 0.2f);
        EXPECT_EQ(tree.trunk[3].z, -0.15f);
    }
}

TEST(TaskTreeLayout, ParentingRules) {
    // A node that names itself or an unknown parent becomes a root, and its own children still
    // attach to it, as kid does.
    const TaskTree tree{std::vector<Node>{
        node("self", "self"), node("orphan", "gone"), node("a", "b"), node("b", "a"), node("kid", "self")}};
    EXPECT_EQ(tree.rootIds.size(), 2u);
    EXPECT_FALSE(tree.branch("self")->parentId);
    EXPECT_FALSE(tree.branch("orphan")->parentId);
    EXPECT_EQ(tree.branch("kid")->parentId, "self");
    EXPECT_EQ(tree.branch("a"), nullptr);  // a loop with no root above it
    // The key is built from the input, not from the grown branches: it keeps the looped nodes, the
    // input order and the parent names as given, even the unknown one.
    EXPECT_EQ(tree.topologyKey, "self:self:0|orphan:gone:0|a:b:0|b:a:0|kid:self:0");
}

TEST(TaskTreeLayout, PinnedSubtaskMarksItsRootUpperAndItselfEmerald) {
    // A pin works in both directions. Its root and the branch between them become upper, while
    // emerald starts at the pinned node and passes down to low but not up to mid.
    const TaskTree tree{
        std::vector<Node>{node("r"), node("mid", "r"), node("pin", "mid", true), node("low", "pin"), node("other")}};
    EXPECT_TRUE(tree.branch("r")->upper);
    EXPECT_TRUE(tree.branch("mid")->upper);
    EXPECT_FALSE(tree.branch("other")->upper);
    EXPECT_FALSE(tree.branch("r")->emerald);
    EXPECT_FALSE(tree.branch("mid")->emerald);
    EXPECT_TRUE(tree.branch("pin")->emerald);
    EXPECT_TRUE(tree.branch("low")->emerald);
    EXPECT_EQ(tree.rootIds, (std::vector<std::string>{"r", "other"}));
}

TEST(TaskTreeLayout, ChildHeadingsPitchesAndStagger) {
    const TaskTree one{std::vector<Node>{node("p"), node("k", "p")}};
    // An only child does not continue straight on; it turns 0.42 radians from its parent's
    // heading.
    EXPECT_NEAR(one.branch("k")->heading, one.branch("p")->heading + 0.42f, 1e-6);
    const TaskTree two{std::vector<Node>{node("p"), node("k1", "p"), node("k2", "p")}};
    const float phi = two.branch("p")->elevation;
    // The children alternate between a steep and a flat pitch, 0.26 apart until the cap of 0.8,
    // which the first one reaches when phi is 1.2.
    EXPECT_FLOAT_EQ(two.branch("k1")->elevation, std::min(0.4f * phi + 0.32f, 0.8f));
    EXPECT_FLOAT_EQ(two.branch("k2")->elevation, 0.4f * phi + 0.06f);

    std::vector<Node> eleven;
    for (int i = 0; i < 11; ++i) eleven.push_back(node("root" + std::to_string(i)));
    const TaskTree staggered{eleven};
    for (int i = 0; i < 11; ++i) {
        const auto& b = *staggered.branch("root" + std::to_string(i));
        // Roots at odd positions reach 2.9 further: root0 spans 3.2 plus its socket and root1
        // spans 6.1 plus its socket.
        const float stagger = (i % 2) * 2.9f;
        EXPECT_NEAR(length(b.p3 - b.p0), 0.2f + 1.2f + b.socket + 1.8f + stagger, 1e-4);
    }
}

TEST(TaskTreeLayout, DuplicateRootsBothGrowAndTheIndexTakesTheLater) {
    const TaskTree tree{std::vector<Node>{node("twin"), node("twin")}};
    ASSERT_EQ(tree.branches.size(), 2u);
    // Both branches exist, but a lookup by identifier reaches just the second, at position 1.
    EXPECT_EQ(tree.indexOf("twin"), 1);
}

TEST(TaskTreeLayout, TitlesAndStatusesLeaveTheKeyButPinsChangeIt) {
    std::vector<Node> nodes{node("a"), node("b", "a")};
    const TaskTree before{nodes};
    nodes[1].title = "renamed";
    nodes[1].status = TaskTree::Status::failed;
    const TaskTree renamed{nodes};
    EXPECT_EQ(renamed.topologyKey, before.topologyKey);
    // Equality does notice the new title and status, so an unchanged key does not mean an
    // unchanged tree.
    EXPECT_NE(renamed, before);
    nodes[1].pinned = true;
    EXPECT_NE(TaskTree{nodes}.topologyKey, before.topologyKey);

    // The reverse also holds: equality ignores the key, so a different key alone does not make two
    // trees unequal.
    TaskTree sameShape = before;
    sameShape.topologyKey = "other";
    EXPECT_EQ(sameShape, before);
}
