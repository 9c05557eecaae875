// Bytes as task node lists with ids from a small alphabet, so repeated ids, loops and self-parents are
// common, through the tree's layout, navigation, picking and motion: everything ends, at most one branch
// per node and no depth past 12, and the motion never holds a NaN.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/tree/TaskTree.h"
#include "core/tree/TreeMotion.h"

using namespace quillmere::core;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Only "a" to "f" come out. A node's own id may gain a "2", but a parent id never does, so nodes
// such as "a2" are always leaves by reference.
std::string idOf(std::uint8_t b) { return std::string(1, static_cast<char>('a' + b % 6)); }

bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<TaskTree::Node> nodes;
    std::size_t at = 0;
    // Three bytes make a node. The rays below need six bytes left over, which happens only after
    // the 64-node limit has stopped this loop, so they start with inputs of 198 bytes.
    for (; at + 3 <= size && nodes.size() < 64; at += 3) {
        TaskTree::Node node;
        node.id = idOf(data[at]) + (data[at] & 0x80 ? "2" : "");
        if (data[at + 1] % 7 != 0) node.parentId = idOf(data[at + 1]);
        node.pinned = data[at + 2] & 1;
        // The modulo keeps the raw status within 0 to 4; value() would throw if one of these had
        // no status.
        node.status = TaskTree::statusFromRaw((data[at + 2] >> 1) % 5).value();
        node.title = std::to_string(nodes.size());
        nodes.push_back(node);
    }
    const TaskTree tree{nodes};
    check(tree.branches.size() <= nodes.size());
    for (const auto& b : tree.branches) {
        check(b.depth >= 0 && b.depth <= 12);
        check(finite(b.p0) && finite(b.p3) && finite(b.crown) && std::isfinite(b.heading));
        // The results are dropped on purpose: with loops and repeated ids in the list, the point
        // is that these walks return.
        tree.next(b.id, 1);
        tree.next(b.id, -3);
        check(tree.family(b.id).size() <= tree.branches.size());
        tree.familyBounds(b.id);
        tree.firstChild(b.id);
        tree.siblings(b.id);
    }
    check(tree.attentionOrder().size() <= tree.branches.size());
    tree.nextAttention(std::nullopt);
    tree.nextAttention(std::string("a"));
    tree.overviewBounds();
    for (; at + 6 <= size; at += 6) {
        // Origins span -16 to 15.875 in x and z and 0 to 31.875 in y. Directions are whole numbers
        // from -128 to 127, and three bytes of 128 give a direction of zero length.
        const Vec3 origin{static_cast<float>(data[at]) / 8 - 16, static_cast<float>(data[at + 1]) / 8,
            static_cast<float>(data[at + 2]) / 8 - 16};
        const Vec3 direction{static_cast<float>(data[at + 3]) - 128, static_cast<float>(data[at + 4]) - 128,
            static_cast<float>(data[at + 5]) - 128};
        if (const auto id = tree.pick(origin, direction, 0.1f)) check(tree.branch(*id) != nullptr);
    }

    TreeMotion motion(tree, {}, size % 2 == 0);
    // Half of the old branches become ghosts, while the new tree loses the first third of the
    // nodes. The rebuilt motion so has to deal with limbs that stay, go or change parent.
    std::vector<TaskTree::Branch> ghosts(
        tree.branches.begin(), tree.branches.begin() + static_cast<long>(tree.branches.size() / 2));
    std::vector<TaskTree::Node> fewer(nodes.begin() + static_cast<long>(nodes.size() / 3), nodes.end());
    const TaskTree next{fewer};
    motion.step(0.05f);
    TreeMotion rebuilt(next, ghosts, motion, 0.2f);
    // Steps 0, 9, 18, 27 and 36 pass NaN as the elapsed time; it must not spread into the limbs
    // checked next.
    for (int i = 0; i < 40; ++i) rebuilt.step(i % 9 == 0 ? NAN : 0.03f);
    for (std::size_t i = 0; i < rebuilt.limbs.size(); ++i) {
        check(finite(*rebuilt.tip(static_cast<std::int64_t>(i))));
        check(std::isfinite(rebuilt.limbs[i].scale) && std::isfinite(rebuilt.limbs[i].yaw));
    }
    // Indexes just outside both ends must give no tip, while the loop above dereferences the tip
    // of each valid index.
    check(!rebuilt.tip(-1) && !rebuilt.tip(static_cast<std::int64_t>(rebuilt.limbs.size())));
    rebuilt.settle();
    check(!rebuilt.isMoving() && rebuilt.ghostsGone());
    return 0;
}
