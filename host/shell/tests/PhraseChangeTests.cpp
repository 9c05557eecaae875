/*
 * Drives phrase changes, start-overs and reveals through the model, with a scripted runtime, a
 * scripted cloud and a test keychain around it, then checks the keychain items, the host log and
 * the error texts they leave. A test seeds the pairing and sets the owner's answer before it
 * launches a call, because the call may ask the owner as it runs. The launched run is shared
 * state: spinUntil turns the loop until its done flag is set, and only then are its value or error
 * read. A phrase change also needs the runtime's rekey-check answer, which the ChangeTest helper
 * supplies.
 */
#include "host/shell/tests/PhraseFixture.h"

#include "crypto/Base64URL.h"
#include "crypto/Words.h"

#include <QByteArray>

namespace quillmere::host::testing {
namespace {

using namespace std::chrono_literals;
using Item = HostKeychain::Item;

class ChangeTest : public PhraseTest {
protected:
    // Runs a change whose phrase check the runtime answers ready.
    std::shared_ptr<Running<RecoveryShown>> changeAnsweredReady(platform::FakeChildProcess* child) {
        // Counted before the launch, because a test may have sent checks already. Waiting for a
        // fixed number could pass on an old check, and an answer sent before the new question
        // finds no waiter and is dropped.
        const auto checksBefore = rekeyChecksSent(*child);
        auto run = launch(model->changePhrase());
        // The check is asked once the keychain has answered the change's first reads.
        EXPECT_TRUE(spinUntil([&] { return run->done || rekeyChecksSent(*child) > checksBefore; }));
        say(child,
            R"({"event":"rekey-check","ready":true})"
            "\n");
        // These waits use EXPECT because a fatal ASSERT returns void and cannot stand in a
        // function that returns the run. Callers check the run's error or value themselves.
        EXPECT_TRUE(spinUntil([&] { return run->done; }));
        return run;
    }
};

// Between the change and the runtime's retire event both keys are held: the old one moves to
// previousAccountSecret and a new one takes accountSecret. Only the retire event deletes the old
// one.
TEST_F(ChangeTest, LocalRotationKeepsTheOldKeyAndAsksForAReload) {
    auto* child = startRuntime();
    ownerAnswers(Owner::confirmed);
    auto run = changeAnsweredReady(child);
    ASSERT_FALSE(run->error) << errorText(*run);
    const auto& shown = *run->value;
    EXPECT_TRUE(std::holds_alternative<RecoveryKinds::Changed>(shown.kind));
    EXPECT_EQ(shown.id.size(), 36u);

    EXPECT_EQ(item(Item::previousAccountSecret), oldSecret);
    const auto fresh = item(Item::accountSecret);
    ASSERT_TRUE(fresh);
    EXPECT_NE(*fresh, oldSecret);
    // The words on screen must decode to exactly the stored key, or the owner would write down a
    // phrase that restores nothing.
    EXPECT_EQ(crypto::Words::secretFromPhrase(shown.words), *fresh);
    EXPECT_EQ(model->phraseChange(), PhraseChangeState(PhraseChangeStates::Running{0}));
    EXPECT_EQ(reasons, std::vector<std::string>{"change your recovery phrase"});
    // The readiness question goes to the runtime child, so the cloud's route of the same name gets
    // no call.
    EXPECT_EQ(calls("api/account/rekey-check"), 0u);
    const auto log = hostLog();
    EXPECT_NE(log.find("recovery phrase change started"), std::string::npos);
    EXPECT_NE(log.find("reload asked; draining first"), std::string::npos);
    // Single words of the list are ordinary English ("change" among them) and may stand in any log
    // line; the phrase shows itself as words in its own order.
    for (std::size_t i = 0; i + 1 < shown.words.size(); ++i)
        EXPECT_EQ(log.find(shown.words[i] + " " + shown.words[i + 1]), std::string::npos) << i;

    // The runtime's retire event ends the change.
    say(child,
        R"({"event":"rekey","phase":"done","retire":true})"
        "\n");
    settle();
    EXPECT_FALSE(item(Item::previousAccountSecret));
    EXPECT_EQ(model->phraseChange(), PhraseChangeState(PhraseChangeStates::Done{}));
    EXPECT_NE(hostLog().find("recovery phrase changed; the old key is deleted from this Mac"), std::string::npos);
}

// Every spelling of a secret that a careless line could carry.
std::vector<std::string> spellingsOf(const platform::Bytes& secret) {
    // The length is passed explicitly, since a random key may hold a zero byte that would
    // otherwise cut the text short.
    const QByteArray raw(reinterpret_cast<const char*>(secret.data()), static_cast<qsizetype>(secret.size()));
    return {
        raw.toHex().toStdString(), raw.toBase64().toStdString(), crypto::Base64URL::encode(secret), raw.toStdString()};
}

// A canary account secret goes through a whole local rotation: both keys read back whole, and
// neither reaches the log or the text of a failed change.
TEST_F(ChangeTest, ACanarySecretReadsBackWholeAndIsNeverLoggedOrShown) {
    const platform::Bytes canary = {
        0xc3, 0x51, 0x9e, 0x07, 0xfa, 0x22, 0x6d, 0xb8, 0x14, 0xe9, 0x3c, 0x80, 0x5f, 0xa1, 0x76, 0x0d};
    auto* child = startRuntime();
    // Written after the runtime has started and before the change is launched, so it replaces the
    // seeded secret and is the key that gets rotated.
    keychain->items().write(Item::accountSecret, canary);
    ownerAnswers(Owner::confirmed);
    auto run = changeAnsweredReady(child);
    ASSERT_FALSE(run->error) << errorText(*run);
    EXPECT_EQ(item(Item::previousAccountSecret), canary);
    const auto fresh = item(Item::accountSecret);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(crypto::Words::secretFromPhrase(run->value->words), *fresh);

    // A second change is refused while the first is under way; its text carries no key either.
    auto refused = launch(model->changePhrase());
    // No rekey-check answer is fed here: the previous key left by the first change is enough to
    // end this run with an error.
    ASSERT_TRUE(spinUntil([&] { return refused->done; }));
    ASSERT_TRUE(refused->error);
    const std::string texts = hostLog() + "\n" + errorText(*refused);
    for (const auto& secret : {canary, *fresh})
        for (const auto& spelling : spellingsOf(secret))
            EXPECT_EQ(texts.find(spelling), std::string::npos) << "a key reached the log or an error";
}

// A keychain that fails the next write of one item.
struct FailingWrites final : platform::Keychain {
    std::shared_ptr<platform::Keychain> inner;
    // While this names an account, each write to it throws, not just one. Reads and removes still
    // pass through, so a caller can undo what it wrote earlier.
    std::string failAccount;
    explicit FailingWrites(std::shared_ptr<platform::Keychain> i) : inner(std::move(i)) { }
    std::optional<platform::Bytes> read(const platform::KeychainItemRef& ref) override { return inner->read(ref); }
    void write(const platform::KeychainItemRef& ref, const platform::Bytes& value, const std::string& label) override {
        // Thrown before the inner keychain is touched, so the item keeps its old value.
        if (ref.account == failAccount) throw platform::KeychainFailure(platform::KeychainStatus::ioError);
        inner->write(ref, value, label);
    }
    bool remove(const platform::KeychainItemRef& ref) override { return inner->remove(ref); }
    std::vector<std::string> accounts(
        const std::string& service, const std::optional<std::string>& group, bool sync) override {
        return inner->accounts(service, group, sync);
    }
};

TEST_F(ChangeTest, FailedWriteOfTheNewKeyDeletesThePreviousOne) {
    auto failing = std::make_shared<FailingWrites>(store);
    // Replaced before startRuntime, which builds the model. The wrapper shares the fixture's
    // store.
    keychain = std::make_shared<HostKeychain>(failing, config.keychainService(), std::nullopt);
    auto* child = startRuntime();
    ownerAnswers(Owner::confirmed);
    // Set only once the runtime is up, so the failure cannot hit the seeding of the pairing.
    failing->failAccount = "account-secret";
    auto run = changeAnsweredReady(child);
    EXPECT_EQ(errorCode(*run), HostError::Code::startOverFailed);
    EXPECT_EQ(errorText(*run), "Could not save the new key on this computer. Try again.");
    // The copy of the old key was written before the failing write and has to be taken back. Left
    // behind, it would make the next attempt end as a change already under way.
    EXPECT_FALSE(item(Item::previousAccountSecret));
    EXPECT_EQ(item(Item::accountSecret), oldSecret);
}

TEST_F(ChangeTest, SecretChangedWhileTheOwnerIsAskedWritesNothing) {
    auto* child = startRuntime();
    const platform::Bytes other(16, 0x07);
    // The callback runs while the owner's question is open, so the secret differs from the one the
    // change started with. The change has to notice this after the answer and leave the newer
    // secret alone.
    ownerAnswers(Owner::confirmed, [&] { keychain->items().write(Item::accountSecret, other); });
    auto run = changeAnsweredReady(child);
    EXPECT_EQ(errorCode(*run), HostError::Code::startOverNoKey);
    EXPECT_EQ(item(Item::accountSecret), other);
    EXPECT_FALSE(item(Item::previousAccountSecret));
}

TEST_F(ChangeTest, RefusalsBeforeAnythingIsWritten) {
    auto* child = startRuntime();
    ownerAnswers(Owner::confirmed);
    // A change under way is refused before any phrase check.
    keychain->items().write(Item::previousAccountSecret, platform::Bytes(16, 0x01));
    auto run = launch(model->changePhrase());
    ASSERT_TRUE(spinUntil([&] { return run->done; }));
    EXPECT_EQ(errorText(*run), "A change is already under way. It carries on by itself.");
    EXPECT_EQ(rekeyChecksSent(*child), 0);
    // Each case undoes its own obstacle, so that the next refusal comes from its own cause and not
    // from this one.
    keychain->items().remove(Item::previousAccountSecret);

    // A board move that is not idle.
    model->setBoardMove(BoardMoveStates::Paused{true});
    run = launch(model->changePhrase());
    ASSERT_TRUE(spinUntil([&] { return run->done; }));
    EXPECT_EQ(errorText(*run), PhraseChange::unconfirmedText);
    model->setBoardMove(BoardMoveStates::Idle{});

    // A phrase check that times out, counted from when it is asked.
    const auto checksBefore = rekeyChecksSent(*child);
    run = launch(model->changePhrase());
    // The clock moves only after the check has gone out. Advanced earlier, the 30 seconds would
    // not count against this check and the run would stay open.
    ASSERT_TRUE(spinUntil([&] { return rekeyChecksSent(*child) > checksBefore; }));
    advance(30s);
    ASSERT_TRUE(spinUntil([&] { return run->done; }));
    EXPECT_EQ(errorText(*run), "Could not check your devices. Try again.");

    // The owner refuses.
    ownerAnswers(Owner::refused);
    run = changeAnsweredReady(child);
    EXPECT_EQ(errorCode(*run), HostError::Code::startOverNotConfirmed);
    // The owner is asked after the phrase check but before the first keychain write, so a refusal
    // leaves both items as they were.
    EXPECT_EQ(item(Item::accountSecret), oldSecret);
    EXPECT_FALSE(item(Item::previousAccountSecret));
}

// Equal keys mean that the old key was copied but no new key was stored, so there is no change to
// carry on. The start deletes the copy, launches the runtime and reports Idle.
TEST_F(PhraseTest, EqualPreviousSecretIsHealedAtStart) {
    seedSignedIn();
    // A change that stopped right after its first write.
    keychain->items().write(Item::previousAccountSecret, oldSecret);
    makeModel().start();
    settle();
    EXPECT_FALSE(item(Item::previousAccountSecret));
    ASSERT_TRUE(spinUntil([&] { return launcher.children.size() == 1; }));
    EXPECT_EQ(model->phraseChange(), PhraseChangeState(PhraseChangeStates::Idle{}));
    EXPECT_NE(hostLog().find("the previous key equalled the current one; deleted it"), std::string::npos);
}

// The same equal keys as in the test above, but a pending recovery item holds the clean-up back.
TEST_F(PhraseTest, EqualPreviousSecretIsKeptWhileARecoveryIsPending) {
    seedSignedIn();
    keychain->items().write(Item::previousAccountSecret, oldSecret);
    keychain->items().write(Item::orvoPendingRecovery, bytes("sealed"));
    makeModel().start();
    EXPECT_EQ(item(Item::previousAccountSecret), oldSecret);
    // The launch gate finds the pending recovery and keeps the runtime stopped.
    ASSERT_TRUE(spinUntil([&] { return std::holds_alternative<PhraseChangeStates::Failed>(model->phraseChange()); }));
    // Checked only after the Failed state is seen, so an empty list means the launch was held back
    // and not merely late.
    EXPECT_TRUE(launcher.children.empty());
}

class StartOverTest : public PhraseTest { };

// The model is made but not paired. The call ends before the owner is asked, although the owner
// would confirm.
TEST_F(StartOverTest, NoIdentityIsNoKeyAndSendsNothing) {
    seedSignedIn();
    makeModel();
    ownerAnswers(Owner::confirmed);
    auto run = launch(model->startOver());
    ASSERT_TRUE(spinUntil([&] { return run->done; }));
    EXPECT_EQ(errorCode(*run), HostError::Code::startOverNoKey);
    EXPECT_TRUE(reasons.empty());
    EXPECT_EQ(calls("api/host/reset-devices"), 0u);
}

// A refusal is not confirmed and shows nothing; no way to ask says so where the step was asked for.
TEST_F(StartOverTest, RefusedOrUnaskableConfirmationSendsNothing) {
    seedSignedIn();
    pairedModel();
    for (const auto& [answer, code, text] : std::vector<std::tuple<Owner, HostError::Code, std::string>>{
             {Owner::refused, HostError::Code::startOverNotConfirmed, "The owner of this computer did not confirm."},
             {Owner::unavailable, HostError::Code::startOverFailed, "This computer has no way to confirm it's you."}}) {
        ownerAnswers(answer);
        auto run = launch(model->startOver());
        ASSERT_TRUE(spinUntil([&] { return run->done; }));
        EXPECT_EQ(errorCode(*run), code);
        EXPECT_EQ(errorText(*run), text);
    }
    EXPECT_EQ(calls("api/host/reset-devices"), 0u);
}

TEST_F(StartOverTest, RepliesAndTheirOutcomes) {
    struct Case {
        const char* name;
        std::optional<Cloud::Script> script;
        std::string error;  // empty: success
        std::string logLine;
    };
    // Counts absent from a 200 reply read as 0, while 3 and 1 appear in the log line as sent. For
    // a failed reply, the service's own error text is shown if there is one, otherwise a fixed
    // text.
    const std::vector<Case> cases = {
        {"no counts", Cloud::reply(200, nlohmann::json::object()), "",
            "started over: 0 device key(s) and 0 other Mac(s) removed"},
        {"counts", Cloud::reply(200, {{"revoked_keys", 3}, {"unpaired_macs", 1}}), "",
            "started over: 3 device key(s) and 1 other Mac(s) removed"},
        {"service refusal", Cloud::reply(409, {{"error", "Another start over runs."}}), "Another start over runs.", ""},
        {"refusal without text", Cloud::reply(500, nlohmann::json::object()), "Could not start over. Try again.", ""},
        {"no reply", Cloud::fault(Cloud::Script::Kind::reset, -1), "Could not reach Quillmere. Try again.", ""},
    };
    seedSignedIn();
    pairedModel();
    ownerAnswers(Owner::confirmed);
    // The cases share one model, so a finished or failed start over must not block the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.script) cloud->script("api/host/reset-devices", *c.script);
        auto run = launch(model->startOver());
        ASSERT_TRUE(spinUntil([&] { return run->done; }));
        if (c.error.empty()) {
            ASSERT_FALSE(run->error) << errorText(*run);
            // Starting over returns the words of the existing secret. Unlike a phrase change, it
            // makes no new key.
            EXPECT_EQ(*run->value, crypto::Words::phrase(oldSecret));
            EXPECT_NE(hostLog().find(c.logLine), std::string::npos);
        } else {
            EXPECT_EQ(errorCode(*run), HostError::Code::startOverFailed);
            EXPECT_EQ(errorText(*run), c.error);
        }
    }
    EXPECT_EQ(item(Item::accountSecret), oldSecret);
}

TEST_F(PhraseTest, RevealAsksTheOwnerAndShowsTheCurrentWords) {
    seedSignedIn();
    pairedModel();
    ownerAnswers(Owner::confirmed);
    auto run = launch(model->revealPhrase());
    ASSERT_TRUE(spinUntil([&] { return run->done; }));
    // The value is doubly optional: the outer level is filled when the run ends, the inner one
    // only when there are words to show.
    EXPECT_EQ(**run->value, crypto::Words::phrase(oldSecret));
    EXPECT_EQ(reasons, std::vector<std::string>{"show your recovery phrase"});

    ownerAnswers(Owner::refused);
    run = launch(model->revealPhrase());
    ASSERT_TRUE(spinUntil([&] { return run->done; }));
    // A refusal is an empty result here, where a phrase change or a start over reports an error.
    EXPECT_FALSE(*run->value);

    // Without a secret nothing is asked.
    keychain->items().remove(Item::accountSecret);
    // Cleared because the two reveals above each recorded a question. The owner still refuses at
    // this point, so the empty result alone would not prove that nobody was asked.
    reasons.clear();
    run = launch(model->revealPhrase());
    ASSERT_TRUE(spinUntil([&] { return run->done; }));
    EXPECT_FALSE(*run->value);
    EXPECT_TRUE(reasons.empty());
}

TEST_F(PhraseTest, RevealInTheDemoShowsTheSamplePhraseWithoutAsking) {
    makeModel().seedDemoState();
    auto run = launch(model->revealPhrase());
    // No loop turn is needed: the demo's reveal finishes within launch.
    ASSERT_TRUE(run->done);
    ASSERT_TRUE(*run->value);
    EXPECT_EQ((*run->value)->size(), 12u);
    // The sample has to decode like a real phrase; secretFromPhrase throwing would fail the test.
    EXPECT_NO_THROW(crypto::Words::secretFromPhrase(**run->value));
}

}  // namespace
}  // namespace quillmere::host::testing
