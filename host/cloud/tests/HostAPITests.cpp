// The web API client: each endpoint's request and status handling, the account guard, the rate-limit
// pause, and the version comparison.

#include "host/cloud/tests/CloudTestSupport.h"
#include "platform/updater/Appcast.h"

namespace quillmere::host {
namespace {

// Runs the client against the cloud that CloudTest supplies, on a clock that moves only when a
// test moves it. Calls go through run(), which hands back the result or throws. Tests that expect
// a refusal wrap the call in outcome(), which turns success into "ok" and an exception into text
// such as "apiRefused 403: ...", so a table can compare plain strings.
class HostAPITest : public testsupport::CloudTest {
protected:
    // With the token requirement off, made-up tokens such as "tok-2" are accepted and the tests
    // can look at the header alone. The last HostAPITest test turns the requirement back on to use
    // a real token.
    HostAPITest() : api(config, HostAPI::Options{&clock}) { cloud.setRequireIdToken(false); }

    // Counts what was recorded for the route since the last clearRequests(), so a test that calls
    // a route again must clear first. A wrong count is a non-fatal failure. With nothing recorded
    // it returns an empty request, and the caller's checks then fail instead of reading past the
    // end.
    Cloud::Request only(const std::string& route) {
        auto sent = cloud.requests(route);
        EXPECT_EQ(sent.size(), 1u) << route;
        return sent.empty() ? Cloud::Request{} : sent.front();
    }

