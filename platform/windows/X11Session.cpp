/*
 * Opens xcb connections to the display that DISPLAY names; each caller owns the one it gets.
 */
#include "platform/windows/X11Session.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace quillmere::platform::X11Session {

bool hasDisplay() {
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

xcb_connection_t* connect() {
    if (!hasDisplay()) return nullptr;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    // xcb_connect hands back an object even on failure, which still has to be disconnected.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return connection;
}

}  // namespace quillmere::platform::X11Session
