#pragma once
// A second connection to the test desktop's X server, as another program (the window manager's
// clients) would look at our windows: atoms, the root, and the 32-bit values of a window property.
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace quillmere::testing {

struct ServerView {
    ServerView() : c(xcb_connect(nullptr, nullptr)) { }
    ~ServerView() { xcb_disconnect(c); }
    ServerView(const ServerView&) = delete;
    ServerView& operator=(const ServerView&) = delete;

    xcb_atom_t atom(const char* name) const {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(
            xcb_intern_atom_reply(
                c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr),
            &std::free);
        return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }
    // The property's values when it holds 32-bit ones; nothing otherwise.
    std::vector<std::uint32_t> values(xcb_window_t w, const char* name, xcb_atom_t type) const {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> r(
            xcb_get_property_reply(c, xcb_get_property(c, 0, w, atom(name), type, 0, 1024), nullptr), &std::free);
        std::vector<std::uint32_t> out;
        if (!r || r->format != 32) return out;
        const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
        out.assign(v, v + xcb_get_property_value_length(r.get()) / 4);
        return out;
    }

    xcb_connection_t* c;
};

}  // namespace quillmere::testing
