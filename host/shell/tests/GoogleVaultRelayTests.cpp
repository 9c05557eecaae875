// The vault relay on the model's runtime process: which runtime gets a vault, host requests waiting
// for the runtime's answer or their time-out, a stop releasing them, and the scripted runtime's
// requests answered with no session value in the log.
#include "host/shell/tests/ModelFixture.h"

#include "host/vault/GoogleShellVault.h"
#include "host/vault/GoogleVaultRelay.h"
#include "host/vault/tests/VaultLines.h"

#include "core/documents/JSONValue.h"

#include <QTimer>

#include <gmock/gmock.h>

using namespace quillmere::host;
using namespace quillmere::host::testing;
namespace platform = quillmere::platform;
namespace core = quillmere::core;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// The outcome of a host request, filled in when the relay resumes its caller.
struct Waiting {
    // Two levels of "empty" matter here: the outer optional is empty until the caller is resumed,
    // while the Answer inside may itself be nullopt for a refused or given-up request. The slot is
    // shared because the coroutine in watch() fills it after watch() has returned its copy.
    std::shared_ptr<std::optional<GoogleVaultRelay::Answer>> out =
        std::make_shared<std::optional<GoogleVaultRelay::Answer>>();
    bool isReady() const { return out->has_value(); }
    // Reads through the shared pointer and the outer optional without a check, so call it once
    // isReady() holds.
    const GoogleVaultRelay::Answer& result() const { return **out; }
};
// Runs the task in a detached coroutine and hands back its slot. A QCoro task starts running when
// it is called, so the request line is already written when this returns. The lambda captures
// nothing and takes the task and slot by value: the lambda object dies at the end of the
// statement, but parameters live on in the coroutine's frame.
Waiting watch(QCoro::Task<GoogleVaultRelay::Answer> task) {
    Waiting w;
    [](QCoro::Task<GoogleVaultRelay::Answer> t, auto out) -> QCoro::Task<> { *out = co_await std::move(t); }(
                                                              std::move(task), w.out);
    return w;
}

// The relay on the model's runtime process.
class RelayTest : public ModelTest {
protected:
    GoogleVaultRelay& relay() { return model->vault(); }
    // Gives the newest line written to the child, or a null json when there is none. Read it right
    // after the request it belongs to, because the next request replaces it.
    json lastLine(const platform::FakeChildProcess& child) {
        auto lines = linesWritten(child);
        return lines.empty() ? json() : lines.back();
    }
    // Turns the event loop up to 100 times without sleeping. A request that ends by time-out
    // therefore needs advance() before this call; real time does not help it.
    static void finish(const Waiting& w) {
        for (int i = 0; i < 100 && !w.isReady(); ++i) QCoreApplication::processEvents();
        ASSERT_TRUE(w.isReady());
    }
};

TEST_F(RelayTest, AnOverriddenRuntimeGetsNoVaultAndItsVaultLinesAreDropped) {
    auto* child = startPaired();
    ASSERT_TRUE(child);
    EXPECT_FALSE(relay().googleVault()) << "the test runtime is an override";
    // Silence is checked by count: a reply to the request below would add a line.
    const auto before = linesWritten(*child).size();
    say(child, request("accounts").dump() + "\n");
    EXPECT_EQ(linesWritten(*child).size(), before);
    // A line that only mentions the word inside another event is still an event.
    say(child,
        R"({"event":"running","taskId":"t1","runId":"r1","title":"orvo-google-vault"})"
        "\n");
    EXPECT_EQ(model->core(), CoreState::running("t1", std::string("orvo-google-vault")));
    // The value of "event" decides whether a line belongs to the vault, so the prefix in a title
    // is left to the other handling, and so is text that does not parse as JSON.
    EXPECT_FALSE(relay().handleVaultLine(R"({"event":"running","title":"orvo-google-x"})"));
    EXPECT_FALSE(relay().handleVaultLine("orvo-google- not json"));
    // The prefix is enough for a line to be taken, even when the rest of the event's name means
    // nothing.
    EXPECT_TRUE(relay().handleVaultLine(R"({"event":"orvo-google-anything"})"));
}

