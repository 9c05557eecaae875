/*
 * Turns a board's tasks into a tree shape: a trunk curve with branches sized by how much hangs
 * below them. A board is first flattened depth first into nodes; Layout then links these by parent
 * id, splits the roots by whether their subtree holds a pin, and writes branches into the TaskTree
 * it is handed. Growing may happen twice, because the trunk tip is raised when crowns come too
 * close to it. The constructor indexes the finished branches by id, so Layout has to run first.
 * Node order matters, as it decides the order of roots and siblings.
 */
#include "core/tree/TaskTree.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "core/board/Unread.h"

namespace quillmere::core {

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;
// Branches exist down to this depth and no deeper; leaf counts look this many levels down.
constexpr std::int64_t kMaxDepth = 12;

Vec3 bezier(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d, float t) {
    const float s = 1 - t;
    return a * (s * s * s) + b * (3 * s * s * t) + c * (3 * s * t * t) + d * (t * t * t);
}

float powd(float base, double exponent) { return static_cast<float>(std::pow(static_cast<double>(base), exponent)); }

// The working state of one layout run.
class Layout {
public:
    // A node with no parent, with itself as parent or with a parent outside the list becomes a
    // root, so part of a board still lays out. The id set is filled first because a child may
    // precede its parent.
    explicit Layout(const std::vector<TaskTree::Node>& nodes) : nodes_(nodes) {
        std::unordered_set<std::string_view> ids;
        ids.reserve(nodes_.size());
        for (const auto& node : nodes_) ids.insert(node.id);
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            const auto& node = nodes_[i];
            if (node.parentId && *node.parentId != node.id && ids.contains(*node.parentId)) {
                children_[std::string_view(*node.parentId)].push_back(i);
            } else {
                roots_.push_back(i);
            }
        }
    }

    void run(TaskTree& tree) {
        std::vector<std::size_t> upper, lower;
        for (std::size_t r : roots_) (holdsPin(r) ? upper : lower).push_back(r);
        const bool both = !upper.empty() && !lower.empty();

        const float n = static_cast<float>(nodes_.size());
        // With 40 nodes and 6 roots the height is 2.4 + 3.3 + 7 = 12.7; the result is held between
        // 9 and 24.
        const float h = std::min(std::max(0.06f * n + 0.55f * static_cast<float>(roots_.size()) + 7.0f, 9.0f), 24.0f);
        tree.trunkHeight = h;
        tree.trunkBaseRadius = std::min(0.01f * n + 0.72f, 1.15f);
        tree.trunkTopRadius = 0.2f;
        tree.trunk = {Vec3{0, -0.6f, 0}, Vec3{0.35f, 0.35f * h, 0.15f}, Vec3{-0.45f, 0.72f * h, -0.1f},
            Vec3{0.2f, h + 1.2f, -0.15f}};

        growAll(tree, upper, lower, both);
        float top = -std::numeric_limits<float>::infinity();
        for (const auto& b : tree.branches) top = std::max(top, b.crown.y + b.crownRadius);
        // The tip has to stand 1.7 above the highest crown top. topCrown centres a sphere of
        // radius 1.9 at 0.6 above the tip, so its underside then clears that top by 0.4.
        const float need = tree.branches.empty() ? 1.7f : top + 1.7f;
        if (h + 1.2f < need) {
            tree.trunk[3].y = need;
            // Sockets are found on the trunk curve, which has just changed, so the branches are
            // grown again. trunkHeight keeps its value, and with it the target heights.
            growAll(tree, upper, lower, both);
        }

        // A root a with a pinned child b gives "a:-:0|b:a:1". Titles and statuses are left out, so
        // changing them keeps the key, while reordering the nodes changes it.
        std::string key;
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            const auto& node = nodes_[i];
            if (i > 0) key += '|';
            key += node.id;
            key += ':';
            key += node.parentId ? *node.parentId : std::string("-");
            key += node.pinned ? ":1" : ":0";
        }
        tree.topologyKey = std::move(key);
    }

