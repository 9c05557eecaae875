/*
 * Drives the tree's limbs with damped springs towards their rest pose. A constructor calls build,
 * which lays the limbs out in one vector with a parent always ahead of what hangs on it; the
 * forward passes depend on that order, because tipOf reads the parent's current pose. Then step
 * cuts the frame into sub-steps for subStep, while settle jumps straight to the end state. The
 * query methods only read the limbs' scale, leaf, delay and moving values.
 */
#include "core/tree/TreeMotion.h"

#include <algorithm>
#include <cmath>

namespace quillmere::core {

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;

// Starts the limb in its rest pose. Storing the tip in the limb's own frame lets later turning and
// scaling carry it along.
TreeMotion::Limb limbOf(const TaskTree::Branch& b) {
    TreeMotion::Limb limb;
    limb.id = b.id;
    limb.restOrigin = limb.origin = b.p0;
    limb.restYaw = limb.yaw = b.heading;
    limb.restPitch = limb.pitch = b.elevation;
    limb.localTip = TreeMotion::toLocal(b.p3 - b.p0, b.heading, b.elevation);
    limb.length = length(b.p3 - b.p0);
    return limb;
}

// The velocity is updated first and the value then moves by the new velocity, which keeps the
// spring steadier than using the old one. From rest at 0 with target 1, stiffness 24 and h = 1/90,
// velocity becomes 0.267 and value 0.003.
void spring(float& value, float& velocity, float target, float stiffness, float damping, float h) {
    velocity += h * (stiffness * (target - value) - damping * velocity);
    value += h * velocity;
}

}  // namespace

std::array<Vec3, 3> TreeMotion::basis(float yaw, float pitch) {
    const float ca = std::cos(yaw), sa = std::sin(yaw), ce = std::cos(pitch), se = std::sin(pitch);
    return {Vec3{ca * ce, se, sa * ce}, Vec3{-ca * se, ce, -sa * se}, Vec3{-sa, 0, ca}};
}

// Dot products are enough to undo toWorld because the three axes are perpendicular unit vectors.
Vec3 TreeMotion::toLocal(Vec3 v, float yaw, float pitch) {
    const auto [x, y, z] = basis(yaw, pitch);
    return {dot(v, x), dot(v, y), dot(v, z)};
}

Vec3 TreeMotion::toWorld(Vec3 l, float yaw, float pitch) {
    const auto [x, y, z] = basis(yaw, pitch);
    return x * l.x + y * l.y + z * l.z;
}

void TreeMotion::build(const TaskTree& tree, const std::vector<TaskTree::Branch>& ghosts, bool intro) {
    limbs.clear();
    index_.clear();
    std::unordered_map<std::string, std::int64_t> made;
    // Finds only limbs already added, so a parent's position is always smaller than its child's.
    // An absent or unknown id gives -1, a fixed foot.
    auto parentOf = [&](const std::optional<std::string>& id) -> std::int64_t {
        if (!id) return -1;
        const auto it = made.find(*id);
        return it == made.end() ? -1 : it->second;
    };
    for (const auto& b : tree.branches) {
        Limb limb = limbOf(b);
        limb.parent = parentOf(b.parentId);
        // An intro limb keeps full scale and counts as arrived, so only its leaves fade in, lower
        // crowns first: a crown at height 4 waits 0.17 s.
        if (intro) {
            limb.leaf = 0;
            limb.delay = 0.05f + 0.03f * std::max(b.crown.y, 0.0f);
        }
        made[limb.id] = static_cast<std::int64_t>(limbs.size());
        limbs.push_back(std::move(limb));
    }
    // The top has no branch of its own: localTip stays zero, so its tip is its origin, sprung
    // towards the trunk's end.
    Limb top;
    top.id = std::string(topId);
    top.restOrigin = top.origin = tree.trunk[3];
    if (intro) {
        top.leaf = 0;
        top.delay = 0.05f + 0.03f * tree.trunk[3].y;
    }
    made[top.id] = static_cast<std::int64_t>(limbs.size());
    limbs.push_back(std::move(top));
    // Ghosts come last so that they can hang on live limbs or on earlier ghosts.
    for (const auto& b : ghosts) {
        Limb limb = limbOf(b);
        limb.parent = parentOf(b.parentId);
        limb.leaving = true;
        made[limb.id] = static_cast<std::int64_t>(limbs.size());
        limbs.push_back(std::move(limb));
    }
    index_ = std::move(made);
    trunkStretch = 1;
    vStretch_ = 0;
    // The floor of 1 keeps the stretch division in the continuing constructor away from zero.
    trunkTop = std::max(tree.trunk[3].y, 1.0f);
}