    // Must stay declared before api: the constructor passes its address to the client, and members
    // are built in declaration order and destroyed in reverse.
    platform::ManualClock clock;
    HostAPI api;
    const std::string userAgent = "QuillmereHost/" + HostConfig::appVersion();
};

TEST_F(HostAPITest, BeginSendsTheDeviceFactsAndDecodesTheCode) {
    const auto begun = run(api.begin("PUBLICKEYBASE64PUBLICKEYBASE64PUBLICKEYBASE="));
    EXPECT_FALSE(begun.code.empty());
    EXPECT_FALSE(begun.secret.empty());
    // The fingerprint is checked by size only, and code and secret only for being non-empty,
    // because the cloud picks their values.
    EXPECT_EQ(begun.fingerprint.size(), 4u);
    const auto sent = only("api/host/pair/begin");
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/api/host/pair/begin");
    EXPECT_EQ(sent.header("user-agent"), userAgent);
    EXPECT_EQ(sent.header("content-type"), "application/json");
    // Pairing starts before there is an account to speak for, so no token may be sent.
    EXPECT_FALSE(sent.header("authorization"));
    // Compares the whole body, so an extra key fails the test just as a missing one does.
    EXPECT_EQ(sent.json(),
        (json{{"public_key", "PUBLICKEYBASE64PUBLICKEYBASE64PUBLICKEYBASE="}, {"name", HostConfig::computerName()},
            {"model", HostConfig::macModelName()}, {"os", HostConfig::osVersion()},
            {"app_version", HostConfig::appVersion()}, {"protocol", 1}}));
}

// Runs one table over the POST calls. The token column says whether the call speaks for an
// account: the two pairing calls carry no Authorization header, the others carry the bearer token
// they were given.
TEST_F(HostAPITest, EveryPostCarriesTheCommonHeadersAndTheTokenWhereGiven) {
    const HostAPI::Reservation ticket{"r1", "u", "p", "i", "g0", "pf", {}};
    struct Case {
        const char* route;
        std::function<void()> call;
        bool token;
    };
    const std::vector<Case> cases = {
        {"api/host/pair/begin", [&] { run(api.begin("k")); }, false},
        {"api/host/pair/wait", [&] { run(api.wait("c", "s")); }, false},
        {"api/host/reset-devices", [&] { run(api.resetDevices("tok-2")); }, true},
        {"api/host/unpair", [&] { run(api.unpair("h", "tok-2")); }, true},
        {"api/account/orvo-invite", [&] { run(api.orvoInvite("tok-2")); }, true},
        {"api/account/orvo-invite", [&] { run(api.cancelOrvoInvite("tok-2", "g1")); }, true},
        {"api/account/rekey-check", [&] { run(api.rekeyCheck("tok-2")); }, true},
        {"api/account/orvo-enroll", [&] { run(api.orvoEnroll("tok-2", "g5", "p")); }, true},
        {"api/account/rekey-begin", [&] { run(api.rekeyBegin("tok-2", ticket)); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        // Needed in each round because two cases post to api/account/orvo-invite. Without it the
        // second would see two requests and only() would fail.
        cloud.clearRequests();
        EXPECT_EQ(outcome(c.call), "ok");
        const auto sent = only(c.route);
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.path, std::string("/") + c.route);
        EXPECT_EQ(sent.header("content-type"), "application/json");
        EXPECT_EQ(sent.header("user-agent"), userAgent);
        // The header reads as an optional, so nullopt demands that it is absent, not merely empty.
        EXPECT_EQ(sent.header("authorization"), c.token ? std::optional<std::string>("Bearer tok-2") : std::nullopt);
    }
}

// Only 201 counts as success for begin. On another status the cloud's "error" text is shown if it
// is a string; a number, as in the 400 case, or a body that is not JSON gives the fixed sentence.
// A 201 that lacks a key or has one of the wrong type is a badRecord naming that key.
TEST_F(HostAPITest, BeginJudgesTheStatusAndTheRecord) {
    struct Case {
        const char* name;
        Cloud::Script reply;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"200 is not 201", Cloud::reply(200, json{{"error", "Too many codes."}}), "apiRefused 200: Too many codes."},
        {"no error text", Cloud::reply(400, json{{"error", 5}}), "apiRefused 400: Could not start pairing. Try again."},
        {"not JSON", Cloud::replyRaw(502, "<html/>", "text/html"),
            "apiRefused 502: Could not start pairing. Try again."},
        {"missing key", Cloud::reply(201, json{{"code", "c"}, {"secret", "s"}, {"url", "u"}, {"expires_at", 1}}),
            "badRecord: The pairing reply could not be read: the key \"fingerprint\" is missing."},
        {"wrong type",
            Cloud::reply(201,
                json{{"code", "c"}, {"secret", "s"}, {"url", "u"}, {"expires_at", "soon"},
                    {"fingerprint", json::array()}}),
            "badRecord: The pairing reply could not be read: the key \"expires_at\" has the wrong type."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cloud.script("api/host/pair/begin", c.reply);
        EXPECT_EQ(outcome([&] { run(api.begin("k")); }), c.expected);
    }
}

// Takes base by value, so the shared record a table starts from stays unchanged between cases.
// Where both have a key, the value from extra wins.
json merged(json base, const json& extra) {
    base.update(extra);
    return base;
}

// Flattens the variant to one string so that outcomes and errors fit the same expected column. The
// last branch relies on Paired being the only alternative left; std::get would throw for a new
// one, so add its branch before it.
std::string describe(const HostAPI::WaitOutcome& outcome) {
    if (std::holds_alternative<HostAPI::Waiting>(outcome)) return "waiting";
    if (std::holds_alternative<HostAPI::Expired>(outcome)) return "expired";
    const auto& paired = std::get<HostAPI::Paired>(outcome);
    return "paired " + paired.uid + " " + paired.hostId + (paired.email ? " " + *paired.email : " no e-mail");
}

// The reading is lenient in one direction: a 200 with an unknown, non-text or absent status, or a
// body that is not JSON, means waiting. A paired status without its wrapped key is refused, while
// an e-mail of the wrong type is merely dropped. Other statuses give a fixed sentence, and the
// cloud's own text ("db on fire") is not shown.
TEST_F(HostAPITest, WaitReadsEachReply) {
    const json paired{
        {"status", "paired"}, {"custom_token", "ct"}, {"uid", "u1"}, {"host_id", "h1"}, {"wrapped_key", "wk"}};
    struct Case {
        const char* name;
        Cloud::Script reply;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"paired", Cloud::reply(200, merged(paired, {{"email", "a@b.c"}})), "paired u1 h1 a@b.c"},
        {"paired without e-mail", Cloud::reply(200, paired), "paired u1 h1 no e-mail"},
        {"e-mail not text", Cloud::reply(200, merged(paired, {{"email", 7}})), "paired u1 h1 no e-mail"},
        {"paired without wrapped key",
            Cloud::reply(200, json{{"status", "paired"}, {"custom_token", "ct"}, {"uid", "u1"}, {"host_id", "h1"}}),
            "apiRefused 200: Pairing did not finish. Pair again."},
        {"expired", Cloud::reply(200, json{{"status", "expired"}}), "expired"},
        {"other status", Cloud::reply(200, json{{"status", "approved-soon"}}), "waiting"},
        {"status not text", Cloud::reply(200, json{{"status", true}}), "waiting"},
        {"empty object", Cloud::reply(200, json::object()), "waiting"},
        {"not JSON", Cloud::replyRaw(200, "ok", "text/plain"), "waiting"},
        {"server error with text", Cloud::reply(500, json{{"error", "db on fire"}}),
            "apiRefused 500: Pairing stopped. Try again."},
        {"gone", Cloud::reply(410, json::object()), "apiRefused 410: Pairing stopped. Try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cloud.script("api/host/pair/wait", c.reply);
        std::string result;
        const std::string how = outcome([&] { result = describe(run(api.wait("code-1", "secret-1"))); });
        // An error leaves result empty, so the error text is compared instead. For the 410 case
        // that is "apiRefused 410: Pairing stopped. Try again."
        EXPECT_EQ(how == "ok" ? result : how, c.expected);
    }
    const auto sent = cloud.requests("api/host/pair/wait");
    ASSERT_FALSE(sent.empty());
    // Requests pile up over the whole loop, and each case sends the same code and secret, so
    // looking at the first one is enough.
    EXPECT_EQ(sent[0].json(), (json{{"code", "code-1"}, {"secret", "secret-1"}}));
    EXPECT_FALSE(sent[0].header("authorization"));
}

// Drives the pause by hand. The wait runs in a coroutine beside the test, because a blocking run()
// would leave nobody to advance the clock.
TEST_F(HostAPITest, ARateLimitedWaitPausesFiveSecondsThenWaits) {
    cloud.script("api/host/pair/wait", Cloud::fault(Cloud::Script::Kind::tooMany));
    auto task = api.wait("c", "s");
    bool finished = false;
    std::string result;
    auto watch = [&]() -> QCoro::Task<void> {  // named: the coroutine keeps referring to it
        // Resumes only when the wait ends, which makes finished the sign that the pause is over.
        // result and finished are captured by reference and must outlive the coroutine.
        result = describe(co_await std::move(task));
        finished = true;
    };
    auto watcher = watch();
    // The 429 has arrived once the pause is armed on the manual clock.
    ASSERT_TRUE(testsupport::spinUntil([&] { return clock.pendingTimers() == 1; }));
    ASSERT_EQ(cloud.requests("api/host/pair/wait").size(), 1u);
    EXPECT_EQ(clock.nextDue(), std::optional<platform::Millis>(5000ms));
    // Stops one millisecond short of the 5000 ms pause; the later step of 1 ms reaches it exactly.
    // Together they pin the length from both sides.
    clock.advance(4999ms);
    // Gives the event loop time to resume the coroutine if the timer had fired early. Without
    // this, finished would still be false even for a pause that was too short.
    testsupport::spin(20ms);
    EXPECT_FALSE(finished);
    clock.advance(1ms);
    EXPECT_TRUE(testsupport::spinUntil([&] { return finished; }));
    // A rate limit looks to the caller like a pairing that is not approved yet, not like an error.
    EXPECT_EQ(result, "waiting");
    EXPECT_EQ(cloud.requests("api/host/pair/wait").size(), 1u);  // no retry of its own
}

// Takes cancellation through four moments: during the pause, during a request, before the request
// and after the operation has ended. The first three must give the same error, "transport:
// cancelled"; the last must have no effect.
TEST_F(HostAPITest, CancellingEndsThePauseAndTheRequestInFlight) {
    // The pause: on the system clock, so a broken cancellation would show as a 5 s wait and "waiting".
    HostAPI realClock(config, HostAPI::Options{&platform::Clock::system()});
    Cancellation cancelPause;
    cloud.script("api/host/pair/wait", Cloud::fault(Cloud::Script::Kind::tooMany));
    // The 400 ms leave time for the 429 to arrive and the pause to begin, so that the pause is
    // what gets cancelled. The Cancellation is also the timer's context object, so the callback
    // cannot run once it has been destroyed.
    QTimer::singleShot(400ms, &cancelPause, [&] { cancelPause.cancel(); });
    EXPECT_EQ(outcome([&] { run(realClock.wait("c", "s", &cancelPause), 3s); }), "transport: cancelled");

    // The request: the cloud holds the reply back for longer than the test waits.
    Cancellation cancelRequest;
    auto slow = Cloud::reply(200, json{{"status", "waiting"}});
    // The delay is far above both the 200 ms before the cancel and the 3 s given to run(), so the
    // reply cannot win the race.
    slow.delay = 10s;
    cloud.script("api/host/pair/wait", slow);
    QTimer::singleShot(200ms, &cancelRequest, [&] { cancelRequest.cancel(); });
    EXPECT_EQ(outcome([&] { run(api.wait("c", "s", &cancelRequest), 3s); }), "transport: cancelled");

    // Already cancelled: nothing is sent.
    cloud.clearRequests();
    // Reuses the object cancelled above: a Cancellation stays cancelled, so one object can refuse
    // later calls but cannot be used for a fresh start.
    EXPECT_EQ(outcome([&] { run(api.floors(&cancelRequest)); }), "transport: cancelled");
    EXPECT_TRUE(cloud.requests().empty());

    // Cancelled only after the operation ended, before the event loop ran again: the finished
    // operation is not reached (under the address sanitizer a dangling link would abort here).
    Cancellation late;
    EXPECT_EQ(outcome([&] { run(api.floors(&late)); }), "ok");
    late.cancel();
    // Lets anything the late cancel queued be delivered while the test is still watching. The next
    // call then shows that the client still works.
    testsupport::spin(10ms);
    EXPECT_EQ(outcome([&] { run(api.floors()); }), "ok");
}

// Unknown keys in the reply ("extra") are ignored. min_host_version may be missing or null, but
// cli_floors must be there even if it is empty. A whole number may be written as 1.0, while 1.5 is
// the wrong type and is not rounded.
TEST_F(HostAPITest, FloorsIsAPlainGetAndDecodes) {
    cloud.setFloors(json::parse(
        R"({"protocol":2,"min_protocol":1,"min_host_version":"1.4.0","cli_floors":{"claude":"1.0.3"},"extra":true})"));
    const auto floors = run(api.floors());
    EXPECT_EQ(floors, (HostAPI::Floors{2, 1, "1.4.0", {{"claude", "1.0.3"}}}));
    const auto sent = only("api/host/floors");
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.header("user-agent"), userAgent);
    EXPECT_FALSE(sent.header("authorization"));
    // A GET has no body, so it must not announce a content type either.
    EXPECT_FALSE(sent.header("content-type"));
    EXPECT_EQ(sent.body, "");

    struct Case {
        const char* name;
        Cloud::Script reply;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no minimum version", Cloud::reply(200, json::parse(R"({"protocol":1,"min_protocol":1,"cli_floors":{}})")),
            "ok"},
        {"minimum version null",
            Cloud::reply(
                200, json::parse(R"({"protocol":1,"min_protocol":1,"min_host_version":null,"cli_floors":{}})")),
            "ok"},
        {"whole number written with a fraction",
            Cloud::reply(200, json::parse(R"({"protocol":1.0,"min_protocol":1,"cli_floors":{}})")), "ok"},
        {"no agent floors", Cloud::reply(200, json::parse(R"({"protocol":1,"min_protocol":1})")),
            "badRecord: The version floors reply could not be read: the key \"cli_floors\" is missing."},
        {"fractional protocol", Cloud::reply(200, json::parse(R"({"protocol":1.5,"min_protocol":1,"cli_floors":{}})")),
            "badRecord: The version floors reply could not be read: the key \"protocol\" has the wrong type."},
        {"refused", Cloud::reply(503, json::object()),
            "apiRefused 503: Could not check which version Quillmere needs."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cloud.script("api/host/floors", c.reply);
        EXPECT_EQ(outcome([&] { run(api.floors()); }), c.expected);
    }
}

TEST_F(HostAPITest, ResetAndUnpairCarryTheTokenAndJudgeTheStatus) {
    // The fractional count checks leniency: 3 is kept and 1.5 reads as 0, without failing the
    // call. The reset has already happened in the cloud by then, so an odd count should not look
    // like a failed reset.
    cloud.script("api/host/reset-devices", Cloud::reply(200, json{{"revoked_keys", 3}, {"unpaired_macs", 1.5}}));
    EXPECT_EQ(run(api.resetDevices("tok-1")), (HostAPI::ResetCounts{3, 0}));
    const auto reset = only("api/host/reset-devices");
    EXPECT_EQ(reset.header("authorization"), "Bearer tok-1");
    // The POST has nothing to say but still sends an empty JSON object rather than an empty body.
    EXPECT_EQ(reset.json(), json::object());

    run(api.unpair("host-9", "tok-1"));
    // Needs no clearing first, because only() counts per route and this is the first unpair. The
    // host id travels under the key "device_id".
    const auto unpaired = only("api/host/unpair");
    EXPECT_EQ(unpaired.json(), (json{{"device_id", "host-9"}}));
    EXPECT_EQ(unpaired.header("authorization"), "Bearer tok-1");

    cloud.script("api/host/reset-devices", Cloud::reply(403, json{{"error", "Only the owner can start over."}}));
    EXPECT_EQ(outcome([&] { run(api.resetDevices("tok-1")); }), "apiRefused 403: Only the owner can start over.");
    cloud.script("api/host/reset-devices", Cloud::replyRaw(500, "", "text/plain"));
    EXPECT_EQ(outcome([&] { run(api.resetDevices("tok-1")); }), "apiRefused 500: Could not start over. Try again.");
    // For unpair the 200 alone decides, and the body is not read as JSON. The two cases below show
    // that a refusal does use the body's error text where there is one, and a fixed sentence
    // otherwise.
    cloud.script("api/host/unpair", Cloud::replyRaw(200, "not json", "text/plain"));
    EXPECT_EQ(outcome([&] { run(api.unpair("h", "tok-1")); }), "ok");
    cloud.script("api/host/unpair", Cloud::reply(404, json{{"error", "No such Mac."}}));
    EXPECT_EQ(outcome([&] { run(api.unpair("h", "tok-1")); }), "apiRefused 404: No such Mac.");
    cloud.script("api/host/unpair", Cloud::reply(500, json::object()));
    EXPECT_EQ(outcome([&] { run(api.unpair("h", "tok-1")); }), "apiRefused 500: Could not unpair. Try again.");
}

// The account calls carry a token, so the client checks its base address before it sends anything.
// A refused base gives "transport: badURL".
TEST_F(HostAPITest, AccountCallsAreRefusedWithoutARequestAgainstOtherBases) {
    const std::string builtIn = HostConfig().apiBase.toString(QUrl::FullyEncoded).toStdString();
    const std::string port = std::to_string(cloud.port());
    // Each base is close to an accepted one. The name "localhost" is refused although the loopback
    // address passes, the built-in address must match without a trailing slash or added path, and
    // a user name and password spoil even a loopback address.
    const std::vector<std::string> bases = {"http://localhost:" + port, "https://example.org", builtIn + "/",
        builtIn + "/api", "http://user:pw@127.0.0.1:" + port};
    for (const std::string& base : bases) {
        SCOPED_TRACE(base);
        HostAPI other(QUrl(QString::fromStdString(base)), HostAPI::Options{&clock});
        EXPECT_EQ(outcome([&] { run(other.orvoInvite("t")); }), "transport: badURL");
        EXPECT_EQ(outcome([&] { run(other.cancelOrvoInvite("t", "g1")); }), "transport: badURL");
        EXPECT_EQ(outcome([&] { run(other.rekeyCheck("t")); }), "transport: badURL");
        EXPECT_EQ(outcome([&] { run(other.orvoEnroll("t", "g1", "p")); }), "transport: badURL");
        EXPECT_EQ(outcome([&] {
            run(other.rekeyBegin("t", HostAPI::Reservation{"r", "u", "p", "i", "g0", "pr", {}}));
        }),
            "transport: badURL");
    }
    // Two of the refused bases lead to this very cloud's port, so a request let through by mistake
    // would be recorded here.
    EXPECT_TRUE(cloud.requests().empty());

    // A loopback base passes the guard whatever its scheme or address form; [::1] has nobody
    // listening here, so the attempt shows as a connection failure rather than badURL.
    HostAPI v6(QUrl(QString::fromStdString("http://[::1]:" + port)), HostAPI::Options{&clock});
    EXPECT_NE(outcome([&] { run(v6.rekeyCheck("t")); }), "transport: badURL");
    EXPECT_EQ(outcome([&] { run(api.rekeyCheck("t")); }), "ok");
}

// Inviting and withdrawing share one route and differ in the body: {} asks for an invitation,
// {"cancel": "g2"} withdraws that generation. They also differ in the status they accept, 200 for
// the first and 204 for the second.
TEST_F(HostAPITest, InvitationAndItsWithdrawal) {
    cloud.script("api/account/orvo-invite",
        Cloud::reply(200,
            json::parse(
                R"({"generation":"g2","wrapped":"w","instance":"i","taskId":"t1","epoch":null,"expires":1798761600000})")));
    // The null epoch and the optional key absent from the reply both read as none. The expiry is
    // in the trillions, beyond 32 bits, and must come through unchanged.
    EXPECT_EQ(run(api.orvoInvite("tok")),
        (HostAPI::Invitation{"g2", "w", "i", "t1", std::nullopt, std::nullopt, 1798761600000}));
    EXPECT_EQ(only("api/account/orvo-invite").json(), json::object());

    cloud.clearRequests();
    run(api.cancelOrvoInvite("tok", "g2"));  // the cloud answers 204
    EXPECT_EQ(only("api/account/orvo-invite").json(), (json{{"cancel", "g2"}}));
    // A 200 is refused here although it is a success status, because withdrawal accepts just the
    // 204.
    cloud.script("api/account/orvo-invite", Cloud::reply(200, json::object()));
    EXPECT_EQ(outcome([&] { run(api.cancelOrvoInvite("tok", "g2")); }), "transport: badServerResponse");
    cloud.script("api/account/orvo-invite", Cloud::reply(404, json::object()));
    EXPECT_EQ(outcome([&] { run(api.orvoInvite("tok")); }), "transport: badServerResponse");
    // The expiry must be a whole number; 1.5 is reported by its key instead of being cut to 1.
    cloud.script("api/account/orvo-invite",
        Cloud::reply(200, json::parse(R"({"generation":"g","wrapped":"w","instance":"i","expires":1.5})")));
    EXPECT_EQ(outcome([&] { run(api.orvoInvite("tok")); }),
        "badRecord: The invitation reply could not be read: the key \"expires\" has the wrong type.");
}

// rekeyCheck gives an optional reservation. "original": true means there is none, while
// "original": false obliges the reply to hold a complete one, so a bare false is a badRecord about
// the first missing key.
TEST_F(HostAPITest, RekeyCheckAndEnrolment) {
    EXPECT_FALSE(run(api.rekeyCheck("tok")));  // the cloud answers "original": true
    EXPECT_EQ(only("api/account/rekey-check").json(), (json{{"orvo_rekey", 1}, {"orvo_admission", 1}}));
    const json reservation =
        json::parse(R"({"id":"r1","uid":"u","pairing":"p","instance":"i","previous":"g1","proof":"pf","epoch":"e3"})");
    // The reply carries the additional key "original" beside the reservation, and must decode to
    // the same value as the plain record.
    cloud.script("api/account/rekey-check", Cloud::reply(200, merged(reservation, {{"original", false}})));
    EXPECT_EQ(run(api.rekeyCheck("tok")), HostAPI::decodeReservation(reservation));
    cloud.script("api/account/rekey-check", Cloud::reply(200, json{{"original", false}}));
    EXPECT_EQ(outcome([&] { run(api.rekeyCheck("tok")); }),
        "badRecord: The reservation reply could not be read: the key \"id\" is missing.");
    cloud.script("api/account/rekey-check", Cloud::reply(500, json::object()));
    EXPECT_EQ(outcome([&] { run(api.rekeyCheck("tok")); }), "transport: badServerResponse");

    run(api.orvoEnroll("tok", "g5", "proof-5"));
    EXPECT_EQ(only("api/account/orvo-enroll").json(),
        (json{{"generation", "g5"}, {"proof", "proof-5"}, {"orvo_admission", 1}, {"orvo_rekey", 1}}));
    struct Case {
        const char* name;
        int status;
        json reply;
        std::string expected;
    };
    // Enrolment succeeds on three conditions together: status 200, the generation that was sent,
    // and a status of "initialized" or "confirmed". The cases break one at a time; for instance,
    // "g4" answered to a request for "g5" is refused even though it is confirmed.
    const std::vector<Case> cases = {
        {"initialized", 200, json{{"generation", "g5"}, {"status", "initialized"}}, "ok"},
        {"confirmed", 200, json{{"generation", "g5"}, {"status", "confirmed"}}, "ok"},
        {"other status", 200, json{{"generation", "g5"}, {"status", "pending"}}, "transport: badServerResponse"},
        {"no status", 200, json{{"generation", "g5"}}, "transport: badServerResponse"},
        {"other generation", 200, json{{"generation", "g4"}, {"status", "confirmed"}}, "transport: badServerResponse"},
        {"no generation", 200, json{{"status", "confirmed"}}, "transport: badServerResponse"},
        {"status code", 201, json{{"generation", "g5"}, {"status", "confirmed"}}, "transport: badServerResponse"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cloud.script("api/account/orvo-enroll", Cloud::reply(c.status, c.reply));
        EXPECT_EQ(outcome([&] { run(api.orvoEnroll("tok", "g5", "proof-5")); }), c.expected);
    }
}

// The reply must say clearly which state the key is in: retired true, or active true, but not
// both. {"active": false} alone is refused too, since it does not say that the key was retired.
TEST_F(HostAPITest, RekeyBeginSendsTheTicketAndChecksRetiredAgainstActive) {
    const json reservation =
        json::parse(R"({"id":"r9","uid":"u","pairing":"p","instance":"i","previous":"g1","proof":"pf"})");
    struct Case {
        const char* name;
        json reply;
        std::string expected;  // "retired" / "kept" or the error
    };
    const std::vector<Case> cases = {
        {"retired, no active", json{{"reservation", reservation}, {"retired", true}}, "retired"},
        {"active, no retired", json{{"reservation", reservation}, {"active", true}}, "kept"},
        {"both true", json{{"reservation", reservation}, {"retired", true}, {"active", true}},
            "transport: badServerResponse"},
        {"active false, no retired", json{{"reservation", reservation}, {"active", false}},
            "transport: badServerResponse"},
        {"neither", json{{"reservation", reservation}}, "transport: badServerResponse"},
        {"no reservation", json{{"retired", true}}, "transport: badServerResponse"},
        {"reservation not an object", json{{"retired", true}, {"reservation", "r9"}}, "transport: badServerResponse"},
        {"reservation does not decode", json{{"retired", true}, {"reservation", {{"id", "r9"}}}},
            "badRecord: The reservation reply could not be read: the key \"uid\" is missing."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cloud.script("api/account/rekey-begin", Cloud::reply(200, c.reply));
        std::string result;
        const std::string how = outcome([&] {
            const auto started = run(api.rekeyBegin("tok", HostAPI::Reservation{"r9", "u", "p", "i", "g1", "pf", {}}));
            // Reached only when the call returned, so the error cases do not run it. It checks
            // that the reservation handed back is the one decoded from the reply.
            EXPECT_EQ(started.reservation, HostAPI::decodeReservation(reservation));
            result = started.retired ? "retired" : "kept";
        });
        EXPECT_EQ(how == "ok" ? result : how, c.expected);
    }
    // The body would be accepted with a 200, so the refusal can come only from the status.
    cloud.script("api/account/rekey-begin", Cloud::reply(409, json{{"reservation", reservation}, {"retired", true}}));
    EXPECT_EQ(outcome([&] { run(api.rekeyBegin("tok", HostAPI::decodeReservation(reservation))); }),
        "transport: badServerResponse");

    // Drops the requests of the table above, so that indexes 0 and 1 below are the two calls that
    // follow, first without an epoch and then with "e7".
    cloud.clearRequests();
    run(api.rekeyBegin("tok", HostAPI::Reservation{"r9", "u", "p", "i", "g1", "pf", {}}));
    run(api.rekeyBegin("tok", HostAPI::Reservation{"r9", "u", "p", "i", "g1", "pf", "e7"}));
    const auto sent = cloud.requests("api/account/rekey-begin");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("x-board-rekey-id"), "r9");
    // A reservation without an epoch leaves the header out altogether instead of sending it empty.
    EXPECT_FALSE(sent[0].header("x-board-epoch"));
    EXPECT_EQ(sent[1].header("x-board-epoch"), "e7");
    EXPECT_EQ(sent[0].json(), json::object());
    // A line break inside a header value would end that header and begin another one, so the
    // client refuses the value as a bad record instead of sending it on.
    EXPECT_EQ(outcome([&] {
        run(api.rekeyBegin("tok", HostAPI::Reservation{"r9\r\nx-evil: 1", "u", "p", "i", "g1", "pf", {}}));
    }),
        "badRecord: A request header value holds a line break.");
}

// Follows the whole path with one set of values: begin gives the code and secret, wait turns them
// into a custom token once approved, the session trades that for an ID token, and the ID token
// authorises the reset.
TEST_F(HostAPITest, PairingThenSignInThenStartingOverWithTheRealToken) {
    cloud.setRequireIdToken(true);
    const auto begun = run(api.begin("k"));
    EXPECT_EQ(describe(run(api.wait(begun.code, begun.secret))), "waiting");
    // The cloud must know the custom token before signIn() can exchange it, so it is registered
    // together with the account it stands for.
    cloud.addCustomToken("ct-7", "uid-7");
    cloud.approvePairing(json{{"custom_token", "ct-7"}, {"uid", "uid-7"}, {"host_id", "h-7"}, {"wrapped_key", "wk-7"}});
    // This local hides the outcome() helper for the rest of the test, which is why the last line
    // names it in full. It must also outlive paired, which refers into it.
    const auto outcome = run(api.wait(begun.code, begun.secret));
    ASSERT_TRUE(std::holds_alternative<HostAPI::Paired>(outcome));
    const auto& paired = std::get<HostAPI::Paired>(outcome);
    EXPECT_EQ(paired, (HostAPI::Paired{"ct-7", "uid-7", "h-7", "wk-7", std::nullopt}));

    FirebaseSession session(config, std::nullopt, sessionOptions());
    run(session.signIn(paired.customToken));
    EXPECT_EQ(run(api.resetDevices(run(session.idToken()))), (HostAPI::ResetCounts{0, 0}));
    // Shows that the token really is checked in this test; without it, the reset above could pass
    // with any token.
    EXPECT_EQ(testsupport::outcome([&] { run(api.resetDevices("forged")); }), "apiRefused 401: Sign in again.");
}

// Missing parts count as zero, a pre-release ranks below its release, and text after "+" is
// ignored. A floor that is absent, empty or unreadable holds nobody back, but an unreadable
// version fails a readable floor.
TEST(HostAPIVersions, MeetsComparesDottedNumbers) {
    struct Case {
        std::string version;
        std::optional<std::string> floor;
        bool meets;
    };
    // Parts compare as numbers: "1.10" meets "1.9" because 10 is above 9, though as text it would
    // sort lower. The same holds inside a pre-release, where rc.10 is above rc.9. The twenty-digit
    // version does not fit the number type, so it is unreadable and fails rather than ranking as
    // huge.
    const std::vector<Case> cases = {
        {"1.10", "1.9", true},
        {"1.2", "1.2.0", true},
        {"1.2", "1.2.1", false},
        {"2.0.0-beta", "2.0", false},  // a pre-release is below its release
        {"1.9.0-rc1", "1.9.0", false},
        {"1.9.0", "1.9.0-rc1", true},
        {"1.9.0-rc.10", "1.9.0-rc.9", true},
        {"1.4.2-", "1.0", false},  // not a version
        {"1.0", "1.4.2-", true},   // nor a floor this copy can read
        {"0.9", std::nullopt, true},
        {"0.9", "", true},
        {"1.0", "word", true},
        {"word", "1.0", false},
        {"", "0", true},
        {"", "1", false},
        {"1.4.2+77", "1.4.3", false},
        {"3", "2.99.99", true},
        {"1..2", "1.2", true},
        {"99999999999999999999", "1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HostAPI::meets(c.version, c.floor), c.meets)
            << c.version << " against " << c.floor.value_or("(none)");
}

// The floors and the updater rank every pair alike: meeting a floor is being at least it in the
// updater's order.
TEST(HostAPIVersions, MeetsAgreesWithTheUpdatersOrder) {
    // Each version is paired with each one, itself included, so equal pairs such as "1.2" with
    // "1.2" are covered. Add only versions the updater can read, because an unreadable one stops
    // the test at the ASSERT below.
    const std::vector<std::string> versions = {"", "0", "1", "1.0.0", "1.2", "1.10", "1.9.0-rc1", "1.9.0-rc.2", "1.9.0",
        "1.9.0+77", "2.0.0-beta", "2.0", "10", "1..2"};
    for (const auto& version : versions)
        for (const auto& floor : versions) {
            const auto order = platform::Appcast::compareVersions(version, floor);
            ASSERT_TRUE(order) << version << " against " << floor;
            if (floor.empty()) continue;  // an empty floor is no floor
            // Zero or above counts as meeting the floor: "1.9.0" against "1.9.0+77" is a tie and
            // passes, while "1.9.0-rc1" against "1.9.0" is negative and does not.
            EXPECT_EQ(HostAPI::meets(version, floor), *order >= 0) << version << " against " << floor;
        }
}

TEST(HostAPIVersions, VersionComponents) {
    using V = std::optional<std::vector<std::int64_t>>;
    // The pre-release and build parts are left out of the result, so callers that need their order
    // cannot get it from here.
    EXPECT_EQ(HostAPI::versionComponents("1.4.2-beta.3"), V({1, 4, 2}));
    EXPECT_EQ(HostAPI::versionComponents("1.4.2+77"), V({1, 4, 2}));
    EXPECT_EQ(HostAPI::versionComponents("1..2"), V({1, 2}));
    // The vector is spelled out to expect a list that is present but empty. That differs from
    // nullopt, which means unreadable.
    EXPECT_EQ(HostAPI::versionComponents(""), V(std::vector<std::int64_t>{}));
    EXPECT_EQ(HostAPI::versionComponents("-"), std::nullopt);  // nothing left but the sign itself
    EXPECT_EQ(HostAPI::versionComponents("1.x"), std::nullopt);
    EXPECT_EQ(HostAPI::versionComponents("1. 2"), std::nullopt);
    // One above the largest signed 64-bit number, so it must be refused rather than wrap round to
    // a negative part.
    EXPECT_EQ(HostAPI::versionComponents("9223372036854775808"), std::nullopt);
    EXPECT_EQ(HostAPI::versionComponents("-beta"), std::nullopt);  // a pre-release of nothing
    // The suffix is checked even though it is not returned: the space in "beta 3" makes the whole
    // version unreadable.
    EXPECT_EQ(HostAPI::versionComponents("1.4.2-beta 3"), std::nullopt);
}

}  // namespace
}  // namespace quillmere::host
