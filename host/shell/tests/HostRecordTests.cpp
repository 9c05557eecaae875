// The host record's identity and employer-settings writes, the device report, and the decision
// that the account removed this computer, against the loopback cloud.

#include "host/shell/tests/ServiceFixture.h"

#include "crypto/AccountCipher.h"

namespace quillmere::host::testing {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Takes the write through its three outcomes. An identity equal to the stored one sends nothing, a
// refused one sends nothing more until an hour has passed, and an accepted one is put into
// defaults.
TEST_F(ServiceTest, AnUnchangedIdentityIsNotWrittenAndARefusedOneWaitsAnHour) {
    auto& m = pairedModel();
    // All three values must match what the model would send: the host id is the one pairedModel
    // sets, and the name and model come from HostConfig here too.
    defaults.setValue("hostRecordIdentity",
        core::JSONValue(core::JSONObject{{"hostId", core::JSONValue("host-1")},
            {"name", core::JSONValue(HostConfig::computerName())},
            {"model", core::JSONValue(HostConfig::macModelName())}}));
    finish(m.writeHostIdentity(hostDocument));
    EXPECT_EQ(calls("document.patch"), 0u) << "the stored identity matches";

    // With the stored copy gone, the same identity counts as not yet written.
    defaults.removeValue("hostRecordIdentity");
    finish(m.writeHostIdentity(hostDocument));  // no host document: refused
    EXPECT_EQ(calls("document.patch"), 1u);
    EXPECT_NE(hostLog().find("host record name and model not accepted yet; will retry"), std::string::npos);
    // From here the cloud would accept the patch, so only the hour since the refusal can hold it
    // back.
    putHostDocument();
    advance(3599s);
    finish(m.writeHostIdentity(hostDocument));
    EXPECT_EQ(calls("document.patch"), 1u) << "no retry within the hour";
    // 3599 s + 1 s = 3600 s, so the retry is due at exactly one hour and not just after it.
    advance(1s);
    finish(m.writeHostIdentity(hostDocument));
    EXPECT_EQ(calls("document.patch"), 2u);
    ASSERT_TRUE(defaults.valueForKey("hostRecordIdentity"));
    EXPECT_EQ(*defaults.valueForKey("hostRecordIdentity")->find("hostId")->stringValue(), "host-1");
}

TEST_F(ServiceTest, EmployerSettingsAreWrittenOnceWithTheirLogLine) {
    auto& m = pairedModel();
    putHostDocument();
    finish(m.writeEmployerSettings(hostDocument));
    EXPECT_EQ(calls("document.patch"), 0u) << "nothing reported, nothing written";
    ManagedSettings settings;
    settings.bypassDisabled = true;
    settings.source = "mdm";
    m.setManaged(settings);
    finish(m.writeEmployerSettings(hostDocument));
    // The settings have not changed since the call before, so this one adds no patch.
    finish(m.writeEmployerSettings(hostDocument));
    const auto sent = patches(hostDocument);
    ASSERT_EQ(sent.size(), 1u);
    // The mask names one field, so the patch leaves the name, model and other fields of the record
    // alone.
    EXPECT_EQ(mask(sent[0]), std::set<std::string>{"managed"});
    // The whole map is sent, with false for the settings that were never touched, not just the two
    // set above.
    EXPECT_EQ(body(sent[0]).at("managed"),
        json({{"bypass_disabled", true}, {"auto_disabled", false}, {"managed_rules_only", false},
            {"mcp_allowlist", false}, {"ask_rules", false}, {"codex_restricted", false}, {"source", "mdm"}}));
    EXPECT_NE(hostLog().find("host record: employer settings bypass_disabled=true managed_rules_only=false "
                             "mcp_allowlist=false source=mdm"),
        std::string::npos)
        << hostLog();
    m.setManaged(std::nullopt);
    finish(m.writeEmployerSettings(hostDocument));
    EXPECT_EQ(patches(hostDocument).size(), 1u) << "back to none leaves the written map in place";
}

TEST_F(ServiceTest, AReloadWritesTheSameEmployerSettingsAgain) {
    auto& m = pairedModel();
    putHostDocument();
    ManagedSettings settings;
    settings.bypassDisabled = true;
    settings.source = "mdm";
    // Counts only patches masked to exactly "managed", so that a write of other fields to the same
    // document does not disturb the count.
    const auto managedPatches = [&] {
        std::size_t n = 0;
        for (const auto& sent : patches(hostDocument)) n += mask(sent) == std::set<std::string>{"managed"} ? 1 : 0;
        return n;
    };
    m.setManaged(settings);
    finish(m.writeEmployerSettings(hostDocument));
    ASSERT_EQ(managedPatches(), 1u);
    m.reloadNow();
    // The reload goes on over the event loop. Setting the settings before it is done would leave
    // open which side of it they belong to.
    ASSERT_TRUE(spinUntil([&] { return std::holds_alternative<ReloadState::Done>(m.reload().value); })) << hostLog();
    // The fresh runtime reports the same settings as the one before the reload.
    m.setManaged(settings);
    // Equal settings are normally sent once, so a second patch shows that the reload forgot what
    // had been written.
    finish(m.writeEmployerSettings(hostDocument));
    EXPECT_EQ(managedPatches(), 2u);
}

TEST_F(ServiceTest, ADeviceReportIsSpacedByKeyAndRetriedWithoutTheCopyState) {
    auto& m = pairedModel();
    finish(m.reportDevice());
    EXPECT_EQ(patches(deviceDocument).size(), 1u);
    advance(299s);
    // 299 s is one second short of the spacing, and the key has not changed.
    finish(m.reportDevice());
    EXPECT_EQ(patches(deviceDocument).size(), 1u) << "same key within 300 s";

    // A new account secret means a new key id, which is not held back by the report made 299 s ago
    // under the old key.
    keychain->items().write(HostKeychain::Item::accountSecret, platform::Bytes(16, 0x07));
    // The service refuses the report with "apple"; the one without it is filed, and nothing logged.
    cloud->script("document.patch", Cloud::reply(400, {{"error", {{"message", "apple is not allowed"}}}}));
    // This one call sends two patches, the refused one and the one without "apple", which brings
    // the total from 1 to 3.
    finish(m.reportDevice());
    const auto sent = patches(deviceDocument);
    ASSERT_EQ(sent.size(), 3u) << "a new key reports at once";
    EXPECT_TRUE(body(sent[1]).contains("apple"));
    EXPECT_FALSE(body(sent[2]).contains("apple"));
    const auto stored = FirebaseSession::decodeFields(*cloud->document(deviceDocument));
    EXPECT_EQ(stored.at("key_id"), crypto::AccountCipher(std::vector<std::uint8_t>(16, 0x07)).keyId());
    EXPECT_FALSE(stored.contains("apple"));
    EXPECT_EQ(hostLog().find("device report"), std::string::npos);

    // Both writes fail: logged, and the next call reports again.
    keychain->items().remove(HostKeychain::Item::accountSecret);
    // The reply is scripted twice because one report can make two writes. With a single failure
    // the second write would be filed and nothing logged.
    cloud->script("document.patch", Cloud::reply(500, {{"error", {{"message", "down"}}}}, 2));
    finish(m.reportDevice());
    EXPECT_NE(hostLog().find("device report not filed: "), std::string::npos) << hostLog();
    // A failed report leaves no last report behind, so the next call is not spaced and sends at
    // once.
    EXPECT_FALSE(m.service().lastDeviceReport());
    finish(m.reportDevice());
    EXPECT_EQ(body(patches(deviceDocument).back()).at("key_id"), nullptr) << "no secret, no key id";
}

// ---------------------------------------------------------------------------------------------
// The host record is gone

TEST_F(ServiceTest, ARefusalFollowedByAReReadThatFindsTheRecordKeepsThePairing) {
    auto& m = pairedModel();
    putHostDocument();
    // Counted after the model is set up, so that only the sign-in made for the re-read shows in
    // the difference.
    const auto refreshes = calls("refresh");
    EXPECT_FALSE(finish(m.confirmHostRecordGone()));
    EXPECT_EQ(m.deniedStreak(), 0);
    EXPECT_EQ(m.service().wipesRequested(), 0);
    EXPECT_EQ(calls("refresh"), refreshes + 1) << "the re-read is made with a fresh sign-in";
    EXPECT_EQ(calls("document.get"), 1u);
}

TEST_F(ServiceTest, AHeartbeatRefusedAndConfirmedGoneWipes) {
    auto& m = pairedModel();  // no host document at all
    finish(m.heartbeat());
    EXPECT_EQ(m.service().wipesRequested(), 1);
    // The refused write brings the count to 1 and the read that confirms it to 2.
    EXPECT_EQ(m.deniedStreak(), 2) << "the refusal and the confirming read";
    EXPECT_NE(hostLog().find("host record is gone: this Mac was unpaired"), std::string::npos) << hostLog();
}

TEST_F(ServiceTest, RefusalsWhoseReReadsFailOnTheNetworkNeverWipe) {
    auto& m = pairedModel();  // the host document is missing, but the re-reads cannot reach the service
    // The fault lasts for all three re-reads below: one for each heartbeat and one for the direct
    // call.
    cloud->script("document.get", Cloud::fault(Cloud::Script::Kind::reset, -1));
    const auto refreshes = calls("refresh");
    finish(m.heartbeat());
    // Back to 0 and not left at 1, so refusals in separate heartbeats cannot add up to a wipe
    // while the network is down.
    EXPECT_EQ(m.deniedStreak(), 0) << "an unconfirmed refusal starts the count again";
    finish(m.heartbeat());
    bool wiped = finish(m.confirmHostRecordGone());  // as the runtime's "unpaired" event asks
    EXPECT_FALSE(wiped);
    EXPECT_EQ(m.service().wipesRequested(), 0);
    EXPECT_EQ(m.deniedStreak(), 0);
    // One sign-in for the first heartbeat plus three re-reads makes 4.
    EXPECT_EQ(calls("refresh"), refreshes + 4) << "the first sign-in, then a fresh one for every re-read";
}

TEST_F(ServiceTest, ADeniedReReadWipes) {
    auto& m = pairedModel();
    // The document is denied rather than missing. Here that confirms the record is gone, while
    // pairCheck gives no answer to the same denial and keeps the pairing.
    cloud->denyDocument(hostDocument);
    EXPECT_TRUE(finish(m.confirmHostRecordGone()));
    EXPECT_EQ(m.service().wipesRequested(), 1);
}

}  // namespace
}  // namespace quillmere::host::testing
