// Sign-in, the ID-token cache and refresh, against the loopback cloud.

#include "host/cloud/tests/CloudTestSupport.h"

#include <set>

namespace quillmere::host {
namespace {

// Checks how a session gains, caches, renews and loses its ID token, by moving a manual clock and
// reading the requests the loopback cloud recorded. Sign-in yields a refresh token and an ID token
// with an expiry; idToken gives the cached one until 300 s before that expiry and then uses the
// refresh token to get another. forgetIDToken empties the cache to force such a refresh, while
// reload replaces or removes the refresh token. Scripted replies are taken in the order requests
// arrive, so tests queue them before the calls they answer. The address test at the end sends
// nothing.
class FirebaseSessionTest : public testsupport::CloudTest {
protected:
    FirebaseSessionTest() { cloud.addCustomToken("custom-1", "uid-1"); }

    // A session signed in at the manual clock's start.
    std::unique_ptr<FirebaseSession> signedIn() {
        auto session = std::make_unique<FirebaseSession>(config, std::nullopt, sessionOptions(&clock));
        run(session->signIn("custom-1"));
        return session;
    }

    // Advanced by hand, so an expiry can be checked to the second. Sessions hold its address; they
    // are locals of the tests and end before the fixture does.
    platform::ManualClock clock;
};

TEST_F(FirebaseSessionTest, SignInSendsTheCustomTokenAndKeepsTheSignIn) {
    FirebaseSession session(config, std::nullopt, sessionOptions(&clock));
    // The refresh token is handed back to the caller, who can give it to the constructor of a
    // later session; the ID token is had through idToken.
    const std::string refreshToken = run(session.signIn("custom-1"));
    EXPECT_EQ(refreshToken, cloud.lastIssuedRefreshToken());
    EXPECT_TRUE(session.isSignedIn());

    const auto sent = cloud.requests("signIn");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].path, "/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken");
    EXPECT_EQ(sent[0].query, "key=" + cloud.options().apiKey);
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    // There is no ID token yet to authorize with; the custom token in the body is the credential.
    EXPECT_FALSE(sent[0].header("authorization"));
    // returnSecureToken asks the service for a refresh token along with the ID token; without one
    // the sign-in would count as failed.
    EXPECT_EQ(sent[0].json(), json::parse(R"({"token":"custom-1","returnSecureToken":true})"));
    EXPECT_EQ(session.idTokenExpiry(), clock.now() + 3600s);
}

TEST_F(FirebaseSessionTest, ManyIdTokenCallsWithinTheLifetimeCostOneIdentityRequest) {
    auto session = signedIn();
    // A set, so a size of one after twenty calls shows that each gave the same token.
    std::set<std::string> tokens;
    for (int i = 0; i < 20; ++i) {
        tokens.insert(run(session->idToken()));
        // The clock moves after the call, so the last call is made at 19 minutes, with 2460 s left
        // against a margin of 300 s.
        clock.advance(60s);  // 20 minutes in all, well inside the hour
    }
    EXPECT_EQ(tokens.size(), 1u);
    EXPECT_TRUE(cloud.isIssuedIdToken(*tokens.begin()));
    EXPECT_EQ(cloud.requests("signIn").size(), 1u);
    EXPECT_EQ(cloud.requests("refresh").size(), 0u);
}

TEST_F(FirebaseSessionTest, RefreshesExactlyAtTheMarginBeforeExpiry) {
    auto session = signedIn();
    const std::string first = run(session->idToken());
    clock.advance(3600s - 301s);  // 301 s left: still cached
    EXPECT_EQ(run(session->idToken()), first);
    EXPECT_EQ(cloud.requests("refresh").size(), 0u);

    clock.advance(1s);  // exactly 300 s left: refreshed
    const std::string second = run(session->idToken());
    // The boundary belongs to the refresh: with 301 s left the token is still used, with 300 s it
    // is not.
    EXPECT_NE(second, first);
    // The new token has its full 3600 s left, so this call is answered from the cache and the
    // count stays at one.
    EXPECT_EQ(run(session->idToken()), second);
    EXPECT_EQ(cloud.requests("refresh").size(), 1u);
    // Counted from the refresh at 3300 s, which puts the expiry 6900 s after the sign-in and not
    // at twice the hour.
    EXPECT_EQ(session->idTokenExpiry(), clock.now() + 3600s);
}

