// The rotation the service holds: both saved phrases checked into a pending admission, its resume
// at the next start of the runtime, and its end on the runtime's last "rekey" event. These run on
// a production host, played here by a host whose service is the loopback cloud.

#include "host/pairing/tests/PhraseRuns.h"
#include "testing/support/NextTurn.h"

#include "host/HostServices.h"
#include "host/cloud/FirebaseSession.h"
#include "host/core-link/CoreProcess.h"
#include "host/core-link/HostLog.h"
#include "host/pairing/Anchor.h"
#include "host/pairing/PhraseChange.h"
#include "crypto/Base64URL.h"
#include "crypto/Words.h"

namespace quillmere::host::testing {
namespace {

using Item = HostKeychain::Item;
using Reservation = work::OrvoAdmission::Reservation;
using Rotation = CoreLaunch::Rotation;

// Records what a phrase change asks of its host instead of acting on it: reloads and shareStops
// count calls, starts keeps the arguments of each start, and waiter holds the parked phrase check.
// The stored items are the fixture's keychain, shared with the code under test, so a test can
// change them between two steps.
struct ProductionHost final : PhraseHost {
    HostConfig settings;
    bool production = true;
    std::shared_ptr<HostKeychain> items;
    std::unique_ptr<HostLog> hostLog;
    platform::Clock* time = nullptr;
    std::shared_ptr<FirebaseSession> session;
    std::unique_ptr<CoreProcess> process;
    platform::MemoryKeychain synced;
    std::optional<PairingIdentity> who;
    BoardMoveState move = BoardMoveStates::Idle{};
    bool busy = false;
    PhraseChangeState state = PhraseChangeStates::Idle{};
    std::set<std::string> reasons;
    int reloads = 0;
    int shareStops = 0;
    // One entry for each startCore call: the rotation, empty for a plain start, and the queue key
    // as Base64URL text. Comparing two entries shows whether a repeated resume starts the runtime
    // in the same way.
    std::vector<std::pair<std::optional<Rotation>, std::optional<std::string>>> starts;

