// The window on a throwaway X11 desktop (Xvfb, openbox, a private accessibility bus), as a person
// with a keyboard or a screen reader meets it: the real program's demo, launched again and again,
// brings the sheets it opens at launch up in front of their window with the keys; every button and
// list item a screen reader finds in each pane and step has a name, and Tab reaches every control
// in reading order; and the sidebar, drawn by this process on the same desktop with its fonts,
// cuts no text.
#include "host/settings/HostNavigation.h"
#include "host/settings/SettingsSplitController.h"
#include "host/settings/tests/FakeSettingsHost.h"
#include "host/views/Views.h"
#include "testing/atspi/AtspiWalk.h"
#include "testing/clip-fixture/DesktopSession.h"
#include "testing/clip-fixture/ServerView.h"
#include "testing/support/ShownChildren.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>
#include <QSettings>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\nleak:libdbus\nleak:libatspi\nleak:libglib\nleak:libgobject\n";
}

namespace quillmere::host {
namespace {

using quillmere::testing::AccessibleNode;
using quillmere::testing::AtspiWalk;
using quillmere::testing::PrivateDesktop;
using namespace std::chrono_literals;

namespace DesktopSession = quillmere::testing::DesktopSession;

// The desktop, with this program's own connection to its accessibility bus.
PrivateDesktop* desktop() { return DesktopSession::desktop("settings-desktop-tests", AtspiWalk::connect); }

// Waits for a condition on another program, checking it every 100 ms, at most `limit` long.
template <class Pred> bool waitFor(Pred pred, std::chrono::milliseconds limit = 20s) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > limit.count()) return false;
        if (DesktopSession::applicationMade()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// What the window manager's clients see of the windows.
struct Server : quillmere::testing::ServerView {
    // The program's managed windows, bottom to top.
    std::vector<xcb_window_t> stackOf(pid_t pid) const {
        std::vector<xcb_window_t> out;
        for (auto w : values(root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW)) {
            const auto owner = values(w, "_NET_WM_PID", XCB_ATOM_CARDINAL);
            if (!owner.empty() && static_cast<pid_t>(owner.front()) == pid) out.push_back(w);
        }
        return out;
    }
    xcb_window_t transientFor(xcb_window_t w) const {
        const auto v = values(w, "WM_TRANSIENT_FOR", XCB_ATOM_WINDOW);
        return v.empty() ? xcb_window_t(XCB_NONE) : v.front();
    }
    xcb_window_t active() const {
        const auto v = values(root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
        return v.empty() ? xcb_window_t(XCB_NONE) : v.front();
    }
};

// The real program's demo on the desktop, ended when the launch goes.
class Launch {
public:
    Launch(PrivateDesktop& desktop, std::vector<std::string> arguments) : desktop_(desktop) {
        arguments.insert(arguments.begin(), QUILLMERE_HOST_PROGRAM);
        pid_ = desktop.spawn(arguments);
    }
    ~Launch() {
        if (pid_ > 0) desktop_.stop(pid_);
    }
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;
    pid_t pid() const { return pid_; }
    // Waits until the program's window shows to a screen reader, with something focusable in it.
    bool windowShows() const {
        return waitFor([&] {
            for (const auto& n : AtspiWalk::nodes(pid_))
                if (n.depth > 1 && n.focusable && n.showing) return true;
            return false;
        });
    }

private:
    PrivateDesktop& desktop_;
    pid_t pid_ = -1;
};

void press(PrivateDesktop& desktop, const char* key) { desktop.run({"xdotool", "key", key}); }

class DesktopSurface : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desktop()) GTEST_SKIP() << DesktopSession::problem();
    }
};

