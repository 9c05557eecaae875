#include "platform/capture/ScreenGrab.h"

#include "platform/capture/RegionSelector.h"
#include "platform/windows/X11Session.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QRegion>
#include <QScreen>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <thread>

namespace quillmere::platform {
namespace {

class UnavailableScreenGrab final : public ScreenGrab {
public:
    QImage grabWindow(std::uint32_t) override { return {}; }
    GrabResult grabRegion() override { return QImage(); }
    void clearForGrab(
        const std::vector<std::uint32_t>&, std::optional<std::uint32_t>, const std::function<void()>& hide) override {
        hide();
    }
};

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T> Reply<T> reply(T* value) { return Reply<T>(value, &std::free); }

// A window's rectangle in root coordinates; none when it is gone.
std::optional<QRect> onRoot(xcb_connection_t* c, xcb_window_t root, xcb_window_t window) {
    const auto geometry = reply(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    if (!geometry) return std::nullopt;
    const auto at =
        reply(xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr));
    if (!at) return std::nullopt;
    return QRect(at->dst_x, at->dst_y, geometry->width, geometry->height);
}

// What covers the screen for a window: the window itself, or the frame a window manager put
// around it (its ancestor just below the root); none when it is gone.
std::optional<xcb_window_t> topOf(xcb_connection_t* c, xcb_window_t root, xcb_window_t window) {
    constexpr int kMostFrames = 16;
    xcb_window_t top = window;
    for (int i = 0; i < kMostFrames; ++i) {
        const auto tree = reply(xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr));
        if (!tree) return std::nullopt;
        if (tree->parent == root || tree->parent == XCB_NONE) break;
        top = tree->parent;
    }
    return top;
}

bool mapped(xcb_connection_t* c, xcb_window_t window) {
    const auto attributes = reply(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    return attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED;
}

// The replies above are asked for without an error pointer, so a window that went away leaves its
// error among the connection's events; they are let go once a grab is done with them.
void drain(xcb_connection_t* c) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) std::free(event);
}

// Grabs through Qt's own display connection, so the program must run on Qt's X11 platform; on any
// other (offscreen, a Wayland compositor) it gives no image.
class X11ScreenGrab final : public ScreenGrab {
public:
    ~X11ScreenGrab() override {
        if (own_) xcb_disconnect(own_);
    }

    QImage grabWindow(std::uint32_t windowId) override {
        if (!onX11() || windowId == 0) return {};
        QScreen* screen = QGuiApplication::primaryScreen();
        return screen ? screen->grabWindow(windowId).toImage() : QImage();
    }

    GrabResult grabRegion() override {
        if (!onX11()) return QImage();
        QRect geometry;
        qreal ratio = 1.0;
        const QImage frozen = RegionSelector::frozenDesktop(geometry, ratio);
        if (frozen.isNull()) return QImage();
        return RegionSelector::select(frozen, geometry, ratio);
    }

    // Without a compositor a window that is taken away leaves its pixels on the screen until the
    // windows below draw that part again, so the wait is for their drawing (the server's damage
    // reports), not only for the unmapping.
    void clearForGrab(const std::vector<std::uint32_t>& ours, std::optional<std::uint32_t> target,
        const std::function<void()>& hide) override {
        xcb_connection_t* qt = qtConnection();
        if (ours.empty() || !qt || !connected()) {
            hide();
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + kClearLimit;
        const xcb_window_t under = target.value_or(root_);
        const std::optional<QRect> area = onRoot(own_, root_, under);
        QRegion uncovered;
        for (const std::uint32_t window : ours)
            if (const auto rect = onRoot(own_, root_, window); rect && area) uncovered += rect->intersected(*area);
        xcb_damage_damage_t damage = XCB_NONE;
        if (damageEvent_ && !uncovered.isEmpty()) {
            damage = xcb_generate_id(own_);
            xcb_damage_create(own_, damage, under, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
            std::free(xcb_get_input_focus_reply(own_, xcb_get_input_focus(own_), nullptr));
        }
        // Found before the windows go: a window manager may take a frame apart once its window is
        // unmapped, and then the window no longer leads to it.
        std::vector<xcb_window_t> tops;
        for (const std::uint32_t window : ours)
            if (const auto top = topOf(own_, root_, window)) tops.push_back(*top);
        hide();
        // Qt's own connection carries the unmapping; once it has answered, the server has done it.
        xcb_flush(qt);
        std::free(xcb_get_input_focus_reply(qt, xcb_get_input_focus(qt), nullptr));
        auto shown = [&] { return std::ranges::any_of(tops, [&](xcb_window_t top) { return mapped(own_, top); }); };
        while (shown() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (damage == XCB_NONE) {
            drain(own_);
            return;
        }
        while (!uncovered.isEmpty() && std::chrono::steady_clock::now() < deadline) {
            bool drawn = false;
            while (xcb_generic_event_t* event = xcb_poll_for_event(own_)) {
                const auto* notify = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
                if ((event->response_type & 0x7f) == damageEvent_ + XCB_DAMAGE_NOTIFY && notify->damage == damage) {
                    uncovered -= QRect(area->x() + notify->area.x, area->y() + notify->area.y, notify->area.width,
                        notify->area.height);
                    drawn = true;
                }
                std::free(event);
            }
            if (!drawn) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Reports of this one still on their way are told apart from a later one's by its id; the
        // round trip brings them and any error in, so none is left waiting on the connection.
        xcb_damage_destroy(own_, damage);
        std::free(xcb_get_input_focus_reply(own_, xcb_get_input_focus(own_), nullptr));
        drain(own_);
    }

private:
    static bool onX11() { return qGuiApp && QGuiApplication::platformName() == QLatin1String("xcb"); }

    static xcb_connection_t* qtConnection() {
        if (!onX11()) return nullptr;
        auto* native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        return native ? native->connection() : nullptr;
    }

    // Our own connection, for the map states and the damage reports (Qt's reads its events itself).
    bool connected() {
        if (own_ && !xcb_connection_has_error(own_)) return true;
        if (own_) xcb_disconnect(own_);
        own_ = X11Session::connect();
        if (!own_) return false;
        const xcb_setup_t* setup = xcb_get_setup(own_);
        root_ = xcb_setup_roots_iterator(setup).data->root;
        damageEvent_ = 0;
        const xcb_query_extension_reply_t* extension = xcb_get_extension_data(own_, &xcb_damage_id);
        if (extension && extension->present) {
            const auto version = reply(xcb_damage_query_version_reply(
                own_, xcb_damage_query_version(own_, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION), nullptr));
            if (version) damageEvent_ = extension->first_event;
        }
        return true;
    }

    xcb_connection_t* own_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    std::uint8_t damageEvent_ = 0;
};

}  // namespace

std::unique_ptr<ScreenGrab> ScreenGrab::desktop() {
    if (X11Session::hasDisplay()) return std::make_unique<X11ScreenGrab>();
    return std::make_unique<UnavailableScreenGrab>();
}

}  // namespace quillmere::platform
