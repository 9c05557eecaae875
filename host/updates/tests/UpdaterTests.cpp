// The updater over a host that only records: its daily schedule and the restart's check, the beta
// channel setting, the feed, starting, Check Now, and reports after the model is gone.
#include "host/updates/Updater.h"

#include "host/core-link/HostLog.h"
#include "host/updates/tests/UpdateStates.h"
#include "platform/updater/FeedUpdateDriver.h"
#include "platform/updater/UpdateDriver.h"
#include "testing/cloud/LoopbackCloud.h"
#include "testing/support/HostDoubles.h"

#include <QFile>
#include <QObject>

#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace quillmere::host;
using namespace quillmere::host::testing;
namespace platform = quillmere::platform;
using namespace std::chrono_literals;

namespace {

// What the model does with the updater's reports is the model's (its drain); here they are kept.
struct RecordingUpdaterHost final : UpdaterHost {
    explicit RecordingUpdaterHost(quillmere::core::DefaultsStore& defaults) : defaults(defaults) { }
    const UpdateState& update() const override { return state; }
    void setUpdate(UpdateState value) override { state = std::move(value); }
    // Keeps the version and drops the install action, so nothing here can run an install.
    void updateDownloaded(const std::string& version, std::function<void()>) override { downloaded.push_back(version); }
    void abandonUpdate() override { ++abandoned; }
    quillmere::core::DefaultsStore& userDefaults() override { return defaults; }

    quillmere::core::DefaultsStore& defaults;
    UpdateState state = idle;
    std::vector<std::string> downloaded;
    int abandoned = 0;
};

// Puts an Updater on a fake driver, with the config, clock and defaults of the base fixture. The
// tests play the driver's part: they count the checks asked for and call the delegate to answer
// them.
class UpdaterTest : public HostDoublesTest {
protected:
    void SetUp() override {
        HostDoublesTest::SetUp();
        log = std::make_unique<HostLog>(config.logsFolder());
    }
    void TearDown() override {
        // The updater refers to the log, config and clock, so it goes before the base class takes
        // its share down.
        updater.reset();
        HostDoublesTest::TearDown();
    }
    Updater& makeUpdater() {
        auto fake = std::make_unique<platform::FakeUpdateDriver>();
        // Taken before ownership moves into the updater. The pointer is valid only as long as that
        // updater, and each call here renews it.
        driver = fake.get();
        updater = std::make_unique<Updater>(host, lifetime.get(), std::move(fake), config, *log, clock);
        return *updater;
    }
    // Goes through the delegate interface because Updater overrides the report methods privately.
    platform::UpdateDriverDelegate& machinery() { return *driver->delegate; }
    std::string hostLog() {
        // Lines the log still holds would otherwise be missing from the file read below.
        log->flush();
        QFile f(QString::fromStdString(log->url().string()));
        if (!f.open(QIODevice::ReadOnly)) return {};
        return f.readAll().toStdString();
    }