// A sheet the demo opens at launch comes up above its window and active, every time: Escape then
// reaches it and closes it.
TEST_F(DesktopSurface, ASheetOpenedAtLaunchComesUpInFrontAndTakesTheKeys) {
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        {"recovery phrase", {"-DemoState", "-ShowSettings", "-Pane", "board", "-DemoPhrase"}},
        {"Google", {"-DemoState", "-ShowSettings", "-Pane", "account", "-DemoGoogle"}},
    };
    Server server;
    ASSERT_FALSE(xcb_connection_has_error(server.c));
    for (const auto& [name, arguments] : cases) {
        for (int round = 1; round <= 4; ++round) {
            SCOPED_TRACE(std::string(name) + ", launch " + std::to_string(round));
            Launch launch(*desktop(), arguments);
            ASSERT_GT(launch.pid(), 0);
            xcb_window_t sheet = XCB_NONE;
            // In front: the sheet is stacked above the window it belongs to and is the active window,
            // and stays so once both are mapped.
            const auto inFront = [&] {
                const auto stack = server.stackOf(launch.pid());
                sheet = XCB_NONE;
                for (std::size_t i = 0; i < stack.size(); ++i) {
                    const xcb_window_t owner = server.transientFor(stack[i]);
                    const auto below = std::find(stack.begin(), stack.begin() + static_cast<std::ptrdiff_t>(i), owner);
                    if (owner != XCB_NONE && below != stack.begin() + static_cast<std::ptrdiff_t>(i)) sheet = stack[i];
                }
                return sheet != XCB_NONE && server.active() == sheet && stack.back() == sheet;
            };
            ASSERT_TRUE(waitFor(inFront)) << "the sheet is not above its window and active";
            std::this_thread::sleep_for(500ms);
            EXPECT_TRUE(inFront()) << "the sheet lost the front once the window manager settled";
            press(*desktop(), "Escape");
            EXPECT_TRUE(waitFor(
                [&] {
                    const auto stack = server.stackOf(launch.pid());
                    return std::find(stack.begin(), stack.end(), sheet) == stack.end();
                },
                10s))
                << "Escape did not reach the sheet";
        }
    }
}

// Where an element is: before another in reading order when it is above it (overlapping or apart
// across), or beside it to the left in the same row.
bool readsBefore(const AccessibleNode& a, const AccessibleNode& b) {
    const bool acrossOverlap = a.x < b.x + b.width && b.x < a.x + a.width;
    const bool rowOverlap = a.y < b.y + b.height && b.y < a.y + a.height;
    if (rowOverlap) return !acrossOverlap && a.x + a.width <= b.x;
    return a.y + a.height <= b.y;
}

std::string describe(const AccessibleNode& n) {
    return n.role + " \"" + n.name + "\" at " + std::to_string(n.x) + "," + std::to_string(n.y);
}

// What Tab should reach: the controls, a list (one stop; its items are chosen with the arrow keys)
// and a label that opens a link.
bool isControl(const AccessibleNode& n) {
    static const std::vector<std::string> roles = {
        "push button", "toggle button", "check box", "radio button", "combo box", "link", "text", "slider", "list"};
    return std::find(roles.begin(), roles.end(), n.role) != roles.end() || (n.role == "label" && n.focusable);
}