TreeMotion::TreeMotion(const TaskTree& tree, const std::vector<TaskTree::Branch>& ghosts, bool intro) {
    build(tree, ghosts, intro);
}

TreeMotion::TreeMotion(
    const TaskTree& tree, const std::vector<TaskTree::Branch>& ghosts, const TreeMotion& previous, float hold) {
    build(tree, ghosts, false);
    std::vector<std::int64_t> generation(limbs.size(), -1);  // -1: not a fresh limb
    for (std::size_t i = 0; i < limbs.size(); ++i) {
        Limb& limb = limbs[i];
        // A limb known by id keeps its pose and speed but has new rest values, so it swings on
        // without a jump. A ghost unknown to the previous motion starts at full size.
        if (const Limb* old = previous.limb(limb.id)) {
            limb.origin = old->origin;
            limb.yaw = old->yaw;
            limb.pitch = old->pitch;
            limb.vOrigin = old->vOrigin;
            limb.vYaw = old->vYaw;
            limb.vPitch = old->vPitch;
            limb.vScale = old->vScale;
            limb.leaf = old->leaf;
            limb.moving = old->moving;
            limb.delay = old->delay;
            limb.arrived = old->arrived;
            // Keeps the visible length: an old length of 2 at scale 1 becomes scale 0.5 when the
            // new length is 4.
            limb.scale =
                old->length > 0.01f && limb.length > 0.01f ? old->scale * old->length / limb.length : old->scale;
        } else if (!limb.leaving) {
            // A fresh limb on an existing one is generation 0, and one on a fresh limb is one more
            // than its parent. With hold 0.5 they wait 0.62 s, 0.94 s, 1.26 s and so on.
            const std::int64_t p = limb.parent;
            generation[i] = p >= 0 && generation[static_cast<std::size_t>(p)] >= 0
                ? generation[static_cast<std::size_t>(p)] + 1
                : 0;
            limb.scale = 0;
            limb.leaf = 0;
            limb.arrived = false;
            limb.delay = hold + 0.12f + 0.32f * static_cast<float>(generation[i]);
        }
    }
    // Keeps the trunk's visible height: a top going from 3 to 6 starts at stretch 0.5.
    trunkStretch = previous.trunkStretch * previous.trunkTop / trunkTop;
    vStretch_ = 0;
    // Runs after all scales are set, since each foot depends on its parent's scaled tip.
    for (std::size_t i = 0; i < limbs.size(); ++i) {
        if (limbs[i].parent >= 0) limbs[i].origin = tipOf(static_cast<std::size_t>(limbs[i].parent));
    }
}

Vec3 TreeMotion::tipOf(std::size_t position) const {
    const Limb& l = limbs[position];
    return l.origin + toWorld(l.localTip * l.scale, l.yaw, l.pitch);
}

std::optional<Vec3> TreeMotion::tip(std::int64_t position) const {
    if (position < 0 || position >= static_cast<std::int64_t>(limbs.size())) return std::nullopt;
    return tipOf(static_cast<std::size_t>(position));
}

// The pointer refers into limbs, so it lasts only while that vector is unchanged; an unknown id
// gives null.
const TreeMotion::Limb* TreeMotion::limb(std::string_view id) const {
    const auto it = index_.find(std::string(id));
    return it == index_.end() ? nullptr : &limbs[static_cast<std::size_t>(it->second)];
}

std::int64_t TreeMotion::step(float dt) {
    // Written as a negated comparison so that NaN is turned away too.
    if (!(dt > 1e-5f)) return 0;
    // Time beyond 0.1 s is dropped, so a long stall does not play out in one frame.
    float remaining = std::min(dt, 0.1f);
    std::int64_t arrivedCount = 0;
    while (remaining > 1e-5f) {
        const float h = std::min(remaining, 1.0f / 90.0f);
        arrivedCount += subStep(h);
        remaining -= h;
    }
    return arrivedCount;
}

