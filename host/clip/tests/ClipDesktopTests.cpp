// The clip road on a real X11 desktop: a throwaway Xvfb with openbox, a private D-Bus session with
// the accessibility bus, and the fixture window in front. The hot keys are typed with xdotool, so
// the grabs, the window list, the screen grab, the region selector and the accessibility tree are
// the desktop's own.
#include "host/clip/ClipController.h"
#include "host/clip/ClipFloatingPanels.h"
#include "platform/accessibility/Accessibility.h"
#include "platform/hotkeys/HotKeys.h"
#include "platform/windows/Windows.h"
#include "testing/clip-fixture/ClipFixture.h"
#include "testing/clip-fixture/DesktopSession.h"

#include "core/documents/MemoryDefaults.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QImageReader>
#include <QTemporaryDir>
#include <QGridLayout>
#include <QLabel>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>

namespace quillmere::host {
namespace {

using quillmere::testing::PrivateDesktop;
namespace DesktopSession = quillmere::testing::DesktopSession;
namespace Fixture = quillmere::testing::ClipFixture;

constexpr int kWaitMs = 15000;

constexpr const char* kApplicationName = "clip-desktop-tests";

PrivateDesktop* desktop() { return DesktopSession::desktop(kApplicationName); }

class FakeHost final : public ClipControllerHost {
public:
    std::filesystem::path work;
    std::vector<std::string> lines;
    core::MemoryDefaults defaults;
    bool clipPaired() const override { return true; }
    void clipRequestWindow() override { }
    std::filesystem::path clipWorkFolder() const override { return work; }
    void clipLog(const std::string& line) override { lines.push_back(line); }
    core::DefaultsStore& clipDefaults() override { return defaults; }
    bool clipCoreRunning() const override { return false; }
    void clipSend(const core::JSONObject&) override { }
};

// The desktop's own panels, with what the controller asked of them written down.
class RecordingPanels final : public ClipPanels {
public:
    explicit RecordingPanels(std::unique_ptr<ClipPanels> real) : real_(std::move(real)) { }
    int cards = 0;
    std::vector<std::string> toasts;
    void showCard(ClipCardModel& model, bool fade) override {
        ++cards;
        real_->showCard(model, fade);
    }
    void closeCard() override { real_->closeCard(); }
    void showToast(const std::string& text) override {
        toasts.push_back(text);
        real_->showToast(text);
    }
    void hideToast() override { real_->hideToast(); }
    bool toastVisible() const override { return real_->toastVisible(); }
    ClipPanels& real() const { return *real_; }
    std::vector<std::uint32_t> windowsShown() const override { return real_->windowsShown(); }
    void hideForGrab() override { real_->hideForGrab(); }
    void showAfterGrab() override { real_->showAfterGrab(); }

private:
    std::unique_ptr<ClipPanels> real_;
};

struct Harness {
    QTemporaryDir work;
    FakeHost host;
    RecordingPanels* panels = nullptr;
    std::unique_ptr<ClipController> controller;

