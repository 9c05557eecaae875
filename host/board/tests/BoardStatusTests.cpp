/*
 * Drives the board setup against a scripted cloud and an in-memory keychain and checks the two
 * judgements it makes before any enrolment. One is whether this computer still needs setup, which
 * ends up in host.needs and may start the automatic setup in the background. The other is whether
 * the keychain's anchor and the account document together describe a confirmed board for this
 * pairing. Cases arrange the fixture's shared host, keychain and cloud first and call the setup
 * afterwards, so a table has to reset or rewrite that state for each row.
 */
#include "host/board/tests/BoardFixture.h"

#include "crypto/CryptoError.h"

namespace quillmere::host::boardtest {
namespace {

using Code = HostError::Code;
using nlohmann::json;

// ---- setup need --------------------------------------------------------------------------------

class SetupNeed : public BoardTest {
public:
    // The automatic setup's first step files a device report, so reports count its starts.
    int autoStarts() const { return host.reports; }
};

TEST_F(SetupNeed, Table) {
    struct Case {
        const char* name;
        std::function<void(SetupNeed&)> arrange;
        bool needed;
    };
    const Case cases[] = {
        {"not a production host", [](SetupNeed& t) { t.host.production = false; }, false},
        {"runs elsewhere, whatever it holds", [](SetupNeed& t) { t.host.runs = false; }, false},
        {"not paired", [](SetupNeed& t) { t.host.who.reset(); }, false},
        {"the review account",
            [](SetupNeed& t) {
                t.host.who = PairingIdentity{"review_quillmere", "host-1", std::nullopt, {}};
            },
            false},
        {"no anchor", [](SetupNeed&) {}, true},
        {"an anchor of another computer",
            [](SetupNeed& t) {
                t.storeAnchor(std::nullopt);
                t.host.who = identity("host-2");
            },
            true},
        {"an anchor with an attempt and the same secret", [](SetupNeed& t) { t.storeAnchor(kGeneration); }, true},
        {"a confirmed anchor of the same secret", [](SetupNeed& t) { t.storeAnchor(std::nullopt); }, false},
        {"a confirmed anchor of another secret",
            [](SetupNeed& t) { t.storeAnchor(std::nullopt, platform::Bytes(16, 0x2b)); }, true},
        {"a confirmed anchor and no account secret",
            [](SetupNeed& t) {
                t.storeAnchor(std::nullopt);
                t.keychain->items().remove(Item::accountSecret);
            },
            true},
        {"a confirmed anchor and an unreadable keychain",
            [](SetupNeed& t) {
                // The fault names the account secret alone, so the anchor can still be read. The
                // row shows that a failed read of the secret counts as a need, just as an absent
                // secret does.
                t.storeAnchor(std::nullopt);
                t.store->memory.fail(platform::MemoryKeychain::Op::read,
                    platform::KeychainStatus::interactionNotAllowed, "account-secret");
            },
            true},
        {"an unreadable anchor",
            [](SetupNeed& t) {
                t.storeAnchor(std::nullopt);
                t.store->memory.fail(platform::MemoryKeychain::Op::read,
                    platform::KeychainStatus::interactionNotAllowed, "orvo-verified-key");
            },
            true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        freshState();
        // Begins with the opposite of the expected answer. A row with needed = true starts from
        // host.needs = false, so a refresh that never sets the flag fails the row instead of
        // passing by luck.
        host.needs = !k.needed;
        k.arrange(*this);
        // Nothing answers the automatic setup's work in this table: the service refuses it.
        cloud.script("api/account/orvo-invite", Cloud::reply(500, json{{"error", "boom"}}, -1));
        run(setup->refreshBoardSetupNeedNow());
        EXPECT_EQ(host.needs, k.needed);
        // Rows that do need setup make no claim about starts here; the next test counts those.
        if (!k.needed) {
            EXPECT_EQ(autoStarts(), 0);
        }
        // The refresh can return while the automatic setup it started is still running. Without
        // this wait, the next row's freshState would replace the state under a step in progress.
        ASSERT_TRUE(testsupport::spinUntil([&] { return !host.busy; }));
    }
}

TEST_F(SetupNeed, NoAnchorStartsTheAutomaticSetupOncePerUserAndComputer) {
    // The refused invitation leaves the board unconfirmed, so the second refresh below meets the
    // same need. Only the remembered key then keeps a second setup from starting.
    cloud.script("api/account/orvo-invite", Cloud::reply(500, json{{"error", "boom"}}, -1));
    run(setup->refreshBoardSetupNeedNow());
    EXPECT_TRUE(host.needs);
    // The key joins the user and the computer with a slash, so a change of either gives a new key
    // and one more automatic try.
    EXPECT_EQ(setup->autoEnrollTried(), std::optional<std::string>("uid-1/host-1"));
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return !cloud.requests("api/account/orvo-invite").empty() && !host.busy; }));
    EXPECT_EQ(autoStarts(), 1);

