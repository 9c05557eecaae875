#include "host/shell/tests/ModelFixture.h"

#include "host/vault/GoogleShellVault.h"
#include "host/vault/GoogleVaultRelay.h"

#include "core/documents/JSONValue.h"

#include <gmock/gmock.h>

using namespace quillmere::host;
using namespace quillmere::host::testing;
namespace platform = quillmere::platform;
namespace core = quillmere::core;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

const std::string ns(64, 'a');
const std::string otherNs = std::string(63, 'b') + "C";
const std::string rid = "0f8fad5b-d9cb-469f-a165-70867728950E";

core::JSONObject object(const json& j) { return *core::readWireJSON(j.dump()).objectValue(); }
json toJSON(const core::JSONObject& o) { return json::parse(core::writeWireJSON(core::JSONValue(o))); }

json request(const std::string& op, json extra = json::object(), const std::string& space = ns) {
    json r = {{"event", "orvo-google-vault"}, {"uid", "uid-1"}, {"requestId", rid}, {"namespace", space}, {"op", op}};
    if (extra.is_object()) r.update(extra);
    return r;
}

json ok(json result) {
    return {{"cmd", "orvo-google-vault"}, {"uid", "uid-1"}, {"requestId", rid}, {"ok", true}, {"result", result}};
}
json refused() { return {{"cmd", "orvo-google-vault"}, {"uid", "uid-1"}, {"requestId", rid}, {"ok", false}}; }

// The outcome of a host request, filled in when the relay resumes its caller.
struct Waiting {
    std::shared_ptr<std::optional<GoogleVaultRelay::Answer>> out =
        std::make_shared<std::optional<GoogleVaultRelay::Answer>>();
    bool isReady() const { return out->has_value(); }
    const GoogleVaultRelay::Answer& result() const { return **out; }
};
Waiting watch(QCoro::Task<GoogleVaultRelay::Answer> task) {
    Waiting w;
    [](QCoro::Task<GoogleVaultRelay::Answer> t, auto out) -> QCoro::Task<> { *out = co_await std::move(t); }(
                                                              std::move(task), w.out);
    return w;
}

// A vault over an in-memory keychain, paired as `pairedUid`, with a recording shared part.
class VaultTest : public ::testing::Test {
protected:
    void SetUp() override { pairAs("uid-1"); }
    void pairAs(const std::string& uid) {
        PairingIdentity who{uid, "host-1", std::nullopt, PairingIdentity::referenceDate()};
        keychain->write(HostKeychain::Item::pairing, bytes(who.toJSON()));
    }
    GoogleShellVault vault(bool withShared = true) {
        auto v = GoogleShellVault::overKeychain(*keychain, "uid-1");
        if (withShared) {
            GoogleShellVault::Shared s;
            s.read = [this](const std::string& sub, const GoogleShellVault::Epoch& e) {
                calls.push_back("read " + sub + " " + e.value_or("-"));
                return GoogleShellVault::Strings{{"is", "missing"}};
            };
            s.all = [this](const GoogleShellVault::Epoch& e) {
                calls.push_back("all " + e.value_or("-"));
                return std::vector<GoogleShellVault::Strings>{{{"is", "text"}, {"text", "g1"}}};
            };
            s.write = [this](const std::string& text, const std::string& sub, const GoogleShellVault::Epoch& e) {
                calls.push_back("write " + std::to_string(text.size()) + " " + sub + " " + e.value_or("-"));
                return std::string("stored");
            };
            s.stay = [this](const GoogleShellVault::Epoch& e) {
                calls.push_back("stay " + e.value_or("-"));
                return GoogleShellVault::Strings{{"is", "on"}, {"used", "12"}};
            };
            s.setStay = [](bool, const GoogleShellVault::Epoch&) { return true; };
            s.canStay = [] { return true; };
            v.shared = s;
        }
        return v;
    }
    std::optional<json> ask(const GoogleShellVault& v, const json& r) {
        auto reply = v.handle(object(r));
        if (!reply) return std::nullopt;
        return toJSON(*reply);
    }
    std::optional<json> stored() {
        auto data = keychain->read(HostKeychain::Item::orvoGoogleSessions);
        if (!data) return std::nullopt;
        return json::parse(std::string(data->begin(), data->end()));
    }

