// The wipe, unpair and the small keychain operations beside them, on a model over test doubles.

#include "host/shell/tests/PairingFixture.h"

#include "host/core-link/ICloudKeychain.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace quillmere::host::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    // The first word of each line, up to its first space, is dropped, so "12:00 wiped x" gives
    // "wiped x". A line without a space stays whole: find returns npos, and npos + 1 wraps to 0.
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line.substr(line.find(' ') + 1));
    return out;
}

// Adds one starting state to the pairing fixture, in which everything a wipe should take away
// exists: items, folders, a log, a running child and a power hold. Tests that need less call
// seedSignedIn and pairedModel themselves.
class WipeTest : public PairingTest {
protected:
    // A paired model whose runtime runs, holding all nine items, a work folder and a core log.
    platform::FakeChildProcess* startPairedWithEverything() {
        // The sign-in, the host's document and the stored identity must all be in place before
        // start(), which begins from what it finds there.
        seedSignedIn();
        cloud->putDocument("users/uid-1/hosts/host-1", {{"name", {{"stringValue", "Ada's computer"}}}});
        defaults.values["hostRecordIdentity"] = R"({"uid":"uid-1"})";
        makeModel().start();
        // The runtime starts asynchronously, so the helper waits for the child. It returns a
        // value, which rules out ASSERT here; the tests check the returned pointer for null
        // instead.
        EXPECT_TRUE(spinUntil([&] { return launcher.children.size() == 1; })) << "no runtime started";
        // Only absent items are filled in, so the seeded ones keep the values the model was
        // started with.
        for (auto item : HostKeychain::allItems)
            if (!keychain->items().read(item))
                keychain->items().write(item, bytes("value-" + HostKeychain::accountName(item)));
        // The file lies in a subfolder, so the work folder goes only if it is removed with its
        // contents.
        fs::create_directories(config.workFolder() / "sub");
        std::ofstream(config.workFolder() / "sub" / "orvo-edits.sqlite") << "rows";
        std::ofstream(config.logsFolder() / "core.log") << "core said things\n";
        // Without a hold taken here, the later check that power is not held would pass whatever
        // the wipe did.
        model->power().hold("task");
        return launcher.last();
    }
};

TEST_F(WipeTest, RemovesEverythingInOrderAndStopsTheRuntimeTwoSecondsLater) {
    auto* child = startPairedWithEverything();
    ASSERT_NE(child, nullptr);
    // The store's log already has the entries of the set-up, so the removals are counted from this
    // position on.
    const auto before = store->log().size();

    finish(model->wipe());

    std::vector<std::string> removed;
    const auto ops = store->log();
    // "remove " is seven characters long, so "remove device-key" yields "device-key".
    for (auto i = before; i < ops.size(); ++i)
        if (ops[i].rfind("remove ", 0) == 0) removed.push_back(ops[i].substr(7));
    // Comparing whole vectors checks the order as well as the set: a missing, repeated or moved
    // removal fails.
    EXPECT_EQ(removed,
        (std::vector<std::string>{"device-key", "refresh-token", "account-secret", "pairing", "orvo-google-sessions",
            "orvo-local-edit-key", "orvo-verified-key", "orvo-pending-recovery", "previous-account-secret"}));
    for (auto item : HostKeychain::allItems)
        EXPECT_FALSE(keychain->items().read(item)) << HostKeychain::accountName(item);
    EXPECT_FALSE(fs::exists(config.workFolder()));
    EXPECT_FALSE(defaults.valueForKey("hostRecordIdentity"));
    // Exactly one line is expected, so whatever was logged before the wipe must be gone and the
    // wipe's own line written afterwards.
    EXPECT_EQ(lines(hostLog()), (std::vector<std::string>{"wiped Keychain items, working directories and logs"}));
    EXPECT_EQ(model->screen(), Screen::unpaired);
    EXPECT_FALSE(model->identity());
    EXPECT_FALSE(model->hostPath());
    EXPECT_TRUE(model->windowWanted());
    EXPECT_EQ(model->core(), CoreState::stopped());
    EXPECT_FALSE(model->loginPATH());
    EXPECT_FALSE(model->power().held());
    EXPECT_FALSE(model->firebase()->isSignedIn());
    // The assertion keeps back() from being called on an empty vector.
    ASSERT_FALSE(linesWritten(*child).empty());
    EXPECT_EQ(linesWritten(*child).back(), nlohmann::json({{"cmd", "unpair-wipe"}}));

    // The runtime is let go two seconds later, and the core's log goes with it.
    advance(1999ms);
    // At 1999 ms the release is one millisecond away, so the runtime still has its input and time
    // to act on the command.
    EXPECT_FALSE(child->stdinClosed);
    // A runtime still running may have opened its log again meanwhile.
    std::ofstream(config.logsFolder() / "core.log") << "still running\n";
    // This reaches 2000 ms in total, when the timer fires.
    advance(1ms);
    EXPECT_TRUE(child->stdinClosed);
    EXPECT_FALSE(fs::exists(config.logsFolder() / "core.log"));
    EXPECT_EQ(lines(hostLog()),
        (std::vector<std::string>{"wiped Keychain items, working directories and logs", "removed the core's log"}));

    // What the runtime writes on its way out goes once it has exited.
    fs::create_directories(config.workFolder());
    // The folder was already removed once, so its absence below can only come from a second
    // removal after the exit.
    std::ofstream(config.workFolder() / "late.txt") << "late";
    child->exit(0);
    // The exit is handled through the event loop, so the folder is looked at only after that has
    // run.
    settle();
    EXPECT_FALSE(fs::exists(config.workFolder()));
}

