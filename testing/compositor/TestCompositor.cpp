// A small compositing manager for the X11 test desktop: `quillmere-test-compositor` takes the
// screen's compositor selection, redirects every top-level window off the screen and paints them
// all, bottom to top, onto the root window every 16 ms, blending windows with an alpha channel and
// honouring _NET_WM_WINDOW_OPACITY, as a desktop's compositor does. It runs until it is ended; the
// display gives the windows back once it has gone.
#include <xcb/composite.h>
#include <xcb/render.h>
#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The handler does no more than set this flag. The main loop reads it once per pass, so the
// current frame and its pause end before the program disconnects.
volatile std::sig_atomic_t stopping = 0;
void stop(int) { stopping = 1; }

// Replies from xcb are allocated with malloc and belong to the caller, so each goes into a pointer
// that frees it. A null reply, which xcb gives for a failed request, is held as null and must be
// tested by the caller.
template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T> Reply<T> reply(T* value) { return Reply<T>(value, &std::free); }

xcb_atom_t atom(xcb_connection_t* c, const std::string& name) {
    // The 0 asks the server to create the atom when it does not exist yet, so NONE comes back only
    // when the request itself fails.
    const auto answer = reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr));
    return answer ? answer->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

struct Format {
    xcb_render_pictformat_t id = XCB_NONE;
    bool alpha = false;
};

// Every visual's picture format, and whether it carries alpha.
std::map<xcb_visualid_t, Format> visualFormats(xcb_connection_t* c) {
    std::map<xcb_visualid_t, Format> out;
    const auto formats = reply(xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr));
    if (!formats) return out;
    // Visuals name their picture format by id alone, so the alpha flags are gathered by id first
    // and joined to the visuals in the second pass. A zero alpha mask means a format without an
    // alpha channel.
    std::map<xcb_render_pictformat_t, bool> alpha;
    for (auto f = xcb_render_query_pict_formats_formats_iterator(formats.get()); f.rem;
         xcb_render_pictforminfo_next(&f))
        alpha[f.data->id] = f.data->direct.alpha_mask != 0;
    for (auto s = xcb_render_query_pict_formats_screens_iterator(formats.get()); s.rem; xcb_render_pictscreen_next(&s))
        for (auto d = xcb_render_pictscreen_depths_iterator(s.data); d.rem; xcb_render_pictdepth_next(&d))
            for (auto v = xcb_render_pictdepth_visuals_iterator(d.data); v.rem; xcb_render_pictvisual_next(&v))
                out[v.data->visual] = Format{v.data->format, alpha[v.data->format]};
    return out;
}

// The window's opacity, 0 to 1: its own _NET_WM_WINDOW_OPACITY, else that of the client a window
// manager framed in it (managers may copy it to the frame or not).
double opacity(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
    auto read = [&](xcb_window_t w) -> std::optional<double> {
        const auto value =
            reply(xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, XCB_ATOM_CARDINAL, 0, 1), nullptr));
        // A window without the property answers with format 0, which this test turns away along
        // with values of another width.
        if (!value || value->format != 32 || xcb_get_property_value_length(value.get()) < 4) return std::nullopt;
        // The full 32-bit range stands for 0 to 1: 4294967295 is opaque, and 2147483648 gives
        // about 0.5.
        return *static_cast<const std::uint32_t*>(xcb_get_property_value(value.get())) / 4294967295.0;
    };
    if (const auto own = read(window)) return *own;
    const auto tree = reply(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    if (!tree) return 1.0;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    // Only direct children are asked, one round trip each, and the first that has the property
    // decides.
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
        if (const auto framed = read(children[i])) return *framed;
    return 1.0;
}

}  // namespace

