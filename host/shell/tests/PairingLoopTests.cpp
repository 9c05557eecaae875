// The pairing loop against a loopback cloud whose approving device answers like the real one:
// codes, words, pacing, cancellation, the completion with its key-proof check, and the secrets that
// must never reach a log or the test's output.

#include "host/shell/tests/PairingFixture.h"

#include "host/core-link/ICloudKeychain.h"
#include "host/pairing/PairScreen.h"

#include "crypto/Base64URL.h"
#include "platform/keychain/MemoryKeychain.h"

#include <QByteArray>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>
#include <fstream>
#include <ctime>

namespace quillmere::host::testing {
namespace {

using namespace std::chrono_literals;

// Runs the whole pairing loop of a started model, with an Approver playing the device that
// approves. The loop sleeps on the manual clock, so a test first waits until it sits in a known
// pause and then moves the clock by exactly that much. Requests are counted at the loopback cloud,
// which shows both what the loop sent and what it held back.
class PairingLoopTest : public PairingTest {
protected:
    // An unpaired start: the pairing screen and the loop's first code.
    AppModel& startUnpaired() {
        auto s = setup();
        // Replaces the platform's synchronizing keychain, so a pairing writes its iCloud copy into
        // memory where the tests can read it.
        s.synchronizing = &synchronizingStore;
        model = std::make_unique<AppModel>(std::move(s));
        model->start();
        return *model;
    }
    std::size_t begins() const { return calls("api/host/pair/begin"); }
    std::size_t polls() const { return calls("api/host/pair/wait"); }
    // Waits until the loop sits in a pause of exactly `due` on the manual clock.
    bool waitsFor(std::chrono::milliseconds due) {
        // The match is exact, so a loop sitting in another pause, such as 10 s where 15 s is
        // expected, fails the wait.
        return spinUntil([&] { return clock.nextDue() == due; });
    }
    bool has(HostKeychain::Item item) { return keychain->items().read(item).has_value(); }

