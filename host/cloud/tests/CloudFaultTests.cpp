// Every fault the loopback cloud can script, against every client operation: each ends with the
// error the operation promises (or its documented result), never with a hang or a crash.

#include "host/cloud/tests/CloudTestSupport.h"

#include <map>

namespace quillmere::host {
namespace {

using Kind = Cloud::Script::Kind;

class CloudFaultTest : public testsupport::CloudTest {
protected:
    CloudFaultTest() {
        cloud.addCustomToken("custom-1", "u1");
        cloud.putDocument("users/u1", json::parse(R"({"a":{"integerValue":"1"}})"));
        auto options = sessionOptions();
        options.requestTimeout = 1000ms;
        session = std::make_unique<FirebaseSession>(config, std::nullopt, options);
        run(session->signIn("custom-1"));
        HostAPI::Options apiOptions;
        apiOptions.clock = &platform::Clock::system();
        apiOptions.requestTimeout = 1000ms;
        api = std::make_unique<HostAPI>(config, apiOptions);
        cloud.setRequireIdToken(false);
    }

    std::unique_ptr<FirebaseSession> session;
    std::unique_ptr<HostAPI> api;
};

struct Operation {
    const char* name;
    const char* route;
    std::function<void(FirebaseSession&, HostAPI&)> run;
};

std::vector<Operation> operations() {
    return {
        {"sign-in", "signIn", [](FirebaseSession& s, HostAPI&) { run(s.signIn("custom-1")); }},
        {"refresh", "refresh",
            [](FirebaseSession& s, HostAPI&) {
                s.forgetIDToken();
                run(s.idToken());
            }},
        {"read", "document.get",
            [](FirebaseSession& s, HostAPI&) {
                if (!run(s.read("users/u1"))) throw std::runtime_error("none");
            }},
        {"update", "document.patch",
            [](FirebaseSession& s, HostAPI&) {
                if (!run(s.update("users/u1", {{"a", 2}}))) throw std::runtime_error("none");
            }},
        {"pairing wait", "api/host/pair/wait", [](FirebaseSession&, HostAPI& a) { run(a.wait("c", "s")); }},
        {"floors", "api/host/floors", [](FirebaseSession&, HostAPI& a) { run(a.floors()); }},
        {"invitation", "api/account/orvo-invite", [](FirebaseSession&, HostAPI& a) { run(a.orvoInvite("t")); }},
    };
}

TEST_F(CloudFaultTest, EachScriptedFaultGivesTheOperationsError) {
    struct Fault {
        const char* name;
        Cloud::Script script;
        std::map<std::string, std::string> expected;  // by operation name
    };
    auto slow = Cloud::reply(200, json::object());
    slow.delay = 4s;  // past the 1 s time-out of the clients here
    auto html = Cloud::fault(Kind::html5xx);
    // One byte every 200 ms restarts a per-byte time-out forever; the 1 s deadline of the whole ends it.
    auto drip = Cloud::fault(Kind::drip);
    drip.dripEvery = 200ms;
    const std::string transportLost = "transport: networkConnectionLost";
    const std::vector<Fault> faults = {
        {"delay past the time-out", slow,
            {{"sign-in", "transport: timedOut"}, {"refresh", "transport: timedOut"}, {"read", "transport: timedOut"},
                {"update", "transport: timedOut"}, {"pairing wait", "transport: timedOut"},
                {"floors", "transport: timedOut"}, {"invitation", "transport: timedOut"}}},
        {"reply trickling in", drip,
            {{"sign-in", "transport: timedOut"}, {"refresh", "transport: timedOut"}, {"read", "transport: timedOut"},
                {"update", "transport: timedOut"}, {"pairing wait", "transport: timedOut"},
                {"floors", "transport: timedOut"}, {"invitation", "transport: timedOut"}}},
        // Every request to the route: the network stack resends once on a fresh connection when a reused
        // one closes before any reply, which is the standard and safe behaviour for a stale keep-alive.
        {"reset connection", Cloud::fault(Kind::reset, -1),
            {{"sign-in", transportLost}, {"refresh", transportLost}, {"read", transportLost}, {"update", transportLost},
                {"pairing wait", transportLost}, {"floors", transportLost}, {"invitation", transportLost}}},
        {"cut-off body", Cloud::fault(Kind::cutOffBody),
            {{"sign-in", transportLost}, {"refresh", transportLost}, {"read", transportLost}, {"update", transportLost},
                {"pairing wait", transportLost}, {"floors", transportLost}, {"invitation", transportLost}}},
        {"HTML 5xx page", html,
            {{"sign-in", "failed: Sign-in with the pairing token failed: unknown error"},
                {"refresh", "failed: Could not refresh the sign-in: unknown error"},
                {"read", "failed: Reading users/u1 failed (503): unknown error"},
                {"update", "failed: Writing users/u1 failed (503): unknown error"},
                {"pairing wait", "apiRefused 503: Pairing stopped. Try again."},
                {"floors", "apiRefused 503: Could not check which version Quillmere needs."},
                {"invitation", "transport: badServerResponse"}}},
        {"429", Cloud::fault(Kind::tooMany),
            {{"sign-in", "failed: Sign-in with the pairing token failed: Too many requests. Slow down."},
                {"refresh", "failed: Could not refresh the sign-in: Too many requests. Slow down."},
                {"read", "failed: Reading users/u1 failed (429): Too many requests. Slow down."},
                {"update", "failed: Writing users/u1 failed (429): Too many requests. Slow down."},
                {"pairing wait", "ok"},  // waiting, after the pause
                {"floors", "apiRefused 429: Could not check which version Quillmere needs."},
                {"invitation", "transport: badServerResponse"}}},
        {"refusal", Cloud::fault(Kind::refuse),
            {{"sign-in", "failed: Sign-in with the pairing token failed: Missing or insufficient permissions."},
                {"refresh", "failed: Could not refresh the sign-in: Missing or insufficient permissions."},
                {"read", "other: none"}, {"update", "other: none"},
                {"pairing wait", "apiRefused 403: Pairing stopped. Try again."},
                {"floors", "apiRefused 403: Could not check which version Quillmere needs."},
                {"invitation", "transport: badServerResponse"}}},
    };
    for (const auto& fault : faults) {
        for (const auto& op : operations()) {
            SCOPED_TRACE(std::string(fault.name) + " / " + op.name);
            cloud.clearScripts();
            cloud.script(op.route, fault.script);
            if (std::string(op.route) == "api/host/pair/wait" && fault.script.kind == Kind::tooMany) {
                // The 5 s pause runs on the system clock here; it is exercised on a manual clock in the
                // web API tests, so this cell only checks that the 429 is not an error.
                HostAPI::Options options;
                platform::ManualClock clock;
                options.clock = &clock;
                HostAPI paused(config, options);
                auto task = paused.wait("c", "s");
                ASSERT_TRUE(testsupport::spinUntil([&] { return clock.pendingTimers() == 1; }));
                clock.advance(5s);
                EXPECT_EQ(outcome([&] { run(std::move(task)); }), fault.expected.at(op.name));
                continue;
            }
            EXPECT_EQ(outcome([&] { op.run(*session, *api); }), fault.expected.at(op.name));
        }
    }
    // After every fault the clients still work.
    cloud.clearScripts();
    EXPECT_EQ(outcome([&] { run(session->read("users/u1")); }), "ok");
    EXPECT_EQ(outcome([&] { run(api->floors()); }), "ok");
}

TEST_F(CloudFaultTest, NobodyListeningIsAConnectionError) {
    HostConfig gone = config;
    const int port = [] {
        Cloud briefly;
        return briefly.port();
    }();  // closed again: nothing listens there now
    gone.authEmulatorHost = "127.0.0.1:" + std::to_string(port);
    FirebaseSession session(gone, std::nullopt, sessionOptions());
    EXPECT_EQ(outcome([&] { run(session.signIn("custom-1")); }), "transport: cannotConnectToHost");
}

// A reply that never ends is cut off at the cap instead of filling the host's memory. The clients
// here wait long enough that only the cap can end the reply.
TEST_F(CloudFaultTest, AnEndlessReplyIsCutOffAtTheCap) {
    auto options = sessionOptions();
    options.requestTimeout = 30s;
    FirebaseSession patient(config, std::nullopt, options);
    run(patient.signIn("custom-1"));
    HostAPI::Options apiOptions;
    apiOptions.clock = &platform::Clock::system();
    apiOptions.requestTimeout = 30s;
    HostAPI patientAPI(config, apiOptions);
    for (const auto& op : operations()) {
        SCOPED_TRACE(op.name);
        cloud.clearScripts();
        cloud.script(op.route, Cloud::fault(Kind::endlessBody));
        EXPECT_EQ(outcome([&] { op.run(patient, patientAPI); }), "transport: badServerResponse");
    }
    cloud.clearScripts();
    EXPECT_EQ(outcome([&] { run(patient.read("users/u1")); }), "ok");
}

}  // namespace
}  // namespace quillmere::host
