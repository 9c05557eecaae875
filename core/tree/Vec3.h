// A direction or colour of the tree's scene: three 32-bit floats (x east, y up, z south for directions).
#pragma once

namespace quillmere::core {

struct Vec3 {
    float x = 0;
    float y = 0;
    float z = 0;

    // Component by component; a NaN component is never equal.
    bool operator==(const Vec3&) const = default;
};

}  // namespace quillmere::core
