/*
 * Asks the X server which windows are stacked on the screen and works out the program in front,
 * with its name, entry id and icon. The stacking list is read from the top; the chosen window's
 * class then leads to an application entry, and the window's own strings and icon fill in what the
 * entry lacks. All requests share one connection and one table of atoms, which must be loaded
 * before any query, so the public calls check availability first. When no connection can be made,
 * an object that answers with nothing takes its place.
 */
#include "platform/windows/Windows.h"

#include "platform/windows/DesktopEntries.h"
#include "platform/windows/X11Session.h"

#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QLocale>

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <utility>

namespace quillmere::platform {
namespace {

// Longest _NET_WM_ICON read, in 32-bit units (4 MiB): several large icons, never a whole screen.
constexpr std::uint32_t kIconUnits = 1u << 20;
// Side in pixels asked for when loading an entry's icon; an icon taken from the window itself
// keeps its own size.
constexpr int kIconSide = 128;

// Used where there is no X connection: callers get empty answers and need no null check.
class UnavailableWindows final : public Windows {
public:
    bool available() const override { return false; }
    std::optional<FrontApplication> frontApplication() override { return std::nullopt; }
    std::vector<WindowEntry> windowsFrontToBack() override { return {}; }
};

// Holds a reply that xcb allocated with malloc and frees it on each way out of a scope; a null
// reply is fine. It must not be copied, as both copies would free the same pointer.
template <typename T> struct Freed {
    T* value;
    ~Freed() { std::free(value); }
};

// Owns the connection it is given and closes it on destruction, so nobody else may disconnect it.
class X11Windows final : public Windows {
public:
    explicit X11Windows(xcb_connection_t* connection) : connection_(connection) {
        xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(connection_, &ewmh_);
        // Waits for the atoms asked for in the line before. If this fails, ready_ stays false, so
        // ewmh_ is neither used for queries nor wiped in the destructor.
        ready_ = cookies && xcb_ewmh_init_atoms_replies(&ewmh_, cookies, nullptr);
    }
    ~X11Windows() override {
        if (ready_) xcb_ewmh_connection_wipe(&ewmh_);
        xcb_disconnect(connection_);
    }

    // Asked anew on each call, because a connection that breaks later stays in error for good.
    bool available() const override { return ready_ && !xcb_connection_has_error(connection_); }

    // Picks the window in three steps, each tried only when the one before found nothing: the
    // active window if ordinary, the topmost ordinary one, then a minimized one. Name and icon are
    // looked up only for the window that was picked.
    std::optional<FrontApplication> frontApplication() override {
        if (!available()) return std::nullopt;
        xcb_window_t active = XCB_NONE;
        if (!xcb_ewmh_get_active_window_reply(&ewmh_, xcb_ewmh_get_active_window(&ewmh_, 0), &active, nullptr))
            active = XCB_NONE;
        // The active window when it is an ordinary one, whether or not it names its process (an
        // unnamed one is still the window in front: it is captured, never the one behind it); else
        // (a panel, a tool window such as our own clip card, or none) the topmost ordinary window, as
        // a floating panel leaves the program below it in front.
        const auto stack = stackTopDown();
        std::optional<std::pair<xcb_window_t, std::int64_t>> front;
        for (const auto& [entry, window] : stack) {
            // Being in the stack already means the window is viewable, so an active window that is
            // not on the screen is not picked here.
            if (window == active && entry.layer == 0) front = std::pair{window, entry.pid};
        }
        for (const auto& [entry, window] : stack) {
            if (front) break;
            if (entry.layer == 0) front = std::pair{window, entry.pid};
        }
        // Nothing ordinary on the screen, but a minimized window in front: it is named, so the user
        // hears why it is not captured instead of nothing happening.
        bool minimized = false;
        if (!front) {
            front = minimizedFront(active);
            minimized = front.has_value();
        }
        if (!front) return std::nullopt;
        FrontApplication app;
        app.pid = front->second;
        app.window = front->first;
        app.minimized = minimized;
        const auto [instance, windowClass] = wmClass(front->first);
        if (const auto entry = desktopEntry(instance, windowClass)) {
            app.name = entry->name;
            app.bundleId = entry->id;
            app.icon = entryIcon(entry->icon);
        } else {
            app.name = windowClass.empty() ? instance : windowClass;
        }
        // Reached when there is no entry, when the entry names no icon, and when its icon could
        // not be loaded.
        if (app.icon.isNull()) app.icon = windowIcon(front->first);
        return app;
    }