private:
    struct Group {
        float headingOffset, pitch, startCap, base, span;
        bool upper;
    };

    struct Grow {
        std::size_t node;
        std::int64_t depth;
        bool emerald;
        bool upper;
        Vec3 foot;
        float heading, span, pitch, length, startRadius, crown;
    };

    const std::vector<std::size_t>& childrenOf(std::string_view id) const {
        static const std::vector<std::size_t> none;
        const auto it = children_.find(id);
        return it == children_.end() ? none : it->second;
    }

    // Looked up in the memo first; a node on the current search path counts false and is not memoized.
    bool holdsPin(std::size_t start) {
        if (const auto it = pinMemo_.find(nodes_[start].id); it != pinMemo_.end()) return it->second;
        // The search keeps its own stack, so a deep chain of tasks cannot exhaust the call stack.
        // In a Frame, next counts the children already asked.
        struct Frame {
            std::size_t node;
            std::size_t next;
        };
        std::unordered_set<std::string_view> onPath;
        std::vector<Frame> stack;
        bool result = false;                          // the answer of the frame that just finished
        auto enter = [&](std::size_t node) -> bool {  // true when the node needs expanding
            const std::string_view id = nodes_[node].id;
            if (const auto it = pinMemo_.find(id); it != pinMemo_.end()) {
                result = it->second;
                return false;
            }
            if (onPath.contains(id)) {
                result = false;
                return false;
            }
            if (nodes_[node].pinned) {
                pinMemo_[id] = true;
                result = true;
                return false;
            }
            onPath.insert(id);
            stack.push_back({node, 0});
            return true;
        };
        enter(start);
        while (!stack.empty()) {
            Frame& frame = stack.back();
            const std::string_view id = nodes_[frame.node].id;
            const auto& kids = childrenOf(id);
            if (frame.next > 0 && result) {  // the child just asked holds a pin
                pinMemo_[id] = true;
                onPath.erase(id);
                stack.pop_back();
                result = true;
                continue;
            }
            if (frame.next >= kids.size()) {
                pinMemo_[id] = false;
                onPath.erase(id);
                stack.pop_back();
                result = false;
                continue;
            }
            // The counter moves before enter runs, because enter may push onto the stack and leave
            // the frame reference dangling.
            const std::size_t kid = kids[frame.next++];
            enter(kid);
        }
        return result;
    }

    // Leaves below the node, each id counted once; a node more than 12 levels down counts 1.
    float leafWeight(std::size_t start) const {
        std::unordered_set<std::string_view> seen{nodes_[start].id};
        std::vector<std::pair<std::size_t, std::int64_t>> stack{{start, 0}};
        std::int64_t leaves = 0;
        while (!stack.empty()) {
            const auto [node, level] = stack.back();
            stack.pop_back();
            if (level > kMaxDepth) {
                ++leaves;
                continue;
            }
            bool expanded = false;
            for (std::size_t kid : childrenOf(nodes_[node].id)) {
                if (!seen.insert(nodes_[kid].id).second) continue;
                stack.push_back({kid, level + 1});
                expanded = true;
            }
            // A node with no unseen children counts as a leaf, so the weight is at least 1; the
            // divisions by a total and the square root of w - 1 depend on that.
            if (!expanded) ++leaves;
        }
        return static_cast<float>(leaves);
    }

    // One child gives 1.64, five or more give 2.2. Roots pass a cap of 3, which these sizes stay
    // under; nested branches pass infinity because grow limits them against the parent's crown.
    float crownSize(std::size_t node, bool nested, float cap) const {
        const std::size_t k = childrenOf(nodes_[node].id).size();
        if (k >= 1) return std::min(cap, 1.5f + 0.14f * static_cast<float>(std::min<std::size_t>(k, 5)));
        return std::min(cap, nested ? 0.95f : 1.2f);
    }

    // Clears the output and the claims first, so it can run again for a raised trunk. With both
    // groups present, the lower one covers 0.26 to 0.60 of the trunk height and the upper one 0.68
    // to 0.86; a group on its own gets 0.30 to 0.82.
    void growAll(
        TaskTree& tree, const std::vector<std::size_t>& upper, const std::vector<std::size_t>& lower, bool both) {
        tree.branches.clear();
        tree.rootIds.clear();
        claimed_.assign(nodes_.size(), false);
        for (std::size_t r : roots_) claimed_[r] = true;
        growGroup(tree, upper, Group{0.5f, 0.5f, 0.24f, both ? 0.68f : 0.3f, both ? 0.18f : 0.52f, true});
        growGroup(tree, lower, Group{0.0f, 0.3f, 0.28f, both ? 0.26f : 0.3f, both ? 0.34f : 0.52f, false});
    }

    static int hashedTier(std::string_view id) { return static_cast<int>(std::floor(3.0f * TaskTree::unitHash(id))); }

    void growGroup(TaskTree& tree, const std::vector<std::size_t>& group, const Group& g) {
        const std::size_t m = group.size();
        std::vector<float> weights(m);
        float total = 0;
        for (std::size_t i = 0; i < m; ++i) {
            weights[i] = leafWeight(group[i]);
            total += weights[i];
        }
        const float h = tree.trunkHeight;
        std::vector<int> tiers(m);
        float before = 0;
        for (std::size_t i = 0; i < m; ++i) {
            const auto& node = nodes_[group[i]];
            const bool last = i + 1 == m;
            int t = hashedTier(node.id);
            // Neighbouring roots must not share a tier, and from three roots on the last also
            // borders the first. A clash moves to a free tier, preferring one the next root does
            // not hash to. Hashed tiers 1, 1, 2 become 1, 0, 2: the second root passes over 2
            // because the third wants it.
            std::array<bool, 3> taken{};
            if (i > 0) taken[tiers[i - 1]] = true;
            if (m >= 3 && last) taken[tiers[0]] = true;
            if (taken[t]) {
                const int next = last ? tiers[0] : hashedTier(nodes_[group[i + 1]].id);
                const int up = (t + 1) % 3, down = (t + 2) % 3;
                if (!taken[up] && up != next)
                    t = up;
                else if (!taken[down] && down != next)
                    t = down;
                else if (!taken[up])
                    t = up;
                else if (!taken[down])
                    t = down;
            }
            tiers[i] = t;

            const float w = weights[i];
            // Each root gets a slice of the full circle in proportion to its leaves and points
            // along its middle. Weights 1 and 3 give 0.125 and 0.625 of a turn, plus the group's
            // offset.
            const float heading = g.headingOffset + kTwoPi * (before + w / 2) / total;
            const float jitter = TaskTree::unitHash(node.id + "~");
            const float target =
                h * (g.base + g.span * (static_cast<float>(t) + 0.5f + 0.16f * (jitter - 0.5f)) / 3.0f);
            // Halving finds the curve parameter at the target height. It relies on the trunk's y
            // rising all the way, which holds while its four control points rise from base to tip.
            float lo = 0, hi = 1;
            for (int step = 0; step < 24; ++step) {
                const float mid = (lo + hi) / 2;
                if (tree.trunkPoint(mid).y < target)
                    lo = mid;
                else
                    hi = mid;
            }
            const float u = (lo + hi) / 2;
            const Vec3 socket = tree.trunkPoint(u);
            const float rho = tree.trunkRadius(u);
            // Up to ten roots get no extra reach; beyond that it cycles, so 25 roots step through
            // 0, 2.9 and 5.8.
            const std::size_t k = (m + 9) / 10;
            const float stagger = k >= 2 ? static_cast<float>(i % k) * 2.9f : 0.0f;
            const float crown = crownSize(group[i], false, 3.0f);
            const float length = 0.2f * std::sqrt(w) + crown + rho + 1.8f + stagger;
            const float startRadius = std::min(0.72f * rho, g.startCap);
            const float span = 0.85f * kTwoPi * w / total;
            const std::size_t rootAt = tree.branches.size();
            grow(tree, Grow{group[i], 0, false, g.upper, socket, heading, span, g.pitch, length, startRadius, crown});
            tree.branches[rootAt].socket = rho;
            tree.rootIds.push_back(node.id);
            before += w;
        }
    }

    // Grows the branch and its subtree depth first; each input node is grown at most once.
    void grow(TaskTree& tree, const Grow& first) {
        std::vector<Grow> stack{first};
        const Vec3 up{0, 1, 0};
        while (!stack.empty()) {
            const Grow g = stack.back();
            stack.pop_back();
            const auto& node = nodes_[g.node];
            const Vec3 dir{
                std::cos(g.heading) * std::cos(g.pitch), std::sin(g.pitch), std::sin(g.heading) * std::cos(g.pitch)};
            const Vec3 tip = g.foot + dir * g.length;

            std::vector<std::size_t> kids;
            // Children are claimed as soon as their parent is built, so a node reachable twice
            // through a repeated id gets one branch. At depth 12 no children are taken, and the
            // branch is shaped as childless.
            if (g.depth <= kMaxDepth - 1) {
                for (std::size_t kid : childrenOf(node.id)) {
                    if (claimed_[kid]) continue;
                    claimed_[kid] = true;
                    kids.push_back(kid);
                }
            }
            TaskTree::Branch b;
            b.id = node.id;
            if (g.depth > 0) b.parentId = node.parentId;
            b.title = node.title;
            b.depth = g.depth;
            b.p0 = g.foot;
            b.p1 = g.foot + dir * (0.34f * g.length) - up * (0.05f * g.length);
            b.p2 = tip - dir * (0.3f * g.length) + up * (0.03f * g.length);
            b.p3 = tip;
            b.r0 = g.startRadius;
            b.r1 = std::max(g.startRadius * (kids.empty() ? 0.32f : 0.6f), 0.045f);
            b.emerald = g.emerald || node.pinned;
            b.upper = g.upper;
            b.status = node.status;
            for (std::size_t kid : kids) b.childIds.push_back(nodes_[kid].id);
            b.crown = tip + Vec3{0, 0.2f * g.crown, 0};
            b.crownRadius = g.crown;
            b.heading = g.heading;
            b.socket = 0;
            b.elevation = g.pitch;
            // Copied out before the move below, as the children still need both values.
            const bool emerald = b.emerald;
            const float r1 = b.r1;
            tree.branches.push_back(std::move(b));
            if (kids.empty()) continue;

            const std::size_t k = kids.size();
            std::vector<float> weights(k);
            float total = 0;
            for (std::size_t j = 0; j < k; ++j) {
                weights[j] = leafWeight(kids[j]);
                total += weights[j];
            }
            // The fan is held to 2.8274333 radians unless the children need more at half a radian
            // each: eight children get 4 radians even when the parent's own span is narrow.
            const float spread = std::max(std::min(g.span, 2.8274333f), static_cast<float>(k) / 2);
            const float start = g.heading - spread / 2;
            std::vector<Grow> grown;
            float before = 0;
            for (std::size_t j = 0; j < k; ++j) {
                const float w = weights[j];
                // An only child would land exactly on its parent's heading, so it is turned by
                // 0.42 radians instead. Several share the fan by weight, as the roots share the
                // circle.
                const float heading = k == 1 ? g.heading + 0.42f : start + spread * (before + w / 2) / total;
                // From a parent pitch of 0.5 the first child gets 0.2 + 0.12 + 0.2 = 0.52 and the
                // second 0.2 + 0.12 - 0.06 = 0.26, so siblings alternate in height.
                const float lift = j % 2 == 0 ? 0.2f : -0.06f;
                const float pitch = std::max(std::min(0.4f * g.pitch + 0.12f + lift, 0.8f), -0.05f);
                const float crown =
                    std::min(0.78f * g.crown, crownSize(kids[j], true, std::numeric_limits<float>::infinity()));
                const float length = 0.75f * g.crown + crown + 1.9f + 0.55f * std::sqrt(w - 1);
                grown.push_back(Grow{kids[j], g.depth + 1, emerald, g.upper, tip, heading, spread * w / total, pitch,
                    length, std::max(0.85f * r1, 0.05f), crown});
                before += w;
            }
            // Pushed in reverse so the first child is popped first, which keeps each subtree
            // together and siblings in child order.
            for (auto it = grown.rbegin(); it != grown.rend(); ++it) stack.push_back(*it);
        }
    }

    const std::vector<TaskTree::Node>& nodes_;
    // Keys view the ids of `nodes_`, which outlives the layout.
    std::unordered_map<std::string_view, std::vector<std::size_t>> children_;
    std::vector<std::size_t> roots_;
    std::unordered_map<std::string_view, bool> pinMemo_;
    std::vector<bool> claimed_;
};

}  // namespace

