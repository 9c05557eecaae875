#pragma once
// A per-thread count of the steps the scanners over outside text take (one per character, element or
// comparison they look at), so tests can check that their work grows linearly with the input without
// timing anything. The program never reads it; counting costs one thread-local increment.
#include <cstdint>

namespace quillmere::core::WorkSteps {

inline thread_local std::uint64_t count = 0;

inline void add(std::uint64_t steps = 1) noexcept { count += steps; }

}  // namespace quillmere::core::WorkSteps
