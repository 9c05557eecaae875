#pragma once
// What the clip fixture window shows, shared by the window program and the tests that read it back:
// a fixed-size window of numbered labels in order and one password field whose program exposes its
// text (as careless toolkits do), focused with its text selected.
#include <QString>

namespace quillmere::testing::ClipFixture {

inline constexpr int kWidth = 420;
inline constexpr int kHeight = 560;
inline constexpr const char* kTitle = "Clip fixture window";
inline constexpr const char* kSecret = "correct-horse-battery-staple-7731";
// The program's name, which is also its X11 class and so names its application entry
// "quillmere-clip-fixture.desktop".
inline constexpr const char* kApplicationName = "quillmere-clip-fixture";

inline QString label(int number, int count) {
    return QStringLiteral("Fixture label %1 of %2, a line of the page").arg(number).arg(count);
}

}  // namespace quillmere::testing::ClipFixture