std::int64_t TreeMotion::subStep(float h) {
    std::int64_t arrivedCount = 0;
    spring(trunkStretch, vStretch_, 1.0f, 45, 12, h);
    for (std::size_t i = 0; i < limbs.size(); ++i) {
        if (limbs[i].parent >= 0) {
            const Vec3 origin = tipOf(static_cast<std::size_t>(limbs[i].parent));
            Limb& l = limbs[i];
            const Vec3 delta = origin - l.origin;
            // A rider's foot is placed, not sprung. Its speed is still recorded, so it can carry
            // on if a later tree leaves the limb without a parent.
            l.vOrigin = {delta.x / h, delta.y / h, delta.z / h};
            l.origin = origin;
        } else {
            Limb& l = limbs[i];
            l.vOrigin = l.vOrigin + ((l.restOrigin - l.origin) * 55.0f - l.vOrigin * 12.0f) * h;
            l.origin = l.origin + l.vOrigin * h;
        }
        Limb& l = limbs[i];
        // Takes the short way round: from yaw 3.0 to rest -3.0 the target is 3.28, not a turn of 6
        // backwards.
        const float yawTarget = l.yaw + std::remainder(l.restYaw - l.yaw, kTwoPi);
        spring(l.yaw, l.vYaw, yawTarget, 55, 12, h);
        spring(l.pitch, l.vPitch, l.restPitch, 55, 12, h);
        if (l.delay > 0) {
            l.delay -= h;
        } else if (l.leaving) {
            // Leaves go first, and the branch shrinks once they are below 0.35. The cut at 0.004
            // ends the spring's slow approach, so ghostsGone can become true.
            l.leaf = std::max(l.leaf - h / 0.3f, 0.0f);
            if (l.leaf < 0.35f) spring(l.scale, l.vScale, 0.0f, 70, 17, h);
            if (l.scale < 0.004f) l.scale = l.vScale = 0;
        } else {
            // Light damping lets the scale overshoot 1, which triggers the arrival, counted once
            // per limb.
            spring(l.scale, l.vScale, 1.0f, 24, 5.8f, h);
            if (l.scale > 0.55f) l.leaf = std::min(l.leaf + h / 0.9f, 1.0f);
            if (l.scale >= 1 && !l.arrived) {
                l.arrived = true;
                ++arrivedCount;
            }
        }
        float m = 1.6f * std::abs(l.vYaw) + 1.6f * std::abs(l.vPitch) + 0.5f * std::abs(l.vScale);
        // Only a fixed foot adds its own speed, as a rider's comes from its parent. The result is
        // then smoothed, closing a tenth of the gap per full sub-step.
        if (l.parent < 0) m += 0.25f * length(l.vOrigin);
        m = std::min(m, 1.0f);
        l.moving += std::min(9 * h, 1.0f) * (m - l.moving);
    }
    return arrivedCount;
}

void TreeMotion::settle() {
    trunkStretch = 1;
    vStretch_ = 0;
    for (std::size_t i = 0; i < limbs.size(); ++i) {
        Limb& l = limbs[i];
        l.yaw = l.restYaw;
        l.pitch = l.restPitch;
        l.scale = l.leaf = l.leaving ? 0.0f : 1.0f;
        l.moving = 0;
        l.delay = 0;
        l.arrived = true;
        l.vOrigin = {};
        l.vYaw = l.vPitch = l.vScale = 0;
        l.origin = l.parent < 0 ? l.restOrigin : tipOf(static_cast<std::size_t>(l.parent));
    }
}

bool TreeMotion::hasGhosts() const {
    return std::any_of(limbs.begin(), limbs.end(), [](const Limb& l) { return l.leaving; });
}

// Also true when there are no ghosts at all.
bool TreeMotion::ghostsGone() const {
    return std::all_of(
        limbs.begin(), limbs.end(), [](const Limb& l) { return !l.leaving || (l.scale <= 0 && l.leaf <= 0); });
}

std::set<std::string> TreeMotion::visibleGhosts() const {
    std::set<std::string> out;
    for (const auto& l : limbs) {
        if (l.leaving && l.scale > 0) out.insert(l.id);
    }
    return out;
}

// Small tolerances let the animation end although springs only approach their targets.
bool TreeMotion::isMoving() const {
    if (std::abs(trunkStretch - 1) > 0.001f) return true;
    return std::any_of(limbs.begin(), limbs.end(), [](const Limb& l) {
        if (l.delay > 0 || l.moving > 0.02f) return true;
        if (l.leaving) return l.scale > 0;
        return l.leaf < 1 || std::abs(l.scale - 1) > 0.002f;
    });
}

}  // namespace quillmere::core