    bool demo() const override { return false; }
    bool isProduction() const override { return production; }
    platform::Keychain& synchronizing() override { return synced; }
    const std::optional<PairingIdentity>& identity() const override { return who; }
    const BoardMoveState& boardMove() const override { return move; }
    const bool& orvoBusy() const override { return busy; }
    void setPhraseChange(PhraseChangeState value) override { state = std::move(value); }
    std::set<std::string>& drainReasons() override { return reasons; }
    // Answers on the event loop's next turn, as the model's keychain does.
    QCoro::Task<std::optional<Anchor>> storedAnchor(const PairingIdentity& id) override {
        // Copied before the wait, because a coroutine keeps just the reference in its frame and
        // the caller's object may be gone when the body goes on.
        const PairingIdentity who = id;
        co_await quillmere::testing::NextTurn{};
        co_return anchorOf(who);
    }
    // Tells three cases apart: no stored bytes is no anchor, a readable anchor for this uid and
    // host is returned, and bytes that do not parse or that belong to another pairing throw
    // startOverNoKey. Tests also call it directly, without the turn of the event loop.
    std::optional<Anchor> anchorOf(const PairingIdentity& id) {
        const auto bytes = items->items().read(Item::orvoVerifiedKey);
        if (!bytes) return std::nullopt;
        auto anchor = Anchor::fromJSON(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        if (!anchor || anchor->uid != id.uid || anchor->host != id.hostId)
            throw HostError(HostError::Code::startOverNoKey, "another pairing");
        return anchor;
    }
    // These tests answer the owner themselves (setConfirmOwner), so the pairing service is never asked.
    PairingService& pairing() override { throw std::logic_error("the owner is answered by the test"); }
    void requestReload() override { ++reloads; }
    void stopShareBoxIfAllowed() override { ++shareStops; }
    void startCore(std::optional<Rotation> rotation, std::optional<std::string> queueKey) override {
        starts.emplace_back(std::move(rotation), std::move(queueKey));
    }
    // Holds the callback until a test calls it with the phrase check's answer. A second call
    // replaces the one held.
    void parkPhraseCheck(std::function<void(bool, std::optional<std::string>)> w) override { waiter = std::move(w); }
    std::function<void(bool, std::optional<std::string>)> waiter;
};

// Used both as the reservation's previous field and in the path its proof is encrypted under, so
// the two stay in step.
constexpr const char* generation = "0123456789abcdef0123456789abcdef";

// Sets up a PhraseChange over the doubles, together with a reservation that fits them: the same
// uid and host, and a proof made with the old secret. verify and resume spin the event loop until
// their coroutine is done, so the checks after them see the end state.
class RecoveryTest : public PhraseDoublesTest {
protected:
    void SetUp() override {
        PhraseDoublesTest::SetUp();
        const auto refresh = seedSignedIn();
        host.settings = config;
        host.items = keychain;
        host.hostLog = std::make_unique<HostLog>(config.logsFolder());
        host.time = &clock;
        FirebaseSession::Options options;
        options.clock = &clock;
        host.session = std::make_shared<FirebaseSession>(config, refresh, options);
        host.process = std::make_unique<CoreProcess>(*host.hostLog, clock, launcher);
        host.who = PairingIdentity{"uid-1", "host-1", std::string("ada@example.com"), PairingIdentity::referenceDate()};
        // The log and the process are dereferenced here, so both must have been made above. The
        // session goes in as a function that reads host.session at the time of the call.
        phrase = std::make_unique<PhraseChange>(host,
            HostServices{host.settings, *host.hostLog, clock, *keychain, [this] { return host.session.get(); },
                host.process.get()});

        // The proof is made with the old secret, the one whose words the tests pass as the current
        // phrase. The epoch stays empty here, and a test that needs one sets it before it calls
        // verify.
        const crypto::AccountCipher current(oldSecret);
        ticket = Reservation{"6f1c2b4e-8a3d-4e5f-9a0b-1c2d3e4f5a6b", "uid-1", "host-1", "1712345678.42", generation,
            current.encryptField(
                work::OrvoAdmission::proofPath("uid-1", generation), work::OrvoAdmission::admissionProof),
            std::nullopt};
        newWords = crypto::Words::phrase(newSecret);
    }
    void TearDown() override {
        // Dropped first, while host and the base class's clock, keychain and cloud are still in
        // place, since the phrase change works on them.
        phrase.reset();
        PhraseDoublesTest::TearDown();
    }

    // Built from the ticket at the time of the call, so a change to ticket must come before
    // verify.
    RecoveryShown shown() const { return RecoveryShown{"id-1", newWords, RecoveryKinds::Verify{ticket}}; }
    std::shared_ptr<Running<bool>> verify(std::vector<std::string> current, std::vector<std::string> proposed) {
        return finishVoid(phrase->verifyPhrases(shown(), std::move(current), std::move(proposed)));
    }
    std::shared_ptr<Running<bool>> finishVoid(QCoro::Task<> task) {
        // A task without a value is wrapped in one that yields true, so it fits Running<bool>; an
        // exception passes through the co_await and shows up as run->error. The lambda captures
        // nothing and takes the task as a parameter, because parameters live in the coroutine's
        // frame while captures would die with the temporary lambda.
        auto run = launch([](QCoro::Task<> t) -> QCoro::Task<bool> {
            co_await std::move(t);
            co_return true;
        }(std::move(task)));
        EXPECT_TRUE(spinUntil([&] { return run->done; }));
        return run;
    }
    // Scripts the service's answer from the present ticket. A rotation still held has retired
    // false and active true, and a retired one has no active field at all. An empty epoch is left
    // out of the reservation, not sent as null.
    void replyToBegin(bool retired) {
        nlohmann::json reservation{{"id", ticket.id}, {"uid", ticket.uid}, {"pairing", ticket.pairing},
            {"instance", ticket.instance}, {"previous", ticket.previous}, {"proof", ticket.proof}};
        if (ticket.epoch) reservation["epoch"] = *ticket.epoch;
        nlohmann::json body{{"reservation", reservation}, {"retired", retired}};
        if (!retired) body["active"] = true;
        cloud->script("api/account/rekey-begin", Cloud::reply(200, body, -1));
    }
    std::shared_ptr<Running<bool>> resume() {
        // With nothing stored, the test is marked as failed and empty bytes are passed on, so the
        // missing value is not dereferenced.
        const auto pending = item(Item::orvoPendingRecovery);
        EXPECT_TRUE(pending);
        return finishVoid(phrase->resumeRecovery(pending.value_or(platform::Bytes{}), *host.who));
    }
    std::string hostLogText() {
        // Flushed first, so that a check for absent words does not pass just because the lines had
        // not reached the file yet.
        host.hostLog->flush();
        return fileText(host.hostLog->url());
    }

