/*
 * Reads another program's windows and elements through the AT-SPI accessibility bus and copies
 * them into plain records. The public calls find a program by its process id and share one
 * depth-first walk, each passing it a visitor that keeps what it wants and may end the walk.
 * Connecting comes first, since it sets up the library the other calls use. Bus objects stay
 * inside this code: callers get strings, numbers and flags that outlive the walk.
 */
#include "testing/atspi/AtspiWalk.h"

#include <atspi/atspi.h>

#include <functional>

namespace quillmere::testing {

namespace {

// Bounds on one walk, so a very deep, huge or changing tree still ends. Past them the walk leaves
// elements out without reporting it.
constexpr std::size_t maxDepth = 40;
constexpr std::size_t maxNodes = 6000;

// Takes ownership of a GLib string: copies it, then releases it with g_free. Null, as a failed
// call returns, becomes an empty string.
std::string take(gchar* text) {
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// Owns one reference and drops it at scope end, on early returns and `continue` too. Copying is
// deleted because two owners would unref the same object twice.
struct Ref {
    explicit Ref(AtspiAccessible* a) : p(a) { }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        if (p) g_object_unref(p);
    }
    AtspiAccessible* p;
};

// The caller owns the returned reference; those of programs that don't match are dropped on the
// way. Null when no match is among the first 500.
AtspiAccessible* application(pid_t pid) {
    Ref desktop(atspi_get_desktop(0));
    if (!desktop.p) return nullptr;
    const gint count = atspi_accessible_get_child_count(desktop.p, nullptr);
    for (gint i = 0; i < count && i < 500; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop.p, i, nullptr);
        if (!app) continue;
        if (static_cast<pid_t>(atspi_accessible_get_process_id(app, nullptr)) == pid) return app;
        g_object_unref(app);
    }
    return nullptr;
}

// Errors are not reported: text that can't be read is empty, and states or extents that can't be
// read leave the node's defaults.
AccessibleNode describe(AtspiAccessible* a, int depth, const std::string& parentRole, const std::string& window) {
    AccessibleNode n;
    n.role = take(atspi_accessible_get_role_name(a, nullptr));
    n.name = take(atspi_accessible_get_name(a, nullptr));
    n.description = take(atspi_accessible_get_description(a, nullptr));
    if (AtspiStateSet* states = atspi_accessible_get_state_set(a)) {
        n.focusable = atspi_state_set_contains(states, ATSPI_STATE_FOCUSABLE);
        n.focused = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
        n.showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
        n.enabled = atspi_state_set_contains(states, ATSPI_STATE_ENABLED);
        g_object_unref(states);
    }
    if (AtspiComponent* component = atspi_accessible_get_component_iface(a)) {
        if (AtspiRect* r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
            n.x = r->x;
            n.y = r->y;
            n.width = r->width;
            n.height = r->height;
            g_free(r);
        }
        g_object_unref(component);
    }
    n.depth = depth;
    n.parentRole = parentRole;
    n.window = window;
    return n;
}

// Walks the program's showing windows (or the one named `only`), depth first, handing each
// showing element to `each` with the path of elements down to it (the window first) until it
// answers false. Only the states are read on the way; `each` describes what it needs.
using Visit = std::function<bool(const std::vector<AtspiAccessible*>& path, bool focused)>;

// The pointers in `path` are borrowed from the Refs on the stack, so a visitor must copy what it
// needs before it returns.
void walk(pid_t pid, const std::string& only, const Visit& each) {
    Ref app(application(pid));
    if (!app.p) return;
    std::size_t seen = 0;
    bool more = true;
    std::vector<AtspiAccessible*> path;
    std::function<void(AtspiAccessible*)> visit = [&](AtspiAccessible* a) {
        // Hidden elements count towards the limit too, as each costs a bus call before it is known
        // to be hidden.
        if (!more || path.size() >= maxDepth || ++seen > maxNodes) return;
        bool showing = false, focused = false;
        if (AtspiStateSet* states = atspi_accessible_get_state_set(a)) {
            showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
            focused = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
            g_object_unref(states);
        }
        // A hidden element takes its whole subtree out of the walk.
        if (!showing) return;
        path.push_back(a);
        // Clearing `more` stops children, siblings and later windows alike, while the pop below
        // still runs at each level.
        if (!each(path, focused)) more = false;
        const gint count = more ? atspi_accessible_get_child_count(a, nullptr) : 0;
        for (gint i = 0; i < count && more && seen < maxNodes; ++i) {
            Ref child(atspi_accessible_get_child_at_index(a, i, nullptr));
            if (child.p) visit(child.p);
        }
        path.pop_back();
    };
    const gint count = atspi_accessible_get_child_count(app.p, nullptr);
    for (gint i = 0; i < count && more && i < 100; ++i) {
        Ref window(atspi_accessible_get_child_at_index(app.p, i, nullptr));
        if (!window.p) continue;
        if (!only.empty() && take(atspi_accessible_get_name(window.p, nullptr)) != only) continue;
        visit(window.p);
    }
}

// For a path of window, panel, button and `at` 2, the button gets depth 3, the panel's role as
// parent role and the window's name.
AccessibleNode describeAt(const std::vector<AtspiAccessible*>& path, std::size_t at) {
    const std::string parentRole = at > 0 ? take(atspi_accessible_get_role_name(path[at - 1], nullptr)) : "";
    return describe(path[at], static_cast<int>(at) + 1, parentRole, take(atspi_accessible_get_name(path[0], nullptr)));
}

}  // namespace

bool AtspiWalk::connect(std::string& problem) {
    // Being static, this runs once per process, and later calls reuse its answer, a failure
    // included.
    static const int started = atspi_init();
    // atspi_init answers 1 when it was already set up.
    if (started != 0 && started != 1) {
        problem = "the accessibility bus did not answer";
        return false;
    }
    // In milliseconds: 3 seconds for a call, 10 for a program that is still starting.
    atspi_set_timeout(3000, 10000);
    return true;
}

std::vector<std::string> AtspiWalk::windows(pid_t pid) {
    std::vector<std::string> out;
    walk(pid, {}, [&](const std::vector<AtspiAccessible*>& path, bool) {
        if (path.size() == 1) out.push_back(take(atspi_accessible_get_name(path[0], nullptr)));
        // Answering false here would end the whole walk and lose the later windows, so deeper
        // elements are visited and passed over.
        return true;
    });
    return out;
}

std::vector<AccessibleNode> AtspiWalk::nodes(pid_t pid, const std::string& window) {
    std::vector<AccessibleNode> out;
    walk(pid, window, [&](const std::vector<AtspiAccessible*>& path, bool) {
        out.push_back(describeAt(path, path.size() - 1));
        return true;
    });
    return out;
}

std::optional<AccessibleNode> AtspiWalk::focused(pid_t pid) {
    std::optional<AccessibleNode> found;
    walk(pid, {}, [&](const std::vector<AtspiAccessible*>& path, bool focused) {
        // A path of one is the window itself, which is not reported as the focus.
        if (!focused || path.size() < 2) return true;
        AccessibleNode node = describeAt(path, path.size() - 1);
        if (node.role == "list item" && path.size() > 2) {
            // A list's current item says it is focused whether or not the list has the keyboard;
            // when the list has it, the stop is the list.
            AccessibleNode list = describeAt(path, path.size() - 2);
            // Going on lets the element that really has the keyboard be found later in the walk.
            if (!list.focused) return true;
            node = list;
        }
        found = node;
        return false;
    });
    return found;
}

}  // namespace quillmere::testing
