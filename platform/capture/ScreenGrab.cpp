#include "platform/capture/ScreenGrab.h"

#include "platform/capture/RegionSelector.h"
#include "platform/windows/X11Session.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QRegion>
#include <QScreen>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <thread>

namespace quillmere::platform {
namespace {

class UnavailableScreenGrab final : public ScreenGrab {
public:
    WindowGrab grabWindow(std::uint32_t) override { return QImage(); }
    void grabRegion(std::function<void(GrabResult)> done) override { answerLater(std::move(done), QImage()); }
    void clearForGrab(
        const std::vector<std::uint32_t>&, std::optional<std::uint32_t>, const std::function<void()>& hide) override {
        hide();
    }
    static void answerLater(std::function<void(GrabResult)> done, GrabResult value) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [done = std::move(done), value = std::move(value)] { done(value); },
            Qt::QueuedConnection);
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

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    const auto answer = reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return answer ? answer->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

void roundTrip(xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

// Grabs through our own display connection for the windows' contents and Qt's screens for the
// region, so the program must run on Qt's X11 platform; on any other (offscreen, a Wayland
// compositor) it gives no image.
class X11ScreenGrab final : public ScreenGrab {
public:
    ~X11ScreenGrab() override {
        selector_.reset();
        if (own_) xcb_disconnect(own_);
    }

    WindowGrab grabWindow(std::uint32_t windowId) override {
        if (!onX11() || windowId == 0 || !connected()) return QImage();
        const auto attributes =
            reply(xcb_get_window_attributes_reply(own_, xcb_get_window_attributes(own_, windowId), nullptr));
        const std::optional<QRect> rect = onRoot(own_, root_, windowId);
        if (!attributes || !rect) return finish(WindowGone{});
        if (attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            return finish(minimized(windowId) ? WindowGrab(WindowMinimized{}) : WindowGrab(WindowGone{}));
        // The part beyond the screen's edges has nothing the user sees; it is cut off (the display
        // would refuse a read of it from a window it does not keep off the screen anyway).
        const QRect visible = rect->intersected(screenRect());
        if (visible.isEmpty()) return finish(QImage());
        const auto x = static_cast<std::int16_t>(visible.x() - rect->x());
        const auto y = static_cast<std::int16_t>(visible.y() - rect->y());
        xcb_generic_error_t* error = nullptr;
        const auto image = reply(xcb_get_image_reply(own_,
            xcb_get_image(own_, XCB_IMAGE_FORMAT_Z_PIXMAP, windowId, x, y, static_cast<std::uint16_t>(visible.width()),
                static_cast<std::uint16_t>(visible.height()), ~0u),
            &error));
        std::free(error);
        if (!image) {
            // Closed between the look and the read.
            const auto still =
                reply(xcb_get_window_attributes_reply(own_, xcb_get_window_attributes(own_, windowId), nullptr));
            return finish(still ? WindowGrab(QImage()) : WindowGrab(WindowGone{}));
        }
        QImage picture = toImage(*image, visible.size());
        // A display of another pixel layout: the screen's copy of the same part, as Qt reads it.
        if (picture.isNull())
            if (QScreen* screen = QGuiApplication::primaryScreen())
                picture = screen->grabWindow(0, visible.x(), visible.y(), visible.width(), visible.height()).toImage();
        return finish(std::move(picture));
    }

    void grabRegion(std::function<void(GrabResult)> done) override {
        QRect geometry;
        qreal ratio = 1.0;
        const QImage frozen = onX11() ? RegionSelector::frozenDesktop(geometry, ratio) : QImage();
        if (frozen.isNull()) {
            UnavailableScreenGrab::answerLater(std::move(done), QImage());
            return;
        }
        // The selector is ours until it answers; the answer goes out only while this grab still
        // exists, and the selector with it.
        std::weak_ptr<bool> alive = alive_;
        selector_ = RegionSelector::select(
            frozen, geometry, ratio, [this, alive, done = std::move(done)](const GrabResult& result) {
                if (alive.expired()) return;
                selector_.reset();
                done(result);
            });
    }

    void keepContents(bool on) override {
        if (!onX11() || !connected() || !composite_) return;
        if (on && !redirected_ && !compositing()) {
            // Automatic: the display itself still puts every window on the screen, but from a copy
            // it keeps of the window, so a window under ours loses nothing while it is covered.
            // This connection holds it; if the program ends, the display lets it go.
            const xcb_void_cookie_t asked =
                xcb_composite_redirect_subwindows_checked(own_, root_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
            xcb_generic_error_t* error = xcb_request_check(own_, asked);
            redirected_ = error == nullptr;
            std::free(error);
        } else if (!on && redirected_) {
            xcb_composite_unredirect_subwindows(own_, root_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
            redirected_ = false;
            roundTrip(own_);
            drain(own_);
        }
    }

    // Every window's contents are kept while a compositor runs or while we asked for them; then a
    // window's own picture is read whole, and what our panels covered comes back on the screen from
    // those copies, without the owners drawing. Otherwise the owners must draw it again.
    void clearForGrab(const std::vector<std::uint32_t>& ours, std::optional<std::uint32_t> target,
        const std::function<void()>& hide) override {
        xcb_connection_t* qt = qtConnection();
        if (ours.empty() || !qt || !connected()) {
            hide();
            return;
        }
        const bool kept = redirected_ || (composite_ && compositing());
        if (target && kept) {
            hide();
            xcb_flush(qt);
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + kClearLimit;
        const xcb_window_t under = target.value_or(root_);
        const std::optional<QRect> area = onRoot(own_, root_, under);
        QRegion uncovered;
        for (const std::uint32_t window : ours)
            if (const auto rect = onRoot(own_, root_, window); rect && area) uncovered += rect->intersected(*area);
        // What leaves the screen is what covers it: a window manager's frame around a panel. Found
        // before the windows go, as a manager may take a frame apart once its window is unmapped.
        std::set<xcb_window_t> leaving;
        for (const std::uint32_t window : ours)
            if (const auto top = topOf(own_, root_, window); top && mapped(own_, *top)) leaving.insert(*top);
        // Painting that happens before the last of them has left may still show them, so only the
        // damage reported after their unmapping counts. Both come as events on this one connection,
        // in the order the display made them.
        const std::uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        for (const xcb_window_t top : leaving) xcb_change_window_attributes(own_, top, XCB_CW_EVENT_MASK, &structure);
        xcb_damage_damage_t damage = XCB_NONE;
        if (damageEvent_ && area && !uncovered.isEmpty()) {
            damage = xcb_generate_id(own_);
            xcb_damage_create(own_, damage, under, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        }
        roundTrip(own_);
        hide();
        xcb_flush(qt);
        while (std::chrono::steady_clock::now() < deadline) {
            bool seen = false;
            while (xcb_generic_event_t* event = xcb_poll_for_event(own_)) {
                seen = true;
                const std::uint8_t type = event->response_type & 0x7f;
                if (type == XCB_UNMAP_NOTIFY) {
                    leaving.erase(reinterpret_cast<const xcb_unmap_notify_event_t*>(event)->window);
                } else if (type == XCB_DESTROY_NOTIFY) {
                    leaving.erase(reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window);
                } else if (damage != XCB_NONE && type == damageEvent_ + XCB_DAMAGE_NOTIFY) {
                    const auto* notify = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
                    if (notify->damage == damage && leaving.empty())
                        uncovered -= QRect(area->x() + notify->area.x, area->y() + notify->area.y, notify->area.width,
                            notify->area.height);
                }
                std::free(event);
            }
            if (leaving.empty() && (damage == XCB_NONE || uncovered.isEmpty())) break;
            if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Reports of this one still on their way are told apart from a later one's by its id; the
        // round trip brings them and any error in, so none is left waiting on the connection.
        if (damage != XCB_NONE) xcb_damage_destroy(own_, damage);
        const std::uint32_t none = 0;
        for (const std::uint32_t window : ours)
            if (const auto top = topOf(own_, root_, window))
                xcb_change_window_attributes(own_, *top, XCB_CW_EVENT_MASK, &none);
        roundTrip(own_);
        drain(own_);
    }

private:
    static bool onX11() { return qGuiApp && QGuiApplication::platformName() == QLatin1String("xcb"); }

    static xcb_connection_t* qtConnection() {
        if (!onX11()) return nullptr;
        auto* native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        return native ? native->connection() : nullptr;
    }

    template <typename T> T finish(T value) {
        drain(own_);
        return value;
    }

    QRect screenRect() const {
        const auto geometry = reply(xcb_get_geometry_reply(own_, xcb_get_geometry(own_, root_), nullptr));
        return geometry ? QRect(0, 0, geometry->width, geometry->height) : QRect();
    }

    // Whether a compositor owns this screen's selection.
    bool compositing() {
        if (compositorSelection_ == XCB_ATOM_NONE) return false;
        const auto owner =
            reply(xcb_get_selection_owner_reply(own_, xcb_get_selection_owner(own_, compositorSelection_), nullptr));
        return owner && owner->owner != XCB_NONE;
    }

    // An unmapped window the user minimized: iconic by the ICCCM state its manager keeps, or hidden
    // by the desktop's own window state.
    bool minimized(xcb_window_t window) {
        if (wmState_ != XCB_ATOM_NONE) {
            const auto state = reply(
                xcb_get_property_reply(own_, xcb_get_property(own_, 0, window, wmState_, wmState_, 0, 1), nullptr));
            if (state && state->format == 32 && xcb_get_property_value_length(state.get()) >= 4) {
                constexpr std::uint32_t kIconic = 3;
                if (*static_cast<const std::uint32_t*>(xcb_get_property_value(state.get())) == kIconic) return true;
            }
        }
        if (netWmState_ == XCB_ATOM_NONE || hidden_ == XCB_ATOM_NONE) return false;
        // A window names a handful of states; more than 64 is no real window's.
        const auto states = reply(xcb_get_property_reply(
            own_, xcb_get_property(own_, 0, window, netWmState_, XCB_ATOM_ATOM, 0, 64), nullptr));
        if (!states || states->format != 32) return false;
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(states.get()));
        const auto count = static_cast<std::size_t>(xcb_get_property_value_length(states.get())) / 4;
        return std::find(atoms, atoms + count, hidden_) != atoms + count;
    }

    // The image of a window of depth 24 or 32 in 32-bit pixels with the usual channel masks (the
    // visuals of every X11 desktop in use); anything else gives no image.
    QImage toImage(const xcb_get_image_reply_t& image, QSize size) const {
        const xcb_setup_t* setup = xcb_get_setup(own_);
        if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST || (image.depth != 24 && image.depth != 32)) return {};
        int bitsPerPixel = 0;
        for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
            if (f.data->depth == image.depth) bitsPerPixel = f.data->bits_per_pixel;
        if (bitsPerPixel != 32 || !usualMasks(image.visual)) return {};
        const auto stride = static_cast<std::size_t>(size.width()) * 4;
        const auto length = static_cast<std::size_t>(xcb_get_image_data_length(&image));
        if (length < stride * static_cast<std::size_t>(size.height())) return {};
        const bool alpha = image.depth == 32;
        QImage out(size, alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        if (out.isNull()) return {};
        const std::uint8_t* data = xcb_get_image_data(&image);
        for (int row = 0; row < size.height(); ++row) {
            auto* line = reinterpret_cast<std::uint32_t*>(out.scanLine(row));
            std::memcpy(line, data + stride * static_cast<std::size_t>(row), stride);
            // A window without alpha leaves the fourth byte to chance.
            if (!alpha)
                for (int col = 0; col < size.width(); ++col) line[col] |= 0xff000000u;
        }
        return out;
    }

    bool usualMasks(xcb_visualid_t visual) const {
        for (auto screen = xcb_setup_roots_iterator(xcb_get_setup(own_)); screen.rem; xcb_screen_next(&screen))
            for (auto depth = xcb_screen_allowed_depths_iterator(screen.data); depth.rem; xcb_depth_next(&depth))
                for (auto v = xcb_depth_visuals_iterator(depth.data); v.rem; xcb_visualtype_next(&v))
                    if (v.data->visual_id == visual)
                        return v.data->red_mask == 0xff0000u && v.data->green_mask == 0xff00u &&
                            v.data->blue_mask == 0xffu;
        return false;
    }

    // Our own connection, for the windows' contents, the map states and the damage reports (Qt's
    // reads its events itself).
    bool connected() {
        if (own_ && !xcb_connection_has_error(own_)) return true;
        if (own_) xcb_disconnect(own_);
        redirected_ = false;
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
        composite_ = false;
        const xcb_query_extension_reply_t* composite = xcb_get_extension_data(own_, &xcb_composite_id);
        if (composite && composite->present) {
            const auto version = reply(xcb_composite_query_version_reply(own_,
                xcb_composite_query_version(own_, XCB_COMPOSITE_MAJOR_VERSION, XCB_COMPOSITE_MINOR_VERSION), nullptr));
            composite_ = version && (version->major_version > 0 || version->minor_version >= 2);
        }
        compositorSelection_ = internAtom(own_, "_NET_WM_CM_S0");
        wmState_ = internAtom(own_, "WM_STATE");
        netWmState_ = internAtom(own_, "_NET_WM_STATE");
        hidden_ = internAtom(own_, "_NET_WM_STATE_HIDDEN");
        return true;
    }

    xcb_connection_t* own_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    std::uint8_t damageEvent_ = 0;
    bool composite_ = false;
    bool redirected_ = false;
    xcb_atom_t compositorSelection_ = XCB_ATOM_NONE;
    xcb_atom_t wmState_ = XCB_ATOM_NONE;
    xcb_atom_t netWmState_ = XCB_ATOM_NONE;
    xcb_atom_t hidden_ = XCB_ATOM_NONE;
    std::unique_ptr<QWindow> selector_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<ScreenGrab> ScreenGrab::desktop() {
    if (X11Session::hasDisplay()) return std::make_unique<X11ScreenGrab>();
    return std::make_unique<UnavailableScreenGrab>();
}

}  // namespace quillmere::platform
