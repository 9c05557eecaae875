/*
 * Covers the admission of a change from a current account secret to a proposed one. A proof is a
 * fixed text sealed with an account secret at the path of one generation. A reservation that
 * carries such a proof is admitted together with both secrets and their recovery words, can be
 * sealed as a checkpoint under a separate device cipher and restored from it, and ends in keys,
 * which gives out the old and the new secret. The refusal tests start from a valid call, change
 * what one case needs and expect an exact error code, so they also pin which check answers first.
 */
#include "work/OrvoAdmission.h"

#include "core/documents/CoreError.h"
#include "core/documents/JSONValue.h"
#include "crypto/CryptoError.h"
#include "crypto/StandardBase64.h"
#include "work/tests/WorkTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace quillmere::work {
namespace {

using crypto::AccountCipher;
using crypto::Bytes;
using crypto::X25519PrivateKey;
using Code = crypto::CryptoError::Code;
using test::ThrowsCode;

constexpr const char* kUid = "u1";
constexpr const char* kHost = "host-1";
// The accepted form of a generation is 32 lower-case hex digits without dashes. The refusal cases
// are near misses of it: upper case, dashes, 31 digits and a trailing line break.
constexpr const char* kGeneration = "0123456789abcdef0123456789abcdef";
// Task ids are accepted in upper case. The lower-case form of this same id is one of the refusals.
constexpr const char* kTask = "01ARZ3NDEKTSV4RRFFQ69G5FAV";

// Views of different length are unequal. Used inside EXPECT_TRUE, a mismatch is reported as false
// without the bytes of the secrets being printed.
bool same(crypto::ByteView a, crypto::ByteView b) { return std::ranges::equal(a, b); }

// The texts and paths are written out in full because sealed values depend on them: a proof or
// checkpoint made under one path or text would no longer open or match after a change to either.
TEST(OrvoAdmissionConstants, AreTheSharedTexts) {
    EXPECT_EQ(OrvoAdmission::admissionProof, "orvo-admitted");
    EXPECT_EQ(OrvoAdmission::recoveryProof, "orvo-recovery-ok");
    EXPECT_EQ(OrvoAdmission::checkpointPath("u1", "h"), "users/u1/hosts/h/orvo-recovery-ok");
    EXPECT_EQ(OrvoAdmission::proofPath("u1", kGeneration), std::string("users/u1/orvo_versions/") + kGeneration);
}

// ---- the key proof --------------------------------------------------------------------------------

// A key proof proves its generation only when it opens with this key, at this user's path for this
// generation, to the shared admission text; a board that does not encrypt proves nothing.
TEST(KeyProof, ProvesOnlyThisKeyAtThisGeneration) {
    // The two ciphers differ in their secret, so a proof sealed by one has to fail authentication
    // under the other.
    const AccountCipher key(test::secretBytes(7));
    const AccountCipher other(test::secretBytes(8));
    const std::string path = std::string("users/u1/orvo_versions/") + kGeneration;
    const std::string otherGeneration(32, 'f');
    struct Case {
        const char* name;
        std::string proof;
        // Points at one of the ciphers above, which have to outlive the table.
        const crypto::Cipher* reader;
        std::string uid;
        std::string generation;
        std::optional<bool> proves;  // none: the opening's own error
    };
    const crypto::PassthroughCipher plain;
    // A proof that opens to the wrong text gives false, as the row with one trailing space shows,
    // whereas one that does not open throws. The pass-through cipher gives false even though its
    // proof is exactly the expected text, because reading that text proves no key.
    const std::vector<Case> cases = {
        {"this key", key.encryptField(path, std::string_view("orvo-admitted")), &key, kUid, kGeneration, true},
        {"another text", key.encryptField(path, std::string_view("orvo-admitted ")), &key, kUid, kGeneration, false},
        {"another key", other.encryptField(path, std::string_view("orvo-admitted")), &key, kUid, kGeneration,
            std::nullopt},
        {"another generation", key.encryptField(path, std::string_view("orvo-admitted")), &key, kUid, otherGeneration,
            std::nullopt},
        {"another user", key.encryptField(path, std::string_view("orvo-admitted")), &key, "u2", kGeneration,
            std::nullopt},
        {"not sealed", "orvo-admitted", &key, kUid, kGeneration, std::nullopt},
        {"a board that does not encrypt", "orvo-admitted", &plain, kUid, kGeneration, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto check = [&] { return OrvoAdmission::provesGeneration(*c.reader, c.uid, c.generation, c.proof); };
        // This tests whether an answer is expected at all and not whether it is true: a stored
        // false still takes the EXPECT_EQ branch.
        if (c.proves)
            EXPECT_EQ(check(), *c.proves);
        else
            EXPECT_THROW(check(), crypto::CryptoError);
    }
}

// ---- initial proof ------------------------------------------------------------------------------

struct InitialCall {
    std::string uid = kUid;
    std::string generation = kGeneration;
    // The task id and the sealed title belong together. Both may be absent, but one without the
    // other is refused.
    std::optional<std::string> taskID;
    std::optional<std::string> sealedTitle;
    // The account secret wrapped for the public key of the device. Unwrapping it has to give the
    // same secret that the current cipher holds.
    Bytes wrapped;
    // The recovery words are optional here. When they are given, they have to lead to the current
    // secret.
    std::optional<std::vector<std::string>> saved;
};

// Holds the two parties of the initial proof: an account cipher with a fixed secret and a device
// key that is new for each test. A wrap therefore has to be made inside the test, for this device.
class InitialProof : public ::testing::Test {
protected:
    AccountCipher current{test::secretBytes(7)};
    X25519PrivateKey device = X25519PrivateKey::generate();

    // Gives the smallest accepted call, with a wrap for this device and neither title nor words.
    // Tests add the optional parts they need.
    InitialCall valid() const {
        InitialCall call;
        call.wrapped = current.wrapAccountKey(device.publicKey());
        return call;
    }
    // Seals a title at the path of the given task. Passing an id other than the one in the call
    // makes a genuine title that is bound to the wrong task.
    std::string title(const std::string& taskId = kTask) const {
        return current.encryptField(std::string("users/u1/tasks/") + taskId + ".title", std::string_view("Buy milk"));
    }
    std::string run(const InitialCall& c) const {
        return OrvoAdmission::initialProof(
            c.uid, c.generation, c.taskID, c.sealedTitle, c.wrapped, device, current, c.saved);
    }
};

TEST_F(InitialProof, SealsTheAdmissionTextAtTheGenerationPathWithAFreshNonce) {
    InitialCall call = valid();
    call.taskID = kTask;
    call.sealedTitle = title();
    call.saved = current.toRecoveryPhrase();
    const std::string proof = run(call);
    // The proof is a sealed string that opens at proofPath for this user and generation. A second
    // run with identical input has to differ from it, so proofs cannot be compared as text.
    EXPECT_EQ(current.decryptField(OrvoAdmission::proofPath(kUid, kGeneration), std::string_view(proof)),
        OrvoAdmission::admissionProof);
    EXPECT_NE(run(call), proof);
    // Without task and title nothing is opened.
    EXPECT_NO_THROW(run(valid()));
}

TEST_F(InitialProof, Refusals) {
    // Differs from the current secret by one bit in byte 15. Its wrap is well formed and made for
    // the right device, so the refusal has to come from comparing the unwrapped secret.
    const AccountCipher offByOne([] {
        Bytes b = test::secretBytes(7);
        b[15] ^= 1;
        return b;
    }());
    const AccountCipher other(test::secretBytes(8));
    struct Case {
        const char* name;
        std::function<void(InitialCall&)> change;
        Code code;
    };
    // Failed checks of the admission itself give authFailed. Errors from unwrapping, decoding and
    // the recovery words keep their own codes, which is why badLength and unknownWord appear among
    // the rows.
    const Case cases[] = {
        {"generation in upper case", [](InitialCall& c) { c.generation = "0123456789ABCDEF0123456789ABCDEF"; },
            Code::authFailed},
        {"generation with dashes", [](InitialCall& c) { c.generation = "01234567-89ab-cdef-0123-456789abcdef"; },
            Code::authFailed},
        {"generation of 31 digits", [](InitialCall& c) { c.generation = "0123456789abcdef0123456789abcde"; },
            Code::authFailed},
        {"generation with a line break", [](InitialCall& c) { c.generation = std::string(kGeneration) + "\n"; },
            Code::authFailed},
        {"empty uid", [](InitialCall& c) { c.uid.clear(); }, Code::authFailed},
        {"uid with a slash", [](InitialCall& c) { c.uid = "u1/x"; }, Code::authFailed},
        {"task id without a title", [](InitialCall& c) { c.taskID = kTask; }, Code::authFailed},
        {"title without a task id", [this](InitialCall& c) { c.sealedTitle = title(); }, Code::authFailed},
        {"task id of the wrong form",
            [this](InitialCall& c) {
                // The title is sealed for the same lower-case id, so it would open, which leaves
                // the form of the id as the reason for the refusal.
                c.taskID = "01arz3ndektsv4rrffq69g5fav";
                c.sealedTitle = title("01arz3ndektsv4rrffq69g5fav");
            },
            Code::authFailed},
        {"wrapped secret one byte off",
            [&](InitialCall& c) { c.wrapped = offByOne.wrapAccountKey(device.publicKey()); }, Code::authFailed},
        {"damaged wrap passes the unwrap's error", [](InitialCall& c) { c.wrapped.resize(20); }, Code::badLength},
        {"title that does not decode passes its error",
            [](InitialCall& c) {
                // The task id has to be set too, or the rule that both come together would answer
                // first with authFailed and hide the decoding error.
                c.taskID = kTask;
                c.sealedTitle = "!!";
            },
            Code::badLength},
        {"title of another task passes the opening's error",
            [this](InitialCall& c) {
                c.taskID = kTask;
                c.sealedTitle = title("01BX5ZZKBKACTAV9WEVGEMMVRZ");
            },
            Code::authFailed},
        {"saved words of another secret", [&](InitialCall& c) { c.saved = other.toRecoveryPhrase(); },
            Code::authFailed},
        {"mistyped saved words pass the words' error",
            [this](InitialCall& c) {
                // One word is replaced and the count stays right, so the error is an unknown word
                // and not a wrong phrase length.
                c.saved = current.toRecoveryPhrase();
                (*c.saved)[3] = "qqqqqq";
            },
            Code::unknownWord},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A new valid call for each row keeps the change of one case from reaching the next.
        InitialCall call = valid();
        k.change(call);
        EXPECT_THAT([&] { run(call); }, ThrowsCode(k.code));
    }
}

// ---- reservations -------------------------------------------------------------------------------

struct ReservationCall {
    OrvoAdmission::Reservation ticket;
    std::string uid = kUid;
    std::string host = kHost;
    // Has to agree with the epoch in the ticket: both absent, or both present and equal.
    std::optional<std::string> epoch;
    // The secrets are kept as bytes and become ciphers in admit, so a case can change them before
    // the call.
    Bytes current = test::secretBytes(7);
    Bytes proposed = test::secretBytes(9);
    std::vector<std::string> savedCurrent;
    std::vector<std::string> savedProposed;
};

// A reservation id is a lower-case UUID with dashes. Both the upper-case form and the form without
// dashes are refused.
constexpr const char* kId = "6f1c2b4e-8a3d-4e5f-9a0b-1c2d3e4f5a6b";
// Unlike the id, an epoch is accepted in upper case.
constexpr const char* kEpoch = "0B3E8C1D-2F4A-4B6C-8D9E-0F1A2B3C4D5E";

// Seals a proof as the holder of the key would. The other text serves the case in which the proof
// opens but does not say what it should.
std::string proofOf(const AccountCipher& key, const std::string& uid, const std::string& generation,
    std::string_view text = OrvoAdmission::admissionProof) {
    return key.encryptField(OrvoAdmission::proofPath(uid, generation), text);
}

ReservationCall validReservation() {
    ReservationCall c;
    const AccountCipher current(c.current);
    // The fields are, in order, id, uid, pairing, instance, previous, proof and epoch. The proof
    // is sealed with the current secret at the path of the previous generation, and the instance
    // is two runs of digits joined by one dot.
    c.ticket = {kId, kUid, kHost, "1712345678.42", kGeneration, proofOf(current, kUid, kGeneration), std::nullopt};
    c.savedCurrent = current.toRecoveryPhrase();
    c.savedProposed = AccountCipher(c.proposed).toRecoveryPhrase();
    return c;
}

// The constructor makes every check and throws on a refusal, so an OrvoAdmission that exists has
// passed them.
OrvoAdmission admit(const ReservationCall& c) {
    return OrvoAdmission(c.ticket, c.uid, c.host, c.epoch, AccountCipher(c.current), AccountCipher(c.proposed),
        c.savedCurrent, c.savedProposed);
}

TEST(OrvoAdmissionReservation, AValidReservationIsKept) {
    const ReservationCall call = validReservation();
    EXPECT_EQ(admit(call).ticket(), call.ticket);

    // With an epoch on both sides the ticket is accepted too and keeps it.
    ReservationCall withEpoch = validReservation();
    withEpoch.ticket.epoch = kEpoch;
    withEpoch.epoch = kEpoch;
    EXPECT_EQ(admit(withEpoch).ticket().epoch, std::optional<std::string>(kEpoch));
}

TEST(OrvoAdmissionReservation, Refusals) {
    struct Case {
        const char* name;
        std::function<void(ReservationCall&)> change;
        Code code;
    };
    // Seals a new proof after previous has changed. Without it the old proof would no longer open
    // at the new path, and the case would be refused for the proof and not for the value of
    // previous.
    const auto reproof = [](ReservationCall& c) {
        c.ticket.proof = proofOf(AccountCipher(c.current), kUid, c.ticket.previous);
    };
    // A host or uid that cannot form a path gives badPath here, while initialProof answers
    // authFailed for the same kind of uid. A mismatch between the ticket and the arguments is
    // authFailed.
    const Case cases[] = {
        {"empty host", [](ReservationCall& c) { c.host.clear(); }, Code::badPath},
        {"uid with a slash", [](ReservationCall& c) { c.uid = "u1/x"; }, Code::badPath},
        {"ticket of another user", [](ReservationCall& c) { c.ticket.uid = "u2"; }, Code::authFailed},
        {"ticket of another computer", [](ReservationCall& c) { c.ticket.pairing = "host-2"; }, Code::authFailed},
        {"epoch against no epoch argument", [](ReservationCall& c) { c.ticket.epoch = kEpoch; }, Code::authFailed},
        {"epoch argument against no epoch", [](ReservationCall& c) { c.epoch = kEpoch; }, Code::authFailed},
        {"epochs that differ",
            [](ReservationCall& c) {
                // Both are valid UUIDs and differ in the first digit, so the comparison is the one
                // rule that can refuse them.
                c.ticket.epoch = kEpoch;
                c.epoch = "1B3E8C1D-2F4A-4B6C-8D9E-0F1A2B3C4D5E";
            },
            Code::authFailed},
        {"epoch that is not a UUID",
            [](ReservationCall& c) {
                // The two sides agree, which leaves the form of the epoch as the reason for the
                // refusal.
                c.ticket.epoch = "board-1";
                c.epoch = "board-1";
            },
            Code::authFailed},
        {"id in upper case", [](ReservationCall& c) { c.ticket.id = "6F1C2B4E-8A3D-4E5F-9A0B-1C2D3E4F5A6B"; },
            Code::authFailed},
        {"id without dashes", [](ReservationCall& c) { c.ticket.id = "6f1c2b4e8a3d4e5f9a0b1c2d3e4f5a6b"; },
            Code::authFailed},
        {"instance with two dots", [](ReservationCall& c) { c.ticket.instance = "1.2.3"; }, Code::authFailed},
        {"instance without a dot", [](ReservationCall& c) { c.ticket.instance = "12"; }, Code::authFailed},
        {"instance with a trailing line break", [](ReservationCall& c) { c.ticket.instance = "1.2\n"; },
            Code::authFailed},
        {"previous in upper case",
            [&](ReservationCall& c) {
                c.ticket.previous = "0123456789ABCDEF0123456789ABCDEF";
                reproof(c);
            },
            Code::authFailed},
        {"previous equal to the id without dashes",
            [&](ReservationCall& c) {
                // This is kId with its dashes removed and is a well-formed generation in itself.
                // It is refused because the generation to be replaced may not be the one the
                // reservation stands for.
                c.ticket.previous = "6f1c2b4e8a3d4e5f9a0b1c2d3e4f5a6b";
                reproof(c);
            },
            Code::authFailed},
        {"equal secrets, refused before any phrase is checked",
            [](ReservationCall& c) {
                // Both word lists are unusable and would raise the errors of the words if they
                // were read first. Getting authFailed shows that the secrets are compared before
                // that.
                c.proposed = c.current;
                c.savedCurrent = {"not", "words"};
                c.savedProposed = {};
            },
            Code::authFailed},
        {"mistyped current words pass the words' error", [](ReservationCall& c) { c.savedCurrent[0] = "qqqqqq"; },
            Code::unknownWord},
        {"too few proposed words pass the words' error", [](ReservationCall& c) { c.savedProposed.pop_back(); },
            Code::badPhraseLength},
        {"current words of the proposed secret", [](ReservationCall& c) { c.savedCurrent = c.savedProposed; },
            Code::authFailed},
        {"proof sealed for another generation",
            [](ReservationCall& c) {
                // The text and the key are right, but the seal is bound to another generation, so
                // it does not open at the path of this ticket.
                c.ticket.proof = proofOf(AccountCipher(c.current), kUid, "ffffffffffffffffffffffffffffffff");
            },
            Code::authFailed},
        {"proof of another text",
            [](ReservationCall& c) {
                // The text has the same length and differs in its last letter. The proof opens,
                // and the comparison of the text is what refuses it.
                c.ticket.proof = proofOf(AccountCipher(c.current), kUid, kGeneration, "orvo-admittee");
            },
            Code::authFailed},
        {"proof that does not decode", [](ReservationCall& c) { c.ticket.proof = "%%"; }, Code::badLength},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ReservationCall call = validReservation();
        k.change(call);
        EXPECT_THAT([&] { admit(call); }, ThrowsCode(k.code));
    }
}

// The record as the service exchanges it.

TEST(OrvoAdmissionReservation, KeysAreTheFieldNamesAndTheEpochIsOmittedWhenAbsent) {
    const OrvoAdmission::Reservation plain{
        "0f0e0d0c-0b0a-4908-8706-050403020100", "u", "h", "1.2", std::string(32, 'a'), "proof", {}};
    // The exact text is compared, which fixes the key names and their alphabetical order, and
    // shows that an absent epoch is left out and not written as null.
    EXPECT_EQ(core::wire::encode(plain),
        R"({"id":"0f0e0d0c-0b0a-4908-8706-050403020100","instance":"1.2","pairing":"h","previous":")" +
            std::string(32, 'a') + R"(","proof":"proof","uid":"u"})");
    OrvoAdmission::Reservation withEpoch = plain;
    // This is no UUID and still survives the round trip: decoding does not check the form of the
    // fields, which is left to the admission.
    withEpoch.epoch = "e";
    EXPECT_EQ(core::wire::decode<OrvoAdmission::Reservation>(core::wire::encode(withEpoch)), withEpoch);
    EXPECT_EQ(core::wire::decode<OrvoAdmission::Reservation>(core::wire::encode(plain)), plain);
}

