#pragma once
// The X11 display the desktop layers talk to, each over its own connection. A session without
// DISPLAY (Wayland only, or no display at all) has none, and every layer answers "not available".
struct xcb_connection_t;

namespace quillmere::platform::X11Session {

bool hasDisplay();
// A new connection to $DISPLAY, or null when there is none or it cannot be reached.
xcb_connection_t* connect();

}  // namespace quillmere::platform::X11Session
