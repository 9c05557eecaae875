#pragma once
// Bounds on the runtime channel. A line longer than this, in either direction, is dropped with a
// log line instead of being buffered without bound; the same bound caps what may wait to be
// written to the runtime's input.
#include <cstddef>

namespace quillmere::host {

inline constexpr std::size_t kMaxChannelLineBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxQueuedChannelBytes = 16 * 1024 * 1024;

}  // namespace quillmere::host