int main() {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    // xcb_connect returns a connection object even when it fails, so the error has to be asked
    // for.
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "test compositor: no display\n");
        return 1;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    const xcb_screen_t* screen = screens.data;
    const xcb_window_t root = screen->root;
    // Each extension expects its version query before its other requests. No reply is taken to
    // mean that the extension is absent.
    const auto composite = reply(xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
    const auto render = reply(xcb_render_query_version_reply(c, xcb_render_query_version(c, 0, 11), nullptr));
    if (!composite || !render) {
        std::fprintf(stderr, "test compositor: the display lacks composite or render\n");
        return 1;
    }

    // Redirect first: only one program may, so a second compositor stops here.
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_composite_redirect_subwindows_checked(c, root, XCB_COMPOSITE_REDIRECT_MANUAL));
    // The checked request waits for the server's answer. Manual mode leaves the painting of
    // top-level windows to this program, so from here on they show only as the loop below draws
    // them.
    if (error) {
        std::free(error);
        std::fprintf(stderr, "test compositor: another compositor runs\n");
        return 1;
    }
    // A selection needs a window as its owner. This one is never mapped, takes no drawing, and is
    // override-redirect so that a window manager leaves it alone.
    const xcb_window_t owner = xcb_generate_id(c);
    const std::uint32_t overrideRedirect = 1;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, owner, root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
        XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
    // The selection's name carries the screen number, such as _NET_WM_CM_S0 for screen 0. It is
    // claimed only once the redirect has succeeded.
    xcb_set_selection_owner(c, owner, atom(c, "_NET_WM_CM_S" + std::to_string(screenNumber)), XCB_CURRENT_TIME);
    const xcb_atom_t opacityAtom = atom(c, "_NET_WM_WINDOW_OPACITY");

    const auto formats = visualFormats(c);
    const auto rootFormat = formats.find(screen->root_visual);
    if (rootFormat == formats.end()) return 1;
    const xcb_render_picture_t rootPicture = xcb_generate_id(c);
    // With this mode, drawing on the root is not clipped by the windows lying on it.
    const std::uint32_t includeInferiors = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
    xcb_render_create_picture(
        c, rootPicture, root, rootFormat->second.id, XCB_RENDER_CP_SUBWINDOW_MODE, &includeInferiors);
    const std::uint16_t width = screen->width_in_pixels;
    const std::uint16_t height = screen->height_in_pixels;
    // Each frame is put together in this pixmap and copied to the root in one request, so the
    // screen does not show a half-painted stack. It has the root's depth, which lets it share the
    // root visual's format.
    const xcb_pixmap_t back = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, back, root, width, height);
    const xcb_render_picture_t backPicture = xcb_generate_id(c);
    xcb_render_create_picture(c, backPicture, back, rootFormat->second.id, 0, nullptr);
    // The desktop behind every window: a plain dark grey.
    const xcb_render_color_t desktop{0x2e00, 0x3200, 0x3800, 0xffff};
    const xcb_rectangle_t everything{0, 0, width, height};

    std::signal(SIGTERM, stop);
    std::signal(SIGINT, stop);
    xcb_flush(c);
    // Printed once the redirect, selection and signal handlers are in place, and flushed because
    // output to a pipe is buffered. A program that waits for this line can then start windows or
    // send a signal.
    std::printf("ready\n");
    std::fflush(stdout);

    while (!stopping && !xcb_connection_has_error(c)) {
        // Events and the errors of windows that went while being painted are of no use here.
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) std::free(event);
        const auto tree = reply(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
        if (!tree) break;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        // All requests go out before the first reply is read, so the batch costs about one round
        // trip instead of two per window. Both lists keep the order of the children, and index i
        // means the same window in each.
        std::vector<xcb_get_window_attributes_cookie_t> attributes;
        std::vector<xcb_get_geometry_cookie_t> geometries;
        for (int i = 0; i < count; ++i) {
            attributes.push_back(xcb_get_window_attributes(c, children[i]));
            geometries.push_back(xcb_get_geometry(c, children[i]));
        }
        xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_SRC, backPicture, desktop, 1, &everything);
        for (int i = 0; i < count; ++i) {
            // Both replies are taken before any window is skipped, so none stays queued in the
            // connection.
            const auto a = reply(xcb_get_window_attributes_reply(c, attributes[i], nullptr));
            const auto g = reply(xcb_get_geometry_reply(c, geometries[i], nullptr));
            // A window may have gone since the tree was read, which leaves a null reply. Unmapped
            // and input-only windows have no contents to paint.
            if (!a || !g || children[i] == owner || a->map_state != XCB_MAP_STATE_VIEWABLE ||
                a->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
                continue;
            const auto format = formats.find(a->visual);
            if (format == formats.end()) continue;
            const xcb_pixmap_t pixmap = xcb_generate_id(c);
            // The pixmap is named anew in each frame because a window gets another one when it is
            // resized or mapped again, and an old name would keep showing the old contents.
            xcb_composite_name_window_pixmap(c, children[i], pixmap);
            const xcb_render_picture_t picture = xcb_generate_id(c);
            xcb_render_create_picture(c, picture, pixmap, format->second.id, 0, nullptr);
            const double alpha = opacity(c, children[i], opacityAtom);
            xcb_render_picture_t mask = XCB_NONE;
            // Source copies the pixels as they are, while Over blends by alpha. A translucent
            // window needs Over even if its visual has no alpha, since the mask supplies it.
            std::uint8_t op = format->second.alpha ? XCB_RENDER_PICT_OP_OVER : XCB_RENDER_PICT_OP_SRC;
            if (alpha < 1.0) {
                mask = xcb_generate_id(c);
                // The mask's alpha scales the whole window. The opacity is rounded to 16 bits: 0.5
                // gives 32767.5 + 0.5 = 32768.
                xcb_render_create_solid_fill(
                    c, mask, xcb_render_color_t{0, 0, 0, static_cast<std::uint16_t>(alpha * 0xffff + 0.5)});
                op = XCB_RENDER_PICT_OP_OVER;
            }
            // The reported size leaves out the border, but the pixmap includes it and x and y give
            // its outer corner. A window 200 wide with a border of 2 is painted 204 wide.
            const auto side = static_cast<std::uint16_t>(2 * g->border_width);
            xcb_render_composite(c, op, picture, mask, backPicture, 0, 0, 0, 0, g->x, g->y,
                static_cast<std::uint16_t>(g->width + side), static_cast<std::uint16_t>(g->height + side));
            // These live on the server and are made afresh for each window and frame, so they must
            // be freed here or they would pile up until the disconnect.
            if (mask != XCB_NONE) xcb_render_free_picture(c, mask);
            xcb_render_free_picture(c, picture);
            xcb_free_pixmap(c, pixmap);
        }
        xcb_render_composite(
            c, XCB_RENDER_PICT_OP_SRC, backPicture, XCB_NONE, rootPicture, 0, 0, 0, 0, 0, 0, width, height);
        xcb_flush(c);
        // The pause comes on top of the painting time, so frames are somewhat more than 16 ms
        // apart.
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    xcb_disconnect(c);
    return 0;
}
