/*
 * Checks how a board treats stored text and bytes according to its kind: work, readable,
 * passthrough or locked. Values are sealed with the test account's cipher or by a board, then
 * opened at the same path, at another path or with another key, which shows that a sealed value
 * belongs to its path. Other tests cover the shape checks that tell sealed text from plain text,
 * the errors of refused writes, and the making of a board from a keychain secret. Each test builds
 * its own boards, and only the two title paths are shared.
 */
#include "work/BoardCipher.h"

#include "crypto/Base64URL.h"
#include "platform/keychain/MemoryKeychain.h"
#include "work/WorkKeychain.h"
#include "work/tests/WorkTestSupport.h"

#include <gtest/gtest.h>

using namespace quillmere;
using namespace quillmere::work;
using namespace quillmere::work::test;

namespace {

const std::string titlePath = "users/u/tasks/T.title";
// Differs from titlePath only in the task id, so when a value opens at one and not at the other,
// the path is the cause.
const std::string otherPath = "users/u/tasks/T2.title";

TEST(BoardCipherLooksSealed, Table) {
    const auto cipher = accountCipher();
    const std::string emptyEnvelope = cipher->encryptField(titlePath, std::string_view());
    // 39 unpadded base64url characters carry 29 bytes. An envelope around no text is the shortest
    // there is, so this length is the lower bound the table below tests against.
    ASSERT_EQ(emptyEnvelope.size(), 39u);
    // 'A' decodes to a first byte of 0, "AQ" to a first byte of 1.
    const std::string ones = "AQID" + std::string(40, 'A');
    // The rows cut from the 44 characters of `ones` vary one thing at a time. 38 is below the
    // minimum, and 41 leaves a remainder of 1 when divided by 4, which no unpadded base64 text
    // has. The rows with =, + and / are all 40 long, a length accepted elsewhere in the table, so
    // the character alone refuses them. The plain title is also exactly 40 characters and fails on
    // its spaces.
    struct Case {
        std::string name;
        std::string text;
        bool sealed;
    } cases[] = {
        {"envelope of the empty text", emptyEnvelope, true},
        {"38 characters", ones.substr(0, 38), false},
        {"40 characters", ones.substr(0, 40), true},
        {"41 characters", ones.substr(0, 41), false},
        {"with =", ones.substr(0, 39) + "=", false},
        {"with +", ones.substr(0, 20) + "+" + ones.substr(0, 19), false},
        {"with /", ones.substr(0, 20) + "/" + ones.substr(0, 19), false},
        {"first byte 0", std::string(40, 'A'), false},
        {"first byte 2", "AgID" + std::string(36, 'A'), false},
        {"plain title", "Buy milk and eggs before the shop closes", false},
    };
    for (const auto& c : cases) EXPECT_EQ(BoardCipher::looksSealed(c.text), c.sealed) << c.name;
}

TEST(BoardCipherIsBlob, NeedsAWholeEnvelope) {
    const auto cipher = accountCipher();
    EXPECT_TRUE(BoardCipher::isBlob(cipher->encryptField(titlePath, std::string_view("x"))));
    EXPECT_TRUE(BoardCipher::isBlob(cipher->encryptField(titlePath, std::string_view())));
    // Length cannot be what refuses these: the first is 4 + 35 + 1 = 40 characters and ends in =,
    // and the sentence after it has exactly 39, the length of an empty envelope.
    EXPECT_FALSE(BoardCipher::isBlob("AQID" + std::string(35, 'A') + "="));
    EXPECT_FALSE(BoardCipher::isBlob("The agent is reading the repository now"));
    EXPECT_FALSE(BoardCipher::isBlob(std::string(40, 'A')));  // first byte 0
}

// One title sealed at users/u/tasks/T.title, opened by every kind of board at its own path and at
// another task's path.
TEST(BoardCipherPathBinding, TableOverBoardKinds) {
    const std::string sealed = accountCipher()->encryptField(titlePath, std::string_view("Buy milk"));
    // The expected texts show what each kind does when opening fails. A work board answers with
    // the placeholder and hides the stored text, even a plain title, while a readable board hands
    // the stored text back unchanged. Passthrough never tries to open, and locked has nothing to
    // open with.
    struct Case {
        std::string name;
        BoardCipher board;
        std::string atOwnPath;
        std::string atOtherPath;
        std::string plainText;  // what a plain stored title reads as
    } cases[] = {
        {"work", workBoard(), "Buy milk", "Encrypted", "Encrypted"},
        {"readable", readableBoard(), "Buy milk", sealed, "Buy milk"},
        {"passthrough", BoardCipher::passthrough("u"), sealed, sealed, "Buy milk"},
        {"locked", BoardCipher::locked("u"), "Encrypted", "Encrypted", "Encrypted"},
        {"work with another key", workBoard(9), "Encrypted", "Encrypted", "Encrypted"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.board.openField(titlePath, sealed), c.atOwnPath) << c.name;
        EXPECT_EQ(c.board.openField(otherPath, sealed), c.atOtherPath) << c.name;
        EXPECT_EQ(c.board.openField(titlePath, "Buy milk"), c.plainText) << c.name;
        // A missing value stays missing on every kind of board; even the locked one does not turn
        // it into the placeholder.
        EXPECT_EQ(c.board.open(titlePath, std::nullopt), std::nullopt) << c.name;
    }
    // An encrypting board that is also readable opens only what looks sealed.
    auto both = workBoard();
    // The key is that of the "work" row, yet the results become those of the "readable" row: what
    // fails to open comes back as stored instead of as the placeholder.
    both.setReadable(true);
    EXPECT_EQ(both.openField(titlePath, sealed), "Buy milk");
    EXPECT_EQ(both.openField(otherPath, sealed), sealed);
    EXPECT_EQ(both.openField(titlePath, "Buy milk"), "Buy milk");
}

TEST(BoardCipherSeal, LockedBoardThrowsLockedForEveryWrite) {
    const auto board = BoardCipher::locked("u");
    const crypto::Bytes bytes{1, 2, 3};
    EXPECT_THAT([&] { board.seal(titlePath, "x"); }, ThrowsCode(WorkError::Code::locked));
    EXPECT_THAT([&] { board.sealBytes(titlePath, bytes); }, ThrowsCode(WorkError::Code::locked));
    // Opening bytes throws as well, whereas openField on a locked board answers with the
    // placeholder text.
    EXPECT_THAT([&] { board.openBytes(titlePath, bytes); }, ThrowsCode(WorkError::Code::locked));
    core::Mutation start;
    start.verb = core::MutationVerb::agentStart;
    start.args = {{"task_id", "T"}};
    // The mutation's one argument is a task id, and sealing is still refused on a locked board.
    EXPECT_THAT([&] { board.seal(start); }, ThrowsCode(WorkError::Code::locked));
}

TEST(BoardCipherSeal, WorkBoardSealsAndReadableWritesPlain) {
    const auto work = workBoard();
    const std::string sealed = work.seal(titlePath, "Buy milk");
    EXPECT_TRUE(BoardCipher::looksSealed(sealed));
    // Opened with the account cipher rather than the board, so a mistake made alike in the board's
    // seal and open would still show.
    EXPECT_EQ(accountCipher()->decryptField(titlePath, sealed), "Buy milk");
    EXPECT_EQ(readableBoard().seal(titlePath, "Buy milk"), "Buy milk");
    EXPECT_EQ(BoardCipher::passthrough("u").seal(titlePath, "Buy milk"), "Buy milk");
    // The error for an empty path is a CryptoError, not a WorkError, so callers of seal must
    // expect both types.
    EXPECT_THAT([&] { work.seal("", "x"); }, ThrowsCode(crypto::CryptoError::Code::badPath));
}

TEST(BoardCipherBytes, OpenByKind) {
    const crypto::Bytes plain{0, 1, 2, 250};
    const auto work = workBoard();
    const crypto::Bytes sealed = work.sealBytes("users/u/share-inbox/x/0", plain);
    EXPECT_NE(sealed, plain);
    EXPECT_EQ(work.openBytes("users/u/share-inbox/x/0", sealed), plain);
    // Sealed for file 0 and opened as file 1 of the same share: the path takes part in
    // authentication, so the bytes are refused although the key is right.
    EXPECT_THAT(
        [&] { work.openBytes("users/u/share-inbox/x/1", sealed); }, ThrowsCode(crypto::CryptoError::Code::authFailed));
    // Four plain bytes are too short for an envelope, so the error is badLength rather than
    // authFailed.
    EXPECT_THAT(
        [&] { work.openBytes("users/u/share-inbox/x/0", plain); }, ThrowsCode(crypto::CryptoError::Code::badLength));
    // A readable board gives back what does not open; a plain board opens nothing.
    EXPECT_EQ(readableBoard().openBytes("users/u/share-inbox/x/0", plain), plain);
    EXPECT_EQ(readableBoard().openBytes("users/u/share-inbox/x/0", sealed), plain);
    EXPECT_EQ(BoardCipher::passthrough("u").openBytes("users/u/share-inbox/x/0", sealed), sealed);
}

TEST(BoardCipherKinds, Flags) {
    EXPECT_FALSE(BoardCipher::passthrough("u").opens());
    EXPECT_TRUE(BoardCipher::passthrough("u").canWrite());
    // encrypts and canWrite are separate answers. A locked board counts as encrypting but cannot
    // write, so its seals throw instead of letting plain text through; passthrough is the reverse.
    EXPECT_TRUE(BoardCipher::locked("u").encrypts());
    EXPECT_FALSE(BoardCipher::locked("u").canWrite());
    EXPECT_TRUE(readableBoard().opens());
    EXPECT_FALSE(readableBoard().encrypts());
    EXPECT_EQ(BoardCipher::placeholder(), "Encrypted");
}

TEST(BoardCipherFromKeychain, SecretOfSixteenBytesOnly) {
    platform::MemoryKeychain memory;
    WorkKeychain keychain(memory);
    EXPECT_FALSE(BoardCipher::fromKeychain("u", keychain));
    // One byte short of the sixteen needed. storeAccountSecret does not check the length, so the
    // refusal comes only when the board is made.
    keychain.storeAccountSecret(crypto::Bytes(15, 1), "u");
    EXPECT_FALSE(BoardCipher::fromKeychain("u", keychain));
    keychain.storeAccountSecret(secretBytes(7), "u");
    auto board = BoardCipher::fromKeychain("u", keychain);
    ASSERT_TRUE(board);
    EXPECT_TRUE(board->encrypts());
    // The envelope comes from the account cipher, so this also shows that the stored secret and
    // uid lead to the same key.
    EXPECT_EQ(board->openField(titlePath, accountCipher()->encryptField(titlePath, std::string_view("hi"))), "hi");
    // A read that fails gives no cipher and writes nothing.
    memory.fail(platform::MemoryKeychain::Op::read, platform::KeychainStatus::interactionNotAllowed);
    // The usable secret is still stored, so the missing board below can only come from the failing
    // read. Counting the log first leaves the earlier stores out of the check for writes.
    const auto before = memory.log().size();
    EXPECT_FALSE(BoardCipher::fromKeychain("u", keychain));
    for (std::size_t i = before; i < memory.log().size(); ++i) EXPECT_FALSE(memory.log()[i].starts_with("write"));
}

}  // namespace