    std::vector<WindowEntry> windowsFrontToBack() override {
        std::vector<WindowEntry> entries;
        for (auto& [entry, window] : stackTopDown()) entries.push_back(entry);
        return entries;
    }

private:
    // The manager's stacking list from the top: viewable windows that are not the desktop itself.
    std::vector<std::pair<WindowEntry, xcb_window_t>> stackTopDown() {
        // An empty result stands for an unavailable connection, a manager that gives no list, and
        // a screen without windows alike.
        std::vector<std::pair<WindowEntry, xcb_window_t>> out;
        if (!available()) return out;
        xcb_ewmh_get_windows_reply_t list;
        if (!xcb_ewmh_get_client_list_stacking_reply(
                &ewmh_, xcb_ewmh_get_client_list_stacking(&ewmh_, 0), &list, nullptr))
            return out;
        // The ids are copied because the wipe that follows frees the memory list points into.
        std::vector<xcb_window_t> windows(list.windows, list.windows + list.windows_len);
        xcb_ewmh_get_windows_reply_wipe(&list);
        struct Asked {
            xcb_get_window_attributes_cookie_t attributes;
            xcb_get_property_cookie_t pid;
            xcb_get_property_cookie_t type;
        };
        // All requests are sent before the first reply is read. With 20 windows, that is 60
        // requests in one batch instead of 60 separate waits for the server.
        std::vector<Asked> asked;
        asked.reserve(windows.size());
        for (auto it = windows.rbegin(); it != windows.rend(); ++it)
            asked.push_back({xcb_get_window_attributes(connection_, *it), xcb_ewmh_get_wm_pid(&ewmh_, *it),
                xcb_ewmh_get_wm_window_type(&ewmh_, *it)});
        for (std::size_t i = 0; i < asked.size(); ++i) {
            // asked runs from the top while windows runs from the bottom: with three windows,
            // asked[0] belongs to windows[2].
            const xcb_window_t window = windows[windows.size() - 1 - i];
            Freed<xcb_get_window_attributes_reply_t> attributes{
                xcb_get_window_attributes_reply(connection_, asked[i].attributes, nullptr)};
            std::uint32_t pid = 0;
            if (!xcb_ewmh_get_wm_pid_reply(&ewmh_, asked[i].pid, &pid, nullptr)) pid = 0;
            // A window that names no type, or whose type cannot be read, counts as ordinary.
            bool normal = true;
            bool desktop = false;
            xcb_ewmh_get_atoms_reply_t types;
            if (xcb_ewmh_get_wm_window_type_reply(&ewmh_, asked[i].type, &types, nullptr)) {
                // The first type the window names is the one it means; later ones are fallbacks.
                if (types.atoms_len > 0) {
                    normal = types.atoms[0] == ewmh_._NET_WM_WINDOW_TYPE_NORMAL;
                    desktop = types.atoms[0] == ewmh_._NET_WM_WINDOW_TYPE_DESKTOP;
                }
                xcb_ewmh_get_atoms_reply_wipe(&types);
            }
            // Comes after all three replies were collected, since a reply left unread would stay
            // queued in the connection. The attributes are null when the window was closed after
            // the list was made.
            if (!attributes.value || attributes.value->map_state != XCB_MAP_STATE_VIEWABLE || desktop) continue;
            // Layer 0 marks an ordinary window and 1 any other type; frontApplication relies on
            // this. A pid of 0 means that the window names no process.
            out.push_back({WindowEntry{window, static_cast<std::int64_t>(pid), normal ? 0 : 1}, window});
        }
        return out;
    }

    // Looks for the hidden state that the window manager sets on minimized windows. A state that
    // cannot be read counts as not hidden.
    bool hidden(xcb_window_t window) {
        xcb_ewmh_get_atoms_reply_t states;
        if (!xcb_ewmh_get_wm_state_reply(&ewmh_, xcb_ewmh_get_wm_state(&ewmh_, window), &states, nullptr)) return false;
        const bool found = std::find(states.atoms, states.atoms + states.atoms_len, ewmh_._NET_WM_STATE_HIDDEN) !=
            states.atoms + states.atoms_len;
        xcb_ewmh_get_atoms_reply_wipe(&states);
        return found;
    }

