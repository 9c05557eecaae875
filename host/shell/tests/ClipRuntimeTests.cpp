// A clip from the card to the agent runtime: the host's model against the scripted runtime (which
// records every line it is sent), the controller over test doubles of the desktop, and the real
// floating card, driven by its keys.
#include "host/shell/tests/ModelFixture.h"

#include "host/clip/ClipController.h"
#include "host/clip/ClipFloatingPanels.h"
#include "platform/accessibility/FakeAccessibility.h"

#include <QPlainTextEdit>
#include <QTest>

using namespace quillmere::host;
using namespace quillmere::host::testing;
namespace platform = quillmere::platform;
namespace fs = std::filesystem;

namespace {

// Starts the model on a scripted runtime and waits until it is idle, then builds a ClipController
// over test doubles. Workers are queued in `jobs` and sleeps move the test clock, so a capture
// runs entirely when the test says so.
class ClipRuntimeTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        // This and the two overrides below must be set before makeModel(), which is when the model
        // takes its configuration.
        realProcesses = true;
        config.nodeOverride = std::string(QUILLMERE_TEST_RUNTIME);
        recorded = dir.filePath("recorded").toStdString();
        const std::string scriptPath = dir.filePath("runtime.script").toStdString();
        // The script first names the file for received lines, then reports ready and idle, and
        // then keeps serving commands. The wait for idle below depends on the second event.
        std::ofstream(scriptPath) << "record " << recorded << "\n"
                                  << "emit {\"event\":\"ready\",\"core\":\"test-runtime\"}\n"
                                  << "emit {\"event\":\"idle\"}\n"
                                  << "serve\n";
        config.coreOverride = scriptPath;
        seedPaired();
        makeModel().start();
        ASSERT_TRUE(spinUntil([&] { return model->core() == CoreState::idle(); })) << hostLog();

        ClipDesktop desktop;
        auto windows = std::make_unique<platform::FakeWindows>();
        // Pid 500 ties the doubles together: the front application, its window 9 and the
        // accessible application all carry it. The host's own pid is 100, so the front window is
        // not taken for one of its own.
        windows->front = platform::FrontApplication{.name = "Firefox", .bundleId = "firefox", .pid = 500, .icon = {}};
        windows->windows = {{.id = 9, .pid = 500, .layer = 0}};
        auto screen = std::make_unique<platform::FakeScreenGrab>();
        QImage image(640, 400, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        screen->window = image;
        auto accessibility = std::make_shared<platform::FakeAccessibility>();
        auto window = std::make_shared<platform::FakeAccessibleElement>();
        window->roleValue = platform::AccessibleRole::window;
        window->nameText = "Trip plans - Firefox";
        auto paragraph = std::make_shared<platform::FakeAccessibleElement>();
        paragraph->valueText = "Day one: the hills. Day two: the coast. Day three: home again.";
        window->kids = {paragraph};
        auto app = std::make_shared<platform::FakeAccessibleApplication>();
        app->window = window;
        accessibility->applications[500] = app;
        auto panels = std::make_unique<ClipFloatingPanels>();
        // The raw pointer is taken before the panels move into the controller, which then owns
        // them. It is valid only as long as the controller is.
        floating = panels.get();
        desktop.hotKeys = std::make_unique<platform::FakeHotKeys>();
        desktop.windows = std::move(windows);
        desktop.screen = std::move(screen);
        desktop.accessibility = accessibility;
        desktop.panels = std::move(panels);
        desktop.clock = &clock;
        // The job is kept and not run, so the test decides when the capture's worker does its
        // part.
        desktop.background = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
        desktop.sleep = [this](platform::Millis d) { clock.advance(d); };
        desktop.ownPid = 100;
        controller = std::make_unique<ClipController>(*model, std::move(desktop));
    }
    void TearDown() override {
        // The controller refers to the model, so it must go before the base class drops the model.
        // settle() runs what its end left queued.
        controller.reset();
        settle();
        ModelTest::TearDown();
    }

