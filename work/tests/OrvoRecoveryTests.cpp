/*
 * Exercises moving sealed account data from one generation to the next when the account key
 * changes. The fixture holds an old and a new key, a generation for each, and one proof per pair;
 * together with both recovery phrases these build an OrvoRecovery. That object then stages a
 * value, opening it with the old key at its old path and sealing it with the new key at its new
 * path, and verifies the result against the original. The tests cover UUID text forms, the proofs,
 * construction, the accepted path shapes and the errors for everything refused.
 */
#include "work/OrvoRecovery.h"

#include "core/documents/CoreError.h"
#include "core/documents/JSONValue.h"
#include "crypto/CryptoError.h"
#include "work/OrvoAdmission.h"
#include "work/tests/WorkTestSupport.h"

#include <gtest/gtest.h>

namespace quillmere::work {
namespace {

using crypto::AccountCipher;
using crypto::Bytes;
using Code = crypto::CryptoError::Code;
using test::ThrowsCode;

constexpr const char* kItem = "01ARZ3NDEKTSV4RRFFQ69G5FAV";
constexpr const char* kOtherItem = "01BX5ZZKBKACTAV9WEVGEMMVRZ";
constexpr const char* kMessage = "01H8XGJWBWBAQ4Z4DXK9Y3M1QA";

// Dereferences the parse result unchecked, so pass only well-formed UUID literals.
BoardUUID uuid(const char* text) { return *BoardUUID::parse(text); }

class Recovery : public ::testing::Test {
protected:
    // Declaration order matters: the proofs below are initialised from these keys and generations,
    // so they must stay after them.
    AccountCipher oldKey{test::secretBytes(7)};
    AccountCipher newKey{test::secretBytes(9)};
    BoardUUID g1 = uuid("0b3e8c1d-2f4a-4b6c-8d9e-0f1a2b3c4d5e");
    // Written in upper case while g1 is in lower case, so the path tests also show that the case
    // of the input does not reach the folder name.
    BoardUUID g2 = uuid("A1B2C3D4-E5F6-4789-9ABC-DEF012345678");
    OrvoRecovery::Proof current{"u1", std::nullopt, g1, oldKey};
    OrvoRecovery::Proof proposed{"u1", std::nullopt, g2, newKey};