// Every pane of the settings and every setup step, as the program shows them: each button, check
// box and list item a screen reader finds has a name, and Tab, from the window's first control round
// to it again, reaches every control that shows and can be used, each once, in reading order, and
// stops on nothing without a name.
TEST_F(DesktopSurface, EveryControlHasANameAndTabReachesEachInReadingOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool oneColumn;  // the pairing screen reads its left column, then its code
    };
    const std::vector<Case> cases = {
        {"account", {"-DemoState", "-ShowSettings", "-Pane", "account"}, true},
        {"subscriptions", {"-DemoState", "-ShowSettings", "-Pane", "subscriptions"}, true},
        {"general", {"-DemoState", "-ShowSettings", "-Pane", "general"}, true},
        {"tools", {"-DemoState", "-ShowSettings", "-Pane", "tools"}, true},
        {"apps and screen", {"-DemoState", "-ShowSettings", "-Pane", "mac"}, true},
        {"board", {"-DemoState", "-ShowSettings", "-Pane", "board"}, true},
        {"pairing step", {"-DemoState", "-DemoPairing"}, false},
        {"connect step", {"-DemoState", "-DemoChecks"}, true},
        {"finish step", {"-DemoState", "-DemoFinish"}, true},
        {"unpaired", {"-DemoState", "-DemoUnpaired"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Launch launch(*desktop(), c.arguments);
        ASSERT_TRUE(launch.windowShows());
        std::this_thread::sleep_for(300ms);

        const auto all = AtspiWalk::nodes(launch.pid());
        std::vector<AccessibleNode> controls;
        for (const auto& n : all) {
            const bool named = n.role == "push button" || n.role == "toggle button" || n.role == "check box" ||
                n.role == "radio button" || n.role == "list item" || n.role == "link";
            if (named && n.showing) {
                EXPECT_FALSE(QString::fromStdString(n.name).trimmed().isEmpty()) << describe(n) << " has no name";
            }
            if (isControl(n) && n.showing && n.enabled && n.focusable) controls.push_back(n);
        }
        ASSERT_FALSE(controls.empty());

        // Tab round the window: the stops, until the first comes back.
        std::vector<AccessibleNode> stops;
        for (std::size_t i = 0; i < controls.size() + 4; ++i) {
            press(*desktop(), "Tab");
            std::optional<AccessibleNode> now;
            waitFor(
                [&] {
                    now = AtspiWalk::focused(launch.pid());
                    return now &&
                        (stops.empty() || now->x != stops.back().x || now->y != stops.back().y ||
                            now->name != stops.back().name);
                },
                2s);
            if (!now) continue;
            if (!stops.empty() && now->name == stops.front().name && now->x == stops.front().x &&
                now->y == stops.front().y && now->role == stops.front().role)
                break;
            stops.push_back(*now);
        }
        for (const auto& s : stops) {
            EXPECT_FALSE(QString::fromStdString(s.name).trimmed().isEmpty())
                << "Tab stops on " << describe(s) << ", which has no name";
        }
        std::string reachedList;
        for (const auto& s : stops) reachedList += "\n  " + describe(s);
        for (const auto& control : controls) {
            const bool reached = std::any_of(stops.begin(), stops.end(), [&](const AccessibleNode& s) {
                return s.name == control.name && s.x == control.x && s.y == control.y;
            });
            EXPECT_TRUE(reached) << "Tab never reaches " << describe(control) << "; it stops on:" << reachedList;
        }
        if (!c.oneColumn || stops.empty()) continue;
        // In reading order, counted from the window's first stop (Tab may have started part way).
        std::size_t first = 0;
        for (std::size_t i = 1; i < stops.size(); ++i)
            if (readsBefore(stops[i], stops[first])) first = i;
        std::rotate(stops.begin(), stops.begin() + static_cast<std::ptrdiff_t>(first), stops.end());
        for (std::size_t i = 0; i + 1 < stops.size(); ++i)
            for (std::size_t j = i + 1; j < stops.size(); ++j) {
                EXPECT_FALSE(readsBefore(stops[j], stops[i]))
                    << describe(stops[j]) << " reads before " << describe(stops[i]) << " but Tab reaches it later";
            }
    }
}

// The sidebar's account row on this desktop's fonts: a status longer than the row wraps instead of
// losing its end, and the row grows to hold it.
TEST_F(DesktopSurface, TheSidebarCutsNoTextOnTheDesktop) {
    QTemporaryDir dir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("config"));
    for (const char* status : {"Ready", "The agent could not start. Quit and reopen Quillmere.",
             "This copy of Quillmere is missing its agent. Reinstall it."}) {
        SCOPED_TRACE(status);
        testing::FakeSettingsHost model;
        model.status = status;
        HostNavigation nav;
        SettingsSplitController split(model, nav, nullptr);
        split.resize(780, 560);
        split.show();
        ASSERT_TRUE(waitFor([&] { return split.windowHandle() && split.windowHandle()->isExposed(); }, 10s));
        QCoreApplication::processEvents();
        EXPECT_EQ(quillmere::testing::clippedTexts(split), std::vector<std::string>());
        auto* row = split.sidebar()->accountRow();
        auto* statusLabel = row->findChild<QLabel*>("account-status");
        ASSERT_TRUE(statusLabel);
        EXPECT_EQ(statusLabel->text(), status);
        EXPECT_GE(row->height(), row->layout()->totalHeightForWidth(row->width()));
    }
}

}  // namespace
}  // namespace quillmere::host
