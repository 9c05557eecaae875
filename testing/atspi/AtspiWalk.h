#pragma once
// What a screen reader finds of another program over this session's accessibility bus: its
// windows, and in each the elements with their role, name, description, states and place on the
// screen, in the order the program lists them. For tests on a throwaway desktop (see
// testing/clip-fixture/PrivateDesktop.h, which starts the bus): start the desktop first.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace quillmere::testing {

struct AccessibleNode {
    std::string role;  // AT-SPI's role name: "push button", "check box", "list item", …
    std::string name;
    std::string description;
    bool focusable = false;
    bool focused = false;
    bool showing = false;
    bool enabled = false;
    int x = 0, y = 0, width = 0, height = 0;  // on the screen
    int depth = 0;
    std::string parentRole;
    std::string window;  // the name of the window it is in
};

class AtspiWalk {
public:
    // Connects to the accessibility bus once; false with the reason when it cannot.
    static bool connect(std::string& problem);
    // The names of the program's windows (frames and dialogs) that show, front to back as it lists them.
    static std::vector<std::string> windows(pid_t pid);
    // Every element of the program's showing windows (or of the one named `window`), depth first,
    // at most 40 levels deep and 6000 elements in all.
    static std::vector<AccessibleNode> nodes(pid_t pid, const std::string& window = {});
    // The element that has the keyboard now, if any (for a list, the list rather than its item).
    static std::optional<AccessibleNode> focused(pid_t pid);
};

}  // namespace quillmere::testing
