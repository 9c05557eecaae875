// The board drawn as a three-dimensional tree: a trunk, a branch per open task, each task's subtasks
// growing out of its branch's tip and a leaf crown at every branch's end. Every pseudo-random choice
// comes from a hash of the task id, so every client draws the same tree from the same tasks.
// Every walk over parent and child links is iterative and keeps a visited set, so repeated ids, loops
// and very deep chains end without blowing up the stack or the branch count.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/board/BoardModel.h"
#include "core/documents/TaskDoc.h"
#include "core/tree/Vec3.h"

namespace quillmere::core {

struct TaskTree {
    // What a task asks of the user now.
    enum class Status : std::int64_t { quiet = 0, unread = 1, working = 2, decision = 3, failed = 4 };
    static constexpr std::array<Status, 5> allStatuses{
        Status::quiet, Status::unread, Status::working, Status::decision, Status::failed};
    static std::optional<Status> statusFromRaw(std::int64_t raw);
    static std::int64_t rawValue(Status status) { return static_cast<std::int64_t>(status); }
    static std::string_view words(Status status);
    static Status statusOf(const TaskDoc& task, bool needsReply);

    // The layout's input, one per task.
    struct Node {
        std::string id;
        std::optional<std::string> parentId{};
        std::string title{};
        bool pinned = false;
        Status status = Status::quiet;

        bool operator==(const Node&) const = default;
    };

    // One laid-out task; its axis is a cubic Bézier curve from its foot p0 to its tip p3.
    struct Branch {
        std::string id;
        std::optional<std::string> parentId{};
        std::string title{};
        std::int64_t depth = 0;
        Vec3 p0{}, p1{}, p2{}, p3{};
        float r0 = 0;
        float r1 = 0;
        bool emerald = false;
        bool upper = false;
        Status status = Status::quiet;
        std::vector<std::string> childIds{};
        Vec3 crown{};
        float crownRadius = 0;
        float heading = 0;
        float socket = 0;
        float elevation = 0;

        Vec3 point(float t) const;
        Vec3 tangent(float t) const;
        float radius(float t) const;
        Vec3 outward() const;

        bool operator==(const Branch&) const = default;
    };

    struct Sphere {
        Vec3 center{};
        float radius = 0;
        bool operator==(const Sphere&) const = default;
    };

    struct UnreadEntry {
        std::string id;
        std::string title;
        bool operator==(const UnreadEntry&) const = default;
    };

    std::vector<Branch> branches;
    std::vector<std::string> rootIds;
    float trunkHeight = 0;
    float trunkBaseRadius = 0;
    float trunkTopRadius = 0.2f;
    std::array<Vec3, 4> trunk{};
    std::string topologyKey;

    // The empty tree: a trunk and no branches.
    TaskTree();
    explicit TaskTree(const std::vector<Node>& nodes);
    TaskTree(const BoardModel& board, const std::set<std::string, std::less<>>& needsReply);

    // The nodes of the board's pinned then active tasks, each followed depth first by its children.
    static std::vector<Node> nodes(const BoardModel& board, const std::set<std::string, std::less<>>& needsReply);

    static Vec3 normalize(Vec3 v);
    // FNV-1a over the UTF-8 bytes, mixed, as a value in [0, 1) with four decimals.
    static float unitHash(std::string_view text);

    Vec3 trunkPoint(float t) const;
    float trunkRadius(float t) const;
    Sphere topCrown() const;

    // Lookups; an id without a branch gives none or an empty list.
    const Branch* branch(std::string_view id) const;
    std::optional<std::int64_t> indexOf(std::string_view id) const;
    std::optional<std::string> parent(std::string_view id) const;
    std::optional<std::string> firstChild(std::string_view id) const;
    std::vector<std::string> siblings(std::string_view id) const;
    std::optional<std::string> next(std::string_view id, std::int64_t step) const;
    // The branch and its subtree, depth first, each id once.
    std::vector<std::string> family(std::string_view id) const;

    // Decisions, then failed, then unread; within one status in depth-first order. Worked out once
    // when the tree is built, so stepping through it costs a lookup, not a walk of the whole board.
    const std::vector<std::string>& attentionOrder() const { return attention_; }
    std::optional<std::string> nextAttention(const std::optional<std::string>& after) const;
    // The unread tasks that have not failed, newest output first; a negative limit gives none.
    static std::vector<UnreadEntry> unread(const BoardModel& board, std::int64_t limit);

    Sphere overviewBounds() const;
    std::optional<Sphere> familyBounds(std::string_view id) const;
    static Sphere bounds(const std::vector<Sphere>& spheres);

    // The branch a ray from `origin` hits first, limbs and crowns alike.
    std::optional<std::string> pick(Vec3 origin, Vec3 direction, float slack) const;

    // Redraws depend on the branches, root order and trunk height only.
    friend bool operator==(const TaskTree& a, const TaskTree& b) {
        return a.branches == b.branches && a.rootIds == b.rootIds && a.trunkHeight == b.trunkHeight;
    }

private:
    std::vector<std::string> rankAttention() const;

    std::unordered_map<std::string, std::int64_t> index_;
    std::vector<std::string> attention_;
    std::unordered_map<std::string, std::size_t> attentionAt_;
};

}  // namespace quillmere::core
