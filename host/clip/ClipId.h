#pragma once
// The id of one clip: it names the clip's capture folder and travels with the "clip" command, so the
// core's answers can be matched to the clip. The millisecond time comes first, then random characters.
#include <cstdint>
#include <functional>
#include <string>

namespace quillmere::host {

// Time in base 32 (0-9, A-V, no padding) with I, L, O and U made X, then characters drawn from
// "0123456789ABCDEFGHJKMNPQRSTVWXYZ" by the top 5 bits of each random value, up to 26 characters.
std::string makeClipId(std::uint64_t milliseconds, const std::function<std::uint64_t()>& random64);

// The same from the current time and the system's random source.
std::string makeClipId();

}  // namespace quillmere::host