    OrvoRecovery recovery() const {
        return OrvoRecovery(
            "u1", std::nullopt, current, proposed, oldKey.toRecoveryPhrase(), newKey.toRecoveryPhrase());
    }
    // Builds a data path whose generation folder uses generationName(), 32 lower-case hex digits
    // without dashes. For g1, root "orvo" and rest "recordings/X/0" it gives
    // "users/u1/orvo/0b3e8c1d2f4a4b6c8d9e0f1a2b3c4d5e/recordings/X/0".
    std::string under(
        const BoardUUID& g, const std::string& root, const std::string& rest, const std::string& uid = "u1") const {
        return "users/" + uid + "/" + root + "/" + g.generationName() + "/" + rest;
    }
};

TEST(BoardUUIDText, ReadsEitherCaseAndWritesEachUsesForm) {
    const auto id = BoardUUID::parse("0B3E8c1d-2f4a-4b6c-8d9e-0f1a2b3c4d5e");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->upperText(), "0B3E8C1D-2F4A-4B6C-8D9E-0F1A2B3C4D5E");
    EXPECT_EQ(id->lowerText(), "0b3e8c1d-2f4a-4b6c-8d9e-0f1a2b3c4d5e");
    EXPECT_EQ(id->generationName(), "0b3e8c1d2f4a4b6c8d9e0f1a2b3c4d5e");
    // In order: no dashes, one digit short, empty, a non-hex "g", a dash moved one place (groups
    // of 8-5-3-4-12, so the length is still 36), and a trailing line break. A check of length and
    // characters alone would let the moved dash through.
    for (const char* bad : {"0b3e8c1d2f4a4b6c8d9e0f1a2b3c4d5e", "0b3e8c1d-2f4a-4b6c-8d9e-0f1a2b3c4d5", "",
             "0b3e8c1d-2f4a-4b6c-8d9e-0f1a2b3c4d5g", "0b3e8c1d-2f4a4-b6c-8d9e-0f1a2b3c4d5e",
             "0b3e8c1d-2f4a-4b6c-8d9e-0f1a2b3c4d5e\n"})
        EXPECT_FALSE(BoardUUID::parse(bad)) << bad;
}

TEST_F(Recovery, ProofBindsItsPathAndRoundTripsThroughJSON) {
    // Without an epoch the path has "original" in the epoch's place. The generation here is the
    // dashed upper-case form, unlike the dashless folder name used for data.
    EXPECT_EQ(OrvoRecovery::Proof::path("u1", std::nullopt, g1),
        "users/u1/recovery/original/0B3E8C1D-2F4A-4B6C-8D9E-0F1A2B3C4D5E");
    // The sealed text opens at the proof's own path and yields a fixed value, so opening it shows
    // which key made the proof and for which user, epoch and generation.
    EXPECT_EQ(
        oldKey.decryptField(OrvoRecovery::Proof::path("u1", std::nullopt, g1), std::string_view(current.sealed())),
        OrvoAdmission::recoveryProof);

    const core::JSONValue json = core::readWireJSON(current.toJSON());
    EXPECT_EQ(*json.find("generation")->stringValue(), "0B3E8C1D-2F4A-4B6C-8D9E-0F1A2B3C4D5E");
    // A missing epoch is left out of the JSON altogether, not written as null.
    EXPECT_EQ(json.find("epoch"), nullptr);
    EXPECT_EQ(OrvoRecovery::Proof::fromJSON(current.toJSON()), current);

    const std::string epoch = "5D4C3B2A-1F0E-4D9C-8B7A-6F5E4D3C2B1A";
    const OrvoRecovery::Proof withEpoch("u1", epoch, g1, oldKey);
    EXPECT_EQ(OrvoRecovery::Proof::fromJSON(withEpoch.toJSON()), withEpoch);
    EXPECT_EQ(OrvoRecovery::Proof::path("u1", epoch, g1), "users/u1/recovery/" + epoch + "/" + g1.upperText());

    EXPECT_THAT([&] { OrvoRecovery::Proof("u1", "not-a-uuid", g1, oldKey); }, ThrowsCode(Code::badPath));
    EXPECT_THAT([&] { OrvoRecovery::Proof("", std::nullopt, g1, oldKey); }, ThrowsCode(Code::badPath));
    // Malformed stored JSON is reported as a CoreError, whereas bad constructor arguments above
    // give a CryptoError; callers have to handle both.
    EXPECT_THAT([&] { OrvoRecovery::Proof::fromJSON(R"({"uid":"u1","generation":"nope","sealed":"x"})"); },
        ThrowsCode(core::CoreError::Code::dataCorrupted));
}

TEST_F(Recovery, MakingOneHoldsBothGenerations) {
    const OrvoRecovery r = recovery();
    EXPECT_EQ(r.previous(), g1);
    EXPECT_EQ(r.next(), g2);
}

// Each attempt breaks one condition and leaves the others met, so the expected code identifies the
// check that refused it.
TEST_F(Recovery, MakingOneRefuses) {
    const std::vector<std::string> oldWords = oldKey.toRecoveryPhrase();
    const std::vector<std::string> newWords = newKey.toRecoveryPhrase();
    const std::vector<std::string> bogus = {"not", "words"};
    // Sealed with the new key, so the repeated generation is the only thing wrong with this proof.
    const OrvoRecovery::Proof sameGeneration("u1", std::nullopt, g1, newKey);
    const OrvoRecovery::Proof otherUser("u2", std::nullopt, g2, newKey);
    const std::string epoch = "5D4C3B2A-1F0E-4D9C-8B7A-6F5E4D3C2B1A";
    const OrvoRecovery::Proof withEpoch("u1", epoch, g2, newKey);
    const OrvoRecovery::Proof sameKey("u1", std::nullopt, g2, oldKey);
    std::vector<std::string> mistyped = oldWords;
    mistyped[5] = "zzzzzz";

    // The bogus phrases pin the order of checks: badPath must come from comparing the proofs with
    // the arguments, before the phrases are read.
    EXPECT_THAT(
        [&] { OrvoRecovery("u1", std::nullopt, current, sameGeneration, bogus, bogus); }, ThrowsCode(Code::badPath));
    EXPECT_THAT([&] { OrvoRecovery("u1", std::nullopt, current, otherUser, bogus, bogus); }, ThrowsCode(Code::badPath));
    EXPECT_THAT([&] { OrvoRecovery("u1", std::nullopt, current, withEpoch, bogus, bogus); }, ThrowsCode(Code::badPath));
    // Here the proofs agree with each other but not with the epoch passed in.
    EXPECT_THAT([&] { OrvoRecovery("u1", epoch, current, proposed, bogus, bogus); }, ThrowsCode(Code::badPath));
    // The new phrase is well formed but yields the new key, which cannot open the current proof,
    // hence authFailed and not a word error.
    EXPECT_THAT(
        [&] { OrvoRecovery("u1", std::nullopt, current, proposed, newWords, newWords); }, ThrowsCode(Code::authFailed));
    // One unrecognised word, the sixth, is reported as unknownWord, which keeps a typing slip
    // distinct from a valid phrase for the wrong key.
    EXPECT_THAT([&] { OrvoRecovery("u1", std::nullopt, current, proposed, mistyped, newWords); },
        ThrowsCode(Code::unknownWord));
    // Both proofs open with the phrases given and the generations differ, so what remains to
    // refuse is that the key has not changed.
    EXPECT_THAT(
        [&] { OrvoRecovery("u1", std::nullopt, current, sameKey, oldWords, oldWords); }, ThrowsCode(Code::badKey));
}

TEST_F(Recovery, AMessageMovesBetweenGenerations) {
    const OrvoRecovery r = recovery();
    const std::string rest = std::string("orvo_items/") + kItem + "/messages/" + kMessage;
    const std::string from = under(g1, "orvo_versions", rest);
    const std::string to = under(g2, "orvo_versions", rest);
    const Bytes original = oldKey.encryptField(from, crypto::bytesOf("hello"));

    const Bytes moved = r.stage(original, from, to);
    // Opening with the new key at the new path shows that both the key and the path binding
    // changed, not just the location.
    EXPECT_EQ(crypto::textOf(newKey.decryptField(to, crypto::ByteView(moved))), "hello");
    EXPECT_NO_THROW(r.verify(moved, original, from, to));

    // Other accepted shapes: an item itself, a layout, and an item's edit.
    for (const std::string& accepted : {std::string("orvo_items/") + kItem, std::string("discover_layouts/") + kItem,
             std::string("orvo_items/") + kItem + "/edits/" + kMessage}) {
        const std::string f = under(g1, "orvo_versions", accepted);
        EXPECT_NO_THROW(r.stage(oldKey.encryptField(f, crypto::bytesOf("x")), f, under(g2, "orvo_versions", accepted)))
            << accepted;
    }
}

TEST_F(Recovery, MovesThatAreNotExactlyAGenerationChangeAreBadPath) {
    const OrvoRecovery r = recovery();
    const std::string rest = std::string("orvo_items/") + kItem + "/messages/" + kMessage;
    const std::string from = under(g1, "orvo_versions", rest);
    const Bytes original = oldKey.encryptField(from, crypto::bytesOf("hello"));
    struct Case {
        const char* name;
        std::string from;
        std::string to;
    };
    // Most rows alter one segment of a valid move. "another child kind" changes both sides alike,
    // so it is a proper generation change that fails only because "notes" is not an accepted kind.
    // The dashed and upper-case folders name the right generations but not in the exact
    // generationName() spelling.
    const Case cases[] = {
        {"another item id", from,
            under(g2, "orvo_versions", std::string("orvo_items/") + kOtherItem + "/messages/" + kMessage)},
        {"another root", from, under(g2, "orvo", rest)},
        {"another user", from, under(g2, "orvo_versions", rest, "u2")},
        {"another child kind", under(g1, "orvo_versions", std::string("orvo_items/") + kItem + "/notes/" + kMessage),
            under(g2, "orvo_versions", std::string("orvo_items/") + kItem + "/notes/" + kMessage)},
        {"the same generation", from, from},
        {"backwards", under(g2, "orvo_versions", rest), from},
        {"generation folder with dashes", "users/u1/orvo_versions/" + g1.lowerText() + "/" + rest,
            "users/u1/orvo_versions/" + g2.lowerText() + "/" + rest},
        {"generation folder in upper case", "users/u1/orvo_versions/0B3E8C1D2F4A4B6C8D9E0F1A2B3C4D5E/" + rest,
            under(g2, "orvo_versions", rest)},
        {"rest with a trailing line break", from + "\n", under(g2, "orvo_versions", rest) + "\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Several rows use a source path the original was not sealed at, which would give
        // authFailed on decryption. Expecting badPath shows that the paths are checked first.
        EXPECT_THAT([&] { r.stage(original, k.from, k.to); }, ThrowsCode(Code::badPath));
        // The original stands in for the staged value and would not open with the new key, so
        // badPath here likewise means the paths are judged before anything is opened.
        EXPECT_THAT([&] { r.verify(original, original, k.from, k.to); }, ThrowsCode(Code::badPath));
    }
}

TEST_F(Recovery, RecordingPartsAreNumberedWithoutLeadingZeros) {
    const OrvoRecovery r = recovery();
    struct Case {
        const char* part;
        bool accepted;
    };
    // Accepted numbers run from 0 to 9999 with one spelling each: "00" and "010" fail for their
    // leading zero, "10000" for its fifth digit.
    for (const Case k : {Case{"0", true}, Case{"9999", true}, Case{"42", true}, Case{"00", false}, Case{"010", false},
             Case{"10000", false}}) {
        SCOPED_TRACE(k.part);
        const std::string rest = std::string("recordings/") + kItem + "/" + k.part;
        const std::string from = under(g1, "orvo", rest);
        const std::string to = under(g2, "orvo", rest);
        // Sealed at the very path being tested, even for refused parts, so a refusal can only come
        // from the part number.
        const Bytes original = oldKey.encryptField(from, crypto::bytesOf("audio"));
        if (k.accepted)
            EXPECT_NO_THROW(r.stage(original, from, to));
        else
            EXPECT_THAT([&] { r.stage(original, from, to); }, ThrowsCode(Code::badPath));
    }
}

TEST_F(Recovery, VerifyRefusesValuesOnePlainByteApart) {
    const OrvoRecovery r = recovery();
    const std::string rest = std::string("discover_layouts/") + kItem;
    const std::string from = under(g1, "orvo_versions", rest);
    const std::string to = under(g2, "orvo_versions", rest);
    const Bytes original = oldKey.encryptField(from, crypto::bytesOf("layout-a"));
    // Properly sealed with the new key at the right path, so it opens; verify refuses it because
    // its plain text differs from the original's in the last byte.
    const Bytes resealed = newKey.encryptField(to, crypto::bytesOf("layout-b"));
    EXPECT_THAT([&] { r.verify(resealed, original, from, to); }, ThrowsCode(Code::authFailed));
    // A value sealed by the old key at the new place does not open with the new key.
    EXPECT_THAT([&] { r.verify(oldKey.encryptField(to, crypto::bytesOf("layout-a")), original, from, to); },
        ThrowsCode(Code::authFailed));
}

}  // namespace
}  // namespace quillmere::work