TEST_F(FirebaseSessionTest, RefreshRequestHasTheFormBodyWithEveryOtherCharacterEncoded) {
    const std::string awkward = "rt a/b+c=d&é~";
    cloud.clearRequests();
    // A session built from a stored refresh token has no ID token yet, so its first idToken call
    // goes straight to a refresh.
    FirebaseSession session(config, awkward, sessionOptions(&clock));
    // The cloud never issued this refresh token, so the reply is scripted. Refresh replies name
    // their members id_token and expires_in, where sign-in replies use idToken and expiresIn.
    cloud.script("refresh", Cloud::reply(200, json{{"id_token", "fresh"}, {"expires_in", "3600"}}));
    EXPECT_EQ(run(session.idToken()), "fresh");
    const auto sent = cloud.requests("refresh");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/securetoken.googleapis.com/v1/token");
    EXPECT_EQ(sent[0].query, "key=" + cloud.options().apiKey);
    EXPECT_EQ(sent[0].header("content-type"), "application/x-www-form-urlencoded");
    // The space becomes %20, é its two UTF-8 bytes C3 and A9, and even the tilde is escaped. A
    // plus sign left bare would be read as a space by a form decoder and change the token.
    EXPECT_EQ(sent[0].body, "grant_type=refresh_token&refresh_token=rt%20a%2Fb%2Bc%3Dd%26%C3%A9%7E");
}

TEST_F(FirebaseSessionTest, TheReplyLifetimeIsBelievedOnlyWhenSane) {
    struct Case {
        const char* name;
        json expiresIn;  // null: the member is left out
        std::chrono::seconds lifetime;
    };
    // A usable lifetime is taken as text or as a number; anything else falls back to 3600 s and
    // does not fail the sign-in. The odd inputs are ones a lenient parser lets through: "+-1800"
    // once the plus is stripped, true as 1, and "nan", which passes a check for too small or too
    // large because its comparisons are false.
    const std::vector<Case> cases = {
        {"text", "1800", 1800s},
        {"text with a plus sign", "+1800", 1800s},
        {"text with two signs", "+-1800", 3600s},
        {"number", 1200, 1200s},
        {"absent", nullptr, 3600s},
        {"not a number", "soon", 3600s},
        {"leading space", " 1800", 3600s},
        {"zero", "0", 3600s},
        {"negative", -60, 3600s},
        {"beyond a day", "1e9", 3600s},
        {"infinite", "inf", 3600s},
        {"not a number value", "nan", 3600s},
        {"a Boolean", true, 3600s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cloud.setExpiresIn(c.expiresIn);
        // A new session for each case, so the fallback cannot be mistaken for an expiry left by
        // the case before.
        FirebaseSession session(config, std::nullopt, sessionOptions(&clock));
        run(session.signIn("custom-1"));
        EXPECT_EQ(session.idTokenExpiry(), clock.now() + c.lifetime);
    }
}

TEST_F(FirebaseSessionTest, RefreshFailuresAreRevokedOrFailedAndChangeNothing) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string expected;
    };
    // A refusal is "revoked" only when its message holds a code saying that the sign-in itself is
    // over, even inside a longer text. The message decides, not the status member: the first case
    // has the status INVALID_ARGUMENT and is revoked, while that word as the message is a plain
    // failure. A 200 without a text id_token is a failure too.
    const std::vector<Case> cases = {
        {"expired token", 400, R"({"error":{"code":400,"message":"TOKEN_EXPIRED","status":"INVALID_ARGUMENT"}})",
            "revoked: TOKEN_EXPIRED"},
        {"disabled user", 400, R"({"error":{"message":"USER_DISABLED"}})", "revoked: USER_DISABLED"},
        {"code inside plain text", 400, R"({"error":"USER_NOT_FOUND: the user is gone"})",
            "revoked: USER_NOT_FOUND: the user is gone"},
        {"invalid token", 400, R"({"error":{"message":"INVALID_REFRESH_TOKEN"}})", "revoked: INVALID_REFRESH_TOKEN"},
        {"other refusal", 400, R"({"error":{"message":"INVALID_ARGUMENT"}})",
            "failed: Could not refresh the sign-in: INVALID_ARGUMENT"},
        {"not JSON", 502, "<html>bad gateway</html>", "failed: Could not refresh the sign-in: unknown error"},
        {"200 without id_token", 200, R"({"refresh_token":"other"})",
            "failed: Could not refresh the sign-in: unknown error"},
        {"200 with a non-text id_token", 200, R"({"id_token":5})",
            "failed: Could not refresh the sign-in: unknown error"},
    };
    auto session = signedIn();
    const std::string cached = run(session->idToken());
    const auto expiry = session->idTokenExpiry();
    // 200 s of the 3600 are left, under the margin of 300, and the clock stays there for all
    // cases.
    clock.advance(3400s);  // inside the margin: every call refreshes
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cloud.script("refresh", Cloud::replyRaw(c.status, c.body, "application/json"));
        EXPECT_EQ(outcome([&] { run(session->idToken()); }), c.expected);
        // A failed refresh neither extends the lifetime nor clears it.
        EXPECT_EQ(session->idTokenExpiry(), expiry);
    }
    // Nothing was changed by the failures: the same refresh token still works.
    EXPECT_NE(run(session->idToken()), cached);
    // One failed reply offered the refresh token "other" without an ID token. Had the session kept
    // it, a later body would show it here.
    for (const auto& sent : cloud.requests("refresh"))
        EXPECT_EQ(Cloud::percentDecode(sent.body),
            "grant_type=refresh_token&refresh_token=" + cloud.lastIssuedRefreshToken());
}

