/*
 * Puts one paired computer around a BoardSetup and lets a test drive its coroutines to their end
 * with plain calls. The test changes the host's fields, the keychain or the cloud's document, runs
 * a step, and then reads the host's counters and the stored anchor. The fixture's secret, device
 * key and clock are shared by the keychain, the service and the helpers, so a case differs only in
 * what it changes. Whenever the setup is dropped, the keychain has to be settled before and after,
 * because its answers arrive through the event loop.
 */
#pragma once
// The board steps over a test owner: a production-looking model state the test sets field by field,
// an in-memory keychain that can be made to read back other bytes, a real cloud session and web API
// client against a loopback cloud, and the service's enrolment side played by LoopbackBoard.

#include "host/board/BoardSetup.h"

#include "host/HostError.h"
#include "host/cloud/FirebaseSession.h"
#include "host/cloud/tests/CloudTestSupport.h"
#include "platform/clock/ManualClock.h"
#include "platform/keychain/MemoryKeychain.h"
#include "testing/cloud/LoopbackBoard.h"
#include "testing/cloud/LoopbackGate.h"
#include "testing/support/NextTurn.h"
#include "testing/support/ThrowsCode.h"
#include "work/OrvoAdmission.h"

#include "crypto/AccountCipher.h"
#include "crypto/X25519PrivateKey.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::host::boardtest {

using Board = quillmere::testing::LoopbackBoard;
using quillmere::test::ThrowsCode;
using Item = HostKeychain::Item;

// The memory keychain, except that reads of one account can be made to answer other bytes.
class TwistingKeychain final : public platform::Keychain {
public:
    // Flips the lowest bit of the last byte in the answer only, so 0x2a reads as 0x2b while the
    // stored bytes stay right. A write that is checked by reading it back then fails. The item
    // must hold at least one byte.
    std::optional<platform::Bytes> read(const platform::KeychainItemRef& item) override {
        auto value = memory.read(item);
        if (value && twisted && item.account == *twisted) value->back() ^= 0x01;
        return value;
    }
    void write(const platform::KeychainItemRef& item, const platform::Bytes& value, const std::string& label) override {
        memory.write(item, value, label);
    }
    bool remove(const platform::KeychainItemRef& item) override { return memory.remove(item); }
    std::vector<std::string> accounts(
        const std::string& service, const std::optional<std::string>& group, bool synchronizable) override {
        return memory.accounts(service, group, synchronizable);
    }

    // Public so that a test can inject failures, clear them and read the log behind the wrapper.
    platform::MemoryKeychain memory;
    // The account name whose reads are altered; none leaves every read as stored.
    std::optional<std::string> twisted;
};

class TestBoardHost final : public BoardSetupHost {
public:
    bool isProduction() const override { return production; }

    const std::optional<PairingIdentity>& identity() const override { return who; }
    bool runsOnMac() const override { return runs; }
    bool boardReadable() const override { return readable; }
    const BoardMoveState& boardMove() const override { return move; }
    bool orvoBusy() const override { return busy; }
    void setOrvoBusy(bool value) override {
        busy = value;
        // Keeps each change in order, so a span that opened and closed within a step can still be
        // seen afterwards.
        busyTrail.push_back(value);
    }
    void setNeedsBoardSetup(bool value) override { needs = value; }

    // The model's reader of the anchor record, over the same keychain item.
    QCoro::Task<std::optional<Anchor>> storedAnchor(const PairingIdentity& id) override {
        // Copied before the first wait, because the reference may no longer be valid when the
        // coroutine resumes.
        const PairingIdentity who = id;
        const auto bytes = co_await keychainRef->readSecret(Item::orvoVerifiedKey);
        if (!bytes) co_return std::nullopt;
        auto anchor = Anchor::fromJSON(bytes->textView());
        // Three outcomes are kept apart: no item gives none, unreadable bytes give badRecord, and
        // an anchor of another user or host gives startOverNoKey.
        if (!anchor) throw HostError(HostError::Code::badRecord, "The saved board key could not be read.");
        if (anchor->uid != who.uid || anchor->host != who.hostId)
            throw HostError(HostError::Code::startOverNoKey, "The saved board key belongs to another pairing.");
        co_return anchor;
    }
    void clearLastDeviceReport() override { ++reportsCleared; }
    QCoro::Task<> reportDevice() override {
        ++reports;
        // Runs in the middle of a step, since fetching and enrolling both report the device. A
        // test can change the pairing or a key here and see whether the checks after the report
        // notice.
        if (duringReport) duringReport();
        co_return;
    }
    void requestReload() override { ++reloads; }
    QCoro::Task<platform::OwnerCheck> confirmOwner(std::string reason) override {
        ownerReasons.push_back(reason);
        // Forces a real suspension, so the caller resumes in a later turn and its checks after the
        // wait are exercised.
        co_await quillmere::testing::NextTurn{};  // the desktop answers from the event loop
        // Called only after the wait, so the callback can also change state before it answers.
        co_return ownerAnswer();
    }

