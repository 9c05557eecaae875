// The tree's animation: branches that stay swing to their new pose, new branches grow out one
// generation after another, branches that left fade away as ghosts and the trunk stretches to its new
// height. Every limb is a rigid branch turning about its foot; a limb hanging on another rides on its tip.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/tree/TaskTree.h"
#include "core/tree/Vec3.h"

namespace quillmere::core {

struct TreeMotion {
    struct Limb {
        std::string id;
        std::int64_t parent = -1;  // the limb it hangs on, or -1 for a fixed foot
        Vec3 restOrigin{};
        float restYaw = 0;
        float restPitch = 0;
        Vec3 localTip{};
        float length = 0;
        Vec3 origin{};
        float yaw = 0;
        float pitch = 0;
        float scale = 1;
        float leaf = 1;
        float moving = 0;
        float delay = 0;
        bool leaving = false;
        Vec3 vOrigin{};
        float vYaw = 0;
        float vPitch = 0;
        float vScale = 0;
        bool arrived = true;

        bool operator==(const Limb&) const = default;
    };

    static constexpr std::string_view topId = "+top";

    std::vector<Limb> limbs;
    float trunkStretch = 1;
    float trunkTop = 1;

    TreeMotion() = default;
    TreeMotion(const TaskTree& tree, const std::vector<TaskTree::Branch>& ghosts, bool intro);
    // Continues `previous` into the new tree; new branches wait `hold` seconds and more per generation.
    TreeMotion(
        const TaskTree& tree, const std::vector<TaskTree::Branch>& ghosts, const TreeMotion& previous, float hold);

    // Advances by dt seconds (at most 0.1) in sub-steps of at most 1/90 s; returns how many limbs arrived.
    std::int64_t step(float dt);
    void settle();

    // The limb's current tip; none for a position outside `limbs`.
    std::optional<Vec3> tip(std::int64_t position) const;
    const Limb* limb(std::string_view id) const;
    bool hasGhosts() const;
    bool ghostsGone() const;
    std::set<std::string> visibleGhosts() const;
    bool isMoving() const;

    // The limb frame: X the direction the limb points, Y its up, Z its side.
    static std::array<Vec3, 3> basis(float yaw, float pitch);
    static Vec3 toLocal(Vec3 v, float yaw, float pitch);
    static Vec3 toWorld(Vec3 l, float yaw, float pitch);

    bool operator==(const TreeMotion&) const = default;

private:
    void build(const TaskTree& tree, const std::vector<TaskTree::Branch>& ghosts, bool intro);
    std::int64_t subStep(float h);
    Vec3 tipOf(std::size_t position) const;

    std::unordered_map<std::string, std::int64_t> index_;
    float vStretch_ = 0;
};

}  // namespace quillmere::core