    // `adjust` may replace the desktop's layers before the controller gets them.
    explicit Harness(const std::function<void(ClipDesktop&)>& adjust = {}) {
        host.work = work.path().toStdString();
        ClipDesktop layers = ClipDesktop::system();
        if (adjust) adjust(layers);
        auto recording = std::make_unique<RecordingPanels>(std::move(layers.panels));
        panels = recording.get();
        layers.panels = std::move(recording);
        controller = std::make_unique<ClipController>(host, std::move(layers));
    }
    std::filesystem::path clips() const { return host.work / "clips"; }
};

// One X11 connection of the test's own, to look at the desktop as any other program would.
class Display {
public:
    Display() : connection_(xcb_connect(nullptr, nullptr)) { }
    ~Display() { xcb_disconnect(connection_); }
    bool viewable(xcb_window_t window) const {
        auto* reply =
            xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
        const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return viewable;
    }
    bool exists(xcb_window_t window) const {
        auto* reply = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        std::free(reply);
        return reply != nullptr;
    }
    // Whether another program holds the keyboard: our own grab of it is refused.
    bool keyboardHeld() const {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        auto* reply = xcb_grab_keyboard_reply(connection_,
            xcb_grab_keyboard(connection_, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
            nullptr);
        const bool held = reply && reply->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
        if (reply && reply->status == XCB_GRAB_STATUS_SUCCESS) xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
        xcb_flush(connection_);
        std::free(reply);
        return held;
    }

private:
    xcb_connection_t* connection_;
};

// A visible top-level window of this process that the X server shows.
bool aWindowOfOursIsMapped(const Display& display) {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && display.viewable(static_cast<xcb_window_t>(widget->winId()))) return true;
    return false;
}

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

QSize imageSize(const std::filesystem::path& file) {
    return QImageReader(QString::fromStdString(file.string())).size();
}

// The fixture window, started in front and published on the accessibility bus.
class FixtureWindow {
public:
    // A window of many labels is ready once its window is published: its focused field lies past
    // more elements than a search for it reads.
    explicit FixtureWindow(PrivateDesktop& desktop, int labels = 60) : desktop_(desktop) {
        // Its application entry names it, as an installed program's would.
        const auto entries = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "applications";
        std::filesystem::create_directories(entries);
        std::ofstream(entries / (std::string(Fixture::kApplicationName) + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=Clip Fixture\nExec=quillmere-clip-fixture\n";
        pid_ = desktop.spawn({QUILLMERE_CLIP_FIXTURE, "--labels", std::to_string(labels)});
        auto windows = platform::Windows::desktop();
        auto accessibility = platform::Accessibility::desktop();
        ready_ = pid_ > 0 &&
            QTest::qWaitFor(
                [&] {
                    const auto front = windows->frontApplication();
                    if (!front || front->pid != pid_) return false;
                    const auto tree = accessibility->application(pid_);
                    return tree && tree->focusedWindow() && (labels > 1000 || tree->focusedElement());
                },
                kWaitMs);
        if (!ready_) {
            const auto front = windows->frontApplication();
            const auto tree = accessibility->application(pid_);
            problem = "front " + (front ? front->name + " pid " + std::to_string(front->pid) : std::string("none")) +
                ", fixture pid " + std::to_string(pid_) + ", trusted " + std::to_string(accessibility->trusted(false)) +
                ", tree " + (tree ? "yes" : "no") + ", window " + (tree && tree->focusedWindow() ? "yes" : "no") +
                ", focused " + (tree && tree->focusedElement() ? "yes" : "no");
        }
    }
    std::string problem;
    ~FixtureWindow() {
        if (pid_ > 0) desktop_.stop(pid_);
    }
    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }

private:
    PrivateDesktop& desktop_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// Runs `argv` (after `first`, when given) once the region selector holds the keyboard, from the
// event loop the test is waiting in; records how deep in event loops that was.
class SelectorDriver {
public:
    SelectorDriver(PrivateDesktop& desktop, std::vector<std::string> argv, std::function<void()> first = {}) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this, &desktop, argv, first] {
            if (!display_.keyboardHeld()) return;
            timer_.stop();
            loopLevel = QThread::currentThread()->loopLevel();
            if (first) first();
            fired = desktop.spawn(argv) > 0;
        });
        timer_.start();
    }
    bool fired = false;
    int loopLevel = -1;

private:
    Display display_;
    QTimer timer_;
};

// Skips only where the desktop's programs are not installed; one that is installed and fails fails.
#define REQUIRE_DESKTOP(d)                                                                                             \
    PrivateDesktop* d = desktop();                                                                                     \
    if (!d && DesktopSession::missing()) GTEST_SKIP() << "no private X11 desktop: " << DesktopSession::problem();      \
    ASSERT_NE(d, nullptr) << "the private X11 desktop did not come up: " << DesktopSession::problem()

TEST(ClipDesktop, ControlAltTCapturesTheFrontWindowWithItsPageText) {
    REQUIRE_DESKTOP(session);
    FixtureWindow fixture(*session);
    ASSERT_TRUE(fixture.ready()) << fixture.problem;
    Harness h;
    ASSERT_EQ(session->run({"xdotool", "key", "ctrl+alt+t"}), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.controller->card() != nullptr; }, kWaitMs)) << h.host.lines.back();

    const ClipCapture& capture = h.controller->card()->capture();
    EXPECT_EQ(capture.dir.parent_path(), h.clips());
    EXPECT_EQ(capture.dir.filename().string().size(), 26u);
    struct stat info { };
    ASSERT_EQ(::stat(capture.dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(imageSize(capture.dir / "screenshot.png"), QSize(Fixture::kWidth, Fixture::kHeight));
    EXPECT_EQ(imageSize(capture.dir / "preview.jpg"), QSize(Fixture::kWidth, Fixture::kHeight));

    std::vector<std::string> expected;
    for (int i = 1; i <= 60; ++i) expected.push_back(Fixture::label(i, 60).toStdString());
    const std::string pageText = readFile(capture.dir / "page-text.txt");
    EXPECT_EQ(lines(pageText), expected);
    // The focused password field exposes its text and its selection; neither is read.
    EXPECT_EQ(pageText.find(Fixture::kSecret), std::string::npos);
    EXPECT_EQ(capture.source.selection, std::nullopt);
    EXPECT_EQ(capture.source.windowTitle, Fixture::kTitle);
    EXPECT_EQ(capture.source.app, "Clip Fixture");
    EXPECT_EQ(capture.source.bundleId, Fixture::kApplicationName);
    EXPECT_EQ(capture.source.kind, "window");

    Display display;
    EXPECT_EQ(h.panels->cards, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return aWindowOfOursIsMapped(display); }, kWaitMs));
    EXPECT_TRUE(h.panels->toasts.empty());
}

TEST(ClipDesktop, ADraggedRegionIsCapturedAndEscapeCancelsIt) {
    REQUIRE_DESKTOP(session);
    FixtureWindow fixture(*session);
    ASSERT_TRUE(fixture.ready()) << fixture.problem;
    Harness h;
    {
        SelectorDriver drag(*session,
            {"xdotool", "mousemove", "100", "120", "mousedown", "1", "mousemove", "340", "300", "mouseup", "1"});
        ASSERT_EQ(session->run({"xdotool", "key", "ctrl+alt+shift+t"}), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return h.controller->card() != nullptr; }, kWaitMs));
        EXPECT_TRUE(drag.fired);
    }
    const std::filesystem::path dragged = h.controller->card()->capture().dir;
    EXPECT_EQ(imageSize(dragged / "screenshot.png"), QSize(240, 180));
    EXPECT_EQ(h.controller->card()->capture().source.kind, "region");

    // The hot key closes the open card (its folder goes), and Escape leaves nothing of the new one.
    {
        SelectorDriver escape(*session, {"xdotool", "key", "Escape"});
        ASSERT_EQ(session->run({"xdotool", "key", "ctrl+alt+shift+t"}), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return escape.fired; }, kWaitMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !h.controller->capturing(); }, kWaitMs));
    }
    EXPECT_EQ(h.controller->card(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(dragged));
    EXPECT_TRUE(std::filesystem::is_empty(h.clips()));
    EXPECT_TRUE(h.panels->toasts.empty());

    // A new capture starts as before.
    ASSERT_EQ(session->run({"xdotool", "key", "ctrl+alt+t"}), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.controller->card() != nullptr; }, kWaitMs));
    EXPECT_EQ(h.controller->card()->capture().source.kind, "window");
}