TEST_F(WipeTest, ASecondWipeDoesNothing) {
    auto* child = startPairedWithEverything();
    ASSERT_NE(child, nullptr);
    finish(model->wipe());
    // The first wipe's two-second release must be over before the snapshots are taken, or its
    // effects would be counted as the second wipe's.
    advance(2s);
    const auto written = child->written;
    const auto logBefore = hostLog();
    // Stored after the first wipe, this item would disappear if the second one removed anything.
    keychain->items().write(HostKeychain::Item::deviceKey, bytes("kept"));
    // An equal number of timers afterwards shows that no second release was scheduled.
    const auto timers = clock.pendingTimers();

    finish(model->wipe());

    EXPECT_EQ(child->written, written);
    EXPECT_EQ(hostLog(), logBefore);
    EXPECT_TRUE(keychain->items().read(HostKeychain::Item::deviceKey));
    EXPECT_EQ(clock.pendingTimers(), timers);
}

// The keyring holds a real pairing while the model shows the demo, so a wipe that ran anyway would
// be seen in both checks.
TEST_F(WipeTest, DoesNothingInTheDemo) {
    seedSignedIn();
    auto& m = makeModel({"-DemoState"});
    m.seedDemoState();
    finish(m.wipe());
    EXPECT_TRUE(keychain->items().read(HostKeychain::Item::pairing));
    EXPECT_EQ(m.screen(), Screen::ready);
}

TEST_F(WipeTest, LeavesAWorkFolderThatIsALink) {
    seedSignedIn();
    auto& m = pairedModel();
    const fs::path elsewhere = dir.filePath("elsewhere").toStdString();
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "precious.txt") << "keep";
    // Creating a link does not create the folders above it, so the data folder comes first.
    fs::create_directories(config.dataFolder());
    fs::create_directory_symlink(elsewhere, config.workFolder());

    finish(m.wipe());

    // The check is on the link's target: the wipe must not follow the link and empty a folder
    // elsewhere, yet it must still finish and unpair.
    EXPECT_TRUE(fs::exists(elsewhere / "precious.txt"));
    EXPECT_EQ(m.screen(), Screen::unpaired);
}

// ---------------------------------------------------------------------------------------------
// Unpair

TEST_F(WipeTest, UnpairTellsTheServiceThenWipes) {
    seedSignedIn();
    auto& m = pairedModel();
    finish(m.unpair());
    const auto sent = cloud->requests("api/host/unpair");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json(), nlohmann::json({{"device_id", "host-1"}}));
    // A missing header becomes an empty string, which fails the comparison rather than the access
    // to the optional.
    EXPECT_TRUE(sent[0].header("authorization").value_or("").starts_with("Bearer canary-token-"));
    EXPECT_EQ(m.screen(), Screen::unpaired);
    // The wipe empties the log, so the unpair's own line has to be written after it to survive.
    EXPECT_EQ(lines(hostLog()),
        (std::vector<std::string>{"wiped Keychain items, working directories and logs", "unpaired from this Mac"}));
}

