/*
 * Takes a computer through enrolment of its encrypted board: fetch an invitation, store a pending
 * anchor, send the proof, then confirm the anchor. Tests start a step as a coroutine, spin the
 * event loop until it finishes or is held at a cloud gate, and then compare the outcome text with
 * the keychain log, the recorded requests and the host's counters. The pending anchor is the
 * thread through it all, because it is written before the request and so lets a later fetch finish
 * a step that was cut off. Further cases cover refusals, failures at each stage, and the automatic
 * setup that chains the steps by itself.
 */
#include "host/board/tests/BoardFixture.h"

#include "crypto/Base64URL.h"
#include "crypto/CryptoError.h"

#include <QTimer>

#include <algorithm>

namespace quillmere::host::boardtest {
namespace {

using nlohmann::json;

// Shared by the test and the running coroutine. The text is empty and means nothing until done is
// true.
struct Outcome {
    bool done = false;
    std::string text;  // "ok", or the code of the error thrown
};

// The task and the result go in as parameters, not captures. A coroutine keeps its parameters in
// its own frame, while the temporary lambda is gone after this statement, long before a suspended
// step resumes.
template <class T> std::shared_ptr<Outcome> start(QCoro::Task<T> task) {
    auto out = std::make_shared<Outcome>();
    [](QCoro::Task<T> t, std::shared_ptr<Outcome> o) -> QCoro::Task<> {
        try {
            co_await std::move(t);
            o->text = "ok";
        } catch (const HostError& e) {
            // Host errors appear under their code's name, such as startOverNoKey, and crypto
            // errors under their raw value, such as auth-failed, so the expected text also tells
            // which layer failed.
            o->text = std::string(toString(e.code()));
        } catch (const crypto::CryptoError& e) {
            o->text = std::string(e.rawValue());
        } catch (...) {
            o->text = "other";
        }
        // Set last, after the text, and reached after a caught error too, so a waiting test never
        // sees done with the text still unset.
        o->done = true;
    }(std::move(task), out);
    return out;
}

class Enrolment : public BoardTest {
public:
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A step that
    // does not finish in time yields an empty text, which matches none of the expected outcomes.
    template <class T> std::string outcomeOf(QCoro::Task<T> task) {
        auto out = start(std::move(task));
        EXPECT_TRUE(testsupport::spinUntil([&] { return out->done; })) << "the step did not finish";
        return out->text;
    }
    std::string enrollOutcome(const HostAPI::Invitation& inv, bool askOwner = false) {
        return outcomeOf(setup->enrollBoard(inv, std::nullopt, askOwner));
    }
    std::string fetchOutcome() { return outcomeOf(setup->fetchBoardInvitation()); }
    std::size_t enrolRequests() const { return cloud.requests("api/account/orvo-enroll").size(); }
    // Every write of the anchor item (from the log line `from` on) is followed at once by a read of it.
    bool everyAnchorWriteReadBack(std::size_t from = 0) const {
        // For example, "write, read" passes, while "write, write, read" fails at the first write
        // and a write on the last line fails for want of a successor.
        const auto log = keychainLog();
        for (std::size_t i = from; i < log.size(); ++i)
            if (log[i] == "write orvo-verified-key" && (i + 1 == log.size() || log[i + 1] != "read orvo-verified-key"))
                return false;
        return true;
    }
    // Counts over the whole keychain log, including anchors a test stored itself, so such tests
    // take the count beforehand and compare the difference.
    int anchorWrites() const {
        int n = 0;
        for (const auto& line : keychainLog()) n += line == "write orvo-verified-key";
        return n;
    }
    std::size_t unfinishedLines() {
        const std::string text = logText();
        std::size_t n = 0;
        for (auto at = text.find(BoardSetup::unfinishedLine); at != std::string::npos;
             at = text.find(BoardSetup::unfinishedLine, at + 1))
            ++n;
        return n;
    }
    // Builds an invitation without asking the service, which leaves its request list untouched.
    // The real secret is wrapped for this device's key, so the invitation is valid apart from the
    // expiry the caller picks.
    HostAPI::Invitation localInvitation(std::int64_t expires) {
        HostAPI::Invitation inv;
        inv.generation = kGeneration;
        inv.instance = kInstance;
        inv.expires = expires;
        const crypto::AccountCipher cipher(secret);
        inv.wrapped = crypto::Base64URL::encode(cipher.wrapAccountKey(device.publicKey()));
        return inv;
    }
};

TEST_F(Enrolment, EnrolsAndMovesTheAnchorFromAbsentThroughPendingToConfirmed) {
    const HostAPI::Invitation inv = invitation();
    EXPECT_EQ(inv.generation, kGeneration);
    EXPECT_EQ(inv.instance, kInstance);
    EXPECT_EQ(host.reports, 1);
    EXPECT_EQ(host.reportsCleared, 1);
    // Fetching alone leaves no anchor; the first one is written by the enrolment.
    EXPECT_FALSE(anchor());

    auto gate = cloud.gate("api/account/orvo-enroll");
    auto out = start(setup->enrollBoard(inv, std::nullopt, false));
    // With the request held at the gate, the anchor can be seen in its middle state. It must
    // already be stored at this point, or a crash during the request would leave no trace of the
    // attempt.
    ASSERT_TRUE(testsupport::spinUntil([&] { return gate->waiting() == 1; }));
    const auto pending = anchor();
    ASSERT_TRUE(pending);
    // The attempt carries the generation being enrolled while the outcome is open, and is empty
    // once confirmed.
    EXPECT_EQ(pending->attempt, std::optional<std::string>(kGeneration));
    EXPECT_EQ(pending->instance, kInstance);
    EXPECT_TRUE(std::ranges::equal(pending->secret, secret));
    EXPECT_TRUE(host.busy);
    gate->open();
    ASSERT_TRUE(testsupport::spinUntil([&] { return out->done; }));
    EXPECT_EQ(out->text, "ok");

    const auto confirmed = anchor();
    ASSERT_TRUE(confirmed);
    EXPECT_EQ(confirmed->attempt, std::nullopt);
    EXPECT_EQ(confirmed->instance, kInstance);
    EXPECT_EQ(service->enrolments(), 1);
    EXPECT_EQ(host.reloads, 1);
    EXPECT_FALSE(host.needs);
    EXPECT_TRUE(busySpansClosed());
    // One write for the pending anchor and one for the confirmed anchor.
    EXPECT_EQ(anchorWrites(), 2);
    EXPECT_TRUE(everyAnchorWriteReadBack());
    const json body = cloud.requests("api/account/orvo-enroll").at(0).json();
    EXPECT_EQ(body["generation"], kGeneration);
    EXPECT_EQ(body["orvo_admission"], 1);
    EXPECT_EQ(body["orvo_rekey"], 1);
    // The proof that was sent must be the very one the account document now holds.
    EXPECT_TRUE(status(kGeneration, body["proof"].get<std::string>()));
}

// Goes to the API directly, past the setup, to test the service double itself. If the double took
// a false proof, the successful enrolments in the other tests would show nothing.
TEST_F(Enrolment, TheServiceDoubleOpensOnlyARealProof) {
    const crypto::AccountCipher cipher(secret);
    const crypto::AccountCipher stranger(platform::Bytes(16, 0x2b));
    const std::string proofPath = work::OrvoAdmission::proofPath("uid-1", kGeneration);
    const std::string token = run(session->idToken());
    HostAPI::Options options;
    options.clock = &clock;
    const HostAPI api(config, options);
    struct Case {
        const char* name;
        std::string proof;
    };
    // Each stub departs from a good proof in one respect: the key, the path, the sealed text, or
    // the sealing as such.
    const Case stubs[] = {
        {"sealed under another key", stranger.encryptField(proofPath, work::OrvoAdmission::admissionProof)},
        {"sealed at another path",
            cipher.encryptField(
                work::OrvoAdmission::proofPath("uid-1", kOtherGeneration), work::OrvoAdmission::admissionProof)},
        {"another text", cipher.encryptField(proofPath, std::string_view("orvo-admittee"))},
        {"plain text", std::string(work::OrvoAdmission::admissionProof)},
    };
    for (const Case& k : stubs) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(outcome([&] { run(api.orvoEnroll(token, kGeneration, k.proof)); }), "transport: badServerResponse");
        // The recorded refusal shows that the double judged the proof and turned it down, so the
        // error above is not just a broken transport.
        EXPECT_FALSE(service->lastRefusal().empty());
    }
    EXPECT_EQ(service->enrolments(), 0);
    EXPECT_FALSE(cloud.document("users/uid-1"));
}

TEST_F(Enrolment, AFailedRequestFallsBackToTheBoardStatus) {
    // Applied by the service, answered with a status the host does not take: the board status decides.
    service->setEnrollReply(std::pair<int, json>{200, json{{"generation", kGeneration}, {"status", "pending"}}});
    EXPECT_EQ(enrollOutcome(invitation()), "ok");
    EXPECT_EQ(anchor()->attempt, std::nullopt);
    EXPECT_EQ(host.reloads, 1);

    freshState();
    // The answer names a generation that was not asked for, so it cannot count as the
    // confirmation; the stored document can.
    service->setEnrollReply(std::pair<int, json>{200, json{{"generation", kOtherGeneration}, {"status", "confirmed"}}});
    EXPECT_EQ(enrollOutcome(invitation()), "ok") << "an echo of another generation, applied";

    // Not applied: the request's own error comes back and the pending anchor stays.
    freshState();
    // With an empty document the fallback status answers "not set up". With no document at all it
    // would throw startOverNoKey, and the test could not tell that error from the request's own.
    cloud.putDocument("users/uid-1", json::object());
    service->setEnrollReply(std::nullopt);
    cloud.script("api/account/orvo-enroll", Cloud::reply(503, json{{"error", "busy"}}));
    EXPECT_EQ(enrollOutcome(invitation()), "badServerResponse");
    EXPECT_EQ(anchor()->attempt, std::optional<std::string>(kGeneration));
    EXPECT_EQ(host.reloads, 0);
    EXPECT_TRUE(busySpansClosed());
}

TEST_F(Enrolment, AKeychainThatReadsBackOtherBytesStopsBeforeTheRequest) {
    // Fetched before the twist is set, so that only the enrolment meets it.
    const HostAPI::Invitation inv = invitation();
    store->twisted = "orvo-verified-key";
    // The enrolment compares what it reads back with what it wrote. Going on regardless could
    // enrol the account while this computer holds an anchor it cannot use.
    EXPECT_EQ(enrollOutcome(inv), "startOverNoKey");
    EXPECT_EQ(enrolRequests(), 0u);
    EXPECT_TRUE(busySpansClosed());
}

TEST_F(Enrolment, TheOwnerIsAskedOnlyWhenWanted) {
    const HostAPI::Invitation inv = invitation();
    for (const auto answer : {platform::OwnerCheck::refused, platform::OwnerCheck::cancelled}) {
        host.ownerAnswer = [answer] { return answer; };
        EXPECT_EQ(enrollOutcome(inv, true), "startOverNotConfirmed") << toString(answer);
    }
    // One entry for each of the two questions asked so far. A refusal and a cancellation end
    // alike, before an anchor or a request exists.
    EXPECT_EQ(host.ownerReasons, std::vector<std::string>(2, "finish your encrypted board on this computer"));
    EXPECT_FALSE(anchor());
    EXPECT_EQ(enrolRequests(), 0u);
    EXPECT_TRUE(busySpansClosed());
    // No way to ask is a failure that says so.
    host.ownerAnswer = [] { return platform::OwnerCheck::unavailable; };
    EXPECT_EQ(enrollOutcome(inv, true), "startOverFailed");
    EXPECT_FALSE(anchor());
    EXPECT_EQ(enrolRequests(), 0u);

    EXPECT_EQ(enrollOutcome(inv, false), "ok");
    // Two answers in the loop and one unavailable check make three; the last enrolment adds none.
    EXPECT_EQ(host.ownerReasons.size(), 3u) << "the automatic path does not ask";
}

TEST_F(Enrolment, UnpairingDuringTheRequestEndsInNoKey) {
    const HostAPI::Invitation inv = invitation();
    auto gate = cloud.gate("api/account/orvo-enroll");
    auto out = start(setup->enrollBoard(inv, std::nullopt, false));
    ASSERT_TRUE(testsupport::spinUntil([&] { return gate->waiting() == 1; }));
    host.who.reset();
    gate->open();
    ASSERT_TRUE(testsupport::spinUntil([&] { return out->done; }));
    EXPECT_EQ(out->text, "startOverNoKey");
    // The attempt stays pending although the service may have applied it, because the pairing is
    // checked again after the answer and before the anchor is confirmed.
    EXPECT_EQ(anchor()->attempt, std::optional<std::string>(kGeneration));
    EXPECT_EQ(host.reloads, 0);
    EXPECT_TRUE(busySpansClosed());
}

TEST_F(Enrolment, AnInvitationEndsAtItsExpiryMillisecond) {
    // The expiry moment is already too late: with expires equal to now the invitation is refused,
    // and with now + 1 it holds. The margin of one millisecond relies on the fixture's clock
    // standing still.
    EXPECT_EQ(enrollOutcome(localInvitation(nowMs())), "startOverNoKey");
    EXPECT_EQ(enrolRequests(), 0u);
    EXPECT_FALSE(anchor());
    EXPECT_EQ(enrollOutcome(localInvitation(nowMs() + 1)), "ok");
}

TEST_F(Enrolment, AnInvitationWithAnEpochIsRefused) {
    service->change([](Board::Account& a) { a.epoch = "0B3E8C1D-2F4A-4B6C-8D9E-0F1A2B3C4D5E"; });
    EXPECT_EQ(fetchOutcome(), "startOverNoKey");
    // The request did go out, so the refusal is made on the content of the answer. The enrolment
    // repeats the check below for an invitation that reaches it by another way.
    EXPECT_EQ(cloud.requests("api/account/orvo-invite").size(), 1u);
    HostAPI::Invitation inv = localInvitation(nowMs() + 60'000);
    inv.epoch = "0B3E8C1D-2F4A-4B6C-8D9E-0F1A2B3C4D5E";
    EXPECT_EQ(enrollOutcome(inv), "startOverNoKey");
    EXPECT_EQ(enrolRequests(), 0u);
    EXPECT_TRUE(busySpansClosed());
}

TEST_F(Enrolment, APendingAnchorLeftByACrashIsFinishedByTheNextFetch) {
    storeAnchor(kGeneration);
    storeConfirmedBoard();
    // Both baselines are taken after the arrangement, so the fixture's own anchor write is left
    // out of the checks.
    const std::size_t logFrom = keychainLog().size();
    const int writesBefore = anchorWrites();
    const auto fetched = run(setup->fetchBoardInvitation());
    // An empty result means there is nothing left to enrol. The fetch confirmed the anchor from
    // the board status, with one write and no call for an invitation.
    EXPECT_FALSE(fetched);
    EXPECT_EQ(anchor()->attempt, std::nullopt);
    EXPECT_EQ(host.reloads, 1);
    EXPECT_FALSE(host.needs);
    EXPECT_EQ(anchorWrites(), writesBefore + 1);
    EXPECT_TRUE(everyAnchorWriteReadBack(logFrom));
    EXPECT_TRUE(cloud.requests("api/account/orvo-invite").empty());
}

// The counterpart of the crash case: with no attempt in the anchor there is nothing to finish, so
// neither a write nor a reload may happen.
TEST_F(Enrolment, AConfirmedBoardWithAFinishedAnchorWritesNothing) {
    storeAnchor(std::nullopt);
    storeConfirmedBoard();
    const int writesBefore = anchorWrites();
    EXPECT_FALSE(run(setup->fetchBoardInvitation()));
    EXPECT_EQ(anchorWrites(), writesBefore);
    EXPECT_EQ(host.reloads, 0);
    EXPECT_TRUE(cloud.requests("api/account/orvo-invite").empty());
}

// Fetch and enrolment share most checks but differ in two rows. An anchor with another instance
// and an absent device key do not stop the fetch; they matter only once there is an invitation to
// compare or unwrap.
TEST_F(Enrolment, PreconditionsAndConsistency) {
    struct Case {
        const char* name;
        std::function<void(Enrolment&)> arrange;
        const char* fetch;   // the fetch's outcome
        const char* enroll;  // the enrolment's outcome with a valid invitation
    };
    const Case cases[] = {
        {"not a production host", [](Enrolment& t) { t.host.production = false; }, "startOverNoKey", "startOverNoKey"},
        {"runs elsewhere", [](Enrolment& t) { t.host.runs = false; }, "startOverNoKey", "startOverNoKey"},
        {"readable board", [](Enrolment& t) { t.host.readable = true; }, "startOverNoKey", "startOverNoKey"},
        {"a board move", [](Enrolment& t) { t.host.move = BoardMoveStates::Paused{true}; }, "startOverNoKey",
            "startOverNoKey"},
        {"another step runs", [](Enrolment& t) { t.host.busy = true; }, "startOverNoKey", "startOverNoKey"},
        {"not paired", [](Enrolment& t) { t.host.who.reset(); }, "startOverNoKey", "startOverNoKey"},
        {"a phrase change begun here",
            [](Enrolment& t) { t.keychain->items().write(Item::previousAccountSecret, platform::Bytes(16, 0x11)); },
            "startOverNoKey", "startOverNoKey"},
        {"a recovery pending",
            [](Enrolment& t) {
                t.keychain->items().write(Item::orvoPendingRecovery, {1, 2, 3});
            },
            "startOverNoKey", "startOverNoKey"},
        {"an anchor of this computer with another instance",
            [](Enrolment& t) { t.storeAnchor(std::nullopt, {}, "1712345678.9"); }, "ok", "startOverNoKey"},
        {"an anchor of another secret", [](Enrolment& t) { t.storeAnchor(std::nullopt, platform::Bytes(16, 0x2b)); },
            "startOverNoKey", "startOverNoKey"},
        {"no device key", [](Enrolment& t) { t.keychain->items().remove(Item::deviceKey); }, "ok", "startOverNoKey"},
        {"an unreadable pending-recovery item",
            [](Enrolment& t) {
                t.store->memory.fail(platform::MemoryKeychain::Op::read,
                    platform::KeychainStatus::interactionNotAllowed, "orvo-pending-recovery");
            },
            "keychainFailed", "keychainFailed"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        freshState();
        // Made before the row's change, from the fixture's own secret and device, so the
        // invitation itself stays valid and the refusal is due to the row.
        const HostAPI::Invitation inv = localInvitation(nowMs() + 60'000);
        // Rows whose fetch is expected to succeed need a document without board fields, since the
        // status throws when there is none.
        cloud.putDocument("users/uid-1", json::object());
        k.arrange(*this);
        EXPECT_EQ(fetchOutcome(), k.fetch);
        EXPECT_EQ(enrollOutcome(inv), k.enroll);
        EXPECT_EQ(enrolRequests(), 0u);
    }
}

TEST_F(Enrolment, AWrapOfAnotherSecretOrAnUndecodableOneStopsTheProof) {
    HostAPI::Invitation inv = localInvitation(nowMs() + 60'000);
    const crypto::AccountCipher stranger(platform::Bytes(16, 0x2b));
    inv.wrapped = crypto::Base64URL::encode(stranger.wrapAccountKey(device.publicKey()));
    // The wrap decodes properly but holds another secret, which surfaces as a crypto error. The
    // text below is not Base64URL at all, as % is outside its alphabet, and ends in the host's own
    // code. Both stop before an anchor is written.
    EXPECT_EQ(enrollOutcome(inv), "auth-failed");
    inv.wrapped = "%%%";
    EXPECT_EQ(enrollOutcome(inv), "startOverNoKey");
    EXPECT_EQ(enrolRequests(), 0u);
    EXPECT_FALSE(anchor());
    EXPECT_TRUE(busySpansClosed());
}

TEST_F(Enrolment, TheAutomaticSetupFinishesOnItsOwn) {
    run(setup->refreshBoardSetupNeedNow());
    EXPECT_TRUE(host.needs);
    // The refresh returns before the background work is over, so the finishing log line serves as
    // the signal.
    ASSERT_TRUE(testsupport::spinUntil([&] { return logText().find(BoardSetup::finishedLine) != std::string::npos; }));
    EXPECT_EQ(anchor()->attempt, std::nullopt);
    EXPECT_FALSE(host.needs);
    EXPECT_EQ(host.reloads, 1);
    EXPECT_TRUE(host.ownerReasons.empty());
    EXPECT_TRUE(busySpansClosed());
}

TEST_F(Enrolment, TheAutomaticSetupWithdrawsAFailedInvitationAndLogsWhy) {
    // An expiry equal to now counts as expired, so the invitation is issued but cannot be used.
    service->change([this](Board::Account& a) { a.expires = nowMs(); });
    run(setup->refreshBoardSetupNeedNow());
    // Both the invitation and its withdrawal go to this endpoint; only the body's cancel field
    // tells them apart.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        for (const auto& r : cloud.requests("api/account/orvo-invite"))
            if (r.json().contains("cancel")) return true;
        return false;
    }));
    const auto requests = cloud.requests("api/account/orvo-invite");
    EXPECT_EQ(requests.back().json(), (json{{"cancel", kGeneration}}));
    EXPECT_NE(
        logText().find(std::string(BoardSetup::unfinishedLine) + HostError::noKey().message()), std::string::npos);
    EXPECT_EQ(enrolRequests(), 0u);
    EXPECT_TRUE(busySpansClosed());

    // A fetch that fails is logged and nothing is withdrawn.
    freshState();
    // The difference is compared, not the total, so the line logged by the first half cannot
    // satisfy the wait.
    const std::size_t linesBefore = unfinishedLines();
    cloud.script("api/account/orvo-invite", Cloud::reply(500, json{{"error", "boom"}}));
    run(setup->refreshBoardSetupNeedNow());
    ASSERT_TRUE(testsupport::spinUntil([&] { return unfinishedLines() == linesBefore + 1; }));
    // The one request is the failed fetch. Without an invitation there is no generation to cancel.
    EXPECT_EQ(cloud.requests("api/account/orvo-invite").size(), 1u);
    EXPECT_TRUE(busySpansClosed());
}

TEST_F(Enrolment, TheAutomaticSetupDroppedWhileItWaitsForTheCloudEndsWithoutItsOwner) {
    // The setup waits for the cloud's answer, which comes through the event loop after the setup is gone.
    auto gate = cloud.gate("refresh");
    setup->refreshBoardSetupNeed();
    ASSERT_TRUE(testsupport::spinUntil([&] { return host.needs && gate->waiting() == 1; }));
    // Destroys the setup while its own coroutine is suspended at the gate. Whatever resumes
    // afterwards has to notice that the owner is gone before it touches it.
    setup.reset();
    gate->open();
    bool later = false;
    // Gives the resumed coroutine 200 ms of event loop time. Without the delay, the checks for
    // absent requests and log lines could pass merely because nothing had run yet.
    QTimer::singleShot(std::chrono::milliseconds(200), [&later] { later = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return later && !cloud.requests().empty(); }));
    EXPECT_TRUE(cloud.requests("api/account/orvo-invite").empty()) << "no step after the owner has gone";
    EXPECT_EQ(logText().find(BoardSetup::finishedLine), std::string::npos);
    EXPECT_EQ(logText().find(BoardSetup::unfinishedLine), std::string::npos);
}

TEST_F(Enrolment, NoSecretReachesTheLog) {
    run(setup->refreshBoardSetupNeedNow());
    // Waits for a complete run, so the log holds the lines of every step the automatic setup went
    // through.
    ASSERT_TRUE(testsupport::spinUntil([&] { return logText().find(BoardSetup::finishedLine) != std::string::npos; }));
    const std::string text = logText();
    const std::string secretText = crypto::Base64URL::encode(secret);
    EXPECT_EQ(text.find(secretText), std::string::npos);
    // Also looks for a shortened form: twelve Base64URL characters carry nine bytes (12 × 6 / 8),
    // so a log line that printed only the start of the secret would still be caught.
    EXPECT_EQ(text.find(secretText.substr(0, 12)), std::string::npos);
}

}  // namespace
}  // namespace quillmere::host::boardtest