// Starts from a record with all seven fields and removes one at a time, so the missing key is the
// sole difference from a record that decodes.
TEST(OrvoAdmissionReservation, EveryKeyButTheEpochIsRequired) {
    for (const char* key : {"id", "uid", "pairing", "instance", "previous", "proof"}) {
        auto object = core::wire::toJSON(OrvoAdmission::Reservation{"i", "u", "p", "1.1", "g", "f", "e"});
        object.objectValue()->erase(key);
        EXPECT_THAT([&] { core::wire::fromJSON<OrvoAdmission::Reservation>(object); },
            test::ThrowsCode(core::CoreError::Code::missingKey))
            << key;
    }
}

// ---- checkpoint and keys ------------------------------------------------------------------------

TEST(OrvoAdmissionCheckpoint, RoundTripsForTheSameUserAndComputerOnly) {
    // The checkpoint is sealed with the device cipher at a path made from the user and the host.
    // The restored admission needs no ticket, secrets or words from the caller, because all it has
    // to know is inside.
    const ReservationCall call = validReservation();
    const OrvoAdmission admission = admit(call);
    const AccountCipher device(test::secretBytes(3));
    const Bytes checkpoint = admission.checkpoint(device);

    const OrvoAdmission restored(checkpoint, device, kUid, kHost);
    EXPECT_EQ(restored.ticket(), call.ticket);
    const auto keys = restored.keys(call.ticket, call.current, std::nullopt);
    EXPECT_TRUE(same(keys.oldSecret.view(), call.current));
    EXPECT_TRUE(same(keys.newSecret.view(), call.proposed));

    // Another host or user leads to another path and another device to another secret, so the seal
    // does not open and the result is authFailed. An empty uid fails earlier, when the path is
    // built, and gives badPath.
    EXPECT_THAT([&] { OrvoAdmission(checkpoint, device, kUid, "host-2"); }, ThrowsCode(Code::authFailed));
    EXPECT_THAT([&] { OrvoAdmission(checkpoint, device, "u2", kHost); }, ThrowsCode(Code::authFailed));
    EXPECT_THAT([&] { OrvoAdmission(checkpoint, AccountCipher(test::secretBytes(4)), kUid, kHost); },
        ThrowsCode(Code::authFailed));
    EXPECT_THAT([&] { OrvoAdmission(checkpoint, device, "", kHost); }, ThrowsCode(Code::badPath));
}