    // As a member of the derived class this would be destroyed before the base's model, which
    // holds a pointer to it. TearDown resets the model earlier, so the pointer stays valid.
    platform::MemoryKeychain synchronizingStore;
};

TEST_F(PairingLoopTest, ApprovalStoresTheKeysSignsInAndMovesToTheChecks) {
    // The values are distinctive so that finding one in a log or in the output can only mean it
    // leaked.
    Approver::Account account;
    account.customToken = "canary-custom-token-7f3a";
    account.pollSecret = "canary-poll-secret-91c2";
    account.code = "CANARYCODE";
    account.secret = crypto::Bytes(16, 0xa7);
    auto& device = addApprover(account);
    ::setenv("TZ", "America/Los_Angeles", 1);
    ::tzset();

    // Everything the flow prints is kept and searched for the secrets afterwards.
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Declared outside the lambda so it can be searched after the model's part is over. It stays
    // empty if an assertion ends the lambda early, which the check below catches.
    std::string log;
    // A failed ASSERT returns only from this lambda, so the time zone is still restored and the
    // captured output still collected.
    [&] {
        auto& m = startUnpaired();
        ASSERT_TRUE(spinUntil([&] { return m.offer().has_value(); }));
        EXPECT_EQ(m.screen(), Screen::pairing);
        ASSERT_EQ(device.publicKeys().size(), 1u);
        EXPECT_TRUE(has(HostKeychain::Item::deviceKey));
        // Both sides derive the words from the public key the host sent, so equal words show that
        // the key arrived unchanged.
        EXPECT_EQ(m.offer()->words, Approver::wordsOf(device.publicKeys()[0]));
        EXPECT_EQ(m.offer()->url, device.lastURL());
        EXPECT_EQ(m.offer()->expiresAt, clock.now() + 600s);
        // Copied now because the offer is cleared once the pairing is approved, and the log check
        // below still needs the time.
        const Date expires = m.offer()->expiresAt;
        EXPECT_FALSE(m.pairingError());

        ASSERT_TRUE(waitsFor(1000ms));  // the first poll answered "waiting"
        EXPECT_EQ(polls(), 1u);
        // The service files the host record when it pairs the computer.
        cloud->putDocument("users/uid-1/hosts/host-1", {{"name", {{"stringValue", "Ada's computer"}}}});
        // The approval reaches the host only with its next poll, which the one-second step below
        // sets off.
        device.approve();
        advance(1s);
        // The runtime is launched after the identity is set, so both are waited for before
        // anything is checked.
        ASSERT_TRUE(spinUntil([&] { return m.identity().has_value() && !launcher.children.empty(); }));

        EXPECT_EQ(m.identity()->uid, "uid-1");
        EXPECT_EQ(m.identity()->hostId, "host-1");
        EXPECT_EQ(m.identity()->email, std::optional<std::string>("ada@example.com"));
        EXPECT_EQ(m.identity()->pairedAt, clock.now());
        for (auto item : {HostKeychain::Item::deviceKey, HostKeychain::Item::accountSecret,
                 HostKeychain::Item::refreshToken, HostKeychain::Item::pairing})
            EXPECT_TRUE(has(item)) << HostKeychain::accountName(item);
        EXPECT_EQ(keychain->items().read(HostKeychain::Item::accountSecret), account.secret);
        EXPECT_FALSE(m.offer());
        EXPECT_EQ(m.screen(), Screen::checks);
        EXPECT_TRUE(m.firstRunSetup());
        EXPECT_TRUE(m.windowWanted());
        log = hostLog();
        EXPECT_NE(log.find("paired as uid-1 host host-1\n"), std::string::npos) << log;
        // The expiry is logged in UTC even though the local time zone was set to Los Angeles.
        EXPECT_NE(
            log.find("pairing code issued, expires " + PairingService::utcText(expires) + "\n"), std::string::npos);
        EXPECT_TRUE(PairingService::utcText(clock.now()).ends_with(" +0000"));
    }();
    ::unsetenv("TZ");
    ::tzset();
    const std::string output = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    // Failures reported inside the lambda were captured as well, so the output is printed again to
    // keep them visible.
    std::fputs(output.c_str(), stdout);
    ASSERT_FALSE(log.empty());
    const QByteArray raw(reinterpret_cast<const char*>(account.secret.data()), 16);
    const auto refreshToken = keychain->items().read(HostKeychain::Item::refreshToken);
    // The account secret is searched for as hex, Base64, Base64URL and raw bytes, since a leak
    // could take any of these forms.
    std::vector<std::string> canaries = {account.customToken, account.pollSecret, account.code, device.lastWrappedKey(),
        std::string(refreshToken->begin(), refreshToken->end()), "canary-token-", raw.toHex().toStdString(),
        raw.toBase64().toStdString(), crypto::Base64URL::encode(account.secret), raw.toStdString()};
    for (const auto& canary : canaries) {
        // An empty string is found at position 0 of any text, so an empty canary would look like a
        // leak.
        ASSERT_FALSE(canary.empty());
        EXPECT_EQ(log.find(canary), std::string::npos) << "a secret reached host.log";
        EXPECT_EQ(coreLog().find(canary), std::string::npos) << "a secret reached core.log";
        EXPECT_EQ(output.find(canary), std::string::npos) << "a secret reached the test output";
    }
}

TEST_F(PairingLoopTest, MismatchedWordsShowNoOfferAndTryAgainFifteenSecondsLater) {
    auto& device = addApprover();
    // These words do not belong to the host's key, so the comparison on the host fails.
    device.setWords(std::vector<std::string>{"abandon", "ability", "able", "about"});
    auto& m = startUnpaired();
    ASSERT_TRUE(spinUntil([&] { return m.pairingError().has_value(); }));
    EXPECT_EQ(*m.pairingError(), "The pairing words did not match. Check your network and try again.");
    EXPECT_FALSE(m.offer());
    // The words are compared before the first poll, so a code that fails the comparison is never
    // waited on.
    EXPECT_EQ(polls(), 0u);
    const auto local = Approver::wordsOf(device.publicKeys()[0]);
    EXPECT_NE(hostLog().find("fingerprint mismatch: local " + PairingService::quotedList(local) +
                  R"( server ["abandon", "ability", "able", "about"])"),
        std::string::npos)
        << hostLog();

    ASSERT_TRUE(waitsFor(15s));
    // At 14,999 ms there is still one begin, and the last millisecond brings the second.
    advance(15s - 1ms);
    settle();
    EXPECT_EQ(begins(), 1u);
    // The true words come back before the retry is due, because the next begin is answered as soon
    // as the clock reaches 15 s.
    device.setWords(std::nullopt);
    advance(1ms);
    ASSERT_TRUE(spinUntil([&] { return m.offer().has_value(); }));
    EXPECT_EQ(begins(), 2u);
    EXPECT_FALSE(m.pairingError());
}

TEST_F(PairingLoopTest, ACancelDuringAWaitSendsNothingMore) {
    struct Case {
        const char* name;
        std::function<void(Approver&)> arrange;
        // The length of the pause also identifies it: 15 s after a mismatch, 10 s after an error
        // and 1 s between polls.
        std::chrono::milliseconds due;
    };
    const std::vector<Case> cases = {
        {"mismatch pause",
            [](Approver& d) {
                d.setWords(std::vector<std::string>{"abandon", "ability", "able", "about"});
            },
            15s},
        {"error pause", [this](Approver&) { cloud->script("api/host/pair/begin", Cloud::reply(503, {})); }, 10s},
        {"between polls", [](Approver&) {}, 1s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cloud->clearScripts();
        auto& device = addApprover();
        c.arrange(device);
        auto& m = startUnpaired();
        // Cancelling before the loop has reached this pause would test a different moment from the
        // one the case names.
        ASSERT_TRUE(waitsFor(c.due));
        // Nothing is in flight while the loop sleeps, so any later request would have been sent
        // after the cancel.
        const auto sent = cloud->requests().size();
        m.pairing().cancelPairing();
        // Four times the longest pause of 15 s, so a retry that survived the cancel would have
        // fired by now.
        advance(60s);
        settle();
        EXPECT_EQ(cloud->requests().size(), sent);
        // The cancel has to end the sleep itself. A timer left behind would keep the loop's
        // coroutine waiting.
        EXPECT_EQ(clock.pendingTimers(), 0u);
        model.reset();
        cloud->clearRequests();
    }
}

TEST_F(PairingLoopTest, AServiceThatAnswersPendingAtOnceIsPolledOnceASecond) {
    addApprover();
    auto& m = startUnpaired();
    ASSERT_TRUE(spinUntil([&] { return m.offer().has_value(); }));
    // The first poll needs no clock step, so in round n the loop is resting after poll n, and
    // eight rounds see eight polls on one code.
    for (std::size_t second = 1; second <= 8; ++second) {
        ASSERT_TRUE(waitsFor(1s)) << "second " << second;
        EXPECT_EQ(polls(), second);
        advance(1s);
    }
    EXPECT_EQ(begins(), 1u);
}

TEST_F(PairingLoopTest, AClockAnHourAheadGetsOneBeginAndOnePollASecond) {
    auto& device = addApprover();
    // With the 600 s life of a code, one issued by this clock expires 3000 s before the host's own
    // time, so each code looks expired on arrival.
    const auto behind = clock.now() - 1h;
    device.setClock(
        [behind] { return std::chrono::duration_cast<std::chrono::milliseconds>(behind.time_since_epoch()).count(); });
    auto& m = startUnpaired();
    for (std::size_t second = 1; second <= 6; ++second) {
        ASSERT_TRUE(waitsFor(1s)) << "second " << second;
        // Each code is still polled once before it is replaced, so begins and polls rise together
        // by one a second. Without the pause the loop would ask for codes as fast as the service
        // answers.
        EXPECT_EQ(begins(), second);
        EXPECT_EQ(polls(), second);
        advance(1s);
    }
    EXPECT_EQ(hostLog().find("pairing code expired"), std::string::npos);
    EXPECT_TRUE(m.offer());
}

TEST_F(PairingLoopTest, AnExpiredCodeGetsANewOneWithTheSameKey) {
    auto& device = addApprover();
    // No key is stored, so the one read below must have been made by this start.
    keychain->items().remove(HostKeychain::Item::deviceKey);
    auto& m = startUnpaired();
    ASSERT_TRUE(waitsFor(1s));
    const auto key = keychain->items().read(HostKeychain::Item::deviceKey);
    ASSERT_TRUE(key);
    const auto words = m.offer()->words;
    // Only the next poll is told that the code expired, so the code issued after it stays good.
    device.expireOnce();
    advance(1s);
    ASSERT_TRUE(spinUntil([&] { return begins() == 2 && m.offer() && m.offer()->url != device.publicKeys()[0]; }));
    ASSERT_TRUE(spinUntil([&] { return device.publicKeys().size() == 2; }));
    EXPECT_EQ(device.publicKeys()[0], device.publicKeys()[1]);
    EXPECT_EQ(keychain->items().read(HostKeychain::Item::deviceKey), key);
    // The words come from the key and not from the code, so a renewed code shows the person the
    // same ones.
    EXPECT_TRUE(spinUntil([&] { return m.offer() && m.offer()->words == words; }));
    EXPECT_NE(hostLog().find("pairing code expired; issuing a new one"), std::string::npos);
}

// A keyring that cannot keep the device key (none, a refused prompt, no answer in time) says so,
// not that the network failed, and waits for Try Again instead of retrying by itself; the network
// text stays for network failures.
TEST_F(PairingLoopTest, AKeyringThatCannotBeWrittenSaysSoAndWaitsForTryAgain) {
    for (const auto status : {platform::KeychainStatus::notAvailable, platform::KeychainStatus::userCanceled,
             platform::KeychainStatus::timedOut, platform::KeychainStatus::interactionNotAllowed}) {
        SCOPED_TRACE(status);
        cloud->clearRequests();
        addApprover();
        // Without a stored key the start has to write one, and that write is what the failure
        // below hits.
        keychain->items().remove(HostKeychain::Item::deviceKey);
        store->clearFailures();
        // The failure is limited to the device key's entry, so other keychain writes are not
        // affected.
        store->fail(platform::MemoryKeychain::Op::write, status, "device-key");
        auto& m = startUnpaired();
        // The callback answers true without opening the address, so no browser starts.
        PairScreen screen(m, nullptr, [](const QUrl&) { return true; });
        screen.show();
        ASSERT_TRUE(spinUntil([&] { return m.pairingError().has_value(); }));
        EXPECT_EQ(m.pairingError(),
            std::optional<std::string>("Quillmere can't use your keyring. Unlock or create one to continue."));
        auto* tryAgain = screen.findChild<QPushButton*>("pair-try-again");
        ASSERT_TRUE(tryAgain);
        EXPECT_TRUE(tryAgain->isVisible());
        EXPECT_EQ(tryAgain->text(), "Try Again");
        // No retry by itself, however long it waits.
        for (int i = 0; i < 6; ++i) {
            // Six steps of 10 s cover six of the pauses after which a network failure would have
            // been retried.
            advance(10s);
            settle();
        }
        // The key must be stored before the service is asked for a code. Otherwise a person could
        // approve a key that the host cannot keep.
        EXPECT_EQ(begins(), 0u);
        EXPECT_FALSE(has(HostKeychain::Item::deviceKey));

        // Mended, Try Again pairs: a code shows and the error and the button go.
        store->clearFailures();
        tryAgain->click();
        ASSERT_TRUE(spinUntil([&] { return m.offer().has_value(); }));
        EXPECT_EQ(begins(), 1u);
        EXPECT_FALSE(m.pairingError());
        EXPECT_FALSE(tryAgain->isVisible());
        EXPECT_TRUE(has(HostKeychain::Item::deviceKey));
        model.reset();
    }
    // The network's own failure keeps its text, retries by itself and offers no Try Again.
    cloud->clearRequests();
    addApprover();
    cloud->script("api/host/pair/begin", Cloud::fault(Cloud::Script::Kind::reset, 2));
    auto& m = startUnpaired();
    PairScreen screen(m, nullptr, [](const QUrl&) { return true; });
    screen.show();
    ASSERT_TRUE(spinUntil([&] { return m.pairingError().has_value(); }));
    EXPECT_EQ(m.pairingError(), std::optional<std::string>("Can't reach Quillmere. Retrying…"));
    EXPECT_FALSE(screen.findChild<QPushButton*>("pair-try-again")->isVisible());
}

// The keyring asks for a new password when the approved pairing's keys are written, and the person
// takes a minute: the window keeps painting and the event loop keeps running, no bound cuts the
// write short, and the pairing goes on once the prompt is answered.
TEST_F(PairingLoopTest, AKeyringPromptHeldForAMinuteKeepsTheWindowAliveAndThePairingGoesOnWhenAnswered) {
    auto& device = addApprover();
    auto& m = startUnpaired();
    PairScreen screen(m, nullptr, [](const QUrl&) { return true; });
    screen.show();
    ASSERT_TRUE(spinUntil([&] { return m.offer().has_value(); }));
    ASSERT_TRUE(waitsFor(1000ms));
    cloud->putDocument("users/uid-1/hosts/host-1", {{"name", {{"stringValue", "Ada's computer"}}}});
    // The device key is already stored by now, so the next call to be held is a write of the
    // approved pairing's keys.
    store->hold();
    device.approve();
    advance(1s);
    ASSERT_TRUE(spinUntil([&] { return store->held() == 1; })) << "the keys were never written";

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    // An interval of 0 fires on each pass of the event loop, so the ticks show whether the loop
    // kept turning.
    ticker.start(0);
    for (int second = 0; second < 60; ++second) {
        advance(1s);
        settle();
        ASSERT_FALSE(screen.grab().isNull()) << "the window did not paint at " << second << " s";
    }
    // More than one pass for each simulated second. A blocking keychain call would have stopped
    // the count.
    EXPECT_GT(ticks, 60) << "the event loop stood still while the prompt was up";
    EXPECT_EQ(store->held(), 1) << "the write did not wait for the person";
    EXPECT_FALSE(m.identity());
    // The message is evaluated only when the check fails, and then there is an error to read.
    EXPECT_FALSE(m.pairingError()) << *m.pairingError();

    store->release();
    ASSERT_TRUE(spinUntil([&] { return m.identity().has_value(); })) << "the pairing did not go on";
    EXPECT_EQ(m.screen(), Screen::checks);
    for (auto item : {HostKeychain::Item::accountSecret, HostKeychain::Item::refreshToken, HostKeychain::Item::pairing})
        EXPECT_TRUE(has(item)) << HostKeychain::accountName(item);
}

// Quitting while the desktop still asks for the keyring's password loses a pairing the service
// approved: one line says so and why, and none blames a time-out.
TEST_F(PairingLoopTest, QuittingWhileTheKeyringStillAsksSaysThePairingWasNotKept) {
    auto& device = addApprover();
    auto& m = startUnpaired();
    ASSERT_TRUE(spinUntil([&] { return m.offer().has_value(); }));
    ASSERT_TRUE(waitsFor(1000ms));
    store->hold();
    device.approve();
    advance(1s);
    ASSERT_TRUE(spinUntil([&] { return store->held() == 1; })) << "the keys were never written";
    // Copied because the log object goes with the model, while its file stays on disk.
    const auto logFile = m.log().url();
    // The held write keeps the keychain's queue busy, so the model's deleter waits out its limit
    // of 10 s and then deletes the model with the write still pending.
    model.reset();
    // The write the prompt held ends; its pairing task finds its owner gone and ends too.
    store->release();
    // The keychain belongs to the fixture, so its queue can still be watched after the model is
    // gone.
    EXPECT_TRUE(spinUntil([&] { return !keychain->queue()->busy(); }));
    settle();
    // hostLog reads through the model, which no longer exists, so the file is opened directly.
    std::ifstream in(logFile);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("pairing: the approved pairing was not kept: the host quit while the keyring was still "
                       "asking for its password"),
        std::string::npos)
        << log;
    EXPECT_EQ(log.find("did not answer in time"), std::string::npos) << log;
}

// Each failure shows its sentence and starts over with a new code 10 s later, keeping the key.
TEST_F(PairingLoopTest, FailuresShowTheirTextAndStartOverTenSecondsLater) {
    struct Case {
        const char* name;
        std::function<void(Cloud&)> arrange;
        const char* shown;
        // True only where the failure comes after the approval. The sign-in is not tried until a
        // poll has answered with a pairing.
        bool approve;
    };
    // Each field is present and only the wrapped key is malformed, since spaces and "!" are
    // outside the Base64URL alphabet. The case therefore fails at decoding and not for a missing
    // field.
    const nlohmann::json badWrap{{"status", "paired"}, {"custom_token", "custom-token-1"}, {"uid", "uid-1"},
        {"host_id", "host-1"}, {"wrapped_key", "not base64url!"}};
    const std::vector<Case> cases = {
        {"begin refused",
            [](Cloud& c) {
                // The service's own error text is what the person sees. The next case, which has
                // none, falls back to a fixed sentence.
                c.script("api/host/pair/begin", Cloud::reply(503, {{"error", "Busy."}}));
            },
            "Busy.", false},
        {"begin refused without text", [](Cloud& c) { c.script("api/host/pair/begin", Cloud::reply(500, {})); },
            "Could not start pairing. Try again.", false},
        {"begin unreachable",
            [](Cloud& c) { c.script("api/host/pair/begin", Cloud::fault(Cloud::Script::Kind::reset, 2)); },
            "Can't reach Quillmere. Retrying…", false},
        {"wait refused", [](Cloud& c) { c.script("api/host/pair/wait", Cloud::reply(410, {})); },
            "Pairing stopped. Try again.", false},
        {"paired without a token",
            [](Cloud& c) {
                c.script("api/host/pair/wait", Cloud::reply(200, {{"status", "paired"}, {"uid", "uid-1"}}));
            },
            "Pairing did not finish. Pair again.", false},
        {"wrapped key not base64url", [&](Cloud& c) { c.script("api/host/pair/wait", Cloud::reply(200, badWrap)); },
            "Pairing did not finish. Pair again.", false},
        {"sign-in refused",
            [](Cloud& c) {
                // The message is the same as for an unreachable service, although this time the
                // service did answer.
                c.script("signIn", Cloud::reply(400, {{"error", {{"message", "INVALID_CUSTOM_TOKEN"}}}}));
            },
            "Can't reach Quillmere. Retrying…", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cloud->clearScripts();
        cloud->clearRequests();
        auto& device = addApprover();
        device.approve(c.approve);
        c.arrange(*cloud);
        auto& m = startUnpaired();
        ASSERT_TRUE(spinUntil([&] { return m.pairingError() == std::optional<std::string>(c.shown); }))
            << m.pairingError().value_or("no error");
        // The pause is 10 s for each of these failures, unlike the 15 s after mismatched words.
        ASSERT_TRUE(waitsFor(10s));
        EXPECT_NE(hostLog().find("Z pairing: "), std::string::npos) << hostLog();
        EXPECT_FALSE(has(HostKeychain::Item::pairing));
        EXPECT_FALSE(m.identity());
        // The difference is checked and not a fixed total, since how many begins came before
        // depends on the case.
        const auto begun = begins();
        advance(10s);
        ASSERT_TRUE(spinUntil([&] { return begins() == begun + 1; }));
        // Equal keys in the first and the last begin show that starting over did not make a new
        // device key.
        const auto sent = cloud->requests("api/host/pair/begin");
        EXPECT_EQ(sent.front().json()["public_key"], sent.back().json()["public_key"]);
        model.reset();
    }
}

// The secret is kept only once it opens the account's key proof.
TEST_F(PairingLoopTest, ASecretIsKeptOnlyWhenItOpensTheKeyProof) {
    struct Case {
        const char* name;
        // No value means that the account has no user document at all, which differs from a
        // document without a proof.
        std::optional<nlohmann::json> user;
        bool pairs;
    };
    const std::string generation = "0123456789abcdef0123456789abcdef";
    const crypto::Bytes secret(16, 0x5c);
    // A proof is tied to the generation, the key and the text, so changing any one of them alone
    // has to make it fail.
    const auto proofOf = [&](const crypto::Bytes& key, const char* text) {
        return Approver::keyProofFields("uid-1", generation, key, text);
    };
    // Takes the fields by value, so each case edits its own copy.
    const auto edited = [](nlohmann::json fields, auto&& change) {
        change(fields);
        return fields;
    };
    // An account with neither proof field pairs, as there is nothing to check against. Once either
    // field is there, both must be present as text and the proof must open with this secret, at
    // this generation, to the expected text.
    const std::vector<Case> cases = {
        {"no user document", std::nullopt, true},
        {"no key proof", nlohmann::json{{"name", {{"stringValue", "Ada"}}}}, true},
        {"the proof of this secret", proofOf(secret, "orvo-admitted"), true},
        {"the proof of another secret", proofOf(crypto::Bytes(16, 0x11), "orvo-admitted"), false},
        {"another proof text", proofOf(secret, "orvo-admitted!"), false},
        {"a proof at another generation",
            edited(proofOf(secret, "orvo-admitted"),
                [](auto& f) { f["orvo_generation"]["stringValue"] = "ffffffffffffffffffffffffffffffff"; }),
            false},
        {"a generation only", edited(proofOf(secret, "orvo-admitted"), [](auto& f) { f.erase("orvo_key_proof"); }),
            false},
        {"a proof only, of another secret",
            edited(proofOf(crypto::Bytes(16, 0x11), "orvo-admitted"), [](auto& f) { f.erase("orvo_generation"); }),
            false},
        {"a proof only, of this secret",
            edited(proofOf(secret, "orvo-admitted"), [](auto& f) { f.erase("orvo_generation"); }), false},
        {"a generation that is a number",
            edited(proofOf(secret, "orvo-admitted"),
                [](auto& f) {
                    // A field of the wrong type counts as present but unusable. Treating it as
                    // missing must not turn a refusal into a pairing.
                    f["orvo_generation"] = {{"integerValue", "7"}};
                }),
            false},
        {"a generation that is null",
            edited(proofOf(secret, "orvo-admitted"),
                [](auto& f) {
                    f["orvo_generation"] = {{"nullValue", nullptr}};
                }),
            false},
        {"a proof that is not text",
            edited(proofOf(secret, "orvo-admitted"),
                [](auto& f) {
                    f["orvo_key_proof"] = {{"booleanValue", true}};
                }),
            false},
    };
    const QByteArray raw(reinterpret_cast<const char*>(secret.data()), 16);
    const std::vector<std::string> secretForms = {
        raw.toHex().toStdString(), raw.toBase64().toStdString(), crypto::Base64URL::encode(secret), "canary-token-"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This also removes the pairing kept by an earlier case. Without it the model would start
        // as paired and the loop would never run.
        keychain->items().deleteAll();
        cloud->clearRequests();
        if (c.user) cloud->putDocument("users/uid-1", *c.user);
        Approver::Account account;
        account.secret = secret;
        addApprover(account).approve();
        auto& m = startUnpaired();
        ASSERT_TRUE(spinUntil([&] { return m.identity().has_value() || m.pairingError().has_value(); }));
        // Keeping is all or nothing: the identity, the three keychain items and the sign-in either
        // all exist or are all absent.
        EXPECT_EQ(m.identity().has_value(), c.pairs);
        EXPECT_EQ(has(HostKeychain::Item::accountSecret), c.pairs);
        EXPECT_EQ(has(HostKeychain::Item::refreshToken), c.pairs);
        EXPECT_EQ(has(HostKeychain::Item::pairing), c.pairs);
        EXPECT_EQ(m.firebase()->isSignedIn(), c.pairs);
        if (!c.pairs) {
            EXPECT_EQ(m.pairingError(), std::optional<std::string>("Pairing did not finish. Pair again."));
            EXPECT_EQ(m.screen(), Screen::pairing);
            const std::string log = hostLog();
            EXPECT_NE(log.find("pairing: Pairing did not finish. Pair again."), std::string::npos) << log;
            for (const auto& form : secretForms) EXPECT_EQ(log.find(form), std::string::npos) << "a secret was logged";
        }
        model.reset();
        settle();
        // Clears the proof for the next case but leaves an empty document, so the case that needs
        // no document has to stay first in the list.
        cloud->putDocument("users/uid-1", nlohmann::json::object());
    }
}

// The iCloud copy after pairing: written when missing or different, left when off or equal.
TEST_F(PairingLoopTest, TheICloudCopyIsWrittenOnlyWhenWantedAndMissingOrDifferent) {
    struct Case {
        const char* name;
        // No value means nothing is stored, while off() is itself a stored value recording that no
        // copy is wanted. Only the first leads to a write.
        std::optional<ICloudKeychainCopy::Value> before;
        std::optional<std::string> email;
        ICloudKeychainCopy::Value after;
        bool written;
    };
    const crypto::Bytes secret(16, 0x5c);
    const std::vector<Case> cases = {
        {"missing", std::nullopt, "ada@example.com", ICloudKeychainCopy::Value::ofSecret(secret), true},
        {"missing, no e-mail", std::nullopt, std::nullopt, ICloudKeychainCopy::Value::ofSecret(secret), true},
        {"off", ICloudKeychainCopy::Value::off(), "ada@example.com", ICloudKeychainCopy::Value::off(), false},
        {"equal", ICloudKeychainCopy::Value::ofSecret(secret), "ada@example.com",
            ICloudKeychainCopy::Value::ofSecret(secret), false},
        {"another secret", ICloudKeychainCopy::Value::ofSecret(crypto::Bytes(16, 3)), "ada@example.com",
            ICloudKeychainCopy::Value::ofSecret(secret), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keychain->items().deleteAll();
        // The synchronizing store is separate from the keychain emptied above, so the copy left by
        // the previous case is removed here.
        ICloudKeychainCopy::remove(synchronizingStore, "uid-1");
        if (c.before) ICloudKeychainCopy::write(synchronizingStore, *c.before, "uid-1", std::nullopt);
        // Taken after the case has prepared its own copy, so that this write is not mistaken for
        // one made by the pairing.
        const auto writesBefore = synchronizingStore.log().size();
        Approver::Account account;
        account.secret = secret;
        account.email = c.email;
        addApprover(account).approve();
        auto& m = startUnpaired();
        ASSERT_TRUE(spinUntil([&] { return m.identity().has_value(); }));
        EXPECT_EQ(m.identity()->email, c.email);
        EXPECT_EQ(ICloudKeychainCopy::read(synchronizingStore, "uid-1"), c.after);
        const auto ops = synchronizingStore.log();
        // The stored value cannot tell whether an equal copy was written again, so the log is
        // searched from the noted position on. Reads are allowed and only writes count.
        const bool wrote = std::any_of(ops.begin() + static_cast<std::ptrdiff_t>(writesBefore), ops.end(),
            [](const std::string& op) { return op.rfind("write ", 0) == 0; });
        EXPECT_EQ(wrote, c.written);
        model.reset();
        settle();
    }
}

}  // namespace
}  // namespace quillmere::host::testing
