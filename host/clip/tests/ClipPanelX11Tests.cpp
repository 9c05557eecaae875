// The clip panels on a real X11 server (a throwaway Xvfb with openbox): on every workspace, above
// other windows, hung 16 % below the top, the card taking the keyboard and the toast never, and the
// glass see-through only while a compositor owns _NET_WM_CM_S0 (the test owns it itself).
#include "core/documents/MemoryDefaults.h"
#include "host/clip/ClipCardModel.h"
#include "host/clip/ClipFloatingPanels.h"
#include "testing/clip-fixture/DesktopSession.h"
#include "testing/clip-fixture/ServerView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace quillmere::host {
namespace {

using quillmere::testing::PrivateDesktop;

namespace DesktopSession = quillmere::testing::DesktopSession;

PrivateDesktop* desktop() { return DesktopSession::desktop("clip-panel-x11-tests"); }

template <class Pred> bool spinUntil(Pred pred, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return pred();
}

// What another program sees of our windows.
struct Server : quillmere::testing::ServerView {
    xcb_window_t focus() const {
        std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> r(
            xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr), &std::free);
        return r ? r->focus : xcb_window_t(XCB_NONE);
    }
};

class ClipPanelX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desktop()) GTEST_SKIP() << DesktopSession::problem();
    }
};

TEST_F(ClipPanelX11, TheCardIsOnEveryWorkspaceAboveOthersAndTakesTheKeyboard) {
    core::MemoryDefaults defaults;
    ClipCapture capture;
    capture.source = ClipSource{.app = "Firefox", .kind = "window"};
    capture.image = QImage(800, 500, QImage::Format_RGB32);
    capture.image.fill(Qt::darkCyan);
    ClipCardModel model(capture, defaults);
    ClipFloatingPanels panels;
    panels.showCard(model, false);
    ClipPanel* card = panels.cardPanel();
    ASSERT_NE(card, nullptr);
    EXPECT_FALSE(card->translucent()) << "no compositor yet";
    const auto window = static_cast<xcb_window_t>(card->winId());
    Server server;
    EXPECT_EQ(server.values(window, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL), std::vector<std::uint32_t>{0xFFFFFFFF});
    ASSERT_TRUE(spinUntil([&] {
        const auto state = server.values(window, "_NET_WM_STATE", XCB_ATOM_ATOM);
        return std::find(state.begin(), state.end(), server.atom("_NET_WM_STATE_ABOVE")) != state.end();
    })) << "kept above other windows";
    ASSERT_TRUE(spinUntil([&] { return server.focus() == window; })) << "the card has the keyboard";
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(card->y(), std::lround(visible.top() + 0.16 * visible.height()));
    EXPECT_EQ(card->x(), std::lround(visible.left() + visible.width() * 0.5 - card->width() * 0.5));

    panels.showToast("Quillmere could not capture that.");
    ClipPanel* toast = panels.toastPanel();
    ASSERT_NE(toast, nullptr);
    ASSERT_TRUE(spinUntil([&] { return toast->isVisible() && toast->windowHandle()->isExposed(); }));
    const auto toastWindow = static_cast<xcb_window_t>(toast->winId());
    EXPECT_EQ(server.values(toastWindow, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL), std::vector<std::uint32_t>{0xFFFFFFFF});
    // Once the window manager has taken the toast on (it marks it above), the card still has the keyboard.
    ASSERT_TRUE(spinUntil([&] {
        const auto state = server.values(toastWindow, "_NET_WM_STATE", XCB_ATOM_ATOM);
        return std::find(state.begin(), state.end(), server.atom("_NET_WM_STATE_ABOVE")) != state.end();
    }));
    EXPECT_EQ(server.focus(), window) << "the toast never takes the keyboard";
    // What tells a window manager so (ICCCM WM_HINTS: the input flag, then the input field).
    const auto hints = server.values(toastWindow, "WM_HINTS", server.atom("WM_HINTS"));
    ASSERT_GE(hints.size(), 2u);
    EXPECT_TRUE(hints[0] & 1u);
    EXPECT_EQ(hints[1], 0u) << "the toast asks for no input";
    const auto cardHints = server.values(window, "WM_HINTS", server.atom("WM_HINTS"));
    EXPECT_TRUE(cardHints.size() < 2 || !(cardHints[0] & 1u) || cardHints[1] == 1u) << "the card does";
    panels.closeCard();
    panels.hideToast();
}

TEST_F(ClipPanelX11, TheGlassIsSeeThroughOnlyWhileACompositorOwnsTheScreen) {
    EXPECT_FALSE(ClipPanel::compositing());
    // Claim the compositor selection the way a compositing manager does.
    Server server;
    const xcb_window_t owner = xcb_generate_id(server.c);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(server.c)).data;
    xcb_create_window(server.c, XCB_COPY_FROM_PARENT, owner, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
        XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(server.c, owner, server.atom("_NET_WM_CM_S0"), XCB_CURRENT_TIME);
    xcb_flush(server.c);
    ASSERT_TRUE(spinUntil([] { return ClipPanel::compositing(); }));

    ClipToastModel model(QStringLiteral("Quillmere could not capture that."));
    ClipPanel glass(999, new ClipToastView(model), ClipPanel::Focus::never);
    EXPECT_TRUE(glass.translucent());
    EXPECT_TRUE(glass.testAttribute(Qt::WA_TranslucentBackground));
    glass.show();
    ASSERT_TRUE(spinUntil([&] { return glass.windowHandle()->isExposed(); }));
    const QImage shot = glass.grab().toImage();
    // Inside the capsule, above the text: the surface at 0.78.
    EXPECT_NEAR(shot.pixelColor(shot.width() / 2, 4).alphaF(), 0.78, 0.02);

    xcb_destroy_window(server.c, owner);
    xcb_flush(server.c);
    ASSERT_TRUE(spinUntil([] { return !ClipPanel::compositing(); }));
    ClipPanel opaque(999, new ClipToastView(model), ClipPanel::Focus::never);
    EXPECT_FALSE(opaque.translucent());
}

}  // namespace
}  // namespace quillmere::host