// A checkpoint holds both board secrets. Sealed with one of them, it could be opened by a holder
// of that secret and not just by the device, so either one is refused as the device key.
TEST(OrvoAdmissionCheckpoint, RefusesADeviceCipherCarryingABoardSecret) {
    const ReservationCall call = validReservation();
    const OrvoAdmission admission = admit(call);
    EXPECT_THAT([&] { admission.checkpoint(AccountCipher(call.current)); }, ThrowsCode(Code::badKey));
    EXPECT_THAT([&] { admission.checkpoint(AccountCipher(call.proposed)); }, ThrowsCode(Code::badKey));
}

// The record is sealed by the right device at the right path, so it opens. What refuses it is the
// ticket inside, whose pairing does not match the host of the path, and that is badPath and not
// authFailed.
TEST(OrvoAdmissionCheckpoint, ARecordNamingAnotherComputerAtThisPathIsBadPath) {
    const ReservationCall call = validReservation();
    OrvoAdmission::Pending pending{call.ticket, crypto::SecretBytes(crypto::ByteView(call.current)),
        crypto::SecretBytes(crypto::ByteView(call.proposed))};
    pending.ticket.pairing = "host-2";
    const AccountCipher device(test::secretBytes(3));
    // Builds the sealed record by hand, because an admitted reservation always names its own host
    // and checkpoint could not produce this mismatch.
    const Bytes forged =
        device.encryptField(OrvoAdmission::checkpointPath(kUid, kHost), OrvoAdmission::encodePending(pending).view());
    EXPECT_THAT([&] { OrvoAdmission(forged, device, kUid, kHost); }, ThrowsCode(Code::badPath));
}