    // One capture of the front window, its worker run here, and the card's field.
    QPlainTextEdit* captureAndShow() {
        controller->capture(false);
        // The list is emptied before the jobs run, so a job that queues another cannot change the
        // vector being walked.
        for (auto& job : std::exchange(jobs, {})) job();
        settle();
        // Null means that no card came up; the tests assert on it before they use the field.
        if (!controller->card() || !floating->cardPanel()) return nullptr;
        return floating->cardPanel()->findChild<QPlainTextEdit*>("field");
    }
    // Reads the whole record again on each call. A file that does not exist yet gives an empty
    // list, so this can be polled.
    std::vector<nlohmann::json> clipLines() const {
        std::vector<nlohmann::json> out;
        QFile f(QString::fromStdString(recorded));
        if (!f.open(QIODevice::ReadOnly)) return out;
        for (const auto& line : f.readAll().split('\n')) {
            if (line.isEmpty()) continue;
            // The runtime may be in the middle of a line. Parsing without exceptions turns such a
            // piece into a discarded value, which is not an object and is skipped until a later
            // call.
            auto parsed = nlohmann::json::parse(line.toStdString(), nullptr, false);
            if (parsed.is_object() && parsed.value("cmd", "") == "clip") out.push_back(std::move(parsed));
        }
        return out;
    }

    std::string recorded;
    std::vector<std::function<void()>> jobs;
    ClipFloatingPanels* floating = nullptr;
    std::unique_ptr<ClipController> controller;
};

}  // namespace

TEST_F(ClipRuntimeTest, ReturnInTheCardSendsOneClipWhoseFilesExist) {
    QPlainTextEdit* field = captureAndShow();
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(floating->cardPanel()->isVisible());
    // Copied now, because the card is gone once Return is pressed.
    const fs::path folder = controller->card()->capture().dir;
    QTest::keyClicks(field, "Plan the coast day");
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClick(field, Qt::Key_Return);  // the card is closing; nothing more is sent
    EXPECT_EQ(controller->card(), nullptr);
    ASSERT_TRUE(spinUntil([&] { return !clipLines().empty(); })) << hostLog();
    // The runtime records in order: a line sent after the clip shows that no second clip came.
    model->coreProcess().send(CoreCommand(CoreCommand::FakeRun{1}));
    // Once the marker is in the record, any clip sent before it is there as well, so the count
    // below is final.
    ASSERT_TRUE(spinUntil([&] {
        QFile f(QString::fromStdString(recorded));
        return f.open(QIODevice::ReadOnly) && f.readAll().contains("fake-run");
    })) << hostLog();
    const auto lines = clipLines();
    ASSERT_EQ(lines.size(), 1u);
    const auto& clip = lines[0];
    // The clip's id is the name of its capture folder, which links the runtime's line to the files
    // on disk.
    EXPECT_EQ(clip["id"], folder.filename().string());
    EXPECT_EQ(clip["text"], "Plan the coast day");
    EXPECT_EQ(clip["auto_run"], true);
    EXPECT_EQ(clip["source"]["app"], "Firefox");
    ASSERT_TRUE(clip.contains("screenshot") && clip.contains("page_text_path")) << clip.dump();
    // The files must still exist after the card has closed, since the runtime is sent paths and
    // not contents.
    for (const std::string& path : {clip["screenshot"]["path"].get<std::string>(),
             clip["screenshot"]["preview_path"].get<std::string>(), clip["page_text_path"].get<std::string>()}) {
        EXPECT_TRUE(fs::is_regular_file(path)) << path;
        EXPECT_EQ(fs::path(path).parent_path(), folder) << path;
    }
    // The clip stays pending under its id after it is sent; the scripted runtime has reported
    // nothing about it.
    EXPECT_EQ(controller->pending(), folder.filename().string());
}

TEST_F(ClipRuntimeTest, EscapeInTheCardRemovesTheFolderAndSendsNothing) {
    QPlainTextEdit* field = captureAndShow();
    ASSERT_NE(field, nullptr);
    const fs::path folder = controller->card()->capture().dir;
    // Makes sure the folder was really there, so that its absence after Escape means it was
    // removed.
    ASSERT_TRUE(fs::is_directory(folder));
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(controller->card(), nullptr);
    EXPECT_FALSE(fs::exists(folder));
    // Nothing is expected to arrive, so there is no clip to wait for. This marker gives the record
    // a point after which a wrongly sent clip would already be visible.
    model->coreProcess().send(CoreCommand(CoreCommand::FakeRun{1}));
    ASSERT_TRUE(spinUntil([&] {
        QFile f(QString::fromStdString(recorded));
        return f.open(QIODevice::ReadOnly) && f.readAll().contains("fake-run");
    })) << hostLog();
    EXPECT_TRUE(clipLines().empty());
    EXPECT_FALSE(controller->pending());
}
