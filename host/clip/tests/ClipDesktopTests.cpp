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
#include "testing/clip-fixture/PrivateDesktop.h"

#include "core/documents/MemoryDefaults.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace quillmere::host {
namespace {

using quillmere::testing::PrivateDesktop;
namespace Fixture = quillmere::testing::ClipFixture;

constexpr int kWaitMs = 15000;

QApplication* application = nullptr;
PrivateDesktop* privateDesktop = nullptr;
std::string desktopProblem;
bool desktopMissing = false;

QApplication& app() {
    if (!application) {
        static int argc = 1;
        static char name[] = "clip-desktop-tests";
        static char* argv[] = {name, nullptr};
        application = new QApplication(argc, argv);
    }
    return *application;
}

// The desktop, started once per process before the application; null (with the reason) when this
// machine lacks its programs or it did not come up.
PrivateDesktop* desktop() {
    static const bool tried = [] {
        if (application) {
            desktopProblem = "the application was made before the desktop";
            return true;
        }
        privateDesktop = PrivateDesktop::launch(desktopProblem, &desktopMissing).release();
        return true;
    }();
    (void)tried;
    if (privateDesktop) app();
    return privateDesktop;
}

// The application goes before its display does; the desktop's programs end last.
class DesktopTeardown final : public ::testing::Environment {
public:
    void TearDown() override {
        delete application;
        application = nullptr;
        delete privateDesktop;
        privateDesktop = nullptr;
    }
};
[[maybe_unused]] const auto* const kTeardown = ::testing::AddGlobalTestEnvironment(new DesktopTeardown);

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

    Harness() {
        host.work = work.path().toStdString();
        ClipDesktop layers = ClipDesktop::system();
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

// Runs `argv` once the region selector holds the keyboard: the selector waits in its own event loop,
// so the test's keys and drags must come from inside it.
class SelectorDriver {
public:
    SelectorDriver(PrivateDesktop& desktop, std::vector<std::string> argv) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this, &desktop, argv] {
            if (!display_.keyboardHeld()) return;
            timer_.stop();
            fired = desktop.spawn(argv) > 0;
        });
        timer_.start();
    }
    bool fired = false;

private:
    Display display_;
    QTimer timer_;
};

// Skips only where the desktop's programs are not installed; one that is installed and fails fails.
#define REQUIRE_DESKTOP(d)                                                                                             \
    PrivateDesktop* d = desktop();                                                                                     \
    if (!d && desktopMissing) GTEST_SKIP() << "no private X11 desktop: " << desktopProblem;                            \
    ASSERT_NE(d, nullptr) << "the private X11 desktop did not come up: " << desktopProblem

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

// Pixels that differ by more than a little in some channel (JPEG-free PNGs of the same screen
// differ by nothing, so this only forgives what a repaint may change in anti-aliasing).
std::size_t differingPixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return static_cast<std::size_t>(std::max(a.width() * a.height(), b.width() * b.height()));
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    std::size_t count = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            const bool near = std::abs(qRed(p[col]) - qRed(q[col])) <= 24 &&
                std::abs(qGreen(p[col]) - qGreen(q[col])) <= 24 && std::abs(qBlue(p[col]) - qBlue(q[col])) <= 24;
            count += near ? 0 : 1;
        }
    }
    return count;
}

// Two grabs of the same windows may still differ where the fixture shows its focused field as active
// or not: the window manager hands the focus back when our card goes, and the field is drawn anew
// when it comes. That is a few thousandths of the window; a panel left in the picture is a third.
std::size_t tolerance(const QImage& image) { return static_cast<std::size_t>(image.width() * image.height()) / 50; }

QImage screenshotOf(const ClipCapture& capture) {
    return QImage(QString::fromStdString((capture.dir / "screenshot.png").string()));
}

// A grab of the whole screen as it is now, our panels and all.
QImage screenNow() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }

ClipFloatingPanels& floating(const Harness& h) { return static_cast<ClipFloatingPanels&>(h.panels->real()); }

TEST(ClipDesktop, ASecondControlAltTWithTheCardOpenGrabsTheWindowWithoutTheCard) {
    REQUIRE_DESKTOP(session);
    FixtureWindow fixture(*session);
    ASSERT_TRUE(fixture.ready()) << fixture.problem;
    // Under the top centre of the screen, where the card hangs.
    moveFixture(*session, {430, 40});
    const auto front = frontNow();
    ASSERT_TRUE(front && front->window);
    const QImage clean = QGuiApplication::primaryScreen()->grabWindow(*front->window).toImage();
    ASSERT_EQ(clean.size(), QSize(Fixture::kWidth, Fixture::kHeight));

    Harness h;
    ASSERT_EQ(session->run({"xdotool", "key", "ctrl+alt+t"}), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.controller->card() != nullptr; }, kWaitMs));
    ClipPanel* card = floating(h).cardPanel();
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->windowOpacity() >= 1.0; }, kWaitMs));
    QTest::qWait(200);
    const QRect window = onScreen(*front->window);
    const QRect covered = card->frameGeometry().intersected(window);
    // The card lies over the window, so a grab of the screen area shows it.
    ASSERT_GT(covered.width() * covered.height(), 20000)
        << "card " << card->frameGeometry().x() << "," << card->frameGeometry().y();
    EXPECT_GT(differingPixels(screenNow().copy(window), clean), 20000u);

    ASSERT_EQ(session->run({"xdotool", "key", "ctrl+alt+t"}), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.panels->cards == 2; }, kWaitMs));
    const QImage second = screenshotOf(h.controller->card()->capture());
    EXPECT_LE(differingPixels(second, clean), tolerance(clean));
}

TEST(ClipDesktop, ARegionDraggedWhileAToastShowsIsGrabbedWithoutIt) {
    REQUIRE_DESKTOP(session);
    FixtureWindow fixture(*session);
    ASSERT_TRUE(fixture.ready()) << fixture.problem;
    moveFixture(*session, {430, 40});
    const QImage clean = screenNow();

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
    EXPECT_GT(differingPixels(screenNow().copy(area), clean.copy(area)), 20000u);

    {
        SelectorDriver drag(*session,
            {"xdotool", "mousemove", std::to_string(area.left()), std::to_string(area.top()), "mousedown", "1",
                "mousemove", std::to_string(area.right() + 1), std::to_string(area.bottom() + 1), "mouseup", "1"});
        ASSERT_EQ(session->run({"xdotool", "key", "ctrl+alt+shift+t"}), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return h.panels->cards == 2; }, kWaitMs));
        EXPECT_TRUE(drag.fired);
    }
    const QImage region = screenshotOf(h.controller->card()->capture());
    ASSERT_EQ(region.size(), area.size());
    EXPECT_LE(differingPixels(region, clean.copy(area)), tolerance(region));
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

// Last in the file: it takes the X11 display away from the layers it makes.
TEST(ClipDesktop, WithOnlyAWaylandDisplayTheLayersAreNotAvailable) {
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display ? display : "";
    if (!application) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    app();
    ::unsetenv("DISPLAY");
    ::setenv("WAYLAND_DISPLAY", "wayland-quillmere-test", 1);

    auto windows = platform::Windows::desktop();
    auto screen = platform::ScreenGrab::desktop();
    auto accessibility = platform::Accessibility::desktop();
    EXPECT_FALSE(windows->available());
    EXPECT_EQ(windows->frontApplication(), std::nullopt);
    EXPECT_TRUE(screen->grabWindow(1).isNull());
    const auto region = screen->grabRegion();
    ASSERT_TRUE(std::holds_alternative<QImage>(region));
    EXPECT_TRUE(std::get<QImage>(region).isNull());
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
