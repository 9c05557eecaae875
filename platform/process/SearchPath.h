#pragma once
// The program's own search path. An empty or relative entry of PATH names whatever folder the
// program was started in (or later runs a child in), so a file planted there with the name of a
// helper (xdg-open, a shell, an agent) would run in its place. The host cleans its PATH once, first
// thing, and every child it starts inherits the clean one.

#include <string>
#include <string_view>

namespace quillmere::platform {

// The absolute entries of a PATH value, in order; the empty and relative ones are dropped.
std::string absolutePathEntries(std::string_view path);

// Sets this process's PATH to its absolute entries; when none is left, to the system's usual
// folders (an empty PATH would search the working folder). An unset PATH stays unset. Call it
// before anything reads PATH or starts a child, while the process has a single thread.
void keepAbsoluteSearchPath();

}  // namespace quillmere::platform