    std::shared_ptr<platform::MemoryKeychain> store = std::make_shared<platform::MemoryKeychain>();
    std::shared_ptr<HostKeychain> keychain = std::make_shared<HostKeychain>(store, "org.quillmere.host", std::nullopt);
    std::vector<std::string> calls;
};

TEST_F(VaultTest, LocalOpsStoreReadListAndRemoveBlobs) {
    const auto v = vault();
    EXPECT_EQ(ask(v, request("accounts")), ok(json::array()));
    EXPECT_EQ(ask(v, request("write", {{"sub", "s1"}, {"value", "QUJD"}})), ok(true));
    EXPECT_EQ(ask(v, request("write", {{"sub", "s0"}, {"value", ""}})), ok(true));
    EXPECT_EQ(ask(v, request("write", {{"sub", "s2"}, {"value", "QQ=="}}, otherNs)), ok(true));
    EXPECT_EQ(stored(), (json{{"uid-1:" + ns, {{"s0", ""}, {"s1", "QUJD"}}}, {"uid-1:" + otherNs, {{"s2", "QQ=="}}}}));
    EXPECT_EQ(ask(v, request("accounts")), ok(json::array({"s0", "s1"})));
    EXPECT_EQ(ask(v, request("read", {{"sub", "s1"}})), ok("QUJD"));
    EXPECT_EQ(ask(v, request("read", {{"sub", "nobody"}})), ok(nullptr));

    // Removing the last sub of a key removes the key; the last key removes the keychain item.
    for (const auto& [sub, space] :
        std::vector<std::pair<std::string, std::string>>{{"s0", ns}, {"s1", ns}, {"s2", otherNs}})
        EXPECT_EQ(ask(v, request("write", {{"sub", sub}}, space)), ok(true)) << sub;
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_EQ(ask(v, request("accounts")), ok(json::array()));
    // Removing what is not there still answers true.
    EXPECT_EQ(ask(v, request("write", {{"sub", "s9"}})), ok(true));
}

TEST_F(VaultTest, RefusesOutOfFormRequestsAndTouchesNoItem) {
    const auto v = vault();
    ASSERT_EQ(ask(v, request("write", {{"sub", "keep"}, {"value", "QUJD"}})), ok(true));
    const auto before = stored();
    const std::string base64Max(65536, 'A');
    struct Case {
        const char* what;
        json request;
        std::optional<json> reply;
    };
    const std::vector<Case> cases = {
        {"namespace of 63", request("accounts", {}, std::string(63, 'a')), std::nullopt},
        {"namespace with g", request("accounts", {}, std::string(63, 'a') + "g"), std::nullopt},
        {"namespace of 65", request("accounts", {}, std::string(65, 'a')), std::nullopt},
        {"request id not a UUID", request("accounts", {{"requestId", "0f8fad5b-d9cb-469f-a165-70867728950"}}),
            std::nullopt},
        {"another uid", request("accounts", {{"uid", "uid-2"}}), std::nullopt},
        {"no op",
            [] {
                auto r = request("x");
                r.erase("op");
                return r;
            }(),
            std::nullopt},
        {"null value", request("write", {{"sub", "s"}, {"value", nullptr}}), refused()},
        {"value of 65537", request("write", {{"sub", "s"}, {"value", base64Max + "A"}}), refused()},
        {"value over the limit but base64", request("write", {{"sub", "s"}, {"value", base64Max + "AAAA"}}), refused()},
        {"value with a space", request("write", {{"sub", "s"}, {"value", "QU JD"}}), refused()},
        {"value with padding inside", request("write", {{"sub", "s"}, {"value", "QQ==QUJD"}}), refused()},
        {"value not a string", request("write", {{"sub", "s"}, {"value", 5}}), refused()},
        {"empty sub", request("read", {{"sub", ""}}), refused()},
        {"sub of 256 bytes", request("read", {{"sub", std::string(256, 's')}}), refused()},
        {"no sub", request("write", {{"value", "QUJD"}}), refused()},
        {"unknown op", request("drop", {{"sub", "s"}}), refused()},
        {"unknown shared op", request("shared-drop"), refused()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ask(v, c.request), c.reply) << c.what;
        EXPECT_EQ(stored(), before) << c.what;
    }
    // The limits themselves are served.
    EXPECT_EQ(ask(v, request("write", {{"sub", std::string(255, 's')}, {"value", base64Max}})), ok(true));
    EXPECT_EQ(ask(v, request("read", {{"sub", std::string(255, 's')}})), ok(base64Max));
}

