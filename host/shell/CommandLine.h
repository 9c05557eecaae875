#pragma once
// What the program answers on its command line before it starts anything: the usage, the
// version, an option it does not know, and a value that is missing or names no pane. The
// arguments it knows are its own flags (the demo's among them), its options with a value, and
// Qt's standard options, which desktops and session managers pass and Qt takes for itself.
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
// The one line a refused command line ends with.
std::string usageLine();
// The answer for these arguments (without the program name), or none when the program should start.
std::optional<Answer> answer(const std::vector<std::string>& arguments);

}  // namespace quillmere::host::CommandLine