std::optional<TaskTree::Status> TaskTree::statusFromRaw(std::int64_t raw) {
    if (raw < 0 || raw > 4) return std::nullopt;
    return static_cast<Status>(raw);
}

std::string_view TaskTree::words(Status status) {
    switch (status) {
    case Status::quiet: return "";
    case Status::unread: return "New reply";
    case Status::working: return "Working";
    case Status::decision: return "Needs your reply";
    case Status::failed: return "Failed";
    }
    return "";
}

// The order of the tests is the ranking: failure outweighs work in progress, and needsReply counts
// only for an unread task that is neither. A read task that still needs a reply is quiet.
TaskTree::Status TaskTree::statusOf(const TaskDoc& task, bool needsReply) {
    if (task.agent_state == AgentState::failed) return Status::failed;
    if (Unread::isWorking(task)) return Status::working;
    if (!Unread::isUnread(task)) return Status::quiet;
    return needsReply ? Status::decision : Status::unread;
}

Vec3 TaskTree::Branch::point(float t) const { return bezier(p0, p1, p2, p3, t); }

// The derivative of the curve in point, scaled to length 1; where it vanishes, normalize answers
// straight up.
Vec3 TaskTree::Branch::tangent(float t) const {
    const float s = 1 - t;
    return normalize((p1 - p0) * (3 * s * s) + (p2 - p1) * (6 * s * t) + (p3 - p2) * (3 * t * t));
}