TEST(OrvoAdmissionCheckpoint, PendingRecordCarriesPaddedStandardBase64) {
    const ReservationCall call = validReservation();
    const OrvoAdmission::Pending pending{call.ticket, crypto::SecretBytes(crypto::ByteView(call.current)),
        crypto::SecretBytes(crypto::ByteView(call.proposed))};
    const crypto::SecretBytes json = OrvoAdmission::encodePending(pending);
    const core::JSONValue value = core::readWireJSON(json.textView());
    const std::string* current = value.find("current")->stringValue();
    ASSERT_NE(current, nullptr);
    EXPECT_TRUE(*current == crypto::StandardBase64::encode(call.current));
    // Two padding signs mean that the length of the secret leaves one byte over a multiple of
    // three. They have to be kept in the record.
    EXPECT_TRUE(current->ends_with("=="));
    // A UUID with dashes has 32 digits and 4 dashes, so the id is stored in the form in which it
    // was given.
    EXPECT_EQ(value.find("ticket")->find("id")->stringValue()->size(), 36u);
    EXPECT_TRUE(OrvoAdmission::decodePending(json.textView()) == pending);

    // The empty ticket is reported first, although the two secrets are unusable too.
    EXPECT_THAT([] { OrvoAdmission::decodePending(R"({"current":"AAAA","proposed":"AAAA","ticket":{}})"); },
        ThrowsCode(core::CoreError::Code::missingKey));
    // With a complete ticket the secrets themselves are refused. AAAA is valid base64 but stands
    // for just three bytes, far fewer than a secret has.
    EXPECT_THAT(
        [&] {
            OrvoAdmission::decodePending(R"({"current":"AAAA","proposed":"AAAA","ticket":)" +
                core::writeWireJSON(core::wire::toJSON(call.ticket)) + "}");
        },
        ThrowsCode(core::CoreError::Code::dataCorrupted));
}