    run(setup->refreshBoardSetupNeedNow());
    EXPECT_EQ(autoStarts(), 1);
    EXPECT_EQ(cloud.requests("api/account/orvo-invite").size(), 1u);

    // Another pairing is another key.
    host.who = identity("host-2");
    run(setup->refreshBoardSetupNeedNow());
    EXPECT_EQ(setup->autoEnrollTried(), std::optional<std::string>("uid-1/host-2"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return autoStarts() == 2 && !host.busy; }));
}

// Calls the automatic start directly, without the need check in front of it. A blocked start must
// also leave autoEnrollTried empty: if the key were recorded here, the single try for this user
// and computer would be spent before the obstacle had gone.
TEST_F(SetupNeed, TheAutomaticSetupNeedsItsPreconditionsAndBothKeys) {
    struct Case {
        const char* name;
        std::function<void(SetupNeed&)> arrange;
    };
    const Case cases[] = {
        {"readable board", [](SetupNeed& t) { t.host.readable = true; }},
        {"a board move runs", [](SetupNeed& t) { t.host.move = BoardMoveStates::Paused{true}; }},
        {"another step runs", [](SetupNeed& t) { t.host.busy = true; }},
        {"no device key", [](SetupNeed& t) { t.keychain->items().remove(Item::deviceKey); }},
        {"an unreadable device key",
            [](SetupNeed& t) {
                t.store->memory.fail(
                    platform::MemoryKeychain::Op::read, platform::KeychainStatus::interactionNotAllowed, "device-key");
            }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        freshState();
        k.arrange(*this);
        run(setup->startAutoBoardSetupNow());
        EXPECT_EQ(setup->autoEnrollTried(), std::nullopt);
        EXPECT_EQ(autoStarts(), 0);
    }
}

// ---- board status ------------------------------------------------------------------------------

class Status : public BoardTest {
public:
    // An anchor without an attempt is a confirmed one, so each test starts with this computer's
    // half in order and differs by what it then does to the document or the keychain.
    void SetUp() override { storeAnchor(std::nullopt); }
    // Changes a copy and puts the whole document back. The document has to exist already, because
    // the lookup is dereferenced unchecked; call storeConfirmedBoard first.
    void edit(const std::function<void(json&)>& change) {
        json doc = *cloud.document("users/uid-1");
        change(doc);
        cloud.putDocument("users/uid-1", doc);
    }
};

// Without arguments the status judges only the stored state. With a generation and a proof, both
// must also equal what the document holds: the right proof under another generation is refused,
// and so is the stored proof with one character added.
TEST_F(Status, ConfirmedForThisComputer) {
    storeConfirmedBoard();
    EXPECT_TRUE(status());
    const std::string proof = (*cloud.document("users/uid-1"))["orvo_key_proof"]["stringValue"];
    EXPECT_TRUE(status(kGeneration, proof));
    EXPECT_THAT([&] { status(kOtherGeneration, proof); }, ThrowsCode(Code::startOverNoKey));
    EXPECT_THAT([&] { status(kGeneration, proof + "x"); }, ThrowsCode(Code::startOverNoKey));
}

// False means that nothing has been set up and setup may go ahead. It is kept apart from the
// startOverNoKey error, which the next test expects for a board that exists but contradicts
// itself.
TEST_F(Status, NotSetUpYet) {
    keychain->items().remove(Item::orvoVerifiedKey);
    EXPECT_FALSE(status()) << "no anchor";
    storeAnchor(std::nullopt);
    cloud.putDocument("users/uid-1", json{{"hosting", {{"stringValue", "device"}}}});
    EXPECT_FALSE(status()) << "no board fields";
    cloud.putDocument("users/uid-1", json::object());
    EXPECT_FALSE(status()) << "no fields at all";
}

TEST_F(Status, InconsistentBoardsAreNoKey) {
    struct Case {
        const char* name;
        std::function<void(json&)> change;
    };
    const Case cases[] = {
        {"board_sealed false",
            [](json& d) {
                d["board_sealed"] = {{"booleanValue", false}};
            }},
        {"board_sealed missing", [](json& d) { d.erase("board_sealed"); }},
        {"orvo_writes as text",
            [](json& d) {
                d["orvo_writes"] = {{"stringValue", "true"}};
            }},
        {"hosting elsewhere",
            [](json& d) {
                d["hosting"] = {{"stringValue", "cloud"}};
            }},
        {"protocol 2",
            [](json& d) {
                d["orvo_enrollment"]["mapValue"]["fields"]["protocol"] = {{"integerValue", "2"}};
            }},
        {"protocol as text",
            [](json& d) {
                // Integers travel as text in this typed form, so "1" here has the expected
                // characters and only the type tag is wrong. The row fails if the tag is ignored.
                d["orvo_enrollment"]["mapValue"]["fields"]["protocol"] = {{"stringValue", "1"}};
            }},
        {"another instance",
            [](json& d) {
                d["orvo_enrollment"]["mapValue"]["fields"]["instance"] = {{"stringValue", "1.2"}};
            }},
        {"another computer enrolled",
            [](json& d) {
                d["orvo_enrollment"]["mapValue"]["fields"]["pairing"] = {{"stringValue", "host-2"}};
            }},
        {"no generation", [](json& d) { d.erase("orvo_generation"); }},
        {"no key proof", [](json& d) { d.erase("orvo_key_proof"); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each row starts again from a good board, which undoes the previous edit and leaves one
        // field as the sole reason for the refusal.
        storeConfirmedBoard();
        edit(k.change);
        EXPECT_THAT([&] { status(); }, ThrowsCode(Code::startOverNoKey));
    }
}

TEST_F(Status, AKeyProofOfAnotherGenerationPassesTheOpeningsError) {
    // The right secret is used, but the proof is sealed at the path of another generation. Since
    // the path is bound into the sealing, opening it at the document's own generation fails, and
    // that crypto error comes out as it is, not as startOverNoKey.
    const crypto::AccountCipher cipher(secret);
    const std::string foreign = cipher.encryptField(
        work::OrvoAdmission::proofPath("uid-1", kOtherGeneration), work::OrvoAdmission::admissionProof);
    cloud.putDocument("users/uid-1", Board::boardFields("host-1", kInstance, kGeneration, foreign));
    EXPECT_THAT([&] { status(); }, ThrowsCode(crypto::CryptoError::Code::authFailed));

    storeConfirmedBoard(kGeneration, kInstance, "orvo-admittee");
    EXPECT_THAT([&] { status(); }, ThrowsCode(Code::startOverNoKey)) << "opens to another text";
}

TEST_F(Status, RefusesWhatChangedOrIsMissing) {
    // An absent document is an error, whereas a document without fields merely answers false.
    EXPECT_THAT([&] { status(); }, ThrowsCode(Code::startOverNoKey)) << "no account document";

    storeConfirmedBoard();
    // The anchor still holds the first secret, so the two keychain items now disagree while the
    // document is unchanged.
    keychain->items().write(Item::accountSecret, platform::Bytes(16, 0x2b));
    EXPECT_THAT([&] { status(); }, ThrowsCode(Code::startOverNoKey)) << "another account secret";
    keychain->items().write(Item::accountSecret, secret);

    // Unpaired while the document was read.
    auto gate = cloud.gate("document.get");
    bool done = false;
    std::optional<std::string> outcomeText;
    auto task = [&]() -> QCoro::Task<> {
        try {
            co_await setup->boardStatus(identity(), std::nullopt, std::nullopt);
            outcomeText = "ok";
        } catch (const HostError& e) {
            outcomeText = std::string(toString(e.code()));
        }
        done = true;
    }();
    // Once a read is held at the gate, the checks before it have passed with the pairing in place.
    // Unpairing only now means the refusal must come from a check made after the read.
    ASSERT_TRUE(testsupport::spinUntil([&] { return gate->waiting() == 1; }));
    host.who.reset();
    gate->open();
    ASSERT_TRUE(testsupport::spinUntil([&] { return done; }));
    EXPECT_EQ(outcomeText, std::optional<std::string>("startOverNoKey"));

    // The pairing is restored first, so that the error below can only be the keychain's.
    host.who = identity();
    store->memory.fail(
        platform::MemoryKeychain::Op::read, platform::KeychainStatus::interactionNotAllowed, "orvo-verified-key");
    EXPECT_THAT([&] { status(); }, ThrowsCode(Code::keychainFailed)) << "the keychain's error passes on";
}

}  // namespace
}  // namespace quillmere::host::boardtest
