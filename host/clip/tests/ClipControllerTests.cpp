/*
 * Drives the clip controller from a key press or menu capture, through the grab and the worker
 * job, to a card and the command sent to the core. Fakes stand in for the desktop, the panels and
 * the host, and record what they were asked. Worker jobs wait in a list until a test runs them,
 * and time moves only when the manual clock is advanced, so each stage can be examined on its own.
 * The grab happens first, then the job writes the folder, and the card appears once the job's
 * answer has been delivered through the event loop. Each card has a folder of its own, whose name
 * is also the id that later answers from the core are matched against.
 */
#include "core/documents/JSONValue.h"
#include "core/documents/MemoryDefaults.h"
#include "host/clip/ClipController.h"
#include "host/core-link/CoreEvent.h"
#include "platform/accessibility/FakeAccessibility.h"
#include "platform/clock/ManualClock.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace quillmere::host {
namespace {

// One application object serves the whole process, since Qt allows only one at a time. It is
// created on first use and not deleted.
QApplication& application() {
    static QApplication* app = [] {
        // QApplication takes argc by reference and needs it and argv for as long as it lives, so
        // they are static rather than locals of the lambda.
        static int argc = 1;
        static char name[] = "clip-tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Answers the controller's questions from plain members, which a test may change between steps,
// and keeps each log line and command in order.
class FakeHost final : public ClipControllerHost {
public:
    bool paired = true;
    bool running = true;
    int windowRequests = 0;
    std::filesystem::path work;
    std::vector<std::string> lines;
    std::vector<core::JSONObject> sent;
    // New with each fixture, so a card starts with its switches at their defaults.
    core::MemoryDefaults defaults;

    bool clipPaired() const override { return paired; }
    void clipRequestWindow() override { ++windowRequests; }
    std::filesystem::path clipWorkFolder() const override { return work; }
    void clipLog(const std::string& line) override { lines.push_back(line); }
    core::DefaultsStore& clipDefaults() override { return defaults; }
    bool clipCoreRunning() const override { return running; }
    void clipSend(const core::JSONObject& command) override { sent.push_back(command); }
};

// Tracks what would be on the screen. Being hidden for a grab is separate from being closed: the
// card and the toast keep their state and count as shown again afterwards.
class FakePanels final : public ClipPanels {
public:
    // Not owned; it is the controller's model, valid until the card is closed.
    ClipCardModel* shown = nullptr;
    int cards = 0;
    int closes = 0;
    std::vector<std::string> toasts;
    int toastPanels = 0;  // how often a toast had to be put up anew
    int hides = 0;
    bool visible = false;

    void showCard(ClipCardModel& model, bool) override {
        shown = &model;
        ++cards;
    }
    void closeCard() override {
        shown = nullptr;
        ++closes;
    }
    void showToast(const std::string& text) override {
        // A toast that replaces a visible one reuses its panel, so only the change from hidden to
        // visible counts as a new one.
        if (!visible) ++toastPanels;
        visible = true;
        toasts.push_back(text);
    }
    void hideToast() override {
        visible = false;
        ++hides;
    }
    bool toastVisible() const override { return visible; }
    // The card is window 1 and the toast window 2; a grab hides both and brings back what is held.
    bool hiddenForGrab = false;
    int restores = 0;
    // Empty while a grab hides the panels, so the ids of the windows that must leave the screen
    // have to be collected before hideForGrab.
    std::vector<std::uint32_t> windowsShown() const override {
        std::vector<std::uint32_t> ids;
        if (shown && !hiddenForGrab) ids.push_back(1);
        if (visible && !hiddenForGrab) ids.push_back(2);
        return ids;
    }
    void hideForGrab() override { hiddenForGrab = true; }
    void showAfterGrab() override {
        hiddenForGrab = false;
        ++restores;
    }
};

// Builds a controller over fakes and keeps plain pointers to those it hands over. The controller
// is declared last and so destroyed first, while the host, clock and job list it refers to still
// exist.
struct Fixture {
    QTemporaryDir dir;
    FakeHost host;
    platform::ManualClock clock;
    // This pointer and those to the windows, screen and panels belong to objects the controller
    // owns, and dangle once it is reset.
    platform::FakeHotKeys* keys = nullptr;
    platform::FakeWindows* windows = nullptr;
    platform::FakeScreenGrab* screen = nullptr;
    std::shared_ptr<platform::FakeAccessibility> accessibility = std::make_shared<platform::FakeAccessibility>();
    FakePanels* panels = nullptr;
    // Work handed to the background, held here until runJobs, so a test can look at the state
    // between the grab and the card.
    std::vector<std::function<void()>> jobs;
    std::unique_ptr<ClipController> controller;

    Fixture() {
        application();
        host.work = dir.path().toStdString();
        ClipDesktop desktop;
        auto k = std::make_unique<platform::FakeHotKeys>();
        auto w = std::make_unique<platform::FakeWindows>();
        auto s = std::make_unique<platform::FakeScreenGrab>();
        auto p = std::make_unique<FakePanels>();
        keys = k.get();
        windows = w.get();
        screen = s.get();
        panels = p.get();
        // The front program has process id 500, and the window list is arranged around it: 7
        // belongs to another process and 8 is on layer 3, which leaves 9 as the one to grab.
        w->front = platform::FrontApplication{.name = "Firefox", .bundleId = "firefox", .pid = 500, .icon = {}};
        w->windows = {
            {.id = 7, .pid = 499, .layer = 0}, {.id = 8, .pid = 500, .layer = 3}, {.id = 9, .pid = 500, .layer = 0}};
        QImage image(64, 40, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        s->window = image;
        s->region = image;
        // From here on the local owners are empty, and the fakes can be reached only through the
        // pointers saved above.
        desktop.hotKeys = std::move(k);
        desktop.windows = std::move(w);
        desktop.screen = std::move(s);
        desktop.accessibility = accessibility;
        desktop.panels = std::move(p);
        desktop.clock = &clock;
        desktop.background = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
        // Waiting moves the manual clock instead of the real one, so pauses in the controller take
        // no time.
        desktop.sleep = [this](platform::Millis d) { clock.advance(d); };
        // Differs from 500, so the front program is not taken for this one unless a test says so.
        desktop.ownPid = 100;
        controller = std::make_unique<ClipController>(host, std::move(desktop));
    }

    // Runs the waiting worker jobs and delivers their queued answers.
    void runJobs() {
        // The list is taken over before anything runs: a job that queues another would otherwise
        // change the vector being walked. New jobs wait for the next call.
        auto now = std::move(jobs);
        jobs.clear();
        for (auto& job : now) job();
        // Answers come back as queued events and take effect only here. With no job waiting, the
        // call still delivers other events, such as a late region answer.
        QCoreApplication::processEvents();
    }

    // Needs an open card. The path is returned by value, so it can still be used after the card
    // has gone.
    std::filesystem::path cardFolder() const { return controller->card()->capture().dir; }
};

// The grab is made during the press itself, while the files are left to the job. Until that job's
// answer arrives the controller counts as capturing and ignores further presses.
TEST(ClipController, TwoPressesWhileCapturingMakeOneCapture) {
    Fixture f;
    ASSERT_TRUE(f.keys->installed());
    // Key 1 captures the front window; key 2, used further down, captures a region.
    f.keys->press(1);
    f.keys->press(1);
    EXPECT_EQ(f.screen->windowGrabs, 1);
    EXPECT_EQ(f.screen->lastWindow, 9u);  // the first ordinary window of the front program
    EXPECT_EQ(f.jobs.size(), 1u);
    EXPECT_TRUE(f.controller->capturing());
    f.runJobs();
    EXPECT_FALSE(f.controller->capturing());
    ASSERT_NE(f.controller->card(), nullptr);
    EXPECT_EQ(f.panels->shown, f.controller->card());
    EXPECT_EQ(f.host.lines, std::vector<std::string>{"clip: capturing the front window of firefox"});
    const auto folder = f.cardFolder();
    EXPECT_EQ(folder.parent_path(), f.host.work / "clips");
    // The name of this folder becomes the command's id when the card is added.
    EXPECT_EQ(folder.filename().string().size(), 26u);
    struct stat info { };
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The mask removes the file type bits. What remains is 0700: only the owner may enter the
    // folder, which holds a picture of the screen.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::exists(folder / "screenshot.png"));
    EXPECT_TRUE(std::filesystem::exists(folder / "preview.jpg"));
}

// With the hot key the old card and its folder go at once, before the new job has run, so for a
// while there is no card at all.
TEST(ClipController, APressWithACardOpenRemovesItsFolderAndCapturesAgain) {
    Fixture f;
    f.keys->press(1);
    f.runJobs();
    const auto first = f.cardFolder();
    ASSERT_TRUE(std::filesystem::exists(first));
    f.keys->press(2);
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_EQ(f.controller->card(), nullptr);
    EXPECT_EQ(f.screen->regionGrabs, 1);
    f.runJobs();
    ASSERT_NE(f.controller->card(), nullptr);
    EXPECT_EQ(f.controller->card()->capture().source.kind, "region");
}

// With regionLater the answer comes through the event loop instead of from the call. In between,
// the panels must stay hidden and a second press must not start another selection.
TEST(ClipController, ARegionAnsweredLaterKeepsThePanelsAwayUntilThenAndTheContentsWhileTheyShow) {
    Fixture f;
    f.screen->regionLater = true;
    f.controller->capture(false);
    f.runJobs();
    ASSERT_NE(f.controller->card(), nullptr);
    // The first card switched content keeping on, so that windows covered by our panels can still
    // be captured.
    EXPECT_EQ(f.screen->kept, std::vector<bool>{true});

    f.keys->press(2);
    // The selection is up: the host goes on, with the capture under way and our panels away.
    EXPECT_TRUE(f.controller->capturing());
    EXPECT_TRUE(f.panels->hiddenForGrab);
    f.keys->press(2);
    EXPECT_EQ(f.screen->regionGrabs, 1);
    // Delivers the region's answer. The panels return now, before the job has run, since the
    // picture has already been taken.
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.panels->hiddenForGrab);
    f.runJobs();
    ASSERT_NE(f.controller->card(), nullptr);
    EXPECT_EQ(f.controller->card()->capture().source.kind, "region");

    // Once the card has gone and its fade is over, windows need no longer keep their contents.
    f.controller->card()->cancel();
    // One millisecond short of the delay, nothing has been switched off yet; the second true came
    // with the second card. The last millisecond adds the false.
    f.clock.advance(ClipController::kKeepAfterPanels - std::chrono::milliseconds(1));
    EXPECT_EQ(f.screen->kept, (std::vector<bool>{true, true}));
    f.clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(f.screen->kept, (std::vector<bool>{true, true, false}));
}

// The pending answer outlives the controller. It must neither reach the destroyed object nor start
// a job, though the picture it brings is a good one.
TEST(ClipController, AControllerGoneBeforeTheRegionAnswersLeavesNothing) {
    Fixture f;
    f.screen->regionLater = true;
    f.screen->region = QImage(16, 16, QImage::Format_RGB32);
    f.controller->capture(true);
    EXPECT_TRUE(f.controller->capturing());
    // Destroys the fakes the controller owns as well, so only the fixture's own members may be
    // used from here on.
    f.controller.reset();
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.jobs.empty());
    // Either outcome is fine: no clips folder, or an empty one.
    EXPECT_FALSE(std::filesystem::exists(f.host.work / "clips") && !std::filesystem::is_empty(f.host.work / "clips"));
}

// Unlike the hot key, the menu keeps the old card and its folder until the new capture is ready,
// and only then replaces both.
TEST(ClipController, AMenuCaptureThatFinishesOverAnOpenCardDiscardsIt) {
    Fixture f;
    f.controller->capture(false);
    f.runJobs();
    const auto first = f.cardFolder();
    f.controller->capture(false);  // the menu path leaves the open card alone while capturing
    EXPECT_TRUE(std::filesystem::exists(first));
    f.runJobs();
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_NE(f.cardFolder(), first);
    EXPECT_TRUE(std::filesystem::exists(f.cardFolder()));
}

// The pairing check comes before all else: each press asks for the window once, and nothing is
// grabbed or logged.
TEST(ClipController, UnpairedAsksForTheWindowOnly) {
    Fixture f;
    f.host.paired = false;
    f.keys->press(1);
    f.keys->press(2);
    EXPECT_EQ(f.host.windowRequests, 2);
    EXPECT_EQ(f.screen->windowGrabs + f.screen->regionGrabs, 0);
    EXPECT_TRUE(f.host.lines.empty());
    EXPECT_FALSE(f.controller->capturing());
}

// Both cases end silently. They are not failures to report, so there is no toast either.
TEST(ClipController, NothingHappensWithoutAFrontProgramOrWithThisOneInFront) {
    for (const bool own : {false, true}) {
        Fixture f;
        if (own)
            f.windows->front->pid = 100;
        else
            f.windows->front.reset();
        f.keys->press(1);
        EXPECT_FALSE(f.controller->capturing());
        EXPECT_EQ(f.screen->windowGrabs, 0);
        EXPECT_TRUE(f.panels->toasts.empty());
    }
}

// Whatever goes wrong, the controller must end up idle, without a card and without a folder left
// behind. Failures show a toast and log the same text; a cancelled selection says nothing, since
// the user chose it.
TEST(ClipController, CaptureFailures) {
    struct Case {
        const char* name;
        bool region;
        // Runs on a finished fixture just before the capture, and replaces only what the case
        // needs.
        std::function<void(Fixture&)> arrange;
        std::optional<std::string> toast;
    };
    const std::vector<Case> cases = {
        {"no ordinary window", false, [](Fixture& f) { f.windows->windows = {{.id = 8, .pid = 500, .layer = 3}}; },
            "Quillmere could not capture that."},
        {"the window gave no image", false, [](Fixture& f) { f.screen->window = QImage(); },
            "This computer did not allow the screenshot."},
        {"the window closed before the grab", false, [](Fixture& f) { f.screen->window = platform::WindowGone{}; },
            "That window closed before Quillmere could capture it."},
        {"the window is minimized", false, [](Fixture& f) { f.screen->window = platform::WindowMinimized{}; },
            "Quillmere cannot capture a window while it is minimized."},
        {"a region whose answer comes later is cancelled", true,
            [](Fixture& f) {
                // The cancellation then arrives during runJobs, which handles events even with no
                // job queued.
                f.screen->regionLater = true;
                f.screen->region = platform::GrabCancelled{};
            },
            std::nullopt},
        {"the region gave no image", true, [](Fixture& f) { f.screen->region = QImage(); },
            "Quillmere could not capture that."},
        {"the region was cancelled", true, [](Fixture& f) { f.screen->region = platform::GrabCancelled{}; },
            std::nullopt},
        {"a desktop that shows no windows (Wayland only)", false, [](Fixture& f) { f.windows->isAvailable = false; },
            "Quillmere could not capture that."},
        {"the folder cannot be made", false, [](Fixture& f) { std::ofstream(f.host.work / "clips") << "not a folder"; },
            "Quillmere could not capture that."},
    };
    for (const Case& c : cases) {
        Fixture f;
        c.arrange(f);
        f.controller->capture(c.region);
        // Some cases fail during the grab and others in the job, such as the one where a plain
        // file occupies the name of the clips folder. This call brings both kinds to their end.
        f.runJobs();
        EXPECT_FALSE(f.controller->capturing()) << c.name;
        EXPECT_EQ(f.controller->card(), nullptr) << c.name;
        if (c.toast) {
            EXPECT_EQ(f.panels->toasts, std::vector<std::string>{*c.toast}) << c.name;
            EXPECT_EQ(f.host.lines.back(), "clip: capture failed: " + *c.toast) << c.name;
            // A failure toast stays for 6000 ms: still there at 5999, gone one later.
            f.clock.advance(std::chrono::milliseconds(5999));
            EXPECT_TRUE(f.panels->visible) << c.name;
            f.clock.advance(std::chrono::milliseconds(1));
            EXPECT_FALSE(f.panels->visible) << c.name;
        } else {
            EXPECT_TRUE(f.panels->toasts.empty()) << c.name;
        }
        std::error_code ec;
        // In the case with a plain file in the folder's place the first test is false and the
        // second is not evaluated. The error code keeps a missing path from throwing.
        const bool leftFolders = std::filesystem::is_directory(f.host.work / "clips", ec) &&
            !std::filesystem::is_empty(f.host.work / "clips", ec);
        EXPECT_FALSE(leftFolders) << c.name;
    }
}

// The same window list makes a window capture fail above. A region needs no target window, so only
// the front program matters.
TEST(ClipController, ARegionOfAProgramWithoutOrdinaryWindowsWorks) {
    Fixture f;
    f.windows->windows = {{.id = 8, .pid = 500, .layer = 3}};
    f.controller->capture(true);
    f.runJobs();
    EXPECT_NE(f.controller->card(), nullptr);
}

// Each clearing records which of our windows had to leave, the window to be grabbed, and how many
// grabs had been made by then. The counts 1 and 2 show that the clearing preceded the second and
// third grab.
TEST(ClipController, EveryGrabComesAfterOurPanelsLeftTheScreen) {
    Fixture f;
    f.keys->press(1);
    f.runJobs();
    ASSERT_NE(f.controller->card(), nullptr);
    f.host.running = false;
    // With the core stopped the card is not sent, which leaves both the card and the toast on
    // screen for the next grab.
    f.controller->card()->add();  // the card stays and a toast shows
    ASSERT_TRUE(f.panels->visible);
    // The menu's window capture does not close the card; the hot key's region capture does.
    f.controller->capture(false);
    f.runJobs();
    f.keys->press(2);
    f.runJobs();
    ASSERT_EQ(f.screen->clearings.size(), 3u);
    EXPECT_EQ(f.screen->clearings[0].ours, std::vector<std::uint32_t>{});
    // The menu capture finds the card and the toast still open, so both ids have to be gone before
    // window 9 is taken.
    EXPECT_EQ(f.screen->clearings[1].ours, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(f.screen->clearings[1].target, 9u);
    EXPECT_EQ(f.screen->clearings[1].grabsBefore, 1);
    // The hot key closed the card first, so only the toast is left to hide. A region has no target
    // window.
    EXPECT_EQ(f.screen->clearings[2].ours, std::vector<std::uint32_t>{2});
    EXPECT_EQ(f.screen->clearings[2].target, std::nullopt);
    EXPECT_EQ(f.screen->clearings[2].grabsBefore, 2);
    EXPECT_EQ(f.screen->windowGrabs + f.screen->regionGrabs, 3);
    // Hiding and restoring come in pairs, also for the first grab, when there was nothing to hide.
    EXPECT_EQ(f.panels->restores, 3);
    EXPECT_FALSE(f.panels->hiddenForGrab);
}

// A failed grab must not leave the panels hidden, and must not restore them twice. Both cases are
// settled within the call, so no jobs are run.
TEST(ClipController, AGrabThatFailsBringsOurPanelsBackOnce) {
    {
        SCOPED_TRACE("a grab the desktop refuses");
        Fixture f;
        f.screen->window = QImage();
        f.controller->capture(false);
        EXPECT_EQ(f.panels->restores, 1);
        EXPECT_FALSE(f.panels->hiddenForGrab);
        EXPECT_FALSE(f.controller->capturing());
        EXPECT_TRUE(f.jobs.empty());
    }
    {
        SCOPED_TRACE("a grab that throws something else");
        Fixture f;
        f.screen->windowFails = true;
        // An unexpected exception is passed on to the caller, but only after the panels are back.
        EXPECT_THROW(f.controller->capture(false), std::runtime_error);
        EXPECT_EQ(f.panels->restores, 1);
        EXPECT_FALSE(f.panels->hiddenForGrab);
        EXPECT_TRUE(f.jobs.empty());
    }
}

// The card must survive a failed add, with its adding flag lowered again; otherwise the model
// would ignore the next attempt.
TEST(ClipController, AddWithTheCoreStoppedKeepsTheCard) {
    Fixture f;
    f.host.running = false;
    f.keys->press(1);
    f.runJobs();
    ClipCardModel* card = f.controller->card();
    ASSERT_NE(card, nullptr);
    card->add();
    EXPECT_EQ(f.controller->card(), card);
    EXPECT_FALSE(card->adding());
    EXPECT_TRUE(f.host.sent.empty());
    EXPECT_EQ(f.panels->toasts, std::vector<std::string>{"Quillmere is not connected yet. Try again in a moment."});
    // This toast lasts 5000 ms, one second less than a capture failure.
    f.clock.advance(std::chrono::milliseconds(4999));
    EXPECT_TRUE(f.panels->visible);
    f.clock.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(f.panels->visible);
}

// Adding closes the card, keeps the folder and remembers the id. An answer from the core counts
// only if it carries that id.
TEST(ClipController, AddSendsTheCommandAndAnswersMatchThePendingId) {
    Fixture f;
    f.keys->press(1);
    f.runJobs();
    const auto folder = f.cardFolder();
    // Read before adding, because the card is gone afterwards.
    const std::string id = folder.filename().string();
    f.controller->card()->add();
    QCoreApplication::processEvents();
    ASSERT_EQ(f.host.sent.size(), 1u);
    const core::JSONObject& command = f.host.sent[0];
    EXPECT_EQ(command.at("cmd"), core::JSONValue("clip"));
    EXPECT_EQ(command.at("id"), core::JSONValue(id));
    EXPECT_EQ(f.controller->card(), nullptr);
    EXPECT_EQ(f.panels->closes, 1);
    EXPECT_TRUE(std::filesystem::exists(folder));  // the runtime reads it
    EXPECT_EQ(f.controller->pending(), id);

    const std::size_t linesBefore = f.host.lines.size();
    // An answer for another clip changes nothing: no toast, no log line, and the pending id stays.
    f.controller->handle(CoreEvent{CoreEvent::ClipFailed{.id = "SOMEONE-ELSE", .reason = "No."}});
    EXPECT_TRUE(f.panels->toasts.empty());
    EXPECT_EQ(f.host.lines.size(), linesBefore);
    EXPECT_EQ(f.controller->pending(), id);

    // The reason is shown to the user word for word, while the log gets a fixed line without it.
    f.controller->handle(CoreEvent{CoreEvent::ClipFailed{.id = id, .reason = "The board is full."}});
    EXPECT_EQ(f.panels->toasts, std::vector<std::string>{"The board is full."});
    EXPECT_EQ(f.host.lines.back(), "clip: the core could not add it");
    EXPECT_FALSE(f.controller->pending().has_value());
    // The core's refusal stays longest of the three kinds of toast, 8000 ms.
    f.clock.advance(std::chrono::milliseconds(7999));
    EXPECT_TRUE(f.panels->visible);
    f.clock.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(f.panels->visible);
}

// Success is silent: the matching answer only ends the waiting, and one with a different id does
// not even do that.
TEST(ClipController, ClippedClearsThePendingIdAndShowsNothing) {
    Fixture f;
    f.keys->press(1);
    f.runJobs();
    const std::string id = f.cardFolder().filename().string();
    f.controller->card()->add();
    f.controller->handle(CoreEvent{CoreEvent::Clipped{.id = "OTHER", .taskId = "t", .title = "x"}});
    EXPECT_EQ(f.controller->pending(), id);
    f.controller->handle(CoreEvent{CoreEvent::Clipped{.id = id, .taskId = "t", .title = "x"}});
    EXPECT_FALSE(f.controller->pending().has_value());
    EXPECT_TRUE(f.panels->toasts.empty());
}

// The opposite of adding: no one will read the files any more, so the folder goes together with
// the card.
TEST(ClipController, CancelRemovesTheFolder) {
    Fixture f;
    f.keys->press(1);
    f.runJobs();
    const auto folder = f.cardFolder();
    f.controller->card()->cancel();
    EXPECT_EQ(f.controller->card(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// The first toast is due to go at 6000 ms. The second appears at about 3000, so it lasts until
// about 8000, and the old timer must not hide it halfway.
TEST(ClipController, ASecondToastReusesThePanelAndRestartsItsTimer) {
    Fixture f;
    f.screen->window = QImage();
    f.controller->capture(false);  // a 6 s failure toast
    // Half of the first toast's time has passed when the second capture begins.
    f.clock.advance(std::chrono::milliseconds(3000));
    f.host.running = false;
    f.screen->window = QImage(8, 8, QImage::Format_RGB32);
    f.controller->capture(false);
    f.runJobs();
    f.controller->card()->add();  // a 5 s toast while the first is visible
    EXPECT_EQ(f.panels->toasts.size(), 2u);
    EXPECT_EQ(f.panels->toastPanels, 1);
    f.clock.advance(std::chrono::milliseconds(4000));  // past the first toast's 6 s
    // Some 7000 ms after the first toast; had its timer survived, the panel would have been hidden
    // by now.
    EXPECT_TRUE(f.panels->visible);
    f.clock.advance(std::chrono::milliseconds(1000));
    EXPECT_FALSE(f.panels->visible);
    // The replaced timer has to be cancelled, not merely ignored when it fires.
    EXPECT_EQ(f.clock.pendingTimers(), 0u);
}

// Builds the tree that the capture walks: a window, a web document in it and a paragraph in that.
// The window gives the window title; the document gives the page title, address and selection.
TEST(ClipController, TheCaptureReadsTheSourceAndWritesThePageText) {
    Fixture f;
    auto window = std::make_shared<platform::FakeAccessibleElement>();
    window->roleValue = platform::AccessibleRole::window;
    window->nameText = "Trip plans - Firefox";
    auto page = std::make_shared<platform::FakeAccessibleElement>();
    page->roleValue = platform::AccessibleRole::webDocument;
    page->nameText = "Trip plans";
    page->address = "https://travel.example.org/plans#day-2";
    page->selection = "Day two: the coast";
    auto paragraph = std::make_shared<platform::FakeAccessibleElement>();
    paragraph->valueText = "Day one: the hills. Day two: the coast. Day three: home again.";
    page->kids = {paragraph};
    window->kids = {page};
    auto app = std::make_shared<platform::FakeAccessibleApplication>();
    app->window = window;
    // Registered under the front program's process id, which is how the capture finds it.
    f.accessibility->applications[500] = app;
    f.keys->press(1);
    f.runJobs();
    ASSERT_NE(f.controller->card(), nullptr);
    const ClipCapture& capture = f.controller->card()->capture();
    EXPECT_EQ(capture.source,
        (ClipSource{.app = "Firefox",
            .bundleId = "firefox",
            .windowTitle = "Trip plans - Firefox",
            .url = "https://travel.example.org/plans#day-2",
            .pageTitle = "Trip plans",
            .selection = "Day two: the coast",
            .document = std::nullopt,
            .kind = "window"}));
    // The page title is preferred to the window title, which here carries the program's name as
    // well.
    EXPECT_EQ(capture.interimTitle, "Trip plans");
    ASSERT_TRUE(capture.pageTextPath.has_value());
    std::ifstream in(*capture.pageTextPath);
    // The extra parentheses around the first iterator keep the line from being read as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The page names itself first: a document is neither a group nor a window.
    EXPECT_EQ(text, "Trip plans\nDay one: the hills. Day two: the coast. Day three: home again.");
    // The text is plain ASCII, so its size in bytes equals its number of characters.
    EXPECT_EQ(capture.pageTextChars, text.size());
    EXPECT_EQ(f.accessibility->prompts, 0);
}

// Missing permission does not stop a capture. The user is asked once, and the source keeps only
// what the front program itself tells, so the title falls back to its name.
TEST(ClipController, WithoutAccessibilityThePromptIsShownAndTheClipKeepsTheScreenshot) {
    Fixture f;
    f.accessibility->isTrusted = false;
    f.keys->press(1);
    f.runJobs();
    EXPECT_EQ(f.accessibility->prompts, 1);
    ASSERT_NE(f.controller->card(), nullptr);
    const ClipCapture& capture = f.controller->card()->capture();
    EXPECT_EQ(capture.source, (ClipSource{.app = "Firefox", .bundleId = "firefox", .kind = "window"}));
    EXPECT_EQ(capture.interimTitle, "Firefox");
    EXPECT_FALSE(capture.pageTextPath.has_value());
}

// The card appears within the call, with no job to run. Adding closes it and sends nothing
// although the core is running, and its folder is left in place.
TEST(ClipController, TheDemoCardOnlyCloses) {
    Fixture f;
    QTemporaryDir pictures;
    const QString picture = pictures.filePath("p.png");
    QImage(20, 10, QImage::Format_RGB32).save(picture);
    f.controller->demoCapture(picture);
    ASSERT_NE(f.controller->card(), nullptr);
    EXPECT_FALSE(f.controller->card()->capture().image.isNull());
    const auto demo = f.cardFolder();
    f.controller->card()->add();
    EXPECT_EQ(f.controller->card(), nullptr);
    EXPECT_TRUE(f.host.sent.empty());
    EXPECT_TRUE(std::filesystem::exists(demo));
}

}  // namespace
}  // namespace quillmere::host