TEST_F(VaultTest, SharedOpsReachTheBridgeWithinTheirLimits) {
    const auto v = vault();
    EXPECT_EQ(ask(v, request("shared-all", {{"epoch", std::string(128, 'e')}})),
        ok(json::array({{{"is", "text"}, {"text", "g1"}}})));
    EXPECT_EQ(ask(v, request("shared-read", {{"epoch", std::string(129, 'e')}, {"sub", "s"}})), refused());
    EXPECT_EQ(ask(v, request("shared-read", {{"sub", "s"}})), ok({{"is", "missing"}}));
    EXPECT_EQ(ask(v, request("shared-stay", {{"epoch", "e1"}})), ok({{"is", "on"}, {"used", "12"}}));
    EXPECT_EQ(ask(v, request("shared-write", {{"sub", "s"}, {"text", std::string(16000, 't')}})), ok("stored"));
    EXPECT_EQ(ask(v, request("shared-write", {{"sub", "s"}, {"text", std::string(16001, 't')}})), refused());
    EXPECT_EQ(ask(v, request("shared-write", {{"sub", "s"}, {"text", ""}})), refused());
    EXPECT_EQ(ask(v, request("shared-read", {{"sub", ""}})), refused());
    EXPECT_THAT(
        calls, ::testing::ElementsAre("all " + std::string(128, 'e'), "read s -", "stay e1", "write 16000 s -"));
    EXPECT_EQ(ask(vault(false), request("shared-stay")), refused());
}

TEST_F(VaultTest, APairingForAnotherAccountOrNoneRefusesEveryOp) {
    const auto v = vault();
    ASSERT_EQ(ask(v, request("write", {{"sub", "s1"}, {"value", "QUJD"}})), ok(true));
    const auto before = stored();
    for (const auto& pairing : {std::optional<std::string>("uid-2"), std::optional<std::string>()}) {
        if (pairing)
            pairAs(*pairing);
        else
            keychain->remove(HostKeychain::Item::pairing);
        for (const auto& r : {request("accounts"), request("read", {{"sub", "s1"}}),
                 request("write", {{"sub", "s1"}, {"value", "QUJE"}}), request("write", {{"sub", "s1"}}),
                 request("shared-all"), request("shared-stay"), request("shared-read", {{"sub", "s"}}),
                 request("shared-write", {{"sub", "s"}, {"text", "t"}})})
            EXPECT_EQ(ask(v, r), refused()) << r.dump();
        EXPECT_EQ(stored(), before);
    }
    EXPECT_TRUE(calls.empty()) << "the bridge is never reached";
}

TEST_F(VaultTest, TheLiveBridgeAnswersUnavailableWithoutASynchronizingStore) {
    platform::ManualClock clock;
    const auto shared = GoogleShellVault::Shared::live(platform::Keychain::synchronizing(), clock, "uid-1");
    // The copy of the account secret is not switched off (nothing can be read), so staying is
    // allowed and its choice unknown.
    EXPECT_EQ(shared.stay(std::nullopt), (GoogleShellVault::Strings{{"is", "unknown"}, {"used", "0"}}));
    EXPECT_EQ(shared.write("grant", "s", std::string("e")), "failed");
    EXPECT_EQ(shared.read("s", std::nullopt), (GoogleShellVault::Strings{{"is", "unreadable"}}));
    EXPECT_TRUE(shared.canStay());
    EXPECT_FALSE(shared.setStay(true, std::nullopt));
}