TEST(ClipDesktop, TheHotKeysWorkWithTheLocksOnAndAHeldKeyIsLoggedOnce) {
    REQUIRE_DESKTOP(session);
    std::vector<int> presses;
    std::vector<std::string> firstLog, secondLog;
    auto first = platform::HotKeys::desktop();
    first->install([&](int id) { presses.push_back(id); }, [&](const std::string& line) { firstLog.push_back(line); });
    // Another program that wants the same keys is refused by the server: one line, and ours still work.
    auto second = platform::HotKeys::desktop();
    second->install(
        [&](int id) { presses.push_back(100 + id); }, [&](const std::string& line) { secondLog.push_back(line); });
    EXPECT_TRUE(firstLog.empty());
    EXPECT_EQ(secondLog.size(), 1u);

    struct Case {
        const char* lock;  // toggled on before the keys and off after; empty for none
        const char* keys;
        int id;
    };
    const std::vector<Case> cases = {
        {"", "ctrl+alt+t", 1},
        {"", "ctrl+alt+shift+t", 2},
        {"Num_Lock", "ctrl+alt+t", 1},
        {"Num_Lock", "ctrl+alt+shift+t", 2},
        {"Caps_Lock", "ctrl+alt+t", 1},
        {"Caps_Lock", "ctrl+alt+shift+t", 2},
    };
    for (const Case& c : cases) {
        presses.clear();
        const std::string lock = c.lock;
        if (!lock.empty()) {
            ASSERT_EQ(session->run({"xdotool", "key", lock}), 0);
        }
        // Control-T alone is no hot key; the server delivers in order, so had it reached us it would
        // come before the hot key's own press.
        ASSERT_EQ(session->run({"xdotool", "key", "ctrl+t"}), 0);
        ASSERT_EQ(session->run({"xdotool", "key", c.keys}), 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !presses.empty(); }, kWaitMs)) << c.lock << " " << c.keys;
        EXPECT_EQ(presses, std::vector<int>{c.id}) << c.lock << " " << c.keys;
        if (!lock.empty()) {
            ASSERT_EQ(session->run({"xdotool", "key", lock}), 0);
        }
    }
}

TEST(ClipDesktop, AKeyboardWithoutTSaysSoRatherThanBlamingAnotherProgram) {
    REQUIRE_DESKTOP(session);
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_setup_t* setup = xcb_get_setup(c);
    const xcb_keycode_t low = setup->min_keycode;
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    auto* mapping = xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, low, count), nullptr);
    ASSERT_NE(mapping, nullptr);
    const std::uint8_t perKey = mapping->keysyms_per_keycode;
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping);
    const std::vector<xcb_keysym_t> saved(symbols, symbols + xcb_get_keyboard_mapping_keysyms_length(mapping));
    std::free(mapping);
    auto apply = [&](const std::vector<xcb_keysym_t>& keys) {
        xcb_change_keyboard_mapping(c, count, low, perKey, keys.data());
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    };
    std::vector<xcb_keysym_t> withoutT = saved;
    for (auto& symbol : withoutT)
        if (symbol == 't' || symbol == 'T') symbol = 0;
    apply(withoutT);
    std::vector<std::string> log;
    platform::HotKeys::desktop()->install([](int) {}, [&](const std::string& line) { log.push_back(line); });
    apply(saved);
    xcb_disconnect(c);
    EXPECT_EQ(log,
        std::vector<std::string>{"clip: the keyboard has no key for T, so the hot keys control-alt-T and "
                                 "control-alt-shift-T are not registered"});
}

// The desktop's front window as the window layer names it.
std::optional<platform::FrontApplication> frontNow() { return platform::Windows::desktop()->frontApplication(); }

// Where a window is on the screen, as the server has it.
QRect onScreen(xcb_window_t window) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    QRect rect;
    auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    auto* at = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr);
    if (geometry && at) rect = QRect(at->dst_x, at->dst_y, geometry->width, geometry->height);
    std::free(geometry);
    std::free(at);
    xcb_disconnect(c);
    return rect;
}

// Moves the front fixture window so that its top left corner is at `to` on the screen.
void moveFixture(PrivateDesktop& session, QPoint to) {
    const auto front = frontNow();
    ASSERT_TRUE(front && front->window);
    ASSERT_EQ(session.run({"xdotool", "windowmove", std::to_string(*front->window), std::to_string(to.x()),
                  std::to_string(to.y())}),
        0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return onScreen(*front->window).top() >= to.y(); }, kWaitMs));
    QTest::qWait(300);
}

// Pixels that differ by more than a little in some channel (PNGs of the same screen differ by
// nothing, so this only forgives what a repaint may change in anti-aliasing). Those inside `field`
// (the fixture's password field, in the pictures' coordinates) are counted apart: the field is drawn
// anew when its window loses the focus to our card and gets it back, with or without its focus
// frame and caret.
struct Difference {
    std::size_t elsewhere = 0;
    std::size_t inField = 0;
};

Difference differing(const QImage& a, const QImage& b, const QRect& field = {}) {
    if (a.size() != b.size())
        return {static_cast<std::size_t>(std::max(a.width() * a.height(), b.width() * b.height())), 0};
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    Difference count;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            const bool near = std::abs(qRed(p[col]) - qRed(q[col])) <= 24 &&
                std::abs(qGreen(p[col]) - qGreen(q[col])) <= 24 && std::abs(qBlue(p[col]) - qBlue(q[col])) <= 24;
            if (near) continue;
            if (field.contains(col, row)) {
                ++count.inField;
            } else {
                ++count.elsewhere;
            }
        }
    }
    return count;
}

// Says how much of a picture only the field's focus drawing changed.
void report(const char* what, const Difference& d) {
    std::printf("[ pixels   ] %s: %zu differ outside the focused field, %zu inside it\n", what, d.elsewhere, d.inField);
}

