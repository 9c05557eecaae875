/*
 * Registers two key combinations as passive grabs on the X11 root window and reports presses by
 * id. Installing finds the keycodes for T, grabs each with every lock state that matters, and then
 * watches the connection's socket. Each wake-up drains the waiting events, matches key and
 * modifiers against the same binding table used for the grabs, and queues the callback on the
 * event loop. The socket notifier is also the context of those queued calls, so it has to exist
 * before any event is drained.
 */
#include "platform/hotkeys/HotKeys.h"

#include "platform/windows/X11Session.h"

#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>
#include <vector>

namespace quillmere::platform {
namespace {

constexpr xcb_keysym_t kKeysymT = 0x0074;
constexpr xcb_keysym_t kKeysymNumLock = 0xff7f;
// The X error for a grab when another client already holds the same key and modifiers.
constexpr std::uint8_t kBadAccess = 10;

struct Binding {
    int id;
    std::uint16_t modifiers;
};
// Modifiers are compared for equality, so pressing with shift gives id 2 and never id 1 as well.
constexpr std::array<Binding, 2> kBindings{{
    {1, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1},
    {2, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT},
}};
// The state bits that decide a binding; lock bits are masked away. Control-alt with NumLock on
// Mod2 arrives as 0x1c and is compared as 0x0c.
constexpr std::uint16_t kMeaningful = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT;

class UnavailableHotKeys final : public HotKeys {
public:
    // Drops both callbacks, so nothing is logged either.
    void install(std::function<void(int)>, std::function<void(const std::string&)>) override { }
};

// Our own connection: the passive grabs belong to it, so its key presses come only from them.
class X11HotKeys final : public HotKeys {
public:
    explicit X11HotKeys(xcb_connection_t* connection) : connection_(connection) { }
    // The notifier goes first because it watches the connection's socket; deleting it also
    // discards presses still queued on it. Disconnecting comes last, since it closes that socket.
    ~X11HotKeys() override {
        delete notifier_;
        if (symbols_) xcb_key_symbols_free(symbols_);
        xcb_disconnect(connection_);
    }

    void install(std::function<void(int)> pressed, std::function<void(const std::string&)> log) override {
        pressed_ = std::move(pressed);
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
        if (!screens.rem) return;
        const xcb_window_t root = screens.data->root;
        symbols_ = xcb_key_symbols_alloc(connection_);
        if (!symbols_) return;
        // T may sit on several keycodes, and each of them is grabbed.
        collect(xcb_key_symbols_get_keycode(symbols_, kKeysymT), keys_);
        const std::uint16_t numLock = numLockMask();
        // A passive grab matches the exact modifier state, so the keys would go dead with NumLock
        // or CapsLock on unless those states are grabbed too. That makes up to 2 x 4 = 8 grabs for
        // each keycode.
        const std::array<std::uint16_t, 4> locks{
            0, numLock, XCB_MOD_MASK_LOCK, static_cast<std::uint16_t>(numLock | XCB_MOD_MASK_LOCK)};
        // All grabs are sent before the first is checked, so the server is not waited for once per
        // grab.
        std::vector<xcb_void_cookie_t> cookies;
        for (const xcb_keycode_t key : keys_)
            for (const Binding& binding : kBindings)
                for (std::size_t i = 0; i < locks.size(); ++i) {
                    // Without a NumLock bit, entries 1 and 3 would only repeat entries 0 and 2.
                    if (i == 1 && numLock == 0) continue;
                    if (i == 3 && numLock == 0) continue;
                    cookies.push_back(xcb_grab_key_checked(connection_, 1, root, binding.modifiers | locks[i], key,
                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
                }
        bool held = false;
        for (const auto cookie : cookies) {
            if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
                if (error->error_code == kBadAccess) held = true;
                std::free(error);
            }
        }
        if (log && keys_.empty())
            log("clip: the keyboard has no key for T, so the hot keys control-alt-T and control-alt-shift-T are not "
                "registered");
        if (log && held) log("clip: the hot keys control-alt-T and control-alt-shift-T are held by another program");
        notifier_ = new QSocketNotifier(xcb_get_file_descriptor(connection_), QSocketNotifier::Read);
        QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { drain(); });
        // Replies read above may have queued events already.
        drain();
    }

private:
    // Takes ownership of the list and frees it. The list ends with XCB_NO_SYMBOL, and a null list
    // adds nothing.
    static void collect(xcb_keycode_t* codes, std::vector<xcb_keycode_t>& into) {
        if (!codes) return;
        for (xcb_keycode_t* code = codes; *code != XCB_NO_SYMBOL; ++code) into.push_back(*code);
        std::free(codes);
    }

    // The modifier bit NumLock sets on this server (usually Mod2); 0 when it has none.
    std::uint16_t numLockMask() {
        std::vector<xcb_keycode_t> numLock;
        collect(xcb_key_symbols_get_keycode(symbols_, kKeysymNumLock), numLock);
        if (numLock.empty()) return 0;
        xcb_get_modifier_mapping_reply_t* reply =
            xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr);
        // With 0, only the plain and CapsLock states are grabbed.
        if (!reply) return 0;
        std::uint16_t mask = 0;
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
        const int perModifier = reply->keycodes_per_modifier;
        // The table has eight rows of perModifier keycodes, unused places being 0, and the row
        // number is the modifier's bit: a match in row 4 gives 1 << 4 = 0x10, which is Mod2. The
        // test on mask ends this loop, as the break leaves only the inner one.
        for (int modifier = 0; modifier < 8 && !mask; ++modifier)
            for (int i = 0; i < perModifier; ++i) {
                const xcb_keycode_t code = codes[modifier * perModifier + i];
                if (code != 0 && std::find(numLock.begin(), numLock.end(), code) != numLock.end()) {
                    mask = static_cast<std::uint16_t>(1u << modifier);
                    break;
                }
            }
        std::free(reply);
        return mask;
    }

    void drain() {
        if (xcb_connection_has_error(connection_)) {
            // A broken connection's socket can stay readable, which would wake this again and
            // again.
            notifier_->setEnabled(false);
            return;
        }
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            // The top bit only marks an event sent by a client, so it is removed before the type
            // is compared.
            if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
                const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
                const std::uint16_t state = press->state & kMeaningful;
                if (std::find(keys_.begin(), keys_.end(), press->detail) != keys_.end()) {
                    for (const Binding& binding : kBindings)
                        if (state == binding.modifiers) deliver(binding.id);
                }
            }
            std::free(event);
        }
        xcb_flush(connection_);
    }

    // A press starts work that may wait for the user (the region selector); it runs from the event
    // loop, never inside this socket's own notification.
    void deliver(int id) {
        QPointer<QSocketNotifier> alive(notifier_);
        QMetaObject::invokeMethod(
            notifier_,
            [this, alive, id] {
                if (alive && pressed_) pressed_(id);
            },
            Qt::QueuedConnection);
    }

    // Owned here and closed by the destructor.
    xcb_connection_t* connection_;
    xcb_key_symbols_t* symbols_ = nullptr;
    std::vector<xcb_keycode_t> keys_;
    std::function<void(int)> pressed_;
    // Null until install has got past its early returns.
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace

std::unique_ptr<HotKeys> HotKeys::desktop() {
    if (xcb_connection_t* connection = X11Session::connect()) return std::make_unique<X11HotKeys>(connection);
    return std::make_unique<UnavailableHotKeys>();
}

}  // namespace quillmere::platform