    const HostConfig* configRef = nullptr;
    HostKeychain* keychainRef = nullptr;
    HostLog* logRef = nullptr;
    platform::Clock* clockRef = nullptr;
    // May be set to null by a test to play a computer without a cloud session.
    FirebaseSession* session = nullptr;

    bool production = true;
    std::optional<PairingIdentity> who;
    bool runs = true;
    bool readable = false;
    BoardMoveState move = BoardMoveStates::Idle{};
    bool busy = false;
    bool needs = false;
    std::vector<bool> busyTrail;
    int reports = 0;
    int reportsCleared = 0;
    int reloads = 0;
    std::function<void()> duringReport;
    std::vector<std::string> ownerReasons;
    // Confirms unless a test replaces it; it may also throw to stand for an error of the
    // confirmation layer.
    std::function<platform::OwnerCheck()> ownerAnswer = [] { return platform::OwnerCheck::confirmed; };
};

// Public throughout: the tests' tables arrange a case through lambdas over the fixture.
class BoardTest : public testsupport::CloudTest {
public:
    static constexpr const char* kGeneration = "0123456789abcdef0123456789abcdef";
    static constexpr const char* kOtherGeneration = "fedcba9876543210fedcba9876543210";
    static constexpr const char* kInstance = "1712345678.1";

    // The keychain, session and service have to exist before freshState, which clears the first
    // and hands the session to the host.
    BoardTest() {
        store = std::make_shared<TwistingKeychain>();
        keychain = std::make_unique<HostKeychain>(store, "org.quillmere.test", std::nullopt);
        const auto tokens = cloud.issueTokens("uid-1");
        session = std::make_unique<FirebaseSession>(config, tokens.refreshToken, sessionOptions(&clock));
        Board::Account account;
        account.secret = secret;
        service = std::make_unique<Board>(cloud, account);
        service->setDeviceKey(device.publicKey());
        freshState();
    }
    // A paired production computer with its account secret and device key and nothing else: no
    // anchor, no scripts, no recorded requests, no keychain failures.
    void freshState() {
        // Settled once with the setup alive, so waiting coroutines can finish, and again after it
        // is dropped, for answers to requests it left behind.
        settleKeychain();
        setup.reset();
        settleKeychain();
        // Failures go first, or one injected by the previous case could hit the removals and
        // writes below.
        store->memory.clearFailures();
        store->twisted.reset();
        for (Item item : HostKeychain::allItems) keychain->items().remove(item);
        keychain->items().write(Item::accountSecret, secret);
        keychain->items().write(
            Item::deviceKey, platform::Bytes(device.rawRepresentation().begin(), device.rawRepresentation().end()));
        cloud.clearScripts();
        cloud.clearRequests();
        // Assigned in place, which resets every counter and flag and also clears the pointers, so
        // they are set again below before a new setup uses the host.
        host = TestBoardHost{};
        host.configRef = &config;
        host.keychainRef = keychain.get();
        host.logRef = log.get();
        host.clockRef = &clock;
        host.session = session.get();
        host.who = identity();
        // The session is looked up through the host at each call, so changing `host.session` takes
        // effect in a setup already made.
        setup = std::make_unique<BoardSetup>(
            host, HostServices{config, *log, clock, *keychain, [this] { return host.session; }});
    }
    // The setup goes before the service, and the members it refers to are destroyed only after
    // this body has run.
    ~BoardTest() override {
        settleKeychain();
        setup.reset();
        settleKeychain();
        service.reset();
    }
    // Lets the keychain's answers still on their way reach their coroutines, which end when their
    // owner is gone; what those ask in turn is answered too.
    void settleKeychain() {
        // Each round handles events and then returns if the queue is idle; otherwise it waits for
        // the queue and goes round again, because a resumed coroutine may ask for more. Fifty
        // rounds bound a chain that never ends.
        for (int round = 0; round < 50 && keychain; ++round) {
            for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
            if (!keychain->queue()->busy()) return;
            EXPECT_TRUE(testsupport::spinUntil([&] { return !keychain->queue()->busy(); }))
                << "the keychain never answered";
        }
    }

