// The pair check against the loopback cloud: each answer of the host record and the token service,
// what the check answers, what it logs and whether it wipes.

#include "host/shell/tests/PairingFixture.h"

namespace quillmere::host::testing {
namespace {

using namespace std::chrono_literals;

struct CheckCase {
    const char* name;
    std::function<void(Cloud&, const std::string& refreshToken)> arrange;
    std::optional<bool> answer;
    bool wiped;
    const char* logged;  // a line the host log must hold afterwards ("" for none)
};

class PairCheckTest : public PairingTest, public ::testing::WithParamInterface<CheckCase> { };

TEST_P(PairCheckTest, AnswersLogsAndWipesByTheHostRecord) {
    const auto& c = GetParam();
    const auto token = seedSignedIn();
    c.arrange(*cloud, token);
    auto& m = pairedModel();
    m.setDeniedStreak(3);

    const auto answer = finish(m.pairCheck());

    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(m.screen() == Screen::unpaired, c.wiped);
    EXPECT_EQ(!keychain->items().read(HostKeychain::Item::pairing), c.wiped);
    if (std::string(c.name) == "present") {
        EXPECT_EQ(m.deniedStreak(), 0);
        EXPECT_EQ(m.lastSync(), std::optional<Date>(clock.now()));
    } else {
        EXPECT_FALSE(m.lastSync());
    }
    if (*c.logged) {
        EXPECT_NE(hostLog().find(c.logged), std::string::npos) << hostLog();
    }
}

const nlohmann::json hostFields{{"name", {{"stringValue", "Ada's computer"}}}};

INSTANTIATE_TEST_SUITE_P(Answers, PairCheckTest,
    ::testing::Values(
        CheckCase{
            "present", [](Cloud& c, auto&) { c.putDocument("users/uid-1/hosts/host-1", hostFields); }, true, false, ""},
        // A missing record is confirmed gone by a re-read under a fresh sign-in, which wipes.
        CheckCase{"missing", [](Cloud&, auto&) {}, false, true, "host record is gone: this Mac was unpaired"},
        CheckCase{"revoked",
            [](Cloud& c, const std::string& t) {
                c.putDocument("users/uid-1/hosts/host-1", hostFields);
                c.revokeRefreshToken(t, "TOKEN_EXPIRED");
            },
            false, true, "sign-in revoked: TOKEN_EXPIRED"},
        CheckCase{"offline",
            [](Cloud& c, auto&) { c.script("document.get", Cloud::fault(Cloud::Script::Kind::reset, -1)); },
            std::nullopt, false, "pair check failed (offline?): "},
        CheckCase{"service error",
            [](Cloud& c, auto&) { c.script("document.get", Cloud::fault(Cloud::Script::Kind::html5xx)); }, std::nullopt,
            false, "pair check failed (offline?): Reading users/uid-1/hosts/host-1 failed (503)"},
        // A not-found page that is not the document service's own is no evidence.
        CheckCase{"foreign 404",
            [](Cloud& c, auto&) {
                c.script("document.get", Cloud::replyRaw(404, "<html>Not Found</html>", "text/html"));
            },
            std::nullopt, false, "pair check failed (offline?): Reading users/uid-1/hosts/host-1 failed (404)"},
        CheckCase{"refused", [](Cloud& c, auto&) { c.denyDocument("users/uid-1/hosts/host-1"); }, std::nullopt, false,
            "pair check failed (offline?): Reading users/uid-1/hosts/host-1 failed (403)"}),
    [](const auto& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST_F(PairingTest, PairCheckInTheDemoAnswersTrueWithoutARequest) {
    auto& m = makeModel({"-DemoState"});
    m.seedDemoState();
    EXPECT_EQ(finish(m.pairCheck()), std::optional<bool>(true));
    EXPECT_TRUE(cloud->requests().empty());
}

TEST_F(PairingTest, PairCheckWithoutAPairingHasNoAnswerAndAsksNothing) {
    auto& m = makeModel();
    EXPECT_EQ(finish(m.pairCheck()), std::nullopt);
    EXPECT_TRUE(cloud->requests().empty());
}

// A session that never had a refresh token has nothing the token service refused: no wipe.
TEST_F(PairingTest, PairCheckWithoutAnySignInKeepsThePairing) {
    seedSignedIn();
    auto& m = pairedModel();
    keychain->items().remove(HostKeychain::Item::refreshToken);
    m.firebase()->reload(std::nullopt);
    EXPECT_EQ(finish(m.pairCheck()), std::nullopt);
    EXPECT_EQ(m.screen(), Screen::ready);
    EXPECT_TRUE(keychain->items().read(HostKeychain::Item::pairing));
    EXPECT_TRUE(cloud->requests().empty());
}

// The keychain's refresh token is taken up when the session started without one.
TEST_F(PairingTest, PairCheckSignsInWithTheKeychainTokenWhenTheSessionHasNone) {
    seedSignedIn();
    cloud->putDocument("users/uid-1/hosts/host-1", hostFields);
    auto& m = pairedModel();
    m.firebase()->reload(std::nullopt);
    EXPECT_EQ(finish(m.pairCheck()), std::optional<bool>(true));
}

}  // namespace
}  // namespace quillmere::host::testing