TEST_F(RelayTest, HostRequestsWaitForTheRuntimesAnswerOrTheirTimeOut) {
    auto* child = startPaired();
    ASSERT_TRUE(child);
    // Installed by hand, since an overridden runtime is given no vault by itself.
    relay().install("uid-1");
    const auto before = linesWritten(*child).size();
    // Each refused request is wrong in one way: this one has the right uid and an operation that
    // is not accepted, the next an accepted operation and another uid. Both end with nullopt
    // without the clock moving.
    auto none = watch(relay().google("list", "uid-1", {}, std::nullopt));
    auto stranger = watch(relay().google("accounts", "uid-2", {}, std::nullopt));
    finish(none);
    finish(stranger);
    EXPECT_EQ(none.result(), std::nullopt);
    EXPECT_EQ(stranger.result(), std::nullopt);
    EXPECT_EQ(linesWritten(*child).size(), before) << "no line for a refused request";

    // The tab is passed on purpose: an accounts line must leave it out, whereas the connect line
    // further down carries its tabs.
    auto accounts = watch(relay().google("accounts", "uid-1", {"ignored"}, std::nullopt));
    auto sent = lastLine(*child);
    ASSERT_TRUE(sent.is_object());
    EXPECT_EQ(sent["cmd"], "orvo-google-accounts");
    EXPECT_FALSE(sent.contains("tabs"));
    EXPECT_FALSE(sent.contains("sub"));
    // The runtime's result is matched to its caller by this id, so the test has to echo it.
    const std::string id = sent["requestId"];
    EXPECT_TRUE(GoogleShellVault::isUUID(id));
    EXPECT_EQ(id, QString::fromStdString(id).toUpper().toStdString());
    say(child,
        json{{"event", "orvo-google-result"}, {"uid", "uid-1"}, {"requestId", id}, {"accounts", {"a"}}}.dump() + "\n");
    finish(accounts);
    ASSERT_TRUE(accounts.result());
    EXPECT_EQ(toJSON(*accounts.result()).value("accounts", json()), json::array({"a"}));

    // This request stays open while the disconnect after it times out, which shows that the two
    // waits are separate.
    auto connect = watch(relay().google("connect", "uid-1", {"https://mail"}, std::string("s1")));
    auto connectLine = lastLine(*child);
    EXPECT_EQ(connectLine["tabs"], json::array({"https://mail"}));
    EXPECT_EQ(connectLine["sub"], "s1");
    auto disconnect = watch(relay().google("disconnect", "uid-1", {}, std::string("s1")));
    // Kept so that an answer can be sent for this request after it has been given up.
    const std::string late = lastLine(*child)["requestId"];
    advance(45s);
    finish(disconnect);
    EXPECT_EQ(disconnect.result(), std::nullopt);
    EXPECT_FALSE(connect.isReady()) << "a connect waits 330 s";
    // Both requests began at the same clock time, so 45 s + 285 s brings the connect to exactly
    // its 330 s.
    advance(285s);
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
    // The clock is not moved in this test, so the nullopt results below come from the stop and not
    // from a time-out.
    model->coreProcess().stop();
    finish(first);
    finish(second);
    EXPECT_EQ(first.result(), std::nullopt);
    EXPECT_EQ(second.result(), std::nullopt);
    // A stop also takes away the installed vault and its board, not just the waiting requests.
    EXPECT_FALSE(relay().googleVault());
    EXPECT_FALSE(relay().googleBoard());
}