    ProductionHost host;
    std::unique_ptr<PhraseChange> phrase;
    Reservation ticket;
    const platform::Bytes newSecret = platform::Bytes(16, 0x5c);
    std::vector<std::string> newWords;
};

TEST_F(RecoveryTest, WrongCurrentWordsStoreNothing) {
    // A well-formed phrase for a different secret, so the refusal comes from the words not
    // matching the account and not from words that cannot be read.
    const auto wrong = crypto::Words::phrase(platform::Bytes(16, 0x11));
    auto run = verify(wrong, newWords);
    EXPECT_TRUE(run->error);
    EXPECT_FALSE(item(Item::orvoPendingRecovery));
    EXPECT_FALSE(item(Item::orvoLocalEditKey));
    EXPECT_EQ(host.reloads, 0);
    // The words never reach the error.
    for (const auto& w : wrong) EXPECT_EQ(errorText(*run).find(w), std::string::npos);
}

// Both refusals are given the right current words, so it is the host's state that stops them:
// first a host that is not in production, then a local database whose key is missing.
TEST_F(RecoveryTest, RefusedOffProductionAndWithTheLocalDatabaseButNoKey) {
    host.production = false;
    auto run = verify(crypto::Words::phrase(oldSecret), newWords);
    EXPECT_EQ(errorCode(*run), HostError::Code::startOverNoKey);
    host.production = true;

    std::filesystem::create_directories(config.workFolder());
    // The edits database exists while no orvoLocalEditKey is stored. The check has to refuse here
    // and must not store a fresh key, which the existing database was not made with.
    std::ofstream(config.workFolder() / "orvo-edits.sqlite") << "db";
    run = verify(crypto::Words::phrase(oldSecret), newWords);
    EXPECT_EQ(errorText(*run), PhraseChange::unconfirmedText);
    EXPECT_FALSE(item(Item::orvoPendingRecovery));
    EXPECT_FALSE(item(Item::orvoLocalEditKey));
}

TEST_F(RecoveryTest, VerifiedPhrasesResumeWithTheRotationWhileTheServiceHoldsIt) {
    // With an epoch set, this test also covers the epoch header of rekey-begin and the epoch in
    // the rotation given to the runtime.
    ticket.epoch = "0B3E8C1D-2F4A-4B6C-8D9E-0F1A2B3C4D5E";
    ticket.proof = crypto::AccountCipher(oldSecret).encryptField(
        work::OrvoAdmission::proofPath("uid-1", generation), work::OrvoAdmission::admissionProof);
    auto run = verify(crypto::Words::phrase(oldSecret), newWords);
    ASSERT_FALSE(run->error) << errorText(*run);
    EXPECT_TRUE(item(Item::orvoPendingRecovery));
    const auto localKey = item(Item::orvoLocalEditKey);
    ASSERT_TRUE(localKey);
    EXPECT_EQ(host.state, PhraseChangeState(PhraseChangeStates::Running{0}));
    // The check itself only stores the pending item and the local key and asks for a reload; the
    // resume further down plays the start that follows.
    EXPECT_EQ(host.reloads, 1);
    EXPECT_EQ(item(Item::accountSecret), oldSecret);  // nothing rotates before the service begins

    replyToBegin(false);
    run = resume();
    ASSERT_FALSE(run->error) << errorText(*run);
    const auto begins = cloud->requests("api/account/rekey-begin");
    ASSERT_EQ(begins.size(), 1u);
    EXPECT_EQ(begins[0].header("x-board-rekey-id"), ticket.id);
    EXPECT_EQ(begins[0].header("x-board-epoch"), ticket.epoch);
    // While the rotation runs both secrets are kept, the old one as previousAccountSecret and the
    // new one as accountSecret. finishRotation is what removes the old one.
    EXPECT_EQ(item(Item::previousAccountSecret), oldSecret);
    EXPECT_EQ(item(Item::accountSecret), newSecret);
    ASSERT_EQ(host.starts.size(), 1u);
    EXPECT_EQ(host.starts[0].first, (Rotation{ticket.id, "host-1", generation, ticket.epoch}));
    ASSERT_TRUE(host.starts[0].second);
    // A 16-byte key is 128 bits, and at 6 bits a character that is 21.3, so Base64URL without
    // padding takes 22 characters.
    EXPECT_EQ(host.starts[0].second->size(), 22u);
    EXPECT_EQ(crypto::Base64URL::decode(*host.starts[0].second), localKey);
    EXPECT_TRUE(host.reasons.contains("orvo-recovery"));

    // Run again after every write: the same end state.
    run = resume();
    ASSERT_FALSE(run->error) << errorText(*run);
    // On the second run accountSecret already holds the new secret. If resume copied it into
    // previousAccountSecret again, the old secret would be lost in the middle of the rotation.
    EXPECT_EQ(item(Item::previousAccountSecret), oldSecret);
    EXPECT_EQ(item(Item::accountSecret), newSecret);
    EXPECT_EQ(host.starts.size(), 2u);
    EXPECT_EQ(host.starts[1], host.starts[0]);

    // The runtime's last event ends the rotation.
    auto other = launch(phrase->finishRotation("another-rotation"));
    ASSERT_TRUE(spinUntil([&] { return other->done; }));
    // An event with a different rotation id yields false and leaves the pending item alone, so it
    // cannot end the rotation that is running.
    EXPECT_EQ(other->value, false);
    EXPECT_TRUE(item(Item::orvoPendingRecovery));
    auto own = launch(phrase->finishRotation(ticket.id));
    ASSERT_TRUE(spinUntil([&] { return own->done; }));
    EXPECT_EQ(own->value, true);
    EXPECT_FALSE(item(Item::previousAccountSecret));
    EXPECT_FALSE(item(Item::orvoPendingRecovery));
    EXPECT_FALSE(host.reasons.contains("orvo-recovery"));
    const auto anchor = host.anchorOf(*host.who);
    ASSERT_TRUE(anchor);
    // The end of the rotation leaves an anchor with the new secret and no open attempt.
    EXPECT_EQ(*anchor, (Anchor{"uid-1", "host-1", ticket.instance, crypto::SecretBytes(newSecret), std::nullopt}));
    // Searched with a space after it, to find the word as part of a written phrase; the bare word
    // could also turn up inside a longer one.
    EXPECT_EQ(hostLogText().find(std::string(newWords[0]) + " "), std::string::npos);
}

TEST_F(RecoveryTest, ResumeKilledAfterEachWriteEndsAsOneRun) {
    auto run = verify(crypto::Words::phrase(oldSecret), newWords);
    ASSERT_FALSE(run->error) << errorText(*run);
    replyToBegin(false);
    // Stopped after the first write: only the previous secret is stored.
    keychain->items().write(Item::previousAccountSecret, oldSecret);
    // At this point previousAccountSecret is stored but accountSecret is still the old one, so
    // resume may not take the first as a sign that the second was written too.
    run = resume();
    ASSERT_FALSE(run->error) << errorText(*run);
    EXPECT_EQ(item(Item::previousAccountSecret), oldSecret);
    EXPECT_EQ(item(Item::accountSecret), newSecret);
}

TEST_F(RecoveryTest, RetiredReplyEndsTheChangeAndStartsWithoutARotation) {
    auto run = verify(crypto::Words::phrase(oldSecret), newWords);
    ASSERT_FALSE(run->error) << errorText(*run);
    // The rotation ran to its end before the last restart.
    keychain->items().write(Item::previousAccountSecret, oldSecret);
    keychain->items().write(Item::accountSecret, newSecret);
    // The service no longer holds the rotation, so no last event from the runtime will end it.
    // resume has to remove the previous secret and the pending item itself.
    replyToBegin(true);
    run = resume();
    ASSERT_FALSE(run->error) << errorText(*run);
    EXPECT_FALSE(item(Item::previousAccountSecret));
    EXPECT_FALSE(item(Item::orvoPendingRecovery));
    EXPECT_EQ(host.state, PhraseChangeState(PhraseChangeStates::Done{}));
    ASSERT_EQ(host.starts.size(), 1u);
    // A default pair has both halves empty: neither a rotation nor a queue key is handed to the
    // runtime.
    EXPECT_EQ(host.starts[0], (std::pair<std::optional<Rotation>, std::optional<std::string>>{}));
    EXPECT_FALSE(host.reasons.contains("orvo-recovery"));
    EXPECT_TRUE(std::ranges::equal(host.anchorOf(*host.who)->secret, newSecret));
}

// Runs changePhrase from its beginning, against a stored anchor and the service's answer to
// rekey-check. The anchor and the scripted replies must be in place before change is called, since
// it returns when the whole run is over.
class ProductionChangeTest : public RecoveryTest {
protected:
    // A change whose runtime runs and answers its phrase check ready, and whose owner confirms.
    std::shared_ptr<Running<RecoveryShown>> change() {
        host.process->start(CoreLaunch{}, config, "/usr/bin:/bin");
        EXPECT_TRUE(spinUntil([&] { return host.process->isRunning(); }));
        phrase->setConfirmOwner([](std::string) -> QCoro::Task<Owner> {
            // Suspends once before it answers, so the change has to cope with an owner's answer
            // that does not come at once.
            co_await quillmere::testing::NextTurn{};
            co_return Owner::confirmed;
        });
        auto run = launch(phrase->changePhrase());
        EXPECT_TRUE(spinUntil([&] { return bool(host.waiter); }));
        // The exchange empties waiter before the callback runs, so the callback is called once,
        // and one that it parks in turn is not wiped out.
        if (host.waiter) std::exchange(host.waiter, nullptr)(true, std::nullopt);
        EXPECT_TRUE(spinUntil([&] { return run->done; }));
        return run;
    }
    // Has no epoch field, so a test that compares the parsed reservation with ticket must leave
    // ticket.epoch empty.
    nlohmann::json reservationJSON() const {
        return {{"id", ticket.id}, {"uid", ticket.uid}, {"pairing", ticket.pairing}, {"instance", ticket.instance},
            {"previous", ticket.previous}, {"proof", ticket.proof}};
    }
    // Stores an anchor with the old secret. An attempt such as "gen-open" stands for an invitation
    // still open, and an empty one for a finished anchor.
    void storeAnchor(std::optional<std::string> attempt) {
        const auto json =
            Anchor{"uid-1", "host-1", ticket.instance, crypto::SecretBytes(oldSecret), std::move(attempt)}.toJSON();
        keychain->items().write(Item::orvoVerifiedKey, json.bytes());
    }
};

// The reservation found belongs to this very pairing, so the change stops and hands it back as
// Verify instead of rotating. Until both phrases are checked, the secrets stay as they are and no
// reload is asked for.
TEST_F(ProductionChangeTest, AHeldReservationAsksForBothPhrasesAndStoresNothing) {
    storeAnchor(std::nullopt);
    cloud->script("api/account/rekey-check", Cloud::reply(200, reservationJSON()));
    auto run = change();
    ASSERT_FALSE(run->error) << errorText(*run);
    const auto* verify = std::get_if<RecoveryKinds::Verify>(&run->value->kind);
    ASSERT_TRUE(verify);
    EXPECT_EQ(verify->reservation, ticket);
    EXPECT_EQ(calls("api/account/rekey-check"), 1u);
    EXPECT_EQ(item(Item::accountSecret), oldSecret);
    EXPECT_FALSE(item(Item::previousAccountSecret));
    EXPECT_EQ(host.reloads, 0);
}

TEST_F(ProductionChangeTest, AReservationForAnotherComputerIsNoKey) {
    storeAnchor(std::nullopt);
    auto other = reservationJSON();
    // The pairing is the one field that differs from the ticket, so it alone must be enough for
    // the refusal.
    other["pairing"] = "host-2";
    cloud->script("api/account/rekey-check", Cloud::reply(200, other));
    auto run = change();
    EXPECT_EQ(errorCode(*run), HostError::Code::startOverNoKey);
    EXPECT_FALSE(item(Item::previousAccountSecret));
}

TEST_F(ProductionChangeTest, AnOpenInvitationIsWithdrawnBeforeALocalRotation) {
    storeAnchor(std::string("gen-open"));
    auto run = change();
    ASSERT_FALSE(run->error) << errorText(*run);
    EXPECT_TRUE(std::holds_alternative<RecoveryKinds::Changed>(run->value->kind));
    const auto invites = cloud->requests("api/account/orvo-invite");
    ASSERT_EQ(invites.size(), 1u);
    // The name sent to cancel is the attempt taken from the stored anchor.
    EXPECT_EQ(invites[0].json(), (nlohmann::json{{"cancel", "gen-open"}}));
    // Once the invitation is withdrawn, the change rotates locally: the anchor is removed, the old
    // secret moves to previousAccountSecret, and the host is asked once for a reload.
    EXPECT_FALSE(item(Item::orvoVerifiedKey));
    EXPECT_EQ(item(Item::previousAccountSecret), oldSecret);
    EXPECT_EQ(host.reloads, 1);
    EXPECT_EQ(host.shareStops, 1);
}

TEST_F(ProductionChangeTest, AFinishedAnchorWithoutAReservationIsNoKey) {
    storeAnchor(std::nullopt);
    auto run = change();
    EXPECT_EQ(errorCode(*run), HostError::Code::startOverNoKey);
    // The refusal must leave the anchor where it is and must not begin a rotation.
    EXPECT_TRUE(item(Item::orvoVerifiedKey));
    EXPECT_FALSE(item(Item::previousAccountSecret));
}

TEST_F(RecoveryTest, ResumeWithoutTheLocalKeyIsNoKey) {
    auto run = verify(crypto::Words::phrase(oldSecret), newWords);
    ASSERT_FALSE(run->error) << errorText(*run);
    // Kept for the comparison at the end. The missing key must be noticed before the service is
    // called, and the pending item must stay unchanged, so a later start still finds it.
    const auto pending = item(Item::orvoPendingRecovery);
    keychain->items().remove(Item::orvoLocalEditKey);
    run = finishVoid(phrase->resumeRecovery(*pending, *host.who));
    EXPECT_EQ(errorCode(*run), HostError::Code::startOverNoKey);
    EXPECT_EQ(calls("api/account/rekey-begin"), 0u);
    EXPECT_EQ(item(Item::orvoPendingRecovery), pending);
}

}  // namespace
}  // namespace quillmere::host::testing
