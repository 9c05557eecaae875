/*
 * Plays the settings model in memory, so that views can be driven without a core process, a
 * keyring or the cloud. A test writes the public fields, calls announce() to make listeners read
 * them again, and afterwards checks the text lines gathered in `calls`. Slow operations are
 * coroutines: with their hold flag set they stop in held() until the shared gate opens, then
 * return or throw what the fields say at that moment. One gate serves all the holds, so opening it
 * resumes everything waiting on it. The host must outlive a held operation, which goes on to use
 * the host's fields when it resumes.
 */
#pragma once
// The settings views' model for tests: state the test sets, an unpairing the test lets finish,
// and a record of every operation the views call.

#include "host/providers/tests/FakeSubscriptionsHost.h"
#include "host/settings/SettingsHost.h"
#include "host/settings/SettingsPage.h"
#include "testing/support/NextTurn.h"

#include "core/documents/Ulid.h"
#include "platform/clock/ManualClock.h"
#include "platform/files/FileManager.h"
#include "platform/process/OneShotRun.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quillmere::host::testing {

// Lets a waiting unpairing go on.
class Gate final : public QObject {
    Q_OBJECT
signals:
    // Carries no state: an emission reaches the coroutines already waiting and is lost on those
    // that come later, so a test opens the gate after the operation has begun to wait.
    void opened();
};

