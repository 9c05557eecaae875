#include "testing/atspi/AtspiWalk.h"

#include <atspi/atspi.h>

#include <functional>

namespace quillmere::testing {

namespace {

constexpr int maxDepth = 40;
constexpr std::size_t maxNodes = 6000;

std::string take(gchar* text) {
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

struct Ref {
    explicit Ref(AtspiAccessible* a) : p(a) { }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        if (p) g_object_unref(p);
    }
    AtspiAccessible* p;
};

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

// Walks the program's showing windows (or the one named `only`), handing each element to `each`
// until it answers false.
void walk(pid_t pid, const std::string& only, const std::function<bool(const AccessibleNode&)>& each) {
    Ref app(application(pid));
    if (!app.p) return;
    std::size_t seen = 0;
    bool more = true;
    std::function<void(AtspiAccessible*, int, const std::string&, const std::string&)> visit =
        [&](AtspiAccessible* a, int depth, const std::string& parentRole, const std::string& window) {
            if (!more || depth > maxDepth || ++seen > maxNodes) return;
            const AccessibleNode node = describe(a, depth, parentRole, window);
            if (!node.showing && depth > 1) return;
            if (!each(node)) {
                more = false;
                return;
            }
            const gint count = atspi_accessible_get_child_count(a, nullptr);
            for (gint i = 0; i < count && more && seen < maxNodes; ++i) {
                Ref child(atspi_accessible_get_child_at_index(a, i, nullptr));
                if (child.p) visit(child.p, depth + 1, node.role, window);
            }
        };
    const gint count = atspi_accessible_get_child_count(app.p, nullptr);
    for (gint i = 0; i < count && more && i < 100; ++i) {
        Ref window(atspi_accessible_get_child_at_index(app.p, i, nullptr));
        if (!window.p) continue;
        const AccessibleNode top = describe(window.p, 1, "application", "");
        if (!top.showing || (!only.empty() && top.name != only)) continue;
        visit(window.p, 1, "application", top.name);
    }
}

}  // namespace

bool AtspiWalk::connect(std::string& problem) {
    static const int started = atspi_init();
    // atspi_init answers 1 when it was already set up.
    if (started != 0 && started != 1) {
        problem = "the accessibility bus did not answer";
        return false;
    }
    atspi_set_timeout(3000, 10000);
    return true;
}

std::vector<std::string> AtspiWalk::windows(pid_t pid) {
    std::vector<std::string> out;
    walk(pid, {}, [&](const AccessibleNode& n) {
        if (n.depth == 1) out.push_back(n.name);
        return true;
    });
    return out;
}

std::vector<AccessibleNode> AtspiWalk::nodes(pid_t pid, const std::string& window) {
    std::vector<AccessibleNode> out;
    walk(pid, window, [&](const AccessibleNode& n) {
        out.push_back(n);
        return true;
    });
    return out;
}

std::optional<AccessibleNode> AtspiWalk::focused(pid_t pid) {
    std::optional<AccessibleNode> found;
    walk(pid, {}, [&](const AccessibleNode& n) {
        if (n.focused && n.depth > 1) found = n;
        return true;
    });
    return found;
}

}  // namespace quillmere::testing