QImage screenshotOf(const ClipCapture& capture) {
    return QImage(QString::fromStdString((capture.dir / "screenshot.png").string()));
}

// A grab of the whole screen as it is now, our panels and all.
QImage screenNow() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }
// The screen once a compositor has caught up with what just moved or appeared: two grabs 50 ms apart
// that agree. A reference taken before its repaint would differ from any clean picture.
QImage settledScreen() {
    QImage last = screenNow();
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kWaitMs) {
        QTest::qWait(50);
        QImage next = screenNow();
        if (next == last) return next;
        last = std::move(next);
    }
    return last;
}

ClipFloatingPanels& floating(const Harness& h) { return static_cast<ClipFloatingPanels&>(h.panels->real()); }

// Where the fixture's password field is in its window, as the fixture publishes it.
QRect fieldOf(xcb_window_t window) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const char name[] = "_QUILLMERE_FIXTURE_FIELD";
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
    QRect field;
    if (atom && atom->atom != XCB_ATOM_NONE) {
        auto* value =
            xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom->atom, XCB_ATOM_CARDINAL, 0, 4), nullptr);
        if (value && value->format == 32 && xcb_get_property_value_length(value) == 16) {
            const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(value));
            field =
                QRect(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3]));
        }
        std::free(value);
    }
    std::free(atom);
    xcb_disconnect(c);
    return field;
}

// The test desktop's compositor, painting the screen for as long as this lives. Each of its frames
// reaches the screen a frame after it read the windows, as with a compositor drawing ahead of the
// display's refresh, so a frame begun while our panels showed can come after they went.
class Compositor {
public:
    explicit Compositor(PrivateDesktop& desktop) : desktop_(desktop) {
        pid_ = desktop.spawn({QUILLMERE_TEST_COMPOSITOR, "--late"});
        up_ = pid_ > 0 && QTest::qWaitFor([] { return ClipPanel::compositing(); }, kWaitMs);
    }
    ~Compositor() {
        if (pid_ > 0) desktop_.stop(pid_);
        static_cast<void>(QTest::qWaitFor([] { return !ClipPanel::compositing(); }, kWaitMs));
    }
    bool up() const { return up_; }

private:
    PrivateDesktop& desktop_;
    pid_t pid_ = -1;
    bool up_ = false;
};

// Runs `scenario` on the desktop as it is, then again with a compositor painting the screen.
void withAndWithoutCompositor(PrivateDesktop& session, const std::function<void()>& scenario) {
    for (const bool composited : {false, true}) {
        SCOPED_TRACE(composited ? "with a compositor" : "without a compositor");
        std::optional<Compositor> compositor;
        if (composited) {
            compositor.emplace(session);
            ASSERT_TRUE(compositor->up()) << "the test compositor did not come up";
        }
        scenario();
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// Waits until the card is fully shown and drawn.
void cardShown(const Harness& h) {
    ClipPanel* card = floating(h).cardPanel();
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->windowOpacity() >= 1.0; }, kWaitMs));
    QTest::qWait(200);
}

TEST(ClipDesktop, ASecondControlAltTWithTheCardOpenGrabsTheWindowWithoutTheCard) {
    REQUIRE_DESKTOP(session);
    withAndWithoutCompositor(*session, [&] {
        // The window under the card goes on drawing, or is stopped, as a busy program is, while the
        // second key is pressed.
        for (const bool stopped : {false, true}) {
            SCOPED_TRACE(stopped ? "the program is stopped" : "the program runs");
            FixtureWindow fixture(*session);
            ASSERT_TRUE(fixture.ready()) << fixture.problem;
            // Under the top centre of the screen, where the card hangs.
            moveFixture(*session, {430, 40});
            const auto front = frontNow();
            ASSERT_TRUE(front && front->window);
            const QRect window = onScreen(*front->window);
            const QImage clean = settledScreen().copy(window);
            ASSERT_EQ(clean.size(), QSize(Fixture::kWidth, Fixture::kHeight));
            const QRect field = fieldOf(*front->window);
            ASSERT_FALSE(field.isEmpty());

            Harness h;
            ASSERT_EQ(session->run({"xdotool", "key", "ctrl+alt+t"}), 0);
            ASSERT_TRUE(QTest::qWaitFor([&] { return h.controller->card() != nullptr; }, kWaitMs));
            cardShown(h);
            const QRect covered = floating(h).cardPanel()->frameGeometry().intersected(window);
            // The card lies over the window, so a grab of the screen area shows it.
            ASSERT_GT(covered.width() * covered.height(), 20000);
            EXPECT_GT(differing(screenNow().copy(window), clean).elsewhere, 20000u);

            if (stopped) ::kill(fixture.pid(), SIGSTOP);
            ASSERT_EQ(session->run({"xdotool", "key", "ctrl+alt+t"}), 0);
            // The grab is done on the host's thread right after it logs the capture; the program goes
            // on then, before the readers ask it for its text.
            const auto captures = [&] {
                return std::ranges::count_if(
                    h.host.lines, [](const std::string& line) { return line.starts_with("clip: capturing"); });
            };
            const bool grabbed = QTest::qWaitFor([&] { return captures() == 2; }, kWaitMs);
            if (stopped) ::kill(fixture.pid(), SIGCONT);
            ASSERT_TRUE(grabbed);
            ASSERT_TRUE(QTest::qWaitFor([&] { return h.panels->cards == 2; }, kWaitMs));
            const Difference d = differing(screenshotOf(h.controller->card()->capture()), clean, field);
            report(stopped ? "window clip over a stopped program" : "window clip", d);
            EXPECT_EQ(d.elsewhere, 0u);
        }
    });
}