// An unpaired program has nothing to run at login: the unpair takes the desktop's autostart
// entry away with the pairing (quietly: the fresh log holds only the wipe's lines).
TEST_F(WipeTest, UnpairTakesTheAutostartEntryAway) {
    seedSignedIn();
    auto& m = pairedModel();
    // This handle is separate from the model, so the entry's status is read independently of what
    // the model reports.
    const auto entry = AppModel::autostartEntry(setup().configHome, dir.path().toStdString(), "/unused");
    m.setLaunchAtLogin(true);
    ASSERT_TRUE(m.launchAtLogin());
    // Without this precondition, finding the entry unregistered at the end would prove nothing.
    ASSERT_EQ(entry->status(), platform::LoginItem::Status::enabled);
    finish(m.unpair());
    EXPECT_EQ(m.screen(), Screen::unpaired);
    EXPECT_EQ(entry->status(), platform::LoginItem::Status::notRegistered);
    EXPECT_FALSE(m.launchAtLogin());
    EXPECT_EQ(lines(hostLog()),
        (std::vector<std::string>{"wiped Keychain items, working directories and logs", "unpaired from this Mac"}));
}

TEST_F(WipeTest, UnpairWithAnUnconfirmedPhraseChangeSendsNothingAndKeepsThePairing) {
    struct Case {
        const char* name;
        std::function<void(AppModel&)> arrange;
    };
    // The three cases must end in the same refusal: a change in progress, a recovery item that
    // exists, and one that cannot be read. A failed read counts as unconfirmed, since it cannot
    // show that the item is absent.
    const std::vector<Case> cases = {
        {"busy", [](AppModel& m) { m.setOrvoBusy(true); }},
        {"pending recovery",
            [&](AppModel&) { keychain->items().write(HostKeychain::Item::orvoPendingRecovery, bytes("p")); }},
        {"unreadable pending recovery",
            [&](AppModel&) { store->fail(platform::MemoryKeychain::Op::read, -25308, "orvo-pending-recovery"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one keyring and one cloud, so leftovers of the previous case are cleared
        // before the pairing is seeded again.
        store->clearFailures();
        keychain->items().deleteAll();
        cloud->clearRequests();
        seedSignedIn();
        auto& m = pairedModel();
        // The obstacle is set up after the model is paired, so it meets the unpair and not the
        // start.
        c.arrange(m);
        finish(m.unpair());
        EXPECT_EQ(calls("api/host/unpair"), 0u);
        // No token is refreshed either, so the refusal comes before any contact with the service.
        EXPECT_EQ(calls("refresh"), 0u);
        EXPECT_EQ(m.phraseChange(),
            PhraseChangeState(
                PhraseChangeStates::Failed{"The phrase change is unconfirmed. Keep this computer paired. "
                                           "Retry once on this computer. If it still stops, contact support."}));
        EXPECT_EQ(m.screen(), Screen::ready);
        store->clearFailures();
        EXPECT_TRUE(keychain->items().read(HostKeychain::Item::pairing));
    }
}

TEST_F(WipeTest, UnpairWhileOfflineWipesLocallyAnyway) {
    seedSignedIn();
    // The address has to change before the model is built. Nothing listens on this port, so the
    // call fails at once at the connection.
    config.apiBase = QUrl(QString("http://127.0.0.1:%1").arg(closedPort));
    auto& m = pairedModel();
    finish(m.unpair());
    EXPECT_EQ(m.screen(), Screen::unpaired);
    EXPECT_FALSE(keychain->items().read(HostKeychain::Item::pairing));
    const auto text = lines(hostLog());
    ASSERT_EQ(text.size(), 2u);
    // The text between the parentheses depends on the network error, so only the two ends are
    // compared.
    EXPECT_TRUE(text[1].starts_with("unpair call failed (")) << text[1];
    EXPECT_TRUE(text[1].ends_with("); wiping locally anyway")) << text[1];
}

TEST_F(WipeTest, UnpairWithoutAPairingDoesNothing) {
    auto& m = makeModel();
    finish(m.unpair());
    EXPECT_EQ(calls("api/host/unpair"), 0u);
    // The model was never started, so reaching the unpaired screen would mean that a wipe had run.
    EXPECT_NE(m.screen(), Screen::unpaired);
}

// ---------------------------------------------------------------------------------------------
// Refresh token and iCloud copy

TEST_F(WipeTest, SavesOnlyARefreshTokenThatChanged) {
    const auto token = seedSignedIn();
    auto& m = pairedModel();
    auto ops = store->log();
    // The set-up may have written the token too, so the count is compared with this starting value
    // and not with zero.
    const auto writesBefore = std::count(ops.begin(), ops.end(), "write refresh-token");
    m.saveRefreshTokenTask();
    // The save runs on the keyring's queue. Reading the log before the queue is idle could miss a
    // write.
    EXPECT_TRUE(spinUntil([&] { return !keychain->queue()->busy(); }));
    ops = store->log();
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "write refresh-token"), writesBefore);

    m.firebase()->reload(std::string("rotated-token"));
    m.saveRefreshTokenTask();
    EXPECT_TRUE(spinUntil([&] { return !keychain->queue()->busy(); }));
    EXPECT_EQ(keychain->items().read(HostKeychain::Item::refreshToken), bytes("rotated-token"));
    (void)token;
}

// A refreshed token is being saved while the keyring holds its answer, and the pair check finds
// the computer revoked meanwhile. The save works on its own copy of the token (the session frees
// its own in the wipe), the pairing is gone before the items are, the wipe takes its turn after
// the save, and nothing is left in the keyring. Tokens of real length live on the heap, where a
// read of a freed one shows under the address sanitizer.
TEST_F(WipeTest, ARevocationWhileARefreshedTokenIsBeingSavedLeavesTheKeyringEmpty) {
    seedSignedIn();
    cloud->putDocument("users/uid-1/hosts/host-1", {{"name", {{"stringValue", "Ada's computer"}}}});
    const std::string stored(240, 's');
    const std::string refreshed = std::string(239, 'r') + "2";
    keychain->items().write(HostKeychain::Item::refreshToken, bytes(stored));
    // The service refuses exactly the token the session is about to hold, so the pair check's
    // refresh fails as revoked.
    cloud->revokeRefreshToken(refreshed, "TOKEN_EXPIRED");
    auto& m = pairedModel();
    // The session now holds a token that differs from the stored one, which gives the save
    // something to write.
    m.firebase()->reload(refreshed);

    store->hold();
    m.saveRefreshTokenTask();
    ASSERT_TRUE(spinUntil([&] { return store->held() == 1; })) << "the save never reached the keyring";
    // The outer optional tells whether the coroutine has finished, the inner one is the pair
    // check's own answer.
    std::optional<std::optional<bool>> answer;
    // The model and the result are parameters, not captures: a coroutine's captures live in the
    // lambda object, which is gone after this statement, while its parameters are kept in the
    // coroutine's frame.
    auto check = [](AppModel& model, std::optional<std::optional<bool>>& out) -> QCoro::Task<> {
        out = co_await model.pairCheck();
    }(m, answer);
    ASSERT_TRUE(spinUntil([&] { return !m.identity(); })) << "the revocation never wiped";
    // The save is still blocked although the identity is gone, so the wipe cleared the model's
    // state without waiting for the keyring.
    EXPECT_EQ(store->held(), 1) << "the save was not still waiting on the keyring";
    EXPECT_FALSE(m.firebase()->isSignedIn());
    EXPECT_EQ(store->size(), 3u) << "the pairing's three items went before its identity did";

    store->release();
    ASSERT_TRUE(spinUntil([&] { return answer.has_value() && !keychain->queue()->busy(); }));
    settle();
    EXPECT_EQ(*answer, std::optional<bool>(false));
    // Had the save run after the removals, the refresh token would be back and the size would be
    // 1.
    EXPECT_EQ(store->size(), 0u) << "the keyring kept an item after the wipe";
    EXPECT_NE(hostLog().find("sign-in revoked: TOKEN_EXPIRED"), std::string::npos) << hostLog();
}

TEST_F(WipeTest, TheICloudSwitchOnWithoutASecretDoesNothing) {
    seedSignedIn();
    keychain->items().remove(HostKeychain::Item::accountSecret);
    auto& m = pairedModel();
    int announced = 0;
    QObject listening;  // ends the connection with the test, before `announced` goes
    // The signal names the field that changed, and only announcements of this one are counted.
    QObject::connect(&m, &AppModel::changed, &listening, [&](const QString& f) { announced += f == "iCloudCopy"; });
    EXPECT_NO_THROW(finish(m.setICloudCopy(true)));
    EXPECT_EQ(announced, 0);
    // This desktop's synchronizing keychain refuses writes, which the switch passes on.
    keychain->items().write(HostKeychain::Item::accountSecret, platform::Bytes(16, 1));
    // With a secret present the switch reaches the keychain, and the refusal comes through in both
    // directions.
    EXPECT_THROW(finish(m.setICloudCopy(true)), HostError);
    EXPECT_THROW(finish(m.setICloudCopy(false)), HostError);
}

}  // namespace
}  // namespace quillmere::host::testing