    // The active window when the user minimized it, else the topmost minimized ordinary window of
    // the stacking list; with its process (0 when it names none).
    std::optional<std::pair<xcb_window_t, std::int64_t>> minimizedFront(xcb_window_t active) {
        // Reads the stacking list itself, because stackTopDown drops windows that are not viewable
        // and so can lose the minimized ones.
        xcb_ewmh_get_windows_reply_t list;
        if (!xcb_ewmh_get_client_list_stacking_reply(
                &ewmh_, xcb_ewmh_get_client_list_stacking(&ewmh_, 0), &list, nullptr))
            return std::nullopt;
        std::vector<xcb_window_t> windows(list.windows, list.windows + list.windows_len);
        xcb_ewmh_get_windows_reply_wipe(&list);
        if (active != XCB_NONE && std::find(windows.begin(), windows.end(), active) != windows.end())
            windows = {active};
        for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
            xcb_ewmh_get_atoms_reply_t types;
            bool normal = true;
            // Asked one window at a time, unlike in stackTopDown, as the search stops at the first
            // match.
            if (xcb_ewmh_get_wm_window_type_reply(&ewmh_, xcb_ewmh_get_wm_window_type(&ewmh_, *it), &types, nullptr)) {
                if (types.atoms_len > 0) normal = types.atoms[0] == ewmh_._NET_WM_WINDOW_TYPE_NORMAL;
                xcb_ewmh_get_atoms_reply_wipe(&types);
            }
            if (!normal || !hidden(*it)) continue;
            std::uint32_t pid = 0;
            if (!xcb_ewmh_get_wm_pid_reply(&ewmh_, xcb_ewmh_get_wm_pid(&ewmh_, *it), &pid, nullptr)) pid = 0;
            return std::pair{*it, static_cast<std::int64_t>(pid)};
        }
        return std::nullopt;
    }

    // Returns the instance and then the class, both empty when the property is missing or is not
    // made of bytes. The length of 256 counts 32-bit units, so up to 1024 bytes are read.
    std::pair<std::string, std::string> wmClass(xcb_window_t window) {
        Freed<xcb_get_property_reply_t> reply{xcb_get_property_reply(connection_,
            xcb_get_property(connection_, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr)};
        if (!reply.value || reply.value->format != 8) return {};
        const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.value));
        const std::string value(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply.value)));
        // The property holds two strings, each ended by a zero byte. For "term\0Term\0" the first
        // zero is at 4, the rest from 5 on is "Term\0", and cutting it at its own zero leaves
        // "Term". Without any zero the whole value is the instance.
        const std::size_t nul = value.find('\0');
        if (nul == std::string::npos) return {value, {}};
        std::string windowClass = value.substr(nul + 1);
        if (const std::size_t end = windowClass.find('\0'); end != std::string::npos) windowClass.resize(end);
        return {value.substr(0, nul), windowClass};
    }

    // Remembers misses as well as hits, so a window without an entry does not cause a scan of all
    // folders each time it is in front. An answer is kept as long as this object lives, even if
    // entries are installed or removed meanwhile.
    std::optional<DesktopEntry> desktopEntry(const std::string& instance, const std::string& windowClass) {
        // The separator keeps pairs such as ("ab", "c") and ("a", "bc") apart.
        const std::string key = instance + '\n' + windowClass;
        if (const auto it = entries_.find(key); it != entries_.end()) return it->second;
        auto entry = DesktopEntries::find(
            instance, windowClass, DesktopEntries::applicationFolders(), QLocale::system().name().toStdString());
        entries_.emplace(key, entry);
        return entry;
    }

    static QImage entryIcon(const std::string& icon) {
        if (icon.empty()) return {};
        const QString name = QString::fromStdString(icon);
        if (name.startsWith(u'/')) {
            QImageReader reader(name);
            reader.setScaledSize(QSize(kIconSide, kIconSide));
            // Gives a null image when the file is missing or unreadable, which sends the caller on
            // to the window's own icon.
            return reader.read();
        }
        // Theme icons pass through a pixmap, which needs a running GUI application.
        if (!qGuiApp) return {};
        const QIcon themed = QIcon::fromTheme(name);
        return themed.isNull() ? QImage() : themed.pixmap(kIconSide, kIconSide).toImage();
    }

    QImage windowIcon(xcb_window_t window) {
        Freed<xcb_get_property_reply_t> reply{xcb_get_property_reply(connection_,
            xcb_get_property(connection_, 0, window, ewmh_._NET_WM_ICON, XCB_ATOM_CARDINAL, 0, kIconUnits), nullptr)};
        if (!reply.value || reply.value->format != 32) return {};
        const auto* units = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.value));
        // The length is in bytes and the span counts 32-bit units, hence the division by 4.
        const auto count = static_cast<std::size_t>(xcb_get_property_value_length(reply.value)) / 4;
        // The span borrows the reply's memory, which is freed on return; the image has its own
        // copy of the pixels by then.
        return DesktopEntries::largestIcon({units, count});
    }

    xcb_connection_t* connection_;
    xcb_ewmh_connection_t ewmh_{};
    bool ready_ = false;
    // Keyed by instance, newline and class; an empty optional records that no entry was found.
    std::map<std::string, std::optional<DesktopEntry>> entries_;
};

}  // namespace

// Never returns null. An X connection whose atoms fail to load still gives an X11Windows, so
// callers should ask available() rather than infer it from getting an object.
std::unique_ptr<Windows> Windows::desktop() {
    if (xcb_connection_t* connection = X11Session::connect()) return std::make_unique<X11Windows>(connection);
    return std::make_unique<UnavailableWindows>();
}

}  // namespace quillmere::platform