// A drag from the top left to the bottom right corner of `area`, once the region selector is up;
// `first` runs just before it.
std::unique_ptr<SelectorDriver> dragOver(PrivateDesktop& session, const QRect& area, std::function<void()> first = {}) {
    return std::make_unique<SelectorDriver>(session,
        std::vector<std::string>{"xdotool", "mousemove", std::to_string(area.left()), std::to_string(area.top()),
            "mousedown", "1", "mousemove", std::to_string(area.right() + 1), std::to_string(area.bottom() + 1),
            "mouseup", "1"},
        std::move(first));
}

TEST(ClipDesktop, ARegionDraggedWhileAToastShowsIsGrabbedWithoutIt) {
    REQUIRE_DESKTOP(session);
    withAndWithoutCompositor(*session, [&] {
        FixtureWindow fixture(*session);
        ASSERT_TRUE(fixture.ready()) << fixture.problem;
        moveFixture(*session, {430, 40});
        const auto front = frontNow();
        ASSERT_TRUE(front && front->window);
        const QRect window = onScreen(*front->window);
        const QRect field = fieldOf(*front->window).translated(window.topLeft());
        const QImage clean = settledScreen();

        Harness h;
        ASSERT_EQ(session->run({"xdotool", "key", "ctrl+alt+t"}), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return h.controller->card() != nullptr; }, kWaitMs));
        // The runtime is not running, so adding keeps the card and shows a toast.
        h.controller->card()->add();
        ASSERT_EQ(h.panels->toasts.size(), 1u);
        ClipPanel* toast = floating(h).toastPanel();
        ClipPanel* card = floating(h).cardPanel();
        ASSERT_TRUE(toast && card);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return toast->windowOpacity() >= 1.0 && card->windowOpacity() >= 1.0; }, kWaitMs));
        QTest::qWait(200);
        const QRect area = toast->frameGeometry().united(card->frameGeometry()).intersected(clean.rect());
        ASSERT_GT(area.width() * area.height(), 20000);
        EXPECT_GT(differing(screenNow().copy(area), clean.copy(area)).elsewhere, 20000u);

        {
            const auto drag = dragOver(*session, area);
            ASSERT_EQ(session->run({"xdotool", "key", "ctrl+alt+shift+t"}), 0);
            ASSERT_TRUE(QTest::qWaitFor([&] { return h.panels->cards == 2; }, kWaitMs));
            EXPECT_TRUE(drag->fired);
            // The selector waited in the host's own event loop, never in one of its own.
            EXPECT_EQ(drag->loopLevel, 0);
        }
        const QImage region = screenshotOf(h.controller->card()->capture());
        ASSERT_EQ(region.size(), area.size());
        const Difference d = differing(region, clean.copy(area), field.translated(-area.topLeft()));
        report("region over the toast and the card", d);
        EXPECT_EQ(d.elsewhere, 0u);
    });
}

TEST(ClipDesktop, ARegionOverAStoppedProgramHoldsItsPictureNotTheCard) {
    REQUIRE_DESKTOP(session);
    withAndWithoutCompositor(*session, [&] {
        FixtureWindow fixture(*session);
        ASSERT_TRUE(fixture.ready()) << fixture.problem;
        moveFixture(*session, {430, 40});
        const auto front = frontNow();
        ASSERT_TRUE(front && front->window);
        const QRect window = onScreen(*front->window);
        const QRect field = fieldOf(*front->window).translated(window.topLeft());
        const QImage clean = settledScreen();

        Harness h;
        ASSERT_EQ(session->run({"xdotool", "key", "ctrl+alt+t"}), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return h.controller->card() != nullptr; }, kWaitMs));
        cardShown(h);
        const QRect area = floating(h).cardPanel()->frameGeometry().intersected(window);
        ASSERT_GT(area.width() * area.height(), 20000);

        // Stopped until the selector shows the frozen screen: it can draw nothing of what the card
        // covered. It goes on before the readers ask it for its text.
        ::kill(fixture.pid(), SIGSTOP);
        {
            const auto drag = dragOver(*session, area, [&] { ::kill(fixture.pid(), SIGCONT); });
            ASSERT_EQ(session->run({"xdotool", "key", "ctrl+alt+shift+t"}), 0);
            const bool second = QTest::qWaitFor([&] { return h.panels->cards == 2; }, kWaitMs);
            ::kill(fixture.pid(), SIGCONT);
            ASSERT_TRUE(second);
        }
        const QImage region = screenshotOf(h.controller->card()->capture());
        ASSERT_EQ(region.size(), area.size());
        const Difference d = differing(region, clean.copy(area), field.translated(-area.topLeft()));
        report("region over a stopped program", d);
        EXPECT_EQ(d.elsewhere, 0u);
    });
}

// A picture for the demo card, written where the test can name it.
QString demoPicture(const Harness& h) {
    const QString path = QString::fromStdString((h.host.work / "demo.png").string());
    QImage picture(800, 500, QImage::Format_RGB32);
    picture.fill(QColor(40, 120, 200));
    picture.save(path);
    return path;
}

TEST(ClipDesktop, TheDemoCardIsInNoClipTakenWhileItShows) {
    REQUIRE_DESKTOP(session);
    withAndWithoutCompositor(*session, [&] {
        FixtureWindow fixture(*session);
        ASSERT_TRUE(fixture.ready()) << fixture.problem;
        moveFixture(*session, {430, 40});
        const auto front = frontNow();
        ASSERT_TRUE(front && front->window);
        const QRect window = onScreen(*front->window);
        const QImage clean = settledScreen().copy(window);
        const QRect field = fieldOf(*front->window);

        Harness h;
        h.controller->demoCapture(demoPicture(h));
        ASSERT_NE(h.controller->card(), nullptr);
        cardShown(h);
        EXPECT_GT(differing(screenNow().copy(window), clean).elsewhere, 20000u);

        ASSERT_EQ(session->run({"xdotool", "key", "ctrl+alt+t"}), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return h.panels->cards == 2; }, kWaitMs));
        const Difference d = differing(screenshotOf(h.controller->card()->capture()), clean, field);
        report("window clip with the demo card", d);
        EXPECT_EQ(d.elsewhere, 0u);
    });
}