TEST_F(RelayTest, TheQuitReleasesEveryWaitingRequestAndTheRuntimesLateAnswerFindsNobody) {
    auto* child = startPaired();
    ASSERT_TRUE(child);
    relay().install("uid-1");
    auto accounts = watch(relay().google("accounts", "uid-1", {}, std::nullopt));
    // Taken before the connect is asked for, because lastLine() would then return the connect's
    // line.
    const std::string id = lastLine(*child)["requestId"];
    auto connect = watch(relay().google("connect", "uid-1", {"https://mail"}, std::nullopt));
    ASSERT_EQ(relay().pendingCount(), 2u);
    model->endWork();
    finish(accounts);
    finish(connect);
    EXPECT_EQ(accounts.result(), std::nullopt);
    EXPECT_EQ(connect.result(), std::nullopt);
    EXPECT_EQ(relay().pendingCount(), 0u);

    // A request after the quit is not written at all.
    const auto before = linesWritten(*child).size();
    auto after = watch(relay().google("accounts", "uid-1", {}, std::nullopt));
    finish(after);
    EXPECT_EQ(after.result(), std::nullopt);
    EXPECT_EQ(linesWritten(*child).size(), before);

    // The runtime answers the released request later, through the event loop.
    bool answered = false;
    // The model is the timer's context object, so Qt drops the callback if the model is destroyed
    // first. The callback refers to locals of this test, which is why the test waits for it below
    // before it ends.
    QTimer::singleShot(30ms, model.get(), [&] {
        say(child,
            json{{"event", "orvo-google-result"}, {"uid", "uid-1"}, {"requestId", id}, {"accounts", {"a"}}}.dump() +
                "\n");
        answered = true;
    });
    ASSERT_TRUE(spinUntil([&] { return answered; }));
    EXPECT_EQ(relay().pendingCount(), 0u);
    EXPECT_EQ(accounts.result(), std::nullopt) << "a released request is answered once";
}

// The scripted runtime asks the vault for each operation and records every reply.
TEST_F(RelayTest, TheScriptedRuntimesRequestsAreAnsweredAndNoSessionValueIsLogged) {
    // These settings, and the override of the script below, have to be in place before makeModel()
    // builds the model from them.
    realProcesses = true;
    config.nodeOverride = std::string(QUILLMERE_TEST_RUNTIME);
    const std::string recorded = dir.filePath("recorded").toStdString();
    const std::string scriptPath = dir.filePath("runtime.script").toStdString();
    const std::string secretBlob = "U0NJP1pCPm1UURwTJJ2oUqQ4";  // a session value that must stay out of the log
    // The order matters, as replies are compared by position. Seven requests give six replies: the
    // one for uid-2 is passed over, so the reply to "shared-stay" is at index 3.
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
        // The script stops at "go" until the test has installed the vault. Without that pause the
        // requests could arrive while there is no vault to answer them.
        script << "record " << recorded << "\n"
               << "emit {\"event\":\"idle\"}\n"
               << "expect {\"cmd\":\"go\"}\n";
        for (const auto& r : requests) script << "emit " << r.dump() << "\n";
        script << "serve\n";
    }
    config.coreOverride = scriptPath;
    seedPaired();
    makeModel().start();
    // The idle event is the sign that the runtime is up and its output is being read.
    ASSERT_TRUE(spinUntil([&] { return model->core() == CoreState::idle(); })) << hostLog();
    relay().install("uid-1");
    ASSERT_TRUE(model->coreProcess().writeLine(core::JSONObject{{"cmd", core::JSONValue("go")}}));

    // Reads the whole recording again on each call and keeps the vault lines, so the "go" command
    // is not counted. It gives an empty list while the file cannot be opened yet.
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
    // This is the reply to "shared-stay", its epoch seen for the first time.
    EXPECT_EQ(got[3], ok({{"is", "unknown"}, {"used", "0"}}));
    EXPECT_EQ(got[4], ok(true));
    // The second write carried no value, which removed s1, so reading it again gives null. It was
    // the last sub, hence the missing keychain item checked next.
    EXPECT_EQ(got[5], ok(nullptr));
    EXPECT_EQ(keychain->items().read(HostKeychain::Item::orvoGoogleSessions), std::nullopt)
        << "the last sub removed the item";
    ASSERT_TRUE(relay().googleBoard());
    // The board holds the uid of the installed vault and the epoch that the runtime's
    // "shared-stay" request named.
    EXPECT_EQ(*relay().googleBoard(), (GoogleVaultRelay::Board{"uid-1", std::string("e1")}));
    EXPECT_EQ(relay().browserStayChoice("uid-1"), std::nullopt)
        << "the choice is unknown without a synchronizing store";
    EXPECT_FALSE(relay().setBrowserStay(true, "uid-1"));
    const auto log = hostLog();
    EXPECT_EQ(log.find(secretBlob), std::string::npos) << log;
    EXPECT_EQ(log.find("orvo-google"), std::string::npos) << "vault lines are neither logged nor read as events";
}

}  // namespace