    // Equal host ids give equal identities, so a test plays a changed pairing by passing another
    // host id.
    static PairingIdentity identity(std::string hostId = "host-1") {
        return PairingIdentity{
            "uid-1", std::move(hostId), std::string("ada@example.com"), PairingIdentity::referenceDate()};
    }
    // The fixture clock in the milliseconds that an invitation's expiry uses.
    std::int64_t nowMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
    }

    // With an attempt the anchor is pending, without one confirmed. Empty secret bytes stand for
    // the fixture's own account secret; other bytes make an anchor that no longer matches the
    // account.
    void storeAnchor(
        std::optional<std::string> attempt, platform::Bytes anchorSecret = {}, std::string instance = kInstance) {
        if (anchorSecret.empty()) anchorSecret = secret;
        const Anchor anchor{
            "uid-1", "host-1", std::move(instance), crypto::SecretBytes(std::move(anchorSecret)), std::move(attempt)};
        keychain->items().write(Item::orvoVerifiedKey, bytesOf(std::string(anchor.toJSON().textView())));
    }
    // Reads the anchor through the same check the setup uses, for the default pairing.
    std::optional<Anchor> anchor() {
        return Anchor::checked(keychain->items().readSecret(Item::orvoVerifiedKey), identity());
    }

    static platform::Bytes bytesOf(const std::string& text) { return platform::Bytes(text.begin(), text.end()); }

    // The user document as the service leaves it once this computer is enrolled.
    void storeConfirmedBoard(const std::string& generation = kGeneration, const std::string& instance = kInstance,
        const std::string& proofText = std::string(work::OrvoAdmission::admissionProof)) {
        const crypto::AccountCipher cipher(secret);
        // The proof is encrypted under the account secret at a path made from the user and the
        // generation, so it belongs to that generation alone. Passing another text makes a proof
        // that decrypts but does not say what is expected.
        const std::string proof = cipher.encryptField(work::OrvoAdmission::proofPath("uid-1", generation), proofText);
        cloud.putDocument("users/uid-1", Board::boardFields("host-1", instance, generation, proof));
    }

    // Without arguments it accepts any generation and proof in the document; with them it asks
    // about one particular enrolment.
    bool status(std::optional<std::string> generation = std::nullopt, std::optional<std::string> proof = std::nullopt) {
        return run(setup->boardStatus(identity(), std::move(generation), std::move(proof)));
    }
    HostAPI::Invitation invitation() {
        auto fetched = run(setup->fetchBoardInvitation());
        EXPECT_TRUE(fetched.has_value());
        // A missing invitation is recorded as a failure above, and an empty one is returned so
        // that the test goes on without reading an absent value.
        return fetched.value_or(HostAPI::Invitation{});
    }
    void enroll(const HostAPI::Invitation& inv, bool askOwner = false) {
        run(setup->enrollBoard(inv, std::nullopt, askOwner));
    }
    // Every orvoBusy span that was opened was closed again.
    bool busySpansClosed() const {
        // Counts an opening as 1 and a closing as -1: true, false, true, false ends at 0, while
        // true, false, true ends at 1 and fails.
        int open = 0;
        for (bool b : host.busyTrail) open += b ? 1 : -1;
        return open == 0 && !host.busy;
    }
    std::vector<std::string> keychainLog() const { return store->memory.log(); }

    // Starts at a fixed moment and moves only when a test moves it, so expiry cases do not depend
    // on the real time.
    platform::ManualClock clock{platform::WallTime(std::chrono::milliseconds(1'800'000'000'000))};
    platform::Bytes secret = platform::Bytes(16, 0x2a);
    // Generated anew for each fixture; freshState stores the private half in the keychain, and the
    // service is given the public half.
    crypto::X25519PrivateKey device = crypto::X25519PrivateKey::generate();
    std::shared_ptr<TwistingKeychain> store;
    std::unique_ptr<HostKeychain> keychain;
    std::unique_ptr<FirebaseSession> session;
    std::unique_ptr<Board> service;
    TestBoardHost host;
    // Declared last, so it would be destroyed before the host, keychain and clock it refers to
    // even without the explicit reset.
    std::unique_ptr<BoardSetup> setup;
};

}  // namespace quillmere::host::boardtest
