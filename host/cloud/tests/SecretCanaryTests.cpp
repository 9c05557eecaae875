// Secrets marked with a canary string go through sign-in, refresh, rotation, document requests,
// transport failures and the web API, with a cloud that echoes them back in its error texts. The
// marker must appear in no log line and no error text.

#include "host/cloud/CloudHTTP.h"
#include "host/cloud/tests/CloudTestSupport.h"

#include <random>

namespace quillmere::host {
namespace {

constexpr const char* marker = "CANARY7e1";

// For failure messages: where the marker leaked, without printing the marked secret itself.
std::string masked(std::string text) {
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at))
        text.replace(at, 9, "<marker>");
    return text;
}

Cloud::Options canaryOptions() {
    Cloud::Options options;
    options.apiKey = std::string("AIza-") + marker + "-key-000000000000000000";
    options.projectId = "quillmere-test";
    options.tokenPrefix = std::string(marker) + "-";
    return options;
}

TEST(SecretCanary, MarkedSecretsReachNoLogLineAndNoErrorText) {
    testsupport::ensureApplication();
    Cloud cloud(canaryOptions());
    const HostConfig config = testsupport::loopbackConfig(cloud);
    QTemporaryDir folder;
    HostLog log(folder.path().toStdString());
    platform::ManualClock clock;
    FirebaseSession::Options options;
    options.log = &log;
    options.clock = &clock;
    FirebaseSession session(config, std::nullopt, options);
    HostAPI api(config, HostAPI::Options{&clock});

    const std::string customToken = std::string("ct-") + marker + "-pairing";
    const std::string wrappedKey = std::string("wk-") + marker + "-wrapped";
    cloud.addCustomToken(customToken, "u1");
    std::vector<std::string> texts;
    auto record = [&texts](std::string text) {
        EXPECT_NE(text, "ok");  // every step here is meant to fail, so each adds a real error text
        texts.push_back(std::move(text));
    };

    // Sign-in refused with the custom token echoed back.
    cloud.script("signIn", Cloud::reply(400, json{{"error", {{"message", "INVALID_CUSTOM_TOKEN: " + customToken}}}}));
    record(outcome([&] { run(session.signIn(customToken)); }));
    run(session.signIn(customToken));
    const std::string paired = cloud.lastIssuedRefreshToken();
    const std::string idToken = run(session.idToken());

    // Refresh refusals that echo the refresh token, and a rotation.
    session.forgetIDToken();
    cloud.script("refresh", Cloud::reply(400, json{{"error", {{"message", "INVALID_ARGUMENT for " + paired}}}}));
    record(outcome([&] { run(session.idToken()); }));
    cloud.script("refresh", Cloud::reply(400, json{{"error", "TOKEN_EXPIRED: " + paired}}));
    record(outcome([&] { run(session.idToken()); }));
    cloud.script("refresh", Cloud::fault(Cloud::Script::Kind::reset, 2));
    record(outcome([&] { run(session.idToken()); }));
    cloud.setRotateRefreshTokens(true);
    const std::string fresh = run(session.idToken());

    // Document requests: absences are logged; a failure echoes the key and the ID token.
    record(outcome([&] {
        if (!run(session.read("users/u1/hosts/missing"))) throw std::runtime_error("no document");
    }));
    record(outcome([&] {
        if (!run(session.update("users/u1/hosts/missing", {{"a", 1}}))) throw std::runtime_error("not updated");
    }));
    cloud.script("document.patch",
        Cloud::reply(500, json{{"error", {{"message", "key " + cloud.options().apiKey + " token " + fresh}}}}));
    record(outcome([&] { run(session.write("users/u1/devices/d1", {{"x", 1}})); }));

    // The web API: the pairing reply carries the custom token and the wrapped key; a refusal echoes the token.
    cloud.approvePairing(
        json{{"custom_token", customToken}, {"uid", "u1"}, {"host_id", "h1"}, {"wrapped_key", wrappedKey}});
    const auto waited = run(api.wait("c", "s"));
    ASSERT_TRUE(std::holds_alternative<HostAPI::Paired>(waited));
    EXPECT_EQ(std::get<HostAPI::Paired>(waited).wrappedKey, wrappedKey);
    cloud.script("api/host/reset-devices", Cloud::reply(403, json{{"error", "token " + fresh + " may not do this"}}));
    record(outcome([&] { run(api.resetDevices(fresh)); }));
    cloud.script("api/host/unpair", Cloud::reply(403, json{{"error", "token " + idToken + " is stale"}}));
    record(outcome([&] { run(api.unpair("h1", idToken)); }));

    const std::string logged = testsupport::logText(log);
    // The log and the errors did say something: the test would pass vacuously otherwise.
    EXPECT_NE(logged.find("replaced the refresh token"), std::string::npos) << masked(logged);
    EXPECT_NE(logged.find("not found (404)"), std::string::npos);
    ASSERT_EQ(texts.size(), 9u);
    for (const auto& text : texts) {
        EXPECT_EQ(text.find(marker), std::string::npos) << masked(text);
        EXPECT_GT(text.size(), std::string("failed: ").size());
    }
    EXPECT_EQ(logged.find(marker), std::string::npos) << masked(logged);
}

}  // namespace
}  // namespace quillmere::host

TEST(RedactTests, ASecretInsideTheMarkerIsReplacedOnceAndTheSearchEnds) {
    EXPECT_EQ(quillmere::host::cloudhttp::redact("a dact b dact", "dact"), "a [redacted] b [redacted]");
    EXPECT_EQ(quillmere::host::cloudhttp::redact("[redacted]", "[redacted]"), "[redacted]");
    EXPECT_EQ(quillmere::host::cloudhttp::redact("xredactedx", "redacted"), "x[redacted]x");
}

TEST(RedactTests, EveryOccurrenceInTheOriginalTextIsReplacedLeftToRight) {
    // Property over random secrets and texts from a small alphabet that shares letters with the
    // marker: the result is the left-to-right, non-overlapping replacement over the original text.
    std::mt19937 random(12345);
    const std::string alphabet = "[]redactx";
    auto draw = [&](std::size_t length) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
        return text;
    };
    for (int round = 0; round < 2000; ++round) {
        const std::string secret = draw(4 + random() % 5);
        std::string text = draw(random() % 40);
        if (round % 3 == 0) text.insert(random() % (text.size() + 1), secret);
        std::string want;
        for (std::size_t i = 0; i < text.size();) {
            if (text.compare(i, secret.size(), secret) == 0) {
                want += "[redacted]";
                i += secret.size();
            } else {
                want += text[i++];
            }
        }
        ASSERT_EQ(quillmere::host::cloudhttp::redact(text, secret), want) << "secret " << secret << " text " << text;
    }
}
