#pragma once
// The checks the scripted runtime makes on the host's launch line before it follows its script:
// every key the host must write, with its JSON type, no key the host must not write, and paths
// written with plain slashes.
#include <optional>
#include <string>

namespace quillmere::testing {

// Nothing when the line is an acceptable launch line; otherwise the reason it is not.
std::optional<std::string> checkLaunchLine(const std::string& line);

}  // namespace quillmere::testing