float TaskTree::Branch::radius(float t) const { return r0 + (r1 - r0) * powd(t, 0.8); }

Vec3 TaskTree::Branch::outward() const { return {std::cos(heading), 0, std::sin(heading)}; }

Vec3 TaskTree::normalize(Vec3 v) {
    const float l = length(v);
    return l > 1e-6f ? Vec3{v.x / l, v.y / l, v.z / l} : Vec3{0, 1, 0};
}

// FNV-1a over the bytes, then extra mixing, with the products wrapping at 32 bits. The result is
// one of 10000 steps from 0 to 0.9999, so a tier taken from it stays below 3. Another hash would
// move the branches of existing tasks.
float TaskTree::unitHash(std::string_view text) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    std::uint32_t x = (h ^ (h >> 15)) * 0x85EBCA77u;
    x ^= x >> 13;
    return static_cast<float>(x % 10000u) / 10000.0f;
}

Vec3 TaskTree::trunkPoint(float t) const { return bezier(trunk[0], trunk[1], trunk[2], trunk[3], t); }

float TaskTree::trunkRadius(float t) const {
    return trunkBaseRadius + (trunkTopRadius - trunkBaseRadius) * powd(t, 0.7);
}

TaskTree::Sphere TaskTree::topCrown() const { return {trunk[3] + Vec3{0, 0.6f, 0}, 1.9f}; }

