// Read-only questions on a laid-out tree: lookups, attention, framing and picking.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/board/Unread.h"
#include "core/tree/TaskTree.h"

namespace quillmere::core {

namespace {

// The ray parameter of the closest approach between the ray and the segment a→b, when within reach.
std::optional<float> segmentHit(Vec3 origin, Vec3 direction, Vec3 a, Vec3 b, float reach) {
    const Vec3 d = b - a;
    const Vec3 w = a - origin;
    const float qa = dot(direction, direction);
    const float e = dot(direction, d);
    const float f = dot(direction, w);
    const float denominator = qa * dot(d, d) - e * e;
    float s = 0;
    if (denominator > 1e-6f) s = std::clamp((f * e - qa * dot(d, w)) / denominator, 0.0f, 1.0f);
    const float t = (f + e * s) / qa;
    if (!(t > 0)) return std::nullopt;
    if (length((origin + direction * t) - (a + d * s)) <= reach) return t;
    return std::nullopt;
}

int attentionRank(TaskTree::Status status) {
    switch (status) {
    case TaskTree::Status::decision: return 0;
    case TaskTree::Status::failed: return 1;
    case TaskTree::Status::unread: return 2;
    default: return -1;
    }
}

}  // namespace

const TaskTree::Branch* TaskTree::branch(std::string_view id) const {
    const auto it = index_.find(std::string(id));
    return it == index_.end() ? nullptr : &branches[static_cast<std::size_t>(it->second)];
}

std::optional<std::int64_t> TaskTree::indexOf(std::string_view id) const {
    const auto it = index_.find(std::string(id));
    if (it == index_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> TaskTree::parent(std::string_view id) const {
    const Branch* b = branch(id);
    return b ? b->parentId : std::nullopt;
}

std::optional<std::string> TaskTree::firstChild(std::string_view id) const {
    const Branch* b = branch(id);
    if (!b || b->childIds.empty()) return std::nullopt;
    return b->childIds.front();
}

std::vector<std::string> TaskTree::siblings(std::string_view id) const {
    const Branch* b = branch(id);
    if (!b) return {};
    if (b->parentId) {
        if (const Branch* p = branch(*b->parentId)) return p->childIds;
    }
    return rootIds;
}

std::optional<std::string> TaskTree::next(std::string_view id, std::int64_t step) const {
    const auto list = siblings(id);
    const auto it = std::find(list.begin(), list.end(), id);
    if (it == list.end()) return std::nullopt;
    const auto n = static_cast<std::int64_t>(list.size());
    const std::int64_t p = it - list.begin();
    // The step is reduced first, so no sum can overflow.
    const std::int64_t at = ((p + step % n) % n + n) % n;
    return list[static_cast<std::size_t>(at)];
}

std::vector<std::string> TaskTree::family(std::string_view id) const {
    if (!branch(id)) return {};
    std::vector<std::string> out;
    std::set<std::string, std::less<>> seen;
    std::vector<std::string> stack{std::string(id)};
    while (!stack.empty()) {
        std::string current = std::move(stack.back());
        stack.pop_back();
        if (!seen.insert(current).second) continue;
        const Branch* b = branch(current);
        out.push_back(std::move(current));
        if (!b) continue;
        for (auto it = b->childIds.rbegin(); it != b->childIds.rend(); ++it) {
            if (!seen.contains(*it)) stack.push_back(*it);
        }
    }
    return out;
}

std::vector<std::string> TaskTree::rankAttention() const {
    std::vector<std::pair<int, std::string>> kept;
    std::set<std::string, std::less<>> seen;
    std::vector<std::string> stack(rootIds.rbegin(), rootIds.rend());
    while (!stack.empty()) {
        std::string current = std::move(stack.back());
        stack.pop_back();
        if (!seen.insert(current).second) continue;
        const Branch* b = branch(current);
        if (!b) continue;
        if (const int rank = attentionRank(b->status); rank >= 0) kept.emplace_back(rank, current);
        for (auto it = b->childIds.rbegin(); it != b->childIds.rend(); ++it) {
            if (!seen.contains(*it)) stack.push_back(*it);
        }
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    out.reserve(kept.size());
    for (auto& [rank, id] : kept) out.push_back(std::move(id));
    return out;
}

std::optional<std::string> TaskTree::nextAttention(const std::optional<std::string>& after) const {
    const auto& order = attention_;
    if (order.empty()) return std::nullopt;
    if (!after) return order.front();
    const auto it = attentionAt_.find(*after);
    if (it == attentionAt_.end()) return order.front();
    if (order.size() == 1) return std::nullopt;
    return order[(it->second + 1) % order.size()];
}

std::vector<TaskTree::UnreadEntry> TaskTree::unread(const BoardModel& board, std::int64_t limit) {
    if (limit <= 0) return {};
    std::vector<std::pair<std::int64_t, UnreadEntry>> kept;
    std::set<std::string, std::less<>> expanded;
    std::vector<const TaskDoc*> stack;
    auto walk = [&](const TaskDoc& top) {
        stack.push_back(&top);
        while (!stack.empty()) {
            const TaskDoc* task = stack.back();
            stack.pop_back();
            if (Unread::isUnread(*task) && task->agent_state != AgentState::failed) {
                kept.emplace_back(task->output_at.value_or(0), UnreadEntry{task->id, task->title});
            }
            if (!expanded.insert(task->id).second) continue;
            const auto it = board.byParent.find(std::optional<std::string>(task->id));
            if (it == board.byParent.end()) continue;
            for (auto kid = it->second.rbegin(); kid != it->second.rend(); ++kid) stack.push_back(&*kid);
        }
    };
    for (const auto& task : board.pinned) walk(task);
    for (const auto& task : board.active) walk(task);
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<UnreadEntry> out;
    for (auto& [at, entry] : kept) {
        if (static_cast<std::int64_t>(out.size()) >= limit) break;
        out.push_back(std::move(entry));
    }
    return out;
}

TaskTree::Sphere TaskTree::bounds(const std::vector<Sphere>& spheres) {
    if (spheres.empty()) return {Vec3{0, 0, 0}, 1};
    Vec3 lo = spheres.front().center - Vec3{1, 1, 1} * spheres.front().radius;
    Vec3 hi = spheres.front().center + Vec3{1, 1, 1} * spheres.front().radius;
    for (const auto& s : spheres) {
        lo = {std::min(lo.x, s.center.x - s.radius), std::min(lo.y, s.center.y - s.radius),
            std::min(lo.z, s.center.z - s.radius)};
        hi = {std::max(hi.x, s.center.x + s.radius), std::max(hi.y, s.center.y + s.radius),
            std::max(hi.z, s.center.z + s.radius)};
    }
    const Vec3 center = (lo + hi) * 0.5f;
    float radius = 1;
    for (const auto& s : spheres) radius = std::max(radius, length(s.center - center) + s.radius);
    return {center, radius};
}

TaskTree::Sphere TaskTree::overviewBounds() const {
    std::vector<Sphere> spheres{{Vec3{0, 0, 0}, 1.5f}, {trunk[3], 2.4f}};
    for (const auto& b : branches) spheres.push_back({b.crown, b.crownRadius});
    return bounds(spheres);
}

std::optional<TaskTree::Sphere> TaskTree::familyBounds(std::string_view id) const {
    if (!branch(id)) return std::nullopt;
    std::vector<Sphere> spheres;
    bool first = true;
    for (const auto& member : family(id)) {
        const Branch* b = branch(member);
        if (!b) continue;
        spheres.push_back({b->point(first ? 0.45f : 0.2f), 0.3f});
        spheres.push_back({b->crown, b->crownRadius});
        first = false;
    }
    return bounds(spheres);
}

std::optional<std::string> TaskTree::pick(Vec3 origin, Vec3 direction, float slack) const {
    const Vec3 dir = normalize(direction);
    const Branch* best = nullptr;
    float bestDistance = std::numeric_limits<float>::max();
    for (const auto& b : branches) {
        std::optional<float> nearest;
        auto consider = [&](float d) {
            if (!nearest || d < *nearest) nearest = d;
        };
        const Vec3 l = origin - b.crown;
        const float bb = dot(dir, l);
        const float r = 0.8f * b.crownRadius;
        const float disc = bb * bb - (dot(l, l) - r * r);
        if (disc >= 0) {
            const float d = -bb - std::sqrt(disc);
            if (d > 0) consider(d);
        }
        for (int i = 1; i <= 8; ++i) {
            const float t0 = static_cast<float>(i - 1) / 8, t1 = static_cast<float>(i) / 8;
            if (auto hit = segmentHit(origin, dir, b.point(t0), b.point(t1), slack + std::max(0.12f, b.radius(t1))))
                consider(*hit);
        }
        if (!nearest || !(*nearest > 0)) continue;
        if (*nearest < bestDistance) {
            bestDistance = *nearest;
            best = &b;
        }
    }
    if (!best) return std::nullopt;
    return best->id;
}

}  // namespace quillmere::core
