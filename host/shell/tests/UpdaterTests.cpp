#include "host/shell/tests/ModelFixture.h"

#include "platform/updater/FeedUpdateDriver.h"
#include "platform/updater/UpdateDriver.h"
#include "platform/updater/tests/UpdateFixture.h"
#include "testing/cloud/LoopbackPages.h"

#include <gmock/gmock.h>

using namespace quillmere::host;
using namespace quillmere::host::testing;
namespace platform = quillmere::platform;
namespace fx = quillmere::platform::updatefixture;
using namespace std::chrono_literals;

namespace {

const UpdateState idle{UpdateState::Idle{}};
const UpdateState checking{UpdateState::Checking{}};
const UpdateState downloading{UpdateState::Downloading{}};
const UpdateState installing{UpdateState::Installing{}};
UpdateState waiting(std::string v) { return UpdateState{UpdateState::WaitingForDrain{std::move(v)}}; }
UpdateState failed(std::string t) { return UpdateState{UpdateState::Failed{std::move(t)}}; }

class UpdaterTest : public ModelTest {
protected:
    Updater& makeUpdater() {
        auto fake = std::make_unique<platform::FakeUpdateDriver>();
        driver = fake.get();
        updater = std::make_unique<Updater>(
            model->updaterHost(), model.get(), std::move(fake), model->config(), model->log(), clock);
        return *updater;
    }
    platform::UpdateDriverDelegate& machinery() { return *driver->delegate; }
    void TearDown() override {
        updater.reset();
        ModelTest::TearDown();
    }
    platform::FakeUpdateDriver* driver = nullptr;
    std::unique_ptr<Updater> updater;
};

platform::AppcastItem item(std::string version, std::string display) {
    return {std::move(version), std::move(display), std::nullopt, std::nullopt, "https://e.org/u.tar.gz", 1, "s"};
}

TEST_F(UpdaterTest, TheScheduleChecksOnceADayAndNeverWhileACheckRuns) {
    makeModel();
    auto& u = makeUpdater();
    u.start();
    EXPECT_EQ(driver->checks, 1);
    clock.advance(24h);
    EXPECT_EQ(driver->checks, 1) << "the first check has not answered yet";
    machinery().didNotFindUpdate();
    clock.advance(23h);
    EXPECT_EQ(driver->checks, 1);
    clock.advance(1h);
    EXPECT_EQ(driver->checks, 2) << "the next day's check";
    machinery().didNotFindUpdate();
    clock.advance(24h);
    EXPECT_EQ(driver->checks, 3);

    // A found update is under way until it is installed or abandoned: no check meanwhile.
    machinery().didFindValidUpdate(item("1.4.0", "1.4"));
    EXPECT_TRUE(machinery().willInstallOnQuit(item("1.4.0", "1.4"), [] {}));
    clock.advance(72h);
    EXPECT_EQ(driver->checks, 3);
    machinery().didAbort(platform::UpdateError(platform::UpdateError::Code::installFailed, "it did not install"));
    clock.advance(24h);
    EXPECT_EQ(driver->checks, 4);
    machinery().didNotFindUpdate();
}

TEST_F(UpdaterTest, ARestartedScheduleChecksOnceAShortDelayLaterAndCountsTheDaysFromThere) {
    makeModel();
    auto& u = makeUpdater();
    u.restartSchedule(clock);
    clock.advance(Updater::restartDelay);
    EXPECT_EQ(driver->checks, 0) << "not started, no schedule";
    u.start();
    machinery().didNotFindUpdate();
    clock.advance(12h);
    u.restartSchedule(clock);
    clock.advance(Updater::restartDelay / 2);
    u.restartSchedule(clock);  // asked again: the one check moves
    clock.advance(Updater::restartDelay - 1ms);
    EXPECT_EQ(driver->checks, 1);
    clock.advance(1ms);
    EXPECT_EQ(driver->checks, 2);
    EXPECT_EQ(model->update(), idle) << "a scheduled check is a background one";
    machinery().didNotFindUpdate();
    clock.advance(24h - 1ms);
    EXPECT_EQ(driver->checks, 2) << "the day counts from the restart";
    clock.advance(1ms);
    EXPECT_EQ(driver->checks, 3);
    machinery().didNotFindUpdate();
}

TEST_F(UpdaterTest, OffersTheBetaChannelOnlyWhenTheUserDefaultIsTrue) {
    makeModel();
    auto& u = makeUpdater();
    EXPECT_EQ(u.allowedChannels(), std::set<std::string>{});
    for (const auto& [value, expected] : std::vector<std::pair<std::string, std::set<std::string>>>{
             {"true", {"beta"}}, {"false", {}}, {"\"true\"", {}}, {"1", {}}}) {
        defaults.values["betaChannel"] = value;
        EXPECT_EQ(u.allowedChannels(), expected) << value;
    }
}

TEST_F(UpdaterTest, ARestartedScheduleChecksOnceAShortDelayLaterAndOnlyOnceStarted) {
    makeModel();
    auto& u = makeUpdater();
    u.restartSchedule(clock);
    clock.advance(5s);
    EXPECT_EQ(driver->checks, 0) << "not started";
    EXPECT_FALSE(u.started());
    u.start();
    ASSERT_TRUE(u.started());
    const int afterStart = driver->checks;
    u.restartSchedule(clock);
    clock.advance(500ms);
    u.restartSchedule(clock);  // asked again: the one check moves
    clock.advance(900ms);
    EXPECT_EQ(driver->checks, afterStart);
    clock.advance(200ms);
    EXPECT_EQ(driver->checks, afterStart + 1);
    clock.advance(10s);
    EXPECT_EQ(driver->checks, afterStart + 1);
    EXPECT_EQ(model->update(), idle) << "a scheduled check is a background one";
}

TEST_F(UpdaterTest, TheFeedIsTheTestSetsOverrideOrTheBuilds) {
    makeModel();
    EXPECT_EQ(makeUpdater().feedAddress(), std::nullopt);
    config.appcastOverride = QUrl("http://127.0.0.1:4000/appcast.xml");
    updater.reset();
    makeModel();
    EXPECT_EQ(makeUpdater().feedAddress(), std::optional<std::string>("http://127.0.0.1:4000/appcast.xml"));
}

TEST_F(UpdaterTest, StartChecksInTheBackgroundAndAFailedStartIsOnlyLogged) {
    makeModel();
    auto& u = makeUpdater();
    u.start();
    EXPECT_EQ(driver->checks, 1);
    machinery().didNotFindUpdate();
    EXPECT_EQ(model->update(), idle) << "a background check that finds nothing changes nothing";

    makeUpdater();
    driver->startError = platform::UpdateError(
        platform::UpdateError::Code::packageManaged, "updates for this copy come from the package manager");
    updater->start();
    EXPECT_EQ(driver->checks, 0);
    EXPECT_NE(hostLog().find("updater would not start: updates for this copy come from the package manager\n"),
        std::string::npos);
    updater->checkNow();  // still asks the machinery
    EXPECT_EQ(model->update(), checking);
    EXPECT_EQ(driver->checks, 1);
}

TEST_F(UpdaterTest, CheckNowDoesNothingWhileAnUpdateIsUnderWay) {
    makeModel();
    auto& u = makeUpdater();
    for (const auto& state : {waiting("1.2"), downloading, installing}) {
        model->setUpdate(state);
        u.checkNow();
        EXPECT_EQ(model->update(), state);
        EXPECT_EQ(driver->checks, 0);
    }
    for (const auto& state : {idle, failed("x")}) {
        model->setUpdate(state);
        u.checkNow();
        EXPECT_EQ(model->update(), checking);
    }
    EXPECT_EQ(driver->checks, 2);
    machinery().didNotFindUpdate();
    EXPECT_EQ(model->update(), idle);
}

TEST_F(UpdaterTest, AFoundUpdateDownloadsAndAReadyOneGoesToTheDrain) {
    makeModel();
    makeUpdater();
    machinery().didFindValidUpdate(item("1.4.0", "1.4"));
    EXPECT_EQ(model->update(), downloading);
    EXPECT_NE(hostLog().find("update found: 1.4 (1.4.0)\n"), std::string::npos);
    int installs = 0;
    EXPECT_TRUE(machinery().willInstallOnQuit(item("1.4.0", "1.4"), [&] { ++installs; }));
    // No runtime runs here, so the drain installs at once.
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(model->update(), installing);
}

TEST_F(UpdaterTest, AnAbortEndsTheCycleAndAbandonsOnlyAWaitingOrRunningInstall) {
    using Code = platform::UpdateError::Code;
    struct Case {
        UpdateState before;
        Code code;
        UpdateState after;
        bool abandons;
    };
    const std::vector<Case> cases = {
        {idle, Code::feedFailed, idle, false},
        {checking, Code::feedFailed, idle, false},
        {failed("old"), Code::feedFailed, idle, false},
        {downloading, Code::installationCanceled, idle, false},
        {downloading, Code::badSignature, failed("the update's signature is not valid"), false},
        {waiting("1.2"), Code::installFailed, failed("the update's signature is not valid"), true},
        {installing, Code::installationCanceled, idle, true},
    };
    auto* child = startPaired();
    ASSERT_TRUE(child);
    makeUpdater();
    for (const auto& c : cases) {
        model->supervisor().drainReasons() = {"update"};
        model->setUpdate(c.before);
        const auto abandoned = std::string(hostLog()).size();
        machinery().didAbort(platform::UpdateError(c.code, "the update's signature is not valid"));
        EXPECT_EQ(model->update(), c.after);
        const auto log = hostLog();
        EXPECT_EQ(log.find("update abandoned; claiming again", abandoned) != std::string::npos, c.abandons);
        EXPECT_EQ(model->supervisor().drainReasons().contains("update"), !c.abandons);
        EXPECT_NE(log.find("update check ended: the update's signature is not valid\n", abandoned), std::string::npos);
    }
}

TEST_F(UpdaterTest, ReportsAfterTheModelIsGoneChangeNothing) {
    makeModel();
    makeUpdater();
    model.reset();
    machinery().didFindValidUpdate(item("1.4.0", "1.4"));
    machinery().didAbort(platform::UpdateError(platform::UpdateError::Code::feedFailed, "x"));
    EXPECT_FALSE(machinery().willInstallOnQuit(item("1.4.0", "1.4"), [] {}));
    EXPECT_EQ(updater->allowedChannels(), std::set<std::string>{});
}

// The whole road over the loopback server: the feed offers a beta and a stable item, the beta
// setting is off, a runtime runs; the stable update waits for the drain and installs after it.
TEST_F(UpdaterTest, AFixtureFeedOffersStableUntilTheDrainThenInstallsIntoAUserOwnedPrefix) {
    namespace fs = std::filesystem;
    const fs::path prefix = fs::path(dir.path().toStdString()) / "prefix";
    fx::writeFile(prefix / "bin" / "quillmere-host", "old");
    const fx::SigningKey key;
    const std::map<std::string, std::string> stableFiles = {{"bin/quillmere-host", "stable"}};
    const auto stable = fx::makeArchive(fx::withManifest(stableFiles, "9.0.0"));
    const auto beta = fx::makeArchive(fx::withManifest({{"bin/quillmere-host", "beta"}}, "9.1.0"));
    quillmere::testing::LoopbackPages pages;
    auto serve = [&](const std::string& path, const QByteArray& body) {
        quillmere::testing::LoopbackPages::Page page;
        page.body = body.toStdString();
        pages.setPage(path, page);
    };
    serve("/stable.tar.gz", stable);
    serve("/beta.tar.gz", beta);
    serve("/appcast.xml",
        fx::feed(fx::feedItem("9.1.0", pages.url("/beta.tar.gz"), beta.size(), key.sign(beta), "beta") +
            fx::feedItem("9.0.0", pages.url("/stable.tar.gz"), stable.size(), key.sign(stable))));
    config.appcastOverride = QUrl(QString::fromStdString(pages.url("/appcast.xml")));

    auto* child = startPaired();
    ASSERT_TRUE(child);
    say(child,
        R"({"event":"running","taskId":"t1","runId":"r1"})"
        "\n");
    int relaunches = 0;
    platform::FeedUpdateDriver::Options options;
    options.feed = "https://quillmere.app/never-used.xml";
    options.key = key.publicKey();
    options.currentVersion = "1.0.0";
    options.prefix = prefix;
    options.relaunch = [&] { ++relaunches; };
    updater = std::make_unique<Updater>(model->updaterHost(), model.get(),
        std::make_unique<platform::FeedUpdateDriver>(options), model->config(), model->log(), clock);
    updater->start();
    ASSERT_TRUE(spinUntil([&] { return model->update() == waiting("9.0.0"); })) << hostLog();
    clock.advance(24h);
    settle();
    EXPECT_EQ(pages.requests().size(), 2u) << "no scheduled check while the update waits";
    EXPECT_EQ(fx::readFile(prefix / "bin" / "quillmere-host"), "old");
    EXPECT_EQ(model->updateStatusText(), "Updating after the current reply");

    updater->checkNow();
    settle();
    EXPECT_EQ(model->update(), waiting("9.0.0"));
    EXPECT_EQ(pages.requests().size(), 2u) << "Check Now while the update waits asks for nothing";

    say(child,
        R"({"event":"drain-complete"})"
        "\n");
    // The install runs on a thread of its own and hands its outcome back through the event loop.
    ASSERT_TRUE(spinUntil([&] { return relaunches == 1; })) << hostLog();
    EXPECT_EQ(fx::filesUnder(prefix), stableFiles);
    EXPECT_EQ(model->update(), installing);
    EXPECT_TRUE(model->updateDrain().watchdogRunning());
    updater.reset();  // its network connection closes before the server stops
}

}  // namespace