TaskTree::TaskTree() : TaskTree(std::vector<Node>{}) { }

TaskTree::TaskTree(const std::vector<Node>& nodes) {
    Layout(nodes).run(*this);
    for (std::size_t i = 0; i < branches.size(); ++i) index_[branches[i].id] = static_cast<std::int64_t>(i);
    attention_ = rankAttention();
    attentionAt_.reserve(attention_.size());
    for (std::size_t i = 0; i < attention_.size(); ++i) attentionAt_.emplace(attention_[i], i);
}

TaskTree::TaskTree(const BoardModel& board, const std::set<std::string, std::less<>>& needsReply)
    : TaskTree(nodes(board, needsReply)) { }

// Pinned tasks come before active ones, each followed depth first by what byParent lists under it.
// The expanded set spans both lists, so a task met again is emitted again but its children are
// not.
std::vector<TaskTree::Node> TaskTree::nodes(
    const BoardModel& board, const std::set<std::string, std::less<>>& needsReply) {
    std::vector<Node> out;
    std::set<std::string, std::less<>> expanded;
    std::vector<const TaskDoc*> stack;
    auto walk = [&](const TaskDoc& top) {
        stack.push_back(&top);
        while (!stack.empty()) {
            const TaskDoc* task = stack.back();
            stack.pop_back();
            out.push_back(Node{
                task->id, task->parent_id, task->title, task->pinned, statusOf(*task, needsReply.contains(task->id))});
            if (!expanded.insert(task->id).second) continue;
            const auto it = board.byParent.find(std::optional<std::string>(task->id));
            if (it == board.byParent.end()) continue;
            // Reversed, because the stack would otherwise hand the children back in the opposite
            // of board order.
            for (auto kid = it->second.rbegin(); kid != it->second.rend(); ++kid) stack.push_back(&*kid);
        }
    };
    for (const auto& task : board.pinned) walk(task);
    for (const auto& task : board.active) walk(task);
    return out;
}

}  // namespace quillmere::core
