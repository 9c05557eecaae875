#pragma once
// What the program answers on its command line before it starts anything: the usage, the
// version, and a "-Pane" value that names no pane. Every other argument is left to the launch
// (demo flags, and "-Key value" pairs that fill user defaults).
#include <optional>
#include <string>
#include <vector>

namespace quillmere::host::CommandLine {

struct Answer {
    std::string text;    // ends with a newline
    bool error = false;  // written to standard error, and the program exits 2; else standard output, exit 0
    int exitCode() const { return error ? 2 : 0; }
};

// The usage text: the options, the demo flags and the panes.
std::string usage();
// The answer for these arguments (without the program name), or none when the program should start.
std::optional<Answer> answer(const std::vector<std::string>& arguments);

}  // namespace quillmere::host::CommandLine