// A window of this program as the settings window is one: drawn by the main thread, which is busy
// with the capture while the card leaves.
class OwnWindow : public QWidget {
public:
    OwnWindow() {
        setWindowTitle(QStringLiteral("Quillmere"));
        setFixedSize(600, 400);
        auto* grid = new QGridLayout(this);
        for (int row = 0; row < 12; ++row)
            for (int col = 0; col < 3; ++col)
                grid->addWidget(new QLabel(QStringLiteral("Setting %1.%2").arg(row).arg(col), this), row, col);
    }
};

TEST(ClipDesktop, ARegionOverOurOwnWindowHoldsItNotTheCard) {
    REQUIRE_DESKTOP(session);
    withAndWithoutCompositor(*session, [&] {
        OwnWindow own;
        own.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&own));
        const auto ownFront = frontNow();
        ASSERT_TRUE(ownFront && ownFront->window);
        ASSERT_EQ(session->run({"xdotool", "windowmove", std::to_string(*ownFront->window), "340", "150"}), 0);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return onScreen(static_cast<xcb_window_t>(own.winId())).top() >= 150; }, kWaitMs));
        // Another program is in front, away from where the card hangs.
        FixtureWindow fixture(*session);
        ASSERT_TRUE(fixture.ready()) << fixture.problem;
        moveFixture(*session, {0, 620});
        const QRect settings = onScreen(static_cast<xcb_window_t>(own.winId()));
        const QImage clean = settledScreen();

        Harness h;
        h.controller->demoCapture(demoPicture(h));
        cardShown(h);
        const QRect area = floating(h).cardPanel()->frameGeometry().intersected(settings);
        ASSERT_GT(area.width() * area.height(), 20000);
        EXPECT_GT(differing(screenNow().copy(area), clean.copy(area)).elsewhere, 10000u);

        {
            const auto drag = dragOver(*session, area);
            ASSERT_EQ(session->run({"xdotool", "key", "ctrl+alt+shift+t"}), 0);
            ASSERT_TRUE(QTest::qWaitFor([&] { return h.panels->cards == 2; }, kWaitMs));
        }
        const QImage region = screenshotOf(h.controller->card()->capture());
        ASSERT_EQ(region.size(), area.size());
        const Difference d = differing(region, clean.copy(area));
        report("region over our own window", d);
        EXPECT_EQ(d.elsewhere + d.inField, 0u);
    });
}

// The real screen grab, with the front window closed just before the picture is taken.
class ClosingGrab final : public platform::ScreenGrab {
public:
    ClosingGrab(std::unique_ptr<platform::ScreenGrab> real, std::function<void()> close)
        : real_(std::move(real)), close_(std::move(close)) { }
    platform::WindowGrab grabWindow(std::uint32_t window) override { return real_->grabWindow(window); }
    void grabRegion(std::function<void(platform::GrabResult)> done) override { real_->grabRegion(std::move(done)); }
    void clearForGrab(const std::vector<std::uint32_t>& ours, std::optional<std::uint32_t> target,
        const std::function<void()>& hide) override {
        close_();
        real_->clearForGrab(ours, target, hide);
    }
    void keepContents(bool on) override { real_->keepContents(on); }

private:
    std::unique_ptr<platform::ScreenGrab> real_;
    std::function<void()> close_;
};

// The front window moved so that its left 150 points are past the screen's left edge: the screen
// once settled, the part of the window that shows, and its password field within that part.
struct PartlyOffScreen {
    QImage screen;
    QRect shown, field;
};
void movePartlyOffScreen(PrivateDesktop& session, PartlyOffScreen& out) {
    const auto front = frontNow();
    ASSERT_TRUE(front && front->window);
    ASSERT_EQ(session.run({"xdotool", "windowmove", std::to_string(*front->window), "-150", "60"}), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return onScreen(*front->window).left() < 0; }, kWaitMs));
    QTest::qWait(300);
    const QRect window = onScreen(*front->window);
    out.screen = settledScreen();
    out.shown = window.intersected(out.screen.rect());
    ASSERT_EQ(out.shown.width(), window.width() + window.left());
    out.field = fieldOf(*front->window).translated(window.topLeft() - out.shown.topLeft());
}

TEST(ClipDesktop, AWindowThatClosedOrIsMinimizedSaysSoAndOneOffTheScreenIsCutToWhatShows) {
    REQUIRE_DESKTOP(session);
    {
        FixtureWindow fixture(*session);
        ASSERT_TRUE(fixture.ready()) << fixture.problem;
        const auto front = frontNow();
        ASSERT_TRUE(front && front->window);
        const xcb_window_t window = *front->window;
        Harness h([&](ClipDesktop& layers) {
            layers.screen = std::make_unique<ClosingGrab>(std::move(layers.screen), [&] {
                session->stop(fixture.pid());
                Display display;
                EXPECT_TRUE(QTest::qWaitFor([&] { return !display.exists(window); }, kWaitMs));
            });
        });
        ASSERT_EQ(session->run({"xdotool", "key", "ctrl+alt+t"}), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !h.panels->toasts.empty(); }, kWaitMs));
        EXPECT_EQ(h.panels->toasts, std::vector<std::string>{"That window closed before Quillmere could capture it."});
        EXPECT_EQ(h.controller->card(), nullptr);
        EXPECT_FALSE(std::filesystem::exists(h.clips()) && !std::filesystem::is_empty(h.clips()));
    }
    {
        FixtureWindow fixture(*session);
        ASSERT_TRUE(fixture.ready()) << fixture.problem;
        const auto front = frontNow();
        ASSERT_TRUE(front && front->window);
        Display display;
        ASSERT_EQ(session->run({"xdotool", "windowminimize", std::to_string(*front->window)}), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !display.viewable(*front->window); }, kWaitMs));
        Harness h;
        ASSERT_EQ(session->run({"xdotool", "key", "ctrl+alt+t"}), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !h.panels->toasts.empty(); }, kWaitMs));
        EXPECT_EQ(
            h.panels->toasts, std::vector<std::string>{"Quillmere cannot capture a window while it is minimized."});
        EXPECT_EQ(h.controller->card(), nullptr);
    }
    {
        FixtureWindow fixture(*session);
        ASSERT_TRUE(fixture.ready()) << fixture.problem;
        PartlyOffScreen part;
        ASSERT_NO_FATAL_FAILURE(movePartlyOffScreen(*session, part));
        const QImage& screen = part.screen;
        const QRect shown = part.shown, field = part.field;
        Harness h;
        ASSERT_EQ(session->run({"xdotool", "key", "ctrl+alt+t"}), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return h.controller->card() != nullptr; }, kWaitMs));
        const QImage picture = screenshotOf(h.controller->card()->capture());
        ASSERT_EQ(picture.size(), shown.size());
        const Difference d = differing(picture, screen.copy(shown), field);
        report("window partly off the screen", d);
        EXPECT_EQ(d.elsewhere, 0u);
    }
}