TEST_F(FirebaseSessionTest, ARevokedRefreshTokenIsRevokedOnEveryTry) {
    auto session = signedIn();
    cloud.revokeRefreshToken(cloud.lastIssuedRefreshToken(), "TOKEN_EXPIRED");
    // The cached ID token is good for most of an hour and would hide the revocation.
    session->forgetIDToken();
    // The session does not sign itself out on this answer: the second try asks the service again
    // and gets its code, not the text for a missing sign-in.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(outcome([&] { run(session->idToken()); }), "revoked: TOKEN_EXPIRED");
    EXPECT_EQ(cloud.requests("refresh").size(), 2u);
}

TEST_F(FirebaseSessionTest, WithoutARefreshTokenNothingIsSent) {
    FirebaseSession session(config, std::nullopt, sessionOptions(&clock));
    EXPECT_EQ(outcome([&] { run(session.idToken()); }), "revoked: This Mac is not signed in.");
    auto signedInSession = signedIn();
    // This has to end the use of the cached ID token as well, since it is still well within its
    // lifetime.
    signedInSession->reload(std::nullopt);
    EXPECT_EQ(outcome([&] { run(signedInSession->idToken()); }), "revoked: This Mac is not signed in.");
    EXPECT_EQ(cloud.requests("refresh").size(), 0u);
}

