// The updater through the whole model: a ready update goes to the model's drain, an abort abandons
// the drain's install, and the fixture feed's update waits for the runtime's drain.
#include "host/shell/tests/ModelFixture.h"

#include "host/updates/tests/UpdateStates.h"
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

// Puts a real Updater between the model and a fake driver. The tests play the driver's part by
// calling its delegate, then look at what reached the model.
class UpdaterTest : public ModelTest {
protected:
    // The raw pointer is taken before the driver is moved into the updater, which owns it from
    // then on, so it is valid only as long as that updater lives. A model must exist first, since
    // its host interface, config and log are passed in.
    Updater& makeUpdater() {
        auto fake = std::make_unique<platform::FakeUpdateDriver>();
        driver = fake.get();
        updater = std::make_unique<Updater>(
            model->updaterHost(), model.get(), std::move(fake), model->config(), model->log(), clock);
        return *updater;
    }
    // Works only after makeUpdater: before that, driver is null.
    platform::UpdateDriverDelegate& machinery() { return *driver->delegate; }
    // The updater was built on the model, so it is destroyed before the fixture takes the model
    // down.
    void TearDown() override {
        updater.reset();
        ModelTest::TearDown();
    }
    platform::FakeUpdateDriver* driver = nullptr;
    std::unique_ptr<Updater> updater;
};

TEST_F(UpdaterTest, AFoundUpdateDownloadsAndAReadyOneGoesToTheDrain) {
    makeModel();
    makeUpdater();
    // The first argument is the build version and the second the one shown to people, which is why
    // the log line reads "1.4 (1.4.0)".
    machinery().didFindValidUpdate(item("1.4.0", "1.4"));
    EXPECT_EQ(model->update(), downloading);
    EXPECT_NE(hostLog().find("update found: 1.4 (1.4.0)\n"), std::string::npos);
    int installs = 0;
    // True tells the driver that the install was taken over. The callback goes on to the model's
    // drain, which decides when it runs.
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
    // A failed feed or a cancelled install ends in idle, even over an older failure, while a bad
    // signature or a failed install keeps its message. Only the waiting and installing rows have
    // an install to abandon.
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
        // The reason is put in by hand for each row, so its absence afterwards shows that the
        // abort abandoned the drain, and its presence that the abort left it alone.
        model->supervisor().drainReasons() = {"update"};
        model->setUpdate(c.before);
        // The log grows over all rows. Searching from its length before the abort keeps a line
        // written for an earlier row from matching.
        const auto abandoned = std::string(hostLog()).size();
        machinery().didAbort(platform::UpdateError(c.code, "the update's signature is not valid"));
        EXPECT_EQ(model->update(), c.after);
        const auto log = hostLog();
        EXPECT_EQ(log.find("update abandoned; claiming again", abandoned) != std::string::npos, c.abandons);
        EXPECT_EQ(model->supervisor().drainReasons().contains("update"), !c.abandons);
        EXPECT_NE(log.find("update check ended: the update's signature is not valid\n", abandoned), std::string::npos);
    }
}

// The whole road over the loopback server: the feed offers a beta and a stable item, the beta
// setting is off, a runtime runs; the stable update waits for the drain and installs after it.
TEST_F(UpdaterTest, AFixtureFeedOffersStableUntilTheDrainThenInstallsIntoAUserOwnedPrefix) {
    namespace fs = std::filesystem;
    const fs::path prefix = fs::path(dir.path().toStdString()) / "prefix";
    // The old content shows whether the install has touched the prefix: it must still be there
    // while the update waits.
    fx::writeFile(prefix / "bin" / "quillmere-host", "old");
    const fx::SigningKey key;
    const std::map<std::string, std::string> stableFiles = {{"bin/quillmere-host", "stable"}};
    const auto stable = fx::makeArchive(fx::withManifest(stableFiles, "9.0.0"));
    // The beta has the higher version, so ending up with 9.0.0 shows that the channel decided and
    // not just the newest number.
    const auto beta = fx::makeArchive(fx::withManifest({{"bin/quillmere-host", "beta"}}, "9.1.0"));
    quillmere::testing::LoopbackPages pages;
    auto serve = [&](const std::string& path, const QByteArray& body) {
        quillmere::testing::LoopbackPages::Page page;
        page.body = body.toStdString();
        pages.setPage(path, page);
    };
    serve("/stable.tar.gz", stable);
    serve("/beta.tar.gz", beta);
    // The feed comes last because each item carries the address, size and signature of an archive
    // that has to exist by then.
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
    // The config's override takes the place of this address: the requests counted below arrive at
    // the loopback server.
    options.feed = "https://quillmere.app/never-used.xml";
    options.key = key.publicKey();
    // Lower than both offered versions, so either item would count as an update.
    options.currentVersion = "1.0.0";
    options.prefix = prefix;
    // Counts the relaunch instead of doing it, so the test process lives on and can look at the
    // state after the install.
    options.relaunch = [&] { ++relaunches; };
    updater = std::make_unique<Updater>(model->updaterHost(), model.get(),
        std::make_unique<platform::FeedUpdateDriver>(options), model->config(), model->log(), clock);
    updater->start();
    ASSERT_TRUE(spinUntil([&] { return model->update() == waiting("9.0.0"); })) << hostLog();
    advance(24h);
    settle();
    // The two requests are the feed and the stable archive. A day on the clock must add no third
    // while an update waits.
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
    // Compares everything filesUnder lists, so besides the new content this also rules out further
    // listed files left in the prefix.
    EXPECT_EQ(fx::filesUnder(prefix), stableFiles);
    EXPECT_EQ(model->update(), installing);
    EXPECT_TRUE(model->updateDrain().watchdogRunning());
    updater.reset();  // its network connection closes before the server stops
}

}  // namespace
