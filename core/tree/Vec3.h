// A direction or colour of the tree's scene: three 32-bit floats (x east, y up, z south for directions).
#pragma once

#include <cmath>

namespace quillmere::core {

struct Vec3 {
    float x = 0;
    float y = 0;
    float z = 0;

    // Component by component; a NaN component is never equal.
    bool operator==(const Vec3&) const = default;
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 operator*(float s, Vec3 a) { return a * s; }
inline float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float length(Vec3 a) { return std::sqrt(dot(a, a)); }

}  // namespace quillmere::core