TEST(ClipDesktop, AFrontWindowThatNamesNoProcessIsCapturedItselfNeverTheWindowBehind) {
    REQUIRE_DESKTOP(session);
    FixtureWindow fixture(*session);
    ASSERT_TRUE(fixture.ready()) << fixture.problem;
    // xmessage sets no _NET_WM_PID.
    const pid_t message = session->spawn({"xmessage", "-center", "A window that names no process of its own"});
    ASSERT_GT(message, 0);
    std::optional<platform::FrontApplication> front;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            front = frontNow();
            return front && front->pid != fixture.pid();
        },
        kWaitMs));
    EXPECT_EQ(front->pid, 0);
    EXPECT_EQ(front->name, "Xmessage");
    ASSERT_TRUE(front->window);
    const QSize size = onScreen(*front->window).size();

    Harness h;
    ASSERT_EQ(session->run({"xdotool", "key", "ctrl+alt+t"}), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.controller->card() != nullptr; }, kWaitMs)) << h.host.lines.back();
    const ClipCapture& capture = h.controller->card()->capture();
    EXPECT_EQ(capture.source.app, "Xmessage");
    EXPECT_EQ(capture.source.bundleId, std::nullopt);
    EXPECT_EQ(capture.source.windowTitle, std::nullopt);
    EXPECT_EQ(capture.pageTextPath, std::nullopt);
    EXPECT_EQ(imageSize(capture.dir / "screenshot.png"), size);
    EXPECT_NE(size, QSize(Fixture::kWidth, Fixture::kHeight));
    EXPECT_EQ(h.host.lines.front(), "clip: capturing the front window of ?");
    session->stop(message);
}

TEST(ClipDesktop, AWindowOfTwentyThousandLabelsShowsItsCardWithinSixSeconds) {
    REQUIRE_DESKTOP(session);
    constexpr int kLabels = 20000;
    FixtureWindow fixture(*session, kLabels);
    ASSERT_TRUE(fixture.ready()) << fixture.problem;
    Harness h;
    const auto pressed = std::chrono::steady_clock::now();
    ASSERT_EQ(session->run({"xdotool", "key", "ctrl+alt+t"}), 0);
    // Generous, so a capture that takes minutes fails instead of blocking the suite.
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.controller->card() != nullptr; }, 60000));
    const auto took = std::chrono::steady_clock::now() - pressed;
    EXPECT_LT(took, std::chrono::seconds(6))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";

    // What was read by then is kept: the first labels, in order.
    const ClipCapture& capture = h.controller->card()->capture();
    ASSERT_TRUE(capture.pageTextPath);
    const auto read = lines(readFile(*capture.pageTextPath));
    ASSERT_FALSE(read.empty());
    EXPECT_LT(read.size(), static_cast<std::size_t>(kLabels));
    for (std::size_t i = 0; i < read.size(); ++i)
        ASSERT_EQ(read[i], Fixture::label(static_cast<int>(i) + 1, kLabels).toStdString()) << i;
    EXPECT_EQ(capture.source.windowTitle, Fixture::kTitle);

    // The hot key works again at once.
    ASSERT_EQ(session->run({"xdotool", "key", "ctrl+alt+t"}), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return h.panels->cards == 2; }, 15000));
}

// The real host program in demo mode (paired, with sample data and no runtime) on the desktop, its
// window minimized out of the way; ended when this goes.
class HostProgram {
public:
    explicit HostProgram(PrivateDesktop& desktop) : desktop_(desktop) {
        pid_ = desktop.spawn({QUILLMERE_HOST_PROGRAM, "-DemoState"});
        // Its hot keys are registered before it opens its window, which it does with no tray to sit in.
        auto windows = platform::Windows::desktop();
        std::uint32_t window = 0;
        up_ = pid_ > 0 &&
            QTest::qWaitFor(
                [&] {
                    for (const auto& entry : windows->windowsFrontToBack())
                        if (entry.pid == pid_ && entry.id) window = *entry.id;
                    return window != 0;
                },
                kWaitMs);
        // Asked again while it still shows: a manager may not yet take the request from a window
        // it has only just framed.
        Display display;
        up_ = up_ &&
            QTest::qWaitFor(
                [&] {
                    if (!display.viewable(window)) return true;
                    desktop.run({"xdotool", "windowminimize", std::to_string(window)});
                    QTest::qWait(200);
                    return !display.viewable(window);
                },
                kWaitMs);
    }
    ~HostProgram() {
        if (pid_ > 0) desktop_.stop(pid_);
    }
    HostProgram(const HostProgram&) = delete;
    HostProgram& operator=(const HostProgram&) = delete;
    bool up() const { return up_; }