    RecordingUpdaterHost host{defaults};
    // Plays the model's object. Resetting it makes the updater see the model as gone, while `host`
    // stays alive to record any call that still comes through.
    std::unique_ptr<QObject> lifetime = std::make_unique<QObject>();
    std::unique_ptr<HostLog> log;
    platform::FakeUpdateDriver* driver = nullptr;
    std::unique_ptr<Updater> updater;
};

TEST_F(UpdaterTest, TheScheduleChecksOnceADayAndNeverWhileACheckRuns) {
    auto& u = makeUpdater();
    u.start();
    EXPECT_EQ(driver->checks, 1);
    clock.advance(24h);
    EXPECT_EQ(driver->checks, 1) << "the first check has not answered yet";
    machinery().didNotFindUpdate();
    // The timer fired at 24 hours and was held back. These 23 hours lead to hour 47, one short of
    // its next firing.
    clock.advance(23h);
    EXPECT_EQ(driver->checks, 1);
    clock.advance(1h);
    EXPECT_EQ(driver->checks, 2) << "the next day's check";
    machinery().didNotFindUpdate();
    clock.advance(24h);
    EXPECT_EQ(driver->checks, 3);

    // A found update is under way until it is installed or abandoned: no check meanwhile.
    machinery().didFindValidUpdate(item("1.4.0", "1.4"));
    // Accepting the update clears the running flag. The recording host stays at Downloading, and
    // that state alone holds back the three firings in the next 72 hours.
    EXPECT_TRUE(machinery().willInstallOnQuit(item("1.4.0", "1.4"), [] {}));
    clock.advance(72h);
    EXPECT_EQ(driver->checks, 3);
    // An abort from Downloading ends in Failed, which the schedule does not wait for, so the next
    // firing checks again.
    machinery().didAbort(platform::UpdateError(platform::UpdateError::Code::installFailed, "it did not install"));
    clock.advance(24h);
    EXPECT_EQ(driver->checks, 4);
    machinery().didNotFindUpdate();
}

TEST_F(UpdaterTest, ARestartedScheduleChecksOnceAShortDelayLaterAndCountsTheDaysFromThere) {
    auto& u = makeUpdater();
    u.restartSchedule(clock);
    clock.advance(Updater::restartDelay);
    EXPECT_EQ(driver->checks, 0) << "not started, no schedule";
    u.start();
    machinery().didNotFindUpdate();
    clock.advance(12h);
    u.restartSchedule(clock);
    // After 500 ms the second request replaces the first. The check is now due 1000 ms after that
    // request, so 999 ms bring nothing and one more millisecond brings it.
    clock.advance(Updater::restartDelay / 2);
    u.restartSchedule(clock);  // asked again: the one check moves
    clock.advance(Updater::restartDelay - 1ms);
    EXPECT_EQ(driver->checks, 1);
    clock.advance(1ms);
    EXPECT_EQ(driver->checks, 2);
    EXPECT_EQ(host.update(), idle) << "a scheduled check is a background one";
    machinery().didNotFindUpdate();
    // A daily timer left over from start() would fire about twelve hours into this span and raise
    // the count.
    clock.advance(24h - 1ms);
    EXPECT_EQ(driver->checks, 2) << "the day counts from the restart";
    clock.advance(1ms);
    EXPECT_EQ(driver->checks, 3);
    machinery().didNotFindUpdate();
}

// The desktop's machinery against a server that keeps sending a byte now and then: the feed, or the
// archive it offers, ends at its deadline (shortened here), and the next day's check on the
// schedule's clock goes out and is answered.
TEST_F(UpdaterTest, AFeedOrArchiveThatTricklesInEndsAtItsDeadlineAndTheNextDaysCheckRuns) {
    using Cloud = quillmere::testing::LoopbackCloud;
    // A channel without items is a complete answer that offers nothing, which ends the second
    // check.
    const std::string noUpdate = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel></channel></rss>";
    struct Case {
        const char* what;
        std::string message;
    };
    // The feed that trickles in, or a feed offering an archive that does.
    const std::vector<Case> cases = {
        {"the feed", "update check ended: the update feed did not arrive in time"},
        {"the archive", "update check ended: the update did not download in time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Cloud cloud;
        auto drip = Cloud::fault(Cloud::Script::Kind::drip);
        // Six times shorter than the 600 ms deadlines below, so data keeps arriving and only a
        // limit on the whole transfer can end it.
        drip.dripEvery = 100ms;
        // Replies are scripted in the order the requests come. For the archive that is the offer,
        // the drip, then the empty feed; for the feed, the drip comes first.
        if (std::string(c.what) == "the archive") {
            // Version 99.0 is above the current 1.0.0 set below, so the driver goes on to fetch
            // the archive.
            const std::string offer = "<?xml version=\"1.0\"?><rss version=\"2.0\" "
                                      "xmlns:qm=\"https://quillmere.app/xml-namespaces/updates\"><channel><item>"
                                      "<title>Quillmere 99.0</title><qm:version>99.0</qm:version><enclosure url=\"" +
                cloud.origin() + "/u.tar.gz\" length=\"1000\" qm:edSignature=\"c2ln\" " +
                "type=\"application/gzip\"/></item></channel></rss>";
            cloud.script("", Cloud::replyRaw(200, offer, "application/xml"));
        }
        cloud.script("", drip);
        cloud.script("", Cloud::replyRaw(200, noUpdate, "application/xml"));

        const auto prefix = std::filesystem::path(dir.filePath("prefix").toStdString());
        std::filesystem::create_directories(prefix / "bin");
        platform::FeedUpdateDriver::Options options;
        options.feed = cloud.origin() + "/appcast.xml";
        options.key = platform::UpdateSignature::PublicKey{};
        options.currentVersion = "1.0.0";
        options.prefix = prefix;
        options.feedDeadline = options.downloadDeadline = 600ms;
        updater = std::make_unique<Updater>(
            host, lifetime.get(), std::make_unique<platform::FeedUpdateDriver>(options), config, *log, clock);
        updater->start();
        ASSERT_TRUE(updater->started());
        // The deadline passes without the fixture's clock being moved, so the test waits in real
        // time for the log line, for 20 seconds at most.
        ASSERT_TRUE(spinUntil([&] { return hostLog().find(c.message) != std::string::npos; }, 20000)) << hostLog();

        // Counted after the first check has ended, so that its own requests are not taken for the
        // next day's.
        const std::size_t sent = cloud.requests("").size();
        // The abort has cleared the running flag and left the state Idle for the feed or Failed
        // for the archive; the schedule checks from both.
        clock.advance(Updater::checkInterval);
        ASSERT_TRUE(spinUntil([&] { return cloud.requests("").size() > sent; }, 20000)) << "no check the next day";
        EXPECT_EQ(cloud.requests("").back().path, "/appcast.xml");
        // `cloud` ends with this round, while the updater is a fixture member and would live on
        // without its server.
        updater.reset();
    }
}

TEST_F(UpdaterTest, OffersTheBetaChannelOnlyWhenTheUserDefaultIsTrue) {
    auto& u = makeUpdater();
    EXPECT_EQ(u.allowedChannels(), std::set<std::string>{});
    // The values are JSON texts: only the bare true is a boolean, while the quoted one is a string
    // and 1 a number.
    for (const auto& [value, expected] : std::vector<std::pair<std::string, std::set<std::string>>>{
             {"true", {"beta"}}, {"false", {}}, {"\"true\"", {}}, {"1", {}}}) {
        defaults.values["betaChannel"] = value;
        EXPECT_EQ(u.allowedChannels(), expected) << value;
    }
}

TEST_F(UpdaterTest, ARestartedScheduleChecksOnceAShortDelayLaterAndOnlyOnceStarted) {
    auto& u = makeUpdater();
    u.restartSchedule(clock);
    clock.advance(5s);
    EXPECT_EQ(driver->checks, 0) << "not started";
    EXPECT_FALSE(u.started());
    u.start();
    ASSERT_TRUE(u.started());
    const int afterStart = driver->checks;
    // The check from start() has not been answered, so the running flag is still set; a restart's
    // check goes to the driver regardless.
    u.restartSchedule(clock);
    clock.advance(500ms);
    u.restartSchedule(clock);  // asked again: the one check moves
    // This is 1400 ms after the first request but 900 ms after the second, so a check now would
    // mean the first timer had survived. The next 200 ms pass the second's 1000 ms.
    clock.advance(900ms);
    EXPECT_EQ(driver->checks, afterStart);
    clock.advance(200ms);
    EXPECT_EQ(driver->checks, afterStart + 1);
    clock.advance(10s);
    EXPECT_EQ(driver->checks, afterStart + 1);
    EXPECT_EQ(host.update(), idle) << "a scheduled check is a background one";
}

TEST_F(UpdaterTest, TheFeedIsTheTestSetsOverrideOrTheBuilds) {
    EXPECT_EQ(makeUpdater().feedAddress(), std::nullopt);
    config.appcastOverride = QUrl("http://127.0.0.1:4000/appcast.xml");
    // Only one updater exists at a time here; the next one reads the override from the same config
    // object.
    updater.reset();
    EXPECT_EQ(makeUpdater().feedAddress(), std::optional<std::string>("http://127.0.0.1:4000/appcast.xml"));
}

TEST_F(UpdaterTest, StartChecksInTheBackgroundAndAFailedStartIsOnlyLogged) {
    auto& u = makeUpdater();
    u.start();
    EXPECT_EQ(driver->checks, 1);
    machinery().didNotFindUpdate();
    EXPECT_EQ(host.update(), idle) << "a background check that finds nothing changes nothing";

    makeUpdater();
    // Set before start(), which then throws inside the driver; the updater catches it and writes
    // the log line.
    driver->startError = platform::UpdateError(
        platform::UpdateError::Code::packageManaged, "updates for this copy come from the package manager");
    updater->start();
    EXPECT_EQ(driver->checks, 0);
    EXPECT_NE(hostLog().find("updater would not start: updates for this copy come from the package manager\n"),
        std::string::npos);
    // Unlike the schedule, checkNow() does not depend on a successful start, so the count goes
    // from 0 to 1.
    updater->checkNow();  // still asks the machinery
    EXPECT_EQ(host.update(), checking);
    EXPECT_EQ(driver->checks, 1);
}

TEST_F(UpdaterTest, CheckNowDoesNothingWhileAnUpdateIsUnderWay) {
    auto& u = makeUpdater();
    for (const auto& state : {waiting("1.2"), downloading, installing}) {
        host.setUpdate(state);
        u.checkNow();
        EXPECT_EQ(host.update(), state);
        EXPECT_EQ(driver->checks, 0);
    }
    // Neither state counts as an update under way, so each round sends a check. The first one's
    // missing answer does not stop the second, because checkNow() does not consult the running
    // flag.
    for (const auto& state : {idle, failed("x")}) {
        host.setUpdate(state);
        u.checkNow();
        EXPECT_EQ(host.update(), checking);
    }
    EXPECT_EQ(driver->checks, 2);
    machinery().didNotFindUpdate();
    EXPECT_EQ(host.update(), idle);
}

TEST_F(UpdaterTest, ReportsAfterTheModelIsGoneChangeNothing) {
    makeUpdater();
    lifetime.reset();  // the model's object
    machinery().didFindValidUpdate(item("1.4.0", "1.4"));
    machinery().didAbort(platform::UpdateError(platform::UpdateError::Code::feedFailed, "x"));
    // With no model to take the install action, the updater declines it.
    EXPECT_FALSE(machinery().willInstallOnQuit(item("1.4.0", "1.4"), [] {}));
    EXPECT_EQ(updater->allowedChannels(), std::set<std::string>{});
    EXPECT_EQ(host.update(), idle);
    EXPECT_TRUE(host.downloaded.empty());
}

}  // namespace