// Opens the gate from the event loop a while later, as a keyring or the cloud answers, and waits
// until it has; what the answer resumes has run by then.
inline void openGateLater(Gate& gate) {
    // Shared with the timer's lambda rather than captured by reference, because after an expired
    // deadline this function returns while the timer may still fire. The gate is the timer's
    // context object, so destroying the gate cancels the callback.
    auto opened = std::make_shared<bool>(false);
    QTimer::singleShot(std::chrono::milliseconds(30), &gate, [&gate, opened] {
        // The flag is set after the emit has returned; set before it, the flag would claim an
        // opening that had not been sent yet.
        emit gate.opened();
        *opened = true;
    });
    // The deadline only ends a hang; the answer comes on its timer's first turn.
    const QDeadlineTimer deadline(std::chrono::seconds(30));
    while (!*opened && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // A fatal assertion returns from this helper alone, which is why the helper returns void. The
    // calling test carries on after a failure here unless it checks for one.
    ASSERT_TRUE(*opened);
}

struct MemoryStore final : core::DefaultsStore {
    // The transparent comparator lets find() take a string_view directly, without building a
    // std::string for the lookup.
    std::map<std::string, std::string, std::less<>> values;
    // A key set to an empty string comes back as an empty string; nullopt means that the key was
    // not set at all.
    std::optional<std::string> stringForKey(std::string_view key) const override {
        auto it = values.find(key);
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    void setString(std::string_view key, const std::string& value) override { values[std::string(key)] = value; }
};

// Records what it is asked to open and show.
class RecordingFileManager final : public platform::FileManager {
public:
    // The path is kept as given and nothing is launched or checked, so a missing file is recorded
    // like an existing one.
    void open(const std::filesystem::path& file) override { opened.push_back(file); }
    void reveal(const std::filesystem::path& item) override { revealed.push_back(item); }
    // Both lists keep call order and repeats, so a test can compare a whole sequence of clicks.
    std::vector<std::filesystem::path> opened, revealed;
};

// QObject has to be the first base for moc to accept the class. Many getters return references
// straight into the fields below, so a view that keeps such a reference sees a test's later write,
// but learns of it as a change only through announce().
class FakeSettingsHost final : public QObject, public SettingsHost {
    Q_OBJECT
public:
    // The gate as each held operation waits for it; `waiting` counts the waits not yet answered.
    QCoro::Task<> held() {
        // QCoro tasks start running when called, so the count is already up when the caller gets
        // its task back. A test can check `waiting` straight after the click that began the
        // operation.
        ++waiting;
        // Waits for the next emission. An operation that reaches this line after the gate was
        // opened waits for another opening.
        co_await qCoro(&gate, &Gate::opened);
        --waiting;
    }
    int waiting = 0;

    FakeSettingsHost() {
        // The default is a paired host; a test of the unpaired state resets `pairing` before it
        // builds its view.
        pairing = PairingIdentity{"uid-1", "host-1", std::string("ada@example.com"), PairingIdentity::referenceDate()};
        // flowFor() looks kinds up with at(), which throws for a missing key, so these three kinds
        // get an entry up front.
        for (auto kind : {CLIKind::claude, CLIKind::codex, CLIKind::antigravity})
            flows[kind].overall = ProviderFlow::Overall::notSetUp;
    }

    const Screen& screen() const override { return screenValue; }
    // The value is stored before announce(), so a listener that reads screen() during the signal
    // gets the new one. Setting the same screen again is recorded and announced too.
    void setScreen(Screen value) override {
        screenValue = value;
        calls.push_back("setScreen " + toString(value));
        announce();
    }
    const bool& firstRunSetup() const override { return firstRun; }
    // Records the direction in words: true gives "firstRunSetup on", false gives "firstRunSetup
    // off".
    void setFirstRunSetup(bool value) override {
        firstRun = value;
        calls.push_back(value ? "firstRunSetup on" : "firstRunSetup off");
        announce();
    }
    const std::optional<PairingOffer>& offer() const override { return offerValue; }
    const std::optional<std::string>& pairingError() const override { return pairingErrorValue; }
    const bool& keysLocked() const override { return keysLockedValue; }
    // Changes no state: `keysLockedValue` stays as it is until the test sets it, so the retry can
    // be seen to fail or succeed as the test likes.
    void retryKeys() override { calls.push_back("retryKeys"); }
    // Builds a plain label in place of the real screen. Its object name is the screen's text with
    // "Screen" added, which is how a test finds it. The parent owns the label; with a null parent
    // the caller does.
    QWidget* makeScreen(Screen screen, QWidget* parent) override {
        auto* w = new QLabel(QString::fromStdString(toString(screen)), parent);
        w->setObjectName(QString::fromStdString(toString(screen)) + "Screen");
        return w;
    }

    const std::optional<PairingIdentity>& identity() const override { return pairing; }
    std::string statusLine() const override { return status; }
    const std::optional<PermissionSetting>& permission() const override { return mode; }
    const bool& googleBeta() const override { return google; }
    const bool& runsOnMac() const override { return runsHere; }
    const bool& orvoWorker() const override { return worker; }
    QCoro::Task<> unpair() override {
        // Two counters bracket the operation: `unpairs` rises at the start and `unpairsDone` at
        // the end, so 1 and 0 mean one unpairing under way.
        ++unpairs;
        // While held, `pairing` is still set, so views go on showing the paired state. The flag is
        // read once here; clearing it later does not free an unpairing that already waits.
        if (holdUnpair) co_await held();
        pairing.reset();
        ++unpairsDone;
        announce();
    }
    void pairAgain() override { calls.push_back("pairAgain"); }

    std::vector<CLIKind> workingProviders() const override { return working; }
    bool needsSubscription() const override { return noSubscription; }
    // A kind without an entry in `flows` throws std::out_of_range instead of giving a default
    // flow.
    ProviderFlow flowFor(CLIKind kind) const override { return flows.at(kind); }
    // Read from the subscriptions fake, as installing() is, so the settings views and the
    // subscriptions pane see one and the same sign-in.
    const std::shared_ptr<SignInSession>& signIn() const override { return subs.session; }
    const std::optional<CLIKind>& installing() const override { return subs.installingKind; }

    const bool& needsBoardSetup() const override { return boardSetup; }
    const bool& boardReadable() const override { return readable; }
    const bool& orvoBusy() const override { return busy; }
    // The board steps record themselves ("fetch", "enroll confirm", "cancel <generation>"), wait
    // for the gate when `holdBoard` is set, and answer what the test scripted.
    QCoro::Task<std::optional<HostAPI::Invitation>> fetchBoardInvitation() override {
        // Recorded before the wait, so a test can see that the fetch began while it is still held.
        calls.push_back("fetch");
        if (holdBoard) co_await held();
        // A scripted failure wins over the rest: `boardSetup` keeps its value and the invitation
        // is not returned.
        if (fetchFailure) std::rethrow_exception(fetchFailure);
        // Changes the field without announcing it, so a view learns of the new need by reading
        // again after the fetch or from a later announce().
        if (needAfterFetch) boardSetup = *needAfterFetch;
        // Copied after the gate, so a test may script the answer while the fetch waits, and the
        // script stays in place for the next fetch.
        std::optional<HostAPI::Invitation> answer = invitation;
        co_return answer;
    }
    QCoro::Task<> enrollBoard(
        HostAPI::Invitation given, std::optional<std::vector<std::string>> words, bool askOwner) override {
        // With askOwner, words and generation "g1" the line reads "enroll confirm words g1";
        // without both it reads "enroll quiet g1". The words themselves are left out, so a test
        // can check that they were passed but not which.
        calls.push_back(std::string("enroll ") + (askOwner ? "confirm" : "quiet") + (words ? " words" : "") + " " +
            given.generation);
        if (holdBoard) co_await held();
        if (enrollFailure) std::rethrow_exception(enrollFailure);
    }
    QCoro::Task<> cancelBoardInvitation(HostAPI::Invitation given) override {
        // Finishes at once even with `holdBoard` set, so a cancel can be recorded while a fetch or
        // an enrolment is still waiting.
        calls.push_back("cancel " + given.generation);
        co_return;
    }
    // The Google road records each request and stay write; requests go unanswered unless the
    // test scripts a reply.
    QCoro::Task<std::optional<core::JSONObject>> googleRequest(const std::string& op, const std::string& uid,
        const std::vector<std::string>&, const std::optional<std::string>& sub) override {
        // The sub is added only when given: op "x", uid "u" and sub "s" give "google x u s",
        // otherwise "google x u". The list of strings is not recorded.
        calls.push_back("google " + op + " " + uid + (sub ? " " + *sub : ""));
        // An unset reply comes back as nullopt, which is how the caller sees a request that went
        // unanswered.
        std::optional<core::JSONObject> answer = googleReply;
        co_return answer;
    }
    std::optional<std::string> browserStayChoice(const std::string&) const override { return stayChoice; }
    // Returns the scripted `stayWrites`, so false plays a write that failed. `stayChoice` is not
    // touched: after a write, browserStayChoice() still answers what the test set.
    bool setBrowserStay(bool on, const std::string& uid) override {
        calls.push_back(std::string("setBrowserStay ") + (on ? "on " : "off ") + uid);
        return stayWrites;
    }
    QCoro::Task<platform::OwnerCheck> confirmOwner(std::string reason) override {
        calls.push_back("confirmOwner " + reason);
        co_await quillmere::testing::NextTurn{};  // the desktop answers from the event loop
        // Read after the turn, so a test can still change `ownerConfirms` between the question and
        // its answer.
        co_return ownerConfirms ? platform::OwnerCheck::confirmed : platform::OwnerCheck::refused;
    }

    const BoardMoveState& boardMove() const override { return move; }
    // Stores and announces without a line in `calls`; a test reads `move` to see the step reached.
    // setPhraseChange() does the same with `change`.
    void setBoardMove(BoardMoveState value) override {
        move = std::move(value);
        announce();
    }
    const PhraseChangeState& phraseChange() const override { return change; }
    void setPhraseChange(PhraseChangeState value) override {
        change = std::move(value);
        announce();
    }
    const std::vector<std::string>& devicesWithoutKey() const override { return devices; }
    // Each recovery operation records itself, then waits for the gate when `holdRecovery` is set,
    // then answers what the test scripted: words, or the error thrown.
    QCoro::Task<std::optional<std::vector<std::string>>> revealPhrase() override {
        calls.push_back("revealPhrase");
        if (holdRecovery) co_await held();
        // Unset `revealed` answers no words. This operation does not look at `recoveryFailure`,
        // which belongs to startOver() and changePhrase().
        std::optional<std::vector<std::string>> words = revealed;
        co_return words;
    }
    QCoro::Task<std::vector<std::string>> startOver() override {
        calls.push_back("startOver");
        if (holdRecovery) co_await held();
        // Checked after the wait, so a test can begin the operation, script the failure and then
        // open the gate.
        if (recoveryFailure) std::rethrow_exception(recoveryFailure);
        std::vector<std::string> words = recoveryWords;
        co_return words;
    }
    QCoro::Task<RecoveryShown> changePhrase() override {
        calls.push_back("changePhrase");
        if (holdRecovery) co_await held();
        if (recoveryFailure) std::rethrow_exception(recoveryFailure);
        // The id is fixed, while the words and the kind come from the fields, so a test can
        // compare the whole result.
        RecoveryShown shown{"changed-id", recoveryWords, changedKind};
        co_return shown;
    }
    // Accepts whatever phrases it is given and completes without waiting; the record tells that it
    // was called, not with which words.
    QCoro::Task<> verifyPhrases(RecoveryShown, std::vector<std::string>, std::vector<std::string>) override {
        calls.push_back("verifyPhrases");
        co_return;
    }
    bool iCloudCopyAvailable() override { return iCloudStore; }
    // The question itself is recorded with its uid, unlike iCloudCopyAvailable(), so a test can
    // tell whether and for whom the view asked.
    bool iCloudCopyWanted(const std::string& uid) override {
        calls.push_back("iCloudCopyWanted " + uid);
        return iCloudWanted;
    }
    QCoro::Task<> setICloudCopy(bool on) override {
        calls.push_back(on ? "setICloudCopy on" : "setICloudCopy off");
        // Inside a coroutine the exception is stored in the task and comes out where the task is
        // awaited, not at the call. The attempt is already in `calls` by then, and `iCloudWanted`
        // stays unchanged on either path.
        if (iCloudFails) throw std::runtime_error("refused");
        co_return;
    }
    bool isProduction() const override { return production; }
    bool coreConnected() const override { return connected; }
    void sendCore(const CoreCommand& command) override {
        // Names the two commands that tests tell apart by the variant's held type; the rest share
        // "send other", and no command's contents are recorded.
        if (std::holds_alternative<CoreCommand::BoardMoveToSealed>(command.value))
            calls.push_back("send board-move sealed");
        else if (std::holds_alternative<CoreCommand::Rekey>(command.value))
            calls.push_back("send rekey");
        else
            calls.push_back("send other");
    }
    void launchCoreIfReady() override { calls.push_back("launchCoreIfReady"); }
    void writeLog(std::string_view line) override { calls.push_back("log " + std::string(line)); }
    QString webOrigin() const override { return QStringLiteral("https://example.test"); }

    const bool& launchAtLogin() const override { return loginOn; }
    void refreshLaunchAtLogin() override { calls.push_back("refreshLaunchAtLogin"); }
    // The new state takes hold at once and is announced, so the switch in a view follows without a
    // refresh.
    void setLaunchAtLogin(bool on) override {
        calls.push_back(on ? "setLaunchAtLogin on" : "setLaunchAtLogin off");
        loginOn = on;
        announce();
    }
    const std::optional<CoreLaunch::Computer>& computer() const override { return helper; }
    void refreshComputerUse() override { calls.push_back("refreshComputerUse"); }

    bool isTestOrvoHost() const override { return testHost; }
    std::optional<std::filesystem::path> nodeProgram() const override { return node; }
    std::optional<std::filesystem::path> resourceFolder() const override { return resources; }
    std::filesystem::path homeFolder() const override { return home; }
    // `runner` is borrowed, so a runner set by a test must live as long as something may still run
    // through this host.
    platform::OneShotRunner& oneShotRunner() override { return runner ? *runner : fakeRunner; }
    platform::FileManager& fileManager() override { return files; }
    platform::Clock& clock() override { return manualClock; }

    const UpdateState& update() const override { return updateValue; }
    const CoreState& core() const override { return coreValue; }
    std::string updateStatusText() const override { return updateText; }
    void installNow() override { calls.push_back("installNow"); }
    std::string appVersion() const override { return version; }
    std::string buildNumber() const override { return build; }

    bool demo() const override { return demoMode; }
    bool hasArgument(const std::string& argument) const override {
        // Matches a whole argument exactly: with "--demo=1" in the list, asking for "--demo" gives
        // false.
        return std::find(arguments.begin(), arguments.end(), argument) != arguments.end();
    }
    core::DefaultsStore& defaults() override { return store; }

    SubscriptionsPaneHost& subscriptionsHost() override { return subs; }
    ToolsPaneHost& toolsHost() override {
        // There is no object to return a reference to, so the process ends. The failure is added
        // first to leave the reason in the output before abort() stops the remaining tests as
        // well.
        ADD_FAILURE() << "the fake has no tools model";
        std::abort();
    }
    HostServices services() override {
        ADD_FAILURE() << "the fake has no services for the tools pane";
        std::abort();
    }
    // The host is its own notifier: listeners connect to its `changed` signal, which announce()
    // emits.
    QObject* changeNotifier() override { return this; }

    // Needed after a direct write to a field, which signals nothing by itself. The field name sent
    // is "test" whatever changed, so a listener cannot tell from it what to read again. The
    // subscriptions fake announces too, since some getters answer from it.
    void announce() {
        emit changed(QStringLiteral("test"));
        subs.announce();
    }
    // Only the operations of this kind, in order.
    std::vector<std::string> callsOf(const std::string& prefix) const {
        // rfind with start 0 can match only at the beginning, so "send " picks "send rekey" but
        // not a line with that text further in. An empty prefix returns the whole record.
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }

    FakeSubscriptionsHost subs;
    Screen screenValue = Screen::checks;
    bool firstRun = true;
    std::optional<PairingOffer> offerValue;
    std::optional<std::string> pairingErrorValue;
    bool keysLockedValue = false;
    std::optional<PairingIdentity> pairing;
    std::string status = "Ready";
    std::optional<PermissionSetting> mode;
    bool google = false, runsHere = false, worker = false;
    std::vector<CLIKind> working;
    bool noSubscription = false;
    // Keyed by provider kind; a test edits an entry in place and then announces.
    std::map<CLIKind, ProviderFlow> flows;
    bool boardSetup = false, readable = false, busy = false;
    bool holdBoard = false;
    std::optional<HostAPI::Invitation> invitation;
    // When set, the value `boardSetup` takes once a fetch succeeds; unset leaves it alone.
    std::optional<bool> needAfterFetch;
    // A set exception is thrown again on each matching call until the test clears it; null means
    // success.
    std::exception_ptr fetchFailure, enrollFailure;
    std::optional<core::JSONObject> googleReply;
    std::optional<std::string> stayChoice;
    bool stayWrites = true, ownerConfirms = true;
    BoardMoveState move = BoardMoveStates::Idle{};
    PhraseChangeState change = PhraseChangeStates::Idle{};
    std::vector<std::string> devices;
    bool holdRecovery = false;
    std::optional<std::vector<std::string>> revealed;
    std::vector<std::string> recoveryWords;
    RecoveryShown::Kind changedKind = RecoveryKinds::Changed{};
    std::exception_ptr recoveryFailure;
    bool iCloudStore = false, iCloudWanted = true, iCloudFails = false;
    bool production = false, connected = true;
    bool loginOn = false;
    std::optional<CoreLaunch::Computer> helper;
    bool testHost = false;
    std::optional<std::filesystem::path> node, resources;
    std::filesystem::path home = "/home/ada";
    // Null selects the member below, which lives as long as the host.
    platform::OneShotRunner* runner = nullptr;  // the fake runner below unless set
    platform::FakeOneShotRunner fakeRunner;
    RecordingFileManager files;
    platform::ManualClock manualClock;
    UpdateState updateValue{};
    CoreState coreValue = CoreState::idle();
    std::string updateText = "Up to date";
    std::string version = "1.0", build = "1";
    bool demoMode = false;
    std::vector<std::string> arguments;
    MemoryStore store;
    Gate gate;
    bool holdUnpair = false;
    int unpairs = 0, unpairsDone = 0;
    // One list for the different kinds of call, so the order between, say, an owner check and a
    // write can be asserted. It grows until a test clears it.
    std::vector<std::string> calls;

signals:
    void changed(const QString& field);
};

// Answers the unpair question as the test says, and counts the questions.
class ScriptedUnpairConfirmer final : public UnpairConfirmer {
public:
    // The counter belongs to the test and must outlive this object; it is written through without
    // a null check.
    explicit ScriptedUnpairConfirmer(bool answer, int* asked) : answer_(answer), asked_(asked) { }
    void confirmUnpair(QWidget*, std::function<void()> onUnpair) override {
        // Counted before the callback, so code run by onUnpair already sees this question
        // included.
        ++*asked_;
        // A yes calls back before confirmUnpair() returns; a no is simply the absence of a call.
        if (answer_) onUnpair();
    }

private:
    bool answer_;
    int* asked_;
};

}  // namespace quillmere::host::testing