    // The lines of its log, without their times.
    static std::vector<std::string> log() {
        std::vector<std::string> out;
        for (const auto& file : found("host.log"))
            for (const std::string& line : lines(readFile(file)))
                if (const auto blank = line.find(' '); blank != std::string::npos)
                    out.push_back(line.substr(blank + 1));
        return out;
    }
    // Whether `line` is among the lines it logged after the first `after` (of an earlier run).
    bool logged(const std::string& line, std::size_t after) const {
        const auto all = log();
        return std::find(all.begin() + static_cast<std::ptrdiff_t>(std::min(after, all.size())), all.end(), line) !=
            all.end();
    }
    // The screenshots of its clips so far.
    static std::vector<std::filesystem::path> screenshots() { return found("screenshot.png"); }

private:
    // Files of that name it wrote in the desktop's scratch folders for data and state.
    static std::vector<std::filesystem::path> found(const std::string& name) {
        std::vector<std::filesystem::path> out;
        for (const char* folder : {"XDG_DATA_HOME", "XDG_STATE_HOME"}) {
            const std::filesystem::path top = std::getenv(folder);
            std::error_code error;
            for (auto it = std::filesystem::recursive_directory_iterator(top, error);
                 !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
                if (it->path().filename() == name && it->path().string().find("Quillmere") != std::string::npos)
                    out.push_back(it->path());
        }
        return out;
    }

    PrivateDesktop& desktop_;
    pid_t pid_ = -1;
    bool up_ = false;
};

// What the controller does on the desktop, done by the real program: a minimized front window says
// why it gives no clip, and a window partly off the screen is captured as far as it shows.
TEST(ClipDesktop, TheHostProgramSaysAWindowIsMinimizedAndCutsOneOffTheScreenToWhatShows) {
    REQUIRE_DESKTOP(session);
    // A run before this one in the same process left its log and clips in the same folders.
    const std::size_t earlierLines = HostProgram::log().size();
    const std::size_t earlierClips = HostProgram::screenshots().size();
    HostProgram host(*session);
    ASSERT_TRUE(host.up()) << "the host program did not come up";
    {
        FixtureWindow fixture(*session);
        ASSERT_TRUE(fixture.ready()) << fixture.problem;
        const auto front = frontNow();
        ASSERT_TRUE(front && front->window);
        Display display;
        ASSERT_EQ(session->run({"xdotool", "windowminimize", std::to_string(*front->window)}), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !display.viewable(*front->window); }, kWaitMs));
        ASSERT_EQ(session->run({"xdotool", "key", "ctrl+alt+t"}), 0);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return host.logged(
                    "clip: capture failed: Quillmere cannot capture a window while it is minimized.", earlierLines);
            },
            kWaitMs));
        EXPECT_EQ(host.screenshots().size(), earlierClips);
    }
    {
        FixtureWindow fixture(*session);
        ASSERT_TRUE(fixture.ready()) << fixture.problem;
        PartlyOffScreen part;
        ASSERT_NO_FATAL_FAILURE(movePartlyOffScreen(*session, part));
        const QImage& screen = part.screen;
        const QRect shown = part.shown, field = part.field;
        ASSERT_EQ(session->run({"xdotool", "key", "ctrl+alt+t"}), 0);
        std::vector<std::filesystem::path> clips;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                clips = host.screenshots();
                return clips.size() == earlierClips + 1;
            },
            kWaitMs));
        // Written whole under another name and then renamed, so a screenshot that is there is complete.
        std::ranges::sort(clips, {}, [](const auto& file) { return std::filesystem::last_write_time(file); });
        const QImage picture(QString::fromStdString(clips.back().string()));
        ASSERT_EQ(picture.size(), shown.size());
        const Difference d = differing(picture, screen.copy(shown), field);
        report("the host program's clip of a window partly off the screen", d);
        EXPECT_EQ(d.elsewhere, 0u);
        EXPECT_TRUE(
            host.logged("clip: capturing the front window of " + std::string(Fixture::kApplicationName), earlierLines));
    }
}

// Last in the file: it takes the X11 display away from the layers it makes.
TEST(ClipDesktop, WithOnlyAWaylandDisplayTheLayersAreNotAvailable) {
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display ? display : "";
    if (!DesktopSession::applicationMade()) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    DesktopSession::application(kApplicationName);
    ::unsetenv("DISPLAY");
    ::setenv("WAYLAND_DISPLAY", "wayland-quillmere-test", 1);

    auto windows = platform::Windows::desktop();
    auto screen = platform::ScreenGrab::desktop();
    auto accessibility = platform::Accessibility::desktop();
    EXPECT_FALSE(windows->available());
    EXPECT_EQ(windows->frontApplication(), std::nullopt);
    const auto window = screen->grabWindow(1);
    ASSERT_TRUE(std::holds_alternative<QImage>(window));
    EXPECT_TRUE(std::get<QImage>(window).isNull());
    std::optional<platform::GrabResult> region;
    screen->grabRegion([&](platform::GrabResult result) { region = std::move(result); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return region.has_value(); }, kWaitMs));
    ASSERT_TRUE(std::holds_alternative<QImage>(*region));
    EXPECT_TRUE(std::get<QImage>(*region).isNull());
    EXPECT_FALSE(accessibility->trusted(false));
    EXPECT_EQ(accessibility->application(::getpid()), nullptr);

    Harness h;
    h.controller->capture(false);
    EXPECT_EQ(h.panels->toasts, std::vector<std::string>{"Quillmere could not capture that."});
    EXPECT_FALSE(h.controller->capturing());

    ::unsetenv("WAYLAND_DISPLAY");
    if (display) ::setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace quillmere::host