// The relay on the model's runtime process.
class RelayTest : public ModelTest {
protected:
    GoogleVaultRelay& relay() { return model->vault(); }
    json lastLine(const platform::FakeChildProcess& child) {
        auto lines = linesWritten(child);
        return lines.empty() ? json() : lines.back();
    }
    static void finish(const Waiting& w) {
        for (int i = 0; i < 100 && !w.isReady(); ++i) QCoreApplication::processEvents();
        ASSERT_TRUE(w.isReady());
    }
};

TEST_F(RelayTest, AnOverriddenRuntimeGetsNoVaultAndItsVaultLinesAreDropped) {
    auto* child = startPaired();
    ASSERT_TRUE(child);
    EXPECT_FALSE(relay().googleVault()) << "the test runtime is an override";
    const auto before = linesWritten(*child).size();
    say(child, request("accounts").dump() + "\n");
    EXPECT_EQ(linesWritten(*child).size(), before);
    // A line that only mentions the word inside another event is still an event.
    say(child,
        R"({"event":"running","taskId":"t1","runId":"r1","title":"orvo-google-vault"})"
        "\n");
    EXPECT_EQ(model->core(), CoreState::running("t1", std::string("orvo-google-vault")));
    EXPECT_FALSE(relay().handleVaultLine(R"({"event":"running","title":"orvo-google-x"})"));
    EXPECT_FALSE(relay().handleVaultLine("orvo-google- not json"));
    EXPECT_TRUE(relay().handleVaultLine(R"({"event":"orvo-google-anything"})"));
}

TEST_F(RelayTest, HostRequestsWaitForTheRuntimesAnswerOrTheirTimeOut) {
    auto* child = startPaired();
    ASSERT_TRUE(child);
    relay().install("uid-1");
    const auto before = linesWritten(*child).size();
    auto none = watch(relay().google("list", "uid-1", {}, std::nullopt));
    auto stranger = watch(relay().google("accounts", "uid-2", {}, std::nullopt));
    finish(none);
    finish(stranger);
    EXPECT_EQ(none.result(), std::nullopt);
    EXPECT_EQ(stranger.result(), std::nullopt);
    EXPECT_EQ(linesWritten(*child).size(), before) << "no line for a refused request";

    auto accounts = watch(relay().google("accounts", "uid-1", {"ignored"}, std::nullopt));
    auto sent = lastLine(*child);
    ASSERT_TRUE(sent.is_object());
    EXPECT_EQ(sent["cmd"], "orvo-google-accounts");
    EXPECT_FALSE(sent.contains("tabs"));
    EXPECT_FALSE(sent.contains("sub"));
    const std::string id = sent["requestId"];
    EXPECT_TRUE(GoogleShellVault::isUUID(id));
    EXPECT_EQ(id, QString::fromStdString(id).toUpper().toStdString());
    say(child,
        json{{"event", "orvo-google-result"}, {"uid", "uid-1"}, {"requestId", id}, {"accounts", {"a"}}}.dump() + "\n");
    finish(accounts);
    ASSERT_TRUE(accounts.result());
    EXPECT_EQ(toJSON(*accounts.result()).value("accounts", json()), json::array({"a"}));

    auto connect = watch(relay().google("connect", "uid-1", {"https://mail"}, std::string("s1")));
    auto connectLine = lastLine(*child);
    EXPECT_EQ(connectLine["tabs"], json::array({"https://mail"}));
    EXPECT_EQ(connectLine["sub"], "s1");
    auto disconnect = watch(relay().google("disconnect", "uid-1", {}, std::string("s1")));
    const std::string late = lastLine(*child)["requestId"];
    clock.advance(45s);
    finish(disconnect);
    EXPECT_EQ(disconnect.result(), std::nullopt);
    EXPECT_FALSE(connect.isReady()) << "a connect waits 330 s";
    clock.advance(285s);
    finish(connect);
    EXPECT_EQ(connect.result(), std::nullopt);
    // An answer after the time-out finds nobody waiting.
    say(child, json{{"event", "orvo-google-result"}, {"uid", "uid-1"}, {"requestId", late}}.dump() + "\n");
    EXPECT_EQ(relay().pendingCount(), 0u);
}