TEST_F(FirebaseSessionTest, SignInFailuresLeaveTheSessionAsItWas) {
    struct Case {
        const char* name;
        std::optional<Cloud::Script> script;
        std::string customToken;
        std::string expected;
    };
    // An ID token without a refresh token is not accepted as a sign-in, although the reply has
    // status 200.
    const std::vector<Case> cases = {
        {"unknown custom token", std::nullopt, "not-a-token",
            "failed: Sign-in with the pairing token failed: INVALID_CUSTOM_TOKEN : The custom token format is "
            "incorrect."},
        {"no refresh token in the reply", Cloud::reply(200, json{{"idToken", "i"}, {"expiresIn", "3600"}}), "custom-1",
            "failed: Sign-in with the pairing token failed: unknown error"},
        {"empty object", Cloud::reply(200, json::object()), "custom-1",
            "failed: Sign-in with the pairing token failed: unknown error"},
        {"not JSON", Cloud::replyRaw(500, "oops", "text/plain"), "custom-1",
            "failed: Sign-in with the pairing token failed: unknown error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FirebaseSession session(config, std::nullopt, sessionOptions(&clock));
        if (c.script) cloud.script("signIn", *c.script);
        EXPECT_EQ(outcome([&] { run(session.signIn(c.customToken)); }), c.expected);
        EXPECT_FALSE(session.isSignedIn());
        // The session began signed out and has to stay so; the ID token "i" from the incomplete
        // reply must not be given out.
        EXPECT_EQ(outcome([&] { run(session.idToken()); }), "revoked: This Mac is not signed in.");
    }
}

TEST_F(FirebaseSessionTest, ARotatedRefreshTokenIsKeptAndLoggedWithoutTheToken) {
    auto session = signedIn();
    const std::string paired = cloud.lastIssuedRefreshToken();
    cloud.setRotateRefreshTokens(true);
    session->forgetIDToken();
    run(session->idToken());
    // Read before the second refresh, because rotation is still on and that refresh may issue yet
    // another token.
    const std::string rotated = cloud.lastIssuedRefreshToken();
    ASSERT_NE(rotated, paired);
    session->forgetIDToken();
    run(session->idToken());
    const auto sent = cloud.requests("refresh");
    ASSERT_EQ(sent.size(), 2u);
    // The first refresh still used the paired token; the second shows which one the session kept.
    EXPECT_EQ(Cloud::percentDecode(sent[1].body), "grant_type=refresh_token&refresh_token=" + rotated);

    const std::string text = logText();
    EXPECT_NE(text.find("replaced the refresh token"), std::string::npos);
    EXPECT_EQ(text.find(rotated), std::string::npos);
    EXPECT_EQ(text.find(paired), std::string::npos);
}

TEST_F(FirebaseSessionTest, AReplyWithoutARefreshTokenKeepsTheOldOne) {
    auto session = signedIn();
    const std::string paired = cloud.lastIssuedRefreshToken();
    // A reply without refresh_token is complete as long as it has an ID token.
    cloud.script("refresh", Cloud::reply(200, json{{"id_token", "only-id"}}));
    session->forgetIDToken();
    EXPECT_EQ(run(session->idToken()), "only-id");
    session->forgetIDToken();
    // This refresh is not scripted, so the cloud itself has to accept the token the session kept.
    run(session->idToken());
    EXPECT_EQ(Cloud::percentDecode(cloud.requests("refresh").back().body),
        "grant_type=refresh_token&refresh_token=" + paired);
    EXPECT_EQ(logText().find("replaced the refresh token"), std::string::npos);
}

TEST_F(FirebaseSessionTest, ConcurrentCallsAreNotJoinedAndTheLastReplyWins) {
    auto session = signedIn();
    session->forgetIDToken();
    auto slowReply = Cloud::reply(200, json{{"id_token", "slow"}});
    slowReply.delay = 300ms;
    cloud.script("refresh", slowReply);
    cloud.script("refresh", Cloud::reply(200, json{{"id_token", "fast"}}));
    // A QCoro task starts running when it is called, so this refresh is under way before anything
    // awaits it.
    auto slow = session->idToken();
    // Waiting for the request to arrive makes sure that the slow script goes to the first call and
    // the fast one to the second.
    ASSERT_TRUE(testsupport::spinUntil([&] { return cloud.requests("refresh").size() == 1; }));  // slow one first
    auto fast = session->idToken();
    EXPECT_EQ(run(std::move(fast)), "fast");
    EXPECT_EQ(run(std::move(slow)), "slow");
    EXPECT_EQ(cloud.requests("refresh").size(), 2u);
    // Answered from the cache, where the reply that arrived later replaced "fast" although its
    // request went out first.
    EXPECT_EQ(run(session->idToken()), "slow");  // stored last
}

TEST_F(FirebaseSessionTest, ASignInReplacedDuringARefreshIsNotUndoneByItsReply) {
    cloud.addCustomToken("custom-2", "uid-1");
    struct Case {
        const char* name;
        // Replaces the sign-in while the refresh is out; gives the refresh token the session must hold
        // afterwards (none: signed out).
        std::function<std::optional<std::string>(FirebaseSession&)> replace;
    };
    const std::vector<Case> cases = {
        {"reloaded signed out",
            [](FirebaseSession& s) {
                s.reload(std::nullopt);
                return std::optional<std::string>();
            }},
        {"reloaded with another token",
            [](FirebaseSession& s) {
                s.reload("rt-other");
                return std::optional<std::string>("rt-other");
            }},
        {"signed in again", [](FirebaseSession& s) { return std::optional<std::string>(run(s.signIn("custom-2"))); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = signedIn();
        session->forgetIDToken();
        cloud.clearRequests();
        // The late reply carries both tokens, so either one overwriting the new sign-in would
        // show: "old-id" from the cache or "old-rt" in the next body.
        auto slowReply = Cloud::reply(200, json{{"id_token", "old-id"}, {"refresh_token", "old-rt"}});
        // Long enough for the replacement, even a full sign-in, to end before this reply arrives.
        slowReply.delay = 300ms;
        cloud.script("refresh", slowReply);
        // Left unused when the session ends signed out, which is why the scripts are cleared after
        // each case.
        cloud.script("refresh", Cloud::reply(200, json{{"id_token", "other-id"}}));
        auto inFlight = session->idToken();
        // The refresh has to be out with the old token before the sign-in is replaced, or there
        // would be no late reply to ignore.
        ASSERT_TRUE(testsupport::spinUntil([&] { return cloud.requests("refresh").size() == 1; }));
        const auto held = c.replace(*session);
        EXPECT_EQ(run(std::move(inFlight)), "old-id");  // the caller asked before, and still gets its token
        EXPECT_EQ(session->isSignedIn(), held.has_value());
        // Signing in again also brings a new ID token; without this the next call would not reveal
        // the refresh token held.
        session->forgetIDToken();
        EXPECT_EQ(outcome([&] { EXPECT_EQ(run(session->idToken()), "other-id"); }),
            held ? "ok" : "revoked: This Mac is not signed in.");
        const auto sent = cloud.requests("refresh");
        ASSERT_EQ(sent.size(), held ? 2u : 1u);
        // The record was cleared after the sign-in, so entry 0 is the late refresh and entry 1 the
        // one made after the replacement.
        if (held) {
            EXPECT_EQ(Cloud::percentDecode(sent[1].body), "grant_type=refresh_token&refresh_token=" + *held);
        }
        cloud.clearScripts();
    }
}

TEST(FirebaseSessionAddresses, ProductionAndEmulatorForms) {
    HostConfig production;
    production.firebaseAPIKey = "K";
    testsupport::ensureApplication();
    FirebaseSession::Options options;
    options.clock = &platform::Clock::system();
    // Addresses are built from the configuration alone, so a session that is not signed in will
    // do.
    FirebaseSession live(production, std::nullopt, options);
    EXPECT_EQ(live.serviceURL("v1/token", FirebaseSession::secureTokenHost),
        "https://securetoken.googleapis.com/v1/token?key=K");
    EXPECT_EQ(live.documentURL("users/u1", ""),
        "https://firestore.googleapis.com/v1/projects/" + production.projectId +
            "/databases/(default)/documents/users/u1");

    HostConfig emulated = production;
    emulated.authEmulatorHost = "127.0.0.1:9099";
    emulated.firestoreEmulatorHost = "127.0.0.1:8080";
    FirebaseSession local(emulated, std::nullopt, options);
    // The emulator is reached over plain http, and the production host name becomes the first part
    // of the path, so one address can serve both sign-in services.
    EXPECT_EQ(local.serviceURL("v1/token", FirebaseSession::secureTokenHost),
        "http://127.0.0.1:9099/securetoken.googleapis.com/v1/token?key=K");
    // Each part of the path is escaped by itself and the slashes between them stay; the query
    // argument is appended as given.
    EXPECT_EQ(local.documentURL("users/u 1/hosts/h?x#y", "?q"),
        "http://127.0.0.1:8080/v1/projects/" + production.projectId +
            "/databases/(default)/documents/users/u%201/hosts/h%3Fx%23y?q");
    // Each of these has an empty, "." or ".." part; a slash at the start or end makes an empty one
    // too.
    for (const char* bad : {"users//hosts", "users/../admin", "users/./x", "/users/u1", "users/u1/"})
        EXPECT_THROW(local.documentURL(bad, ""), HostError) << bad;
}

}  // namespace
}  // namespace quillmere::host
