// The heartbeat against the loopback cloud: the exact update mask and fields of the host document,
// the status word and connection state of each model state, and what each answer of the cloud does.

#include "host/shell/tests/ServiceFixture.h"

#include "crypto/AccountCipher.h"
#include "testing/cloud/LoopbackGate.h"

namespace quillmere::host::testing {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Compared as a whole set, so an extra field fails as surely as a missing one. The host's name and
// model are absent because they go out in a patch of their own.
const std::set<std::string> heartbeatMask{"app_version", "catalog", "cli", "connection", "install", "last_seen_at",
    "os", "protocol", "running_task_id", "status"};

// Times in the host and device documents are whole milliseconds since the epoch; this gives the
// expected number for a clock value.
std::int64_t millis(Date t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

TEST_F(ServiceTest, AHeartbeatSetsExactlyItsFieldsAndLeavesUnsetOnesOut) {
    auto& m = pairedModel();
    putHostDocument();
    // The account stays unset, which has to appear as an explicit null in the "cli" map and not as
    // a missing key.
    CLIInfo claude;
    claude.path = "/usr/bin/claude";
    claude.version = "2.1.0";
    claude.ok = true;
    m.setClaude(claude);
    m.setCatalogNames({"github", "notes"});
    m.setCore(CoreState::running("task-7", std::string("Write")));
    m.noteConnectionEvent("proven");

    finish(m.heartbeat());

    const auto sent = patches(hostDocument);
    // More patches may follow an accepted heartbeat, such as the one for the host's identity, so
    // the test asks for at least one and looks at the first.
    ASSERT_GE(sent.size(), 1u);
    EXPECT_EQ(mask(sent[0]), heartbeatMask) << "last_run_at is left out while unset";
    const auto fields = body(sent[0]);
    EXPECT_EQ(fields.at("last_seen_at"), millis(clock.now()));
    EXPECT_EQ(fields.at("status"), "running");
    EXPECT_EQ(fields.at("app_version"), HostConfig::appVersion());
    EXPECT_EQ(fields.at("os"), HostConfig::osVersion());
    EXPECT_EQ(fields.at("protocol"), 1);
    EXPECT_EQ(fields.at("catalog"), json({"github", "notes"}));
    EXPECT_EQ(fields.at("install"), HostConfig::installReport(m.executablePath(), m.home()));
    EXPECT_EQ(fields.at("running_task_id"), "task-7");
    // The other providers were never set, so they have no entry in the map at all.
    EXPECT_EQ(fields.at("cli"), json({{"claude", {{"version", "2.1.0"}, {"account", nullptr}, {"ok", true}}}}));
    // An event is stored as one string, the time in milliseconds, a space and the event's word.
    EXPECT_EQ(fields.at("connection"),
        json({{"state", "online"}, {"restarts", 0},
            {"events", json::array({std::to_string(millis(clock.now())) + " proven"})}}))
        << "since and last_proven_at are left out while unset";
    EXPECT_EQ(m.service().deniedStreak(), 0);
    EXPECT_EQ(m.lastSync(), std::optional<Date>(clock.now()));
}

TEST_F(ServiceTest, AnAcceptedHeartbeatWritesTheHostIdentityAndFilesTheDeviceReport) {
    auto& m = pairedModel();
    putHostDocument();
    m.setLastRunAt(clock.now() - 5s);

    finish(m.heartbeat());

    const auto sent = patches(hostDocument);
    // The heartbeat comes first and the identity second, since the identity is written once the
    // heartbeat has been accepted.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(mask(sent[0]).contains("last_run_at"));
    EXPECT_EQ(body(sent[0]).at("last_run_at"), millis(clock.now() - 5s));
    // With no task running the field is sent as null, which clears an earlier task id in the
    // document. An unset last_run_at is treated differently and stays out of the mask.
    EXPECT_EQ(body(sent[0]).at("running_task_id"), nullptr);
    EXPECT_EQ(body(sent[0]).at("cli"), json::object()) << "no provider known: an empty map";
    EXPECT_EQ(mask(sent[1]), (std::set<std::string>{"model", "name"}));
    EXPECT_EQ(body(sent[1]).at("name"), HostConfig::computerName());

    const auto report = cloud->document(deviceDocument);
    ASSERT_TRUE(report);
    const auto device = FirebaseSession::decodeFields(*report);
    // Has to equal the account secret the paired fixture holds, because the reported key id is
    // derived from it.
    const std::vector<std::uint8_t> secret(16, 0x2a);
    EXPECT_EQ(device.at("kind"), "mac");
    EXPECT_EQ(device.at("key_id"), crypto::AccountCipher(secret).keyId());
    EXPECT_EQ(device.at("apple"), "none") << "this desktop has no synchronizing keychain";
    EXPECT_EQ(device.at("seen_at"), millis(clock.now()));
    EXPECT_NE(hostLog().find("host record name and model updated"), std::string::npos);

    // The next heartbeat finds the identity unchanged and the report recent: only the heartbeat.
    advance(60s);
    finish(m.heartbeat());
    // Two patches from the first heartbeat and one from this one make three; a repeated identity
    // write would make four.
    EXPECT_EQ(patches(hostDocument).size(), 3u);
    EXPECT_EQ(patches(deviceDocument).size(), 1u);
}

TEST_F(ServiceTest, AnAwaitedHeartbeatReturnsAfterItsOwnRunWhileMoreAreAskedFor) {
    auto& m = pairedModel();
    putHostDocument();
    // Holds the patches that set last_seen_at, which are the heartbeats. The identity patch lacks
    // that field and passes, so waiting() counts heartbeat runs alone.
    auto heartbeats =
        cloud->gate("document.patch", [](const Cloud::Request& r) { return mask(r).contains("last_seen_at"); });
    bool done = false;
    // The coroutine lambda captures nothing, since the lambda object is gone after this statement.
    // It takes the model and the flag by reference instead, and both outlive the coroutine here.
    // The task is kept in a variable while it is suspended.
    auto awaiting = [](AppModel& model, bool& flag) -> QCoro::Task<> {
        co_await model.heartbeat();
        flag = true;
    }(m, done);
    ASSERT_TRUE(spinUntil([&] { return heartbeats->waiting() == 1; }));

    // Asked for while the first run is held, a second run follows it; once that one is held too,
    // one more is asked for.
    m.service().requestHeartbeat();
    ASSERT_TRUE(heartbeats->release());
    // The first run was let go, so one waiting patch now means that the second run has reached the
    // gate.
    ASSERT_TRUE(spinUntil([&] { return heartbeats->waiting() == 1; }));
    m.service().requestHeartbeat();

    // The gate still holds the second run, so the flag can be set now only if the caller waited
    // for the first run alone.
    EXPECT_TRUE(spinUntil([&] { return done; })) << "the caller waits for runs it did not start";
    EXPECT_EQ(heartbeats->waiting(), 1u) << "the second run is still held";
    // A run counts from its start: the held second run is included and the third, though asked
    // for, has not begun.
    EXPECT_EQ(m.service().heartbeatRuns(), 2u);

    // Opening the gate lets the held run and the one after it through; releasing a single patch
    // would leave the third run held and the service busy.
    heartbeats->open();
    EXPECT_TRUE(spinUntil([&] { return !m.service().busy(); }));
    EXPECT_EQ(m.service().heartbeatRuns(), 3u);
}

// One row of the status table: how to bring the model into a state, and the two words the
// heartbeat must then send. The name becomes part of the test's name.
struct StatusCase {
    const char* name;
    std::function<void(AppModel&)> arrange;
    const char* status;
    const char* connection;
};

class HeartbeatStatusTest : public ServiceTest, public ::testing::WithParamInterface<StatusCase> { };

TEST_P(HeartbeatStatusTest, TheStatusWordAndConnectionStateFollowTheModel) {
    auto& m = pairedModel();
    putHostDocument();
    GetParam().arrange(m);
    finish(m.heartbeat());
    const auto sent = patches(hostDocument);
    ASSERT_FALSE(sent.empty());
    const auto fields = body(sent[0]);
    EXPECT_EQ(fields.at("status"), GetParam().status);
    EXPECT_EQ(fields.at("connection").at("state"), GetParam().connection);
    // The "since" field follows the model's offline time in both directions: present when it is
    // set, left out when it is not.
    EXPECT_EQ(fields.at("connection").contains("since"), m.offlineSince().has_value());
}

// A provider that works, for the rows that must not end up as "needs_sign_in".
const CLIInfo working = [] {
    CLIInfo info;
    info.path = "/usr/bin/codex";
    info.version = "0.9";
    info.account = "ada";
    info.ok = true;
    return info;
}();

INSTANTIATE_TEST_SUITE_P(States, HeartbeatStatusTest,
    ::testing::Values(StatusCase{"asleep",
                          [](AppModel& m) {
                              // Both conditions are set to fix their order: asleep wins over a
                              // version below the minimum.
                              m.setAsleep(true);
                              m.setBelowMinVersion(true);
                          },
                          "asleep", "online"},
        StatusCase{"below the minimum", [](AppModel& m) { m.setBelowMinVersion(true); }, "needs_update", "online"},
        StatusCase{"update waiting",
            [](AppModel& m) {
                // A task is running as well, and the waiting update still decides the word.
                m.setUpdate(UpdateState{UpdateState::WaitingForDrain{"2.0"}});
                m.setCore(CoreState::running("t", std::nullopt));
            },
            "update_waiting", "online"},
        StatusCase{
            "running", [](AppModel& m) { m.setCore(CoreState::running("t", std::nullopt)); }, "running", "online"},
        StatusCase{"no subscription",
            [](AppModel& m) {
                // Every provider was checked and none works.
                CLIInfo broken;
                broken.problem = "Sign in to continue.";
                // All three providers need a failed check for this status, so the same result is
                // given to each.
                m.setClaude(broken);
                m.setCodex(broken);
                m.setAntigravity(broken);
            },
            "needs_sign_in", "online"},
        StatusCase{"ready", [](AppModel& m) { m.setCodex(working); }, "ready", "online"},
        StatusCase{"network down and idle",
            [](AppModel& m) {
                // With a working provider and an idle runtime the word would otherwise be "ready",
                // so the lost network alone accounts for "reconnecting".
                m.setCodex(working);
                m.setCore(CoreState::idle());
                m.setNetworkAvailable(false);
            },
            "reconnecting", "no_network"},
        StatusCase{"network back, still offline",
            [](AppModel& m) {
                m.setCodex(working);
                // The network is not marked as down here: an offline time by itself gives
                // "reconnecting", and the connection says "offline" where the row above says
                // "no_network".
                m.setOfflineSince(Date(std::chrono::seconds(1'699'999'000)));
            },
            "reconnecting", "offline"}),
    [](const auto& info) {
        // GoogleTest accepts letters, digits and underscores in these names, so each other
        // character becomes an underscore: "network back, still offline" turns into
        // "network_back__still_offline". The cast is needed because std::isalnum is undefined for
        // negative char values.
        std::string name = info.param.name;
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

TEST_F(ServiceTest, NoHeartbeatInDemoOrWhenUnpaired) {
    auto& m = pairedModel();
    putHostDocument();
    m.setDemo(true);
    finish(m.heartbeat());
    // Demo is switched off again so that the missing identity is the sole reason for the second
    // heartbeat to send nothing.
    m.setDemo(false);
    m.setIdentity(std::nullopt);
    finish(m.heartbeat());
    EXPECT_EQ(calls("document.patch"), 0u);
}

TEST_F(ServiceTest, ASessionWithoutASignInIsNoRevocation) {
    seedSignedIn();
    // Removed before the model is made, so the model starts with a keychain that has no refresh
    // token.
    keychain->items().remove(HostKeychain::Item::refreshToken);
    auto& m = makeModel();
    // The identity is set by hand to get past the check for an unpaired host; the heartbeat then
    // fails at the sign-in instead.
    m.setIdentity(PairingIdentity{"uid-1", "host-1", std::nullopt, PairingIdentity::referenceDate()});
    putHostDocument();
    finish(m.heartbeat());
    // Nobody turned the sign-in down, it is merely absent, so the pairing must not be wiped.
    EXPECT_EQ(m.service().wipesRequested(), 0);
    EXPECT_EQ(calls("document.patch"), 0u);
    EXPECT_NE(hostLog().find("heartbeat failed: this computer holds no sign-in"), std::string::npos) << hostLog();
}

TEST_F(ServiceTest, ARevokedSignInWipesAndAnotherErrorIsOnlyLogged) {
    auto& m = pairedModel();
    putHostDocument();
    // A server error says nothing about the sign-in: it must reach the log and leave the wipe
    // count at 0.
    cloud->script("document.patch", Cloud::reply(500, {{"error", {{"message", "backend hiccup"}}}}));
    finish(m.heartbeat());
    EXPECT_NE(hostLog().find("heartbeat failed: "), std::string::npos) << hostLog();
    EXPECT_EQ(m.service().wipesRequested(), 0);

    cloud->revokeRefreshToken(cloud->lastIssuedRefreshToken(), "TOKEN_EXPIRED");
    // A cached ID token could carry the heartbeat through without a refresh. Forgetting it forces
    // one, and there the cloud rejects the revoked refresh token.
    m.firebase()->forgetIDToken();
    finish(m.heartbeat());
    // The count was still 0 after the server error, so this one wipe belongs to the revocation.
    EXPECT_EQ(m.service().wipesRequested(), 1);
    EXPECT_NE(hostLog().find("sign-in revoked: "), std::string::npos) << hostLog();
}

}  // namespace
}  // namespace quillmere::host::testing
