#include "ModelFixture.h"

using namespace quillmere::host;
using namespace quillmere::host::testing;
namespace platform = quillmere::platform;
using namespace std::chrono_literals;

TEST_F(ModelTest, RunningThenIdleHoldsAndReleasesThePowerAssertion)
{
    auto* child = startPaired();
    ASSERT_TRUE(child);
    const int beats = model->heartbeatsRequested;
    say(child, R"({"event":"running","taskId":"t1","runId":"r1","title":"Write the report"})" "\n");
    EXPECT_EQ(model->core(), CoreState::running("t1", std::string("Write the report")));
    EXPECT_TRUE(model->power().held());
    EXPECT_EQ(model->power().name(), "Quillmere is running a task");
    clock.advance(90s);
    say(child, R"({"event":"idle"})" "\n");
    EXPECT_EQ(model->core(), CoreState::idle());
    EXPECT_FALSE(model->power().held());
    EXPECT_EQ(model->lastRunAt(), std::optional<Date>(clock.now()));
    EXPECT_EQ(model->heartbeatsRequested, beats + 2);
    const auto log = hostLog();
    EXPECT_NE(log.find("<- core running taskId=t1 runId=r1\n"), std::string::npos);
    EXPECT_EQ(log.find("Write the report"), std::string::npos) << "task titles stay out of the log";
}

TEST_F(ModelTest, EventsChangeTheModelAsTheHandlerTableSays)
{
    struct Case {
        const char* line;
        std::function<bool(AppModel&)> holds;
    };
    const std::vector<Case> cases = {
        {R"({"event":"ready","core":"stub"})", [](AppModel& m) { return m.coreKind() == std::optional<std::string>("stub"); }},
        {R"({"event":"needs-attention","reason":"Sign in again."})",
         [](AppModel& m) { return m.core() == CoreState::needsAttention("Sign in again."); }},
        {R"({"event":"idle"})", [](AppModel& m) { return m.core() == CoreState::idle() && !m.lastRunAt(); }},
        {R"({"event":"policy","policy":"auto"})", [](AppModel& m) { return m.permission() == PermissionSetting::automatic; }},
        {R"({"event":"policy","policy":"Bypass"})", [](AppModel& m) { return !m.permission(); }},
        {R"({"event":"policy","policy":""})", [](AppModel& m) { return !m.permission(); }},
        {R"({"event":"account","hosting":"device","readable":true,"googleBeta":true})",
         [](AppModel& m) { return m.runsOnMac() && m.boardReadable() && m.googleBeta(); }},
        {R"({"event":"devices","missing":["d1","d2"]})",
         [](AppModel& m) { return m.devicesWithoutKey() == std::vector<std::string>{"d1", "d2"}; }},
        {R"({"event":"board-move","phase":"failed","reason":"x"})",
         [](AppModel& m) { return m.boardMove() == BoardMoveState(BoardMoveStates::Failed{true, "x"}) && m.reload() == ReloadState::idle(); }},
        {R"({"event":"offline","since":1700000000000})",
         [](AppModel& m) { return m.offlineSince() && m.proofTimer && m.proofTimer->active(); }},
        {R"({"event":"online"})", [](AppModel& m) { return !m.offlineSince() && !m.proofTimer && m.lastProvenAt; }},
        {R"({"event":"wiped"})", [](AppModel& m) { return m.core() == CoreState::idle(); }},
        {R"({"event":"something-new"})", [](AppModel& m) { return m.core() == CoreState::idle(); }},
    };
    auto* child = startPaired();
    ASSERT_TRUE(child);
    for (const auto& c : cases) {
        say(child, std::string(c.line) + "\n");
        EXPECT_TRUE(c.holds(*model)) << c.line;
    }
    const auto log = hostLog();
    EXPECT_NE(log.find("core: the connection is not answering"), std::string::npos);
    EXPECT_NE(log.find("core: the connection is back"), std::string::npos);
}

TEST_F(ModelTest, SameManagedSettingsTwiceBeatOnce)
{
    auto* child = startPaired();
    ASSERT_TRUE(child);
    const int beats = model->heartbeatsRequested;
    const std::string line = R"({"event":"managed","managed":{"bypass_disabled":true,"source":"mdm"}})" "\n";
    say(child, line);
    say(child, line);
    EXPECT_EQ(model->heartbeatsRequested, beats + 1);
    ASSERT_TRUE(model->managed());
    EXPECT_TRUE(model->managed()->bypassDisabled);
}

TEST_F(ModelTest, OnlineWithoutAnOutageIsAProofAndReconnectFailedWithoutNetworkOnlyNotes)
{
    auto* child = startPaired();
    ASSERT_TRUE(child);
    say(child, "{\"event\":\"online\"}\n");
    EXPECT_NE(hostLog().find("core: the connection is proven"), std::string::npos);
    model->setNetworkAvailable(false);
    say(child, "{\"event\":\"reconnect-failed\"}\n");
    ASSERT_FALSE(model->connectionEvents.empty());
    EXPECT_EQ(model->connectionEvents.back().second, "core-asks-no-network");
    EXPECT_EQ(launcher.children.size(), 1u);
    EXPECT_TRUE(child->running());
}

TEST_F(ModelTest, DrainCompleteRunsAPendingInstallBeforeAWaitingReload)
{
    auto* child = startPaired();
    ASSERT_TRUE(child);
    model->requestReload();
    int installs = 0;
    model->pendingInstall = [&] { ++installs; };
    say(child, "{\"event\":\"drain-complete\"}\n");
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(model->reload(), ReloadState::waiting()) << "the reload waits for the next drain";
    EXPECT_TRUE(child->running());
    say(child, "{\"event\":\"drain-complete\"}\n");
    EXPECT_EQ(model->reload(), ReloadState::reloading());
    EXPECT_TRUE(child->stdinClosed);
}

TEST_F(ModelTest, ARetiredKeyChangeOutsideProductionDeletesThePreviousSecret)
{
    keychain->write(HostKeychain::Item::previousAccountSecret, platform::Bytes(16, 9));
    auto* child = startPaired();
    ASSERT_TRUE(child);
    say(child, R"({"event":"rekey","phase":"done","retire":true})" "\n");
    EXPECT_EQ(model->phraseChange(), PhraseChangeState(PhraseChangeStates::Done{}));
    EXPECT_FALSE(keychain->read(HostKeychain::Item::previousAccountSecret));
    EXPECT_NE(hostLog().find("recovery phrase changed; the old key is deleted from this Mac"), std::string::npos);
}

TEST_F(ModelTest, ClipAnswersReachTheClipCallbackOnly)
{
    auto* child = startPaired();
    ASSERT_TRUE(child);
    int clips = 0;
    model->onClipEvent = [&](const CoreEvent&) { ++clips; };
    say(child, "{\"event\":\"clipped\",\"id\":\"c1\",\"taskId\":\"t\",\"title\":\"x\"}\n"
               "{\"event\":\"clip-failed\",\"id\":\"c2\"}\n{\"event\":\"idle\"}\n");
    EXPECT_EQ(clips, 2);
}