// The caller hands back the reservation as confirmed and the secret it holds now. Every field of
// the reservation has to match the admitted one, and the secret has to be one of the two that the
// admission knows.
TEST(OrvoAdmissionKeys, OnlyTheSameReservationAndAKnownSecretEndTheAdmission) {
    const ReservationCall call = validReservation();
    const OrvoAdmission admission = admit(call);
    const Bytes stranger = test::secretBytes(5);

    // A computer that already switched to the new secret gets the same pair.
    const auto switched = admission.keys(call.ticket, call.proposed, crypto::ByteView(call.current));
    EXPECT_TRUE(same(switched.oldSecret.view(), call.current));
    EXPECT_TRUE(same(switched.newSecret.view(), call.proposed));

    struct Case {
        const char* name;
        std::function<void(OrvoAdmission::Reservation&)> change;
    };
    // Each row alters one field of the ticket. The proof row picks A or B depending on the present
    // last character, so the result is sure to differ.
    const Case changed[] = {
        {"proof one character off",
            [](OrvoAdmission::Reservation& r) { r.proof.back() = r.proof.back() == 'A' ? 'B' : 'A'; }},
        {"an epoch where none was", [](OrvoAdmission::Reservation& r) { r.epoch = kEpoch; }},
        {"another instance", [](OrvoAdmission::Reservation& r) { r.instance = "1712345678.43"; }},
        {"another id", [](OrvoAdmission::Reservation& r) { r.id = "7f1c2b4e-8a3d-4e5f-9a0b-1c2d3e4f5a6b"; }},
    };
    for (const Case& k : changed) {
        SCOPED_TRACE(k.name);
        // Works on a copy, so the admitted ticket stays intact for the rows that follow and for
        // the checks after the loop.
        OrvoAdmission::Reservation confirmed = call.ticket;
        k.change(confirmed);
        EXPECT_THAT([&] { admission.keys(confirmed, call.current, std::nullopt); }, ThrowsCode(Code::authFailed));
    }
    EXPECT_THAT([&] { admission.keys(call.ticket, stranger, std::nullopt); }, ThrowsCode(Code::authFailed));
    // The proposed secret is accepted above with the current one beside it. Given in both places
    // it is refused, so the last argument is checked and not just passed along.
    EXPECT_THAT([&] { admission.keys(call.ticket, call.proposed, crypto::ByteView(call.proposed)); },
        ThrowsCode(Code::authFailed));
}

}  // namespace
}  // namespace quillmere::work