TEST_F(RelayTest, StoppingTheRuntimeReleasesEveryWaitingRequestAtOnce) {
    auto* child = startPaired();
    ASSERT_TRUE(child);
    relay().install("uid-1");
    auto first = watch(relay().google("accounts", "uid-1", {}, std::nullopt));
    auto second = watch(relay().google("connect", "uid-1", {}, std::nullopt));
    EXPECT_EQ(relay().pendingCount(), 2u);
    model->coreProcess().stop();
    finish(first);
    finish(second);
    EXPECT_EQ(first.result(), std::nullopt);
    EXPECT_EQ(second.result(), std::nullopt);
    EXPECT_FALSE(relay().googleVault());
    EXPECT_FALSE(relay().googleBoard());
}

// The scripted runtime asks the vault for each operation and records every reply.
TEST_F(RelayTest, TheScriptedRuntimesRequestsAreAnsweredAndNoSessionValueIsLogged) {
    realProcesses = true;
    config.nodeOverride = std::string(QUILLMERE_TEST_RUNTIME);
    const std::string recorded = dir.filePath("recorded").toStdString();
    const std::string scriptPath = dir.filePath("runtime.script").toStdString();
    const std::string secretBlob = "U0VTU0lPTi1WQUxVRS0xMjM0";  // a session value that must stay out of the log
    const std::vector<json> requests = {
        request("write", {{"sub", "s1"}, {"value", secretBlob}}),
        request("read", {{"sub", "s1"}}),
        request("accounts"),
        request("accounts", {{"uid", "uid-2"}}),  // another account: no reply
        request("shared-stay", {{"epoch", "e1"}}),
        request("write", {{"sub", "s1"}}),
        request("read", {{"sub", "s1"}}),
    };
    {
        std::ofstream script(scriptPath);
        script << "record " << recorded << "\n"
               << "emit {\"event\":\"idle\"}\n"
               << "expect {\"cmd\":\"go\"}\n";
        for (const auto& r : requests) script << "emit " << r.dump() << "\n";
        script << "serve\n";
    }
    config.coreOverride = scriptPath;
    seedPaired();
    makeModel().start();
    ASSERT_TRUE(spinUntil([&] { return model->core() == CoreState::idle(); })) << hostLog();
    relay().install("uid-1");
    ASSERT_TRUE(model->coreProcess().writeLine(core::JSONObject{{"cmd", core::JSONValue("go")}}));

    auto replies = [&] {
        std::vector<json> out;
        QFile f(QString::fromStdString(recorded));
        if (!f.open(QIODevice::ReadOnly)) return out;
        for (const auto& line : f.readAll().split('\n'))
            if (line.contains("\"orvo-google-vault\"")) out.push_back(json::parse(line.toStdString()));
        return out;
    };
    ASSERT_TRUE(spinUntil([&] { return replies().size() == 6; })) << hostLog();
    const auto got = replies();
    EXPECT_EQ(got[0], ok(true));
    EXPECT_EQ(got[1], ok(secretBlob));
    EXPECT_EQ(got[2], ok(json::array({"s1"})));
    EXPECT_EQ(got[3], ok({{"is", "unknown"}, {"used", "0"}}));
    EXPECT_EQ(got[4], ok(true));
    EXPECT_EQ(got[5], ok(nullptr));
    EXPECT_EQ(keychain->read(HostKeychain::Item::orvoGoogleSessions), std::nullopt) << "the last sub removed the item";
    ASSERT_TRUE(relay().googleBoard());
    EXPECT_EQ(*relay().googleBoard(), (GoogleVaultRelay::Board{"uid-1", std::string("e1")}));
    EXPECT_EQ(relay().browserStayChoice("uid-1"), std::nullopt)
        << "the choice is unknown without a synchronizing store";
    EXPECT_FALSE(relay().setBrowserStay(true, "uid-1"));
    const auto log = hostLog();
    EXPECT_EQ(log.find(secretBlob), std::string::npos) << log;
    EXPECT_EQ(log.find("orvo-google"), std::string::npos) << "vault lines are neither logged nor read as events";
}

}  // namespace
