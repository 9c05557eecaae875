/*
 * Checks the account cipher from its 16-byte secret outwards: the keys derived from it, fields
 * bound to their path, wrapping to an X25519 key, key-record proofs and the recovery phrase, and
 * then the cipher that has no key. Refusals are checked by exact error code, so the order in which
 * the code validates its input is part of what is pinned down. Most tests generate a fresh secret
 * and compare ciphers by round trip; fixed secrets appear where a derivation or key id is
 * compared.
 */
#include "crypto/AccountCipher.h"
#include "crypto/Base64URL.h"
#include "crypto/CryptoError.h"
#include "crypto/CryptoFormat.h"
#include "crypto/internal/KeyRecord.h"
#include "crypto/internal/Labels.h"

#include "crypto/tests/TestBytes.h"

#include "testing/support/ThrowsCode.h"

#include <gtest/gtest.h>

#include <optional>

namespace quillmere::crypto {
namespace {

using Code = CryptoError::Code;
using quillmere::test::ThrowsCode;
using test::hex;

// The refused lengths sit directly on either side of 16.
TEST(AccountCipher, SecretMustBe16Bytes) {
    EXPECT_THAT([] { AccountCipher c(Bytes(15, 0)); }, ThrowsCode(Code::badLength));
    EXPECT_THAT([] { AccountCipher c(Bytes(17, 0)); }, ThrowsCode(Code::badLength));
    const AccountCipher zero(Bytes(16, 0));
    EXPECT_TRUE(zero.encrypts());
    EXPECT_TRUE(zero.seals().has_value());
    EXPECT_EQ(Bytes(zero.accountSecret().begin(), zero.accountSecret().end()), Bytes(16, 0));
}

// The labels are written out instead of taken from Labels, so a changed constant fails here. Such
// a change would derive different keys from the same secret and leave data sealed earlier
// unreadable.
TEST(AccountCipher, KeysAreTheLabelledDerivationsOfTheSecret) {
    const Bytes secret = hex("00112233445566778899aabbccddeeff");
    const AccountCipher cipher(secret);
    EXPECT_EQ(cipher.key(), internal::deriveKey(secret, {}, "quillmere/crypto/v1/field-key"));
    EXPECT_EQ(cipher.sealer().key, internal::deriveKey(secret, {}, "quillmere/crypto/v1/seal"));
    EXPECT_EQ(cipher.keyId(), Base64URL::encode(internal::derive(secret, {}, "quillmere/crypto/v1/key-id", 9)));
    EXPECT_NE(cipher.key(), cipher.sealer().key);
}

// The path is authenticated with the value, so a sealed title moved to another field of the same
// task must not open. The string_view and ByteView conversions select the text or the binary
// overload.
TEST(AccountCipher, FieldsSealAtTheirPath) {
    const AccountCipher cipher = AccountCipher::generate();
    const std::string path = "users/u/tasks/t.title";
    const std::string sealed = cipher.encryptField(path, std::string_view("A title"));
    EXPECT_EQ(cipher.decryptField(path, std::string_view(sealed)), "A title");
    const Bytes raw = cipher.encryptField(path, ByteView(Bytes{9, 8, 7}));
    // The envelope adds a version byte, a 12-byte nonce and a 16-byte tag, so 3 bytes become 32.
    EXPECT_EQ(raw.size(), 3u + CryptoFormat::fieldOverhead);
    EXPECT_EQ(cipher.decryptField(path, ByteView(raw)), (Bytes{9, 8, 7}));
    EXPECT_THAT([&] { cipher.decryptField("users/u/tasks/t.status_label", std::string_view(sealed)); },
        ThrowsCode(Code::authFailed));
    EXPECT_THAT(
        [&] { AccountCipher::generate().decryptField(path, std::string_view(sealed)); }, ThrowsCode(Code::authFailed));
    EXPECT_THAT([&] { cipher.encryptField("", std::string_view("x")); }, ThrowsCode(Code::badPath));
}

TEST(AccountCipher, WrapsToAKeyAndUnwrapsWithItsPrivateKey) {
    const AccountCipher cipher = AccountCipher::generate();
    const X25519PrivateKey mac = X25519PrivateKey::generate();
    const Bytes wrapped = cipher.wrapAccountKey(mac.publicKey());
    // The 77 bytes are 1 for the version, 32 for the ephemeral public key, 12 for the nonce, 16
    // for the encrypted secret and 16 for the tag.
    ASSERT_EQ(wrapped.size(), 77u);
    EXPECT_EQ(wrapped[0], 1);
    // Wrapping the same secret to the same key twice must not give the same bytes.
    EXPECT_NE(wrapped, cipher.wrapAccountKey(mac.publicKey()));
    const Bytes secret = unwrapAccountSecret(wrapped, mac);
    EXPECT_EQ(secret, Bytes(cipher.accountSecret().begin(), cipher.accountSecret().end()));
    EXPECT_EQ(AccountCipher::unwrap(wrapped, mac), cipher);
    EXPECT_EQ(unwrapAccountKey(wrapped, mac).keyId(), cipher.keyId());

    Bytes version0 = wrapped;
    version0[0] = 0;
    Bytes zeroEphemeral = wrapped;
    // Bytes 1 to 32 hold the ephemeral public key. All zeros is a point of small order, so the
    // agreement is refused and the error is badKey, before any decryption.
    std::fill(zeroEphemeral.begin() + 1, zeroEphemeral.begin() + 33, 0);
    struct Case {
        const char* what;
        Bytes wrapped;
        X25519PrivateKey key;
        Code expected;
    };
    std::vector<Case> cases = {
        {"76 bytes", Bytes(wrapped.begin(), wrapped.end() - 1), mac, Code::badLength},
        {"78 bytes",
            [&] {
                Bytes b = wrapped;
                b.push_back(0);
                return b;
            }(),
            mac, Code::badLength},
        {"version 0", version0, mac, Code::badVersion},
        {"small-order ephemeral key", zeroEphemeral, mac, Code::badKey},
        {"other private key", wrapped, X25519PrivateKey::generate(), Code::authFailed},
    };
    // These are the first and last bytes of the nonce (33, 44), the ciphertext (45, 60) and the
    // tag (61, 76), plus one byte inside the ephemeral key. Altering that key still gives a usable
    // point but a different shared secret, so it too ends in authFailed and not badKey. The
    // exclusive or flips one bit, so the byte is certain to change.
    for (std::size_t i : {33u, 44u, 45u, 60u, 61u, 76u, 2u}) {
        Bytes altered = wrapped;
        altered[i] ^= 0x10;
        cases.push_back({"altered byte", altered, mac, Code::authFailed});
    }
    for (const auto& c : cases)
        EXPECT_THAT([&] { unwrapAccountSecret(c.wrapped, c.key); }, ThrowsCode(c.expected)) << c.what;

    // A wrong length is reported as badLength; a key of the right length that cannot be agreed
    // with is badKey.
    EXPECT_THAT([&] { cipher.wrapAccountKey(Bytes(31, 1)); }, ThrowsCode(Code::badLength));
    EXPECT_THAT([&] { cipher.wrapAccountKey(Bytes(32, 0)); }, ThrowsCode(Code::badKey));
    Bytes one(32, 0);
    one[0] = 1;  // the other point of small order
    EXPECT_THAT([&] { cipher.wrapAccountKey(one); }, ThrowsCode(Code::badKey));
    EXPECT_THAT([] { X25519PrivateKey::fromRawRepresentation(Bytes(31, 0)); }, ThrowsCode(Code::badLength));
}

// Nine bytes are 72 bits, which fill exactly 12 base64url characters with no spare bits.
TEST(AccountCipher, KeyIdNamesTheSecret) {
    const Bytes secret = hex("0fcbe43a4a730a4ac6326f793beae681");
    const std::string id = AccountCipher(secret).keyId();
    EXPECT_EQ(id.size(), 12u);
    EXPECT_EQ(Base64URL::decode(id)->size(), 9u);
    EXPECT_EQ(AccountCipher(secret).keyId(), id);
    EXPECT_NE(AccountCipher(Bytes(16, 0)).keyId(), id);
}

// Each text is preceded by its length as two bytes, high byte first, so "u1" becomes 0, 2, 'u',
// '1'. The label and the key have fixed lengths and carry no prefix. Here the message has 23 + 4 +
// 5 + 32 = 64 bytes.
TEST(AccountCipher, KeyRecordMessageLayout) {
    const Bytes key(32, 0xaa);
    Bytes expected(internal::Labels::kKeyRecord.begin(), internal::Labels::kKeyRecord.end());
    for (auto b : Bytes{0, 2, 'u', '1', 0, 3, 'd', 'e', 'v'}) expected.push_back(b);
    expected.insert(expected.end(), key.begin(), key.end());
    EXPECT_EQ(internal::keyRecordMessage("u1", "dev", key), expected);
}

TEST(AccountCipher, KeyRecordProofsVerifyOnlyForTheirRecord) {
    const AccountCipher cipher = AccountCipher::generate();
    const Bytes key = X25519PrivateKey::generate().publicKey();
    const std::string proof = cipher.keyRecordProof("uid-1", "device-1", key);
    // Unpadded base64url of 32 bytes takes 43 characters.
    EXPECT_EQ(proof.size(), 43u);
    EXPECT_TRUE(cipher.verifyKeyRecordProof(proof, "uid-1", "device-1", key));

    Bytes otherKey = key;
    otherKey[0] ^= 1;
    std::string flipped = proof;
    // The first character carries six full bits, so the altered text still decodes and is refused
    // for its value, not its form. Choosing between A and B guarantees a different character.
    flipped[0] = flipped[0] == 'A' ? 'B' : 'A';
    struct Case {
        const char* what;
        std::optional<std::string> proof;
        std::string uid, device;
        Bytes key;
    };
    // Verification answers false for malformed input too. The empty uid and the short key, which
    // make keyRecordProof throw, must not throw here.
    const std::vector<Case> refused = {
        {"other device", proof, "uid-1", "device-2", key},
        {"other uid", proof, "uid-2", "device-1", key},
        {"other key", proof, "uid-1", "device-1", otherKey},
        {"short key", proof, "uid-1", "device-1", Bytes(31, 0)},
        {"empty uid", proof, "", "device-1", key},
        {"absent", std::nullopt, "uid-1", "device-1", key},
        {"42 chars", proof.substr(1), "uid-1", "device-1", key},
        {"44 chars", proof + "A", "uid-1", "device-1", key},
        {"not base64url", "+" + proof.substr(1), "uid-1", "device-1", key},
        {"altered", flipped, "uid-1", "device-1", key},
    };
    for (const auto& c : refused) EXPECT_FALSE(cipher.verifyKeyRecordProof(c.proof, c.uid, c.device, c.key)) << c.what;
    EXPECT_FALSE(AccountCipher::generate().verifyKeyRecordProof(proof, "uid-1", "device-1", key));

    // The length fields keep "ab"+"c" apart from "a"+"bc".
    EXPECT_NE(cipher.keyRecordProof("ab", "c", key), cipher.keyRecordProof("a", "bc", key));
    EXPECT_THAT([&] { cipher.keyRecordProof("", "d", key); }, ThrowsCode(Code::badPath));
    EXPECT_THAT([&] { cipher.keyRecordProof("u", "", key); }, ThrowsCode(Code::badPath));
    // 65,535 is the largest length two bytes can hold, so one byte more is refused for either
    // text.
    EXPECT_NO_THROW(cipher.keyRecordProof(std::string(65535, 'u'), "d", key));
    EXPECT_THAT([&] { cipher.keyRecordProof(std::string(65536, 'u'), "d", key); }, ThrowsCode(Code::badPath));
    EXPECT_THAT([&] { cipher.keyRecordProof("u", std::string(65536, 'd'), key); }, ThrowsCode(Code::badPath));
    // With both the uid and the key wrong, the text error comes first; the next line shows the key
    // error once the texts are good.
    EXPECT_THAT([&] { cipher.keyRecordProof("", "d", Bytes(33, 0)); }, ThrowsCode(Code::badPath));
    EXPECT_THAT([&] { cipher.keyRecordProof("u", "d", Bytes(33, 0)); }, ThrowsCode(Code::badLength));
}

// Twelve BIP-39 words carry 132 bits: the 128 of the secret and a 4-bit checksum. The joined text
// ends each word with a newline, so the text overload must accept line breaks as separators and
// one at the end.
TEST(AccountCipher, RecoveryPhraseRestoresTheSameCipher) {
    const AccountCipher cipher = AccountCipher::generate();
    const auto words = cipher.toRecoveryPhrase();
    ASSERT_EQ(words.size(), 12u);
    EXPECT_EQ(AccountCipher::fromRecoveryPhrase(words).keyId(), cipher.keyId());
    std::string joined;
    for (const auto& w : words) joined += w + "\n";
    EXPECT_EQ(AccountCipher::fromRecoveryPhrase(std::string_view(joined)), cipher);
    // The word is on the BIP-39 list, so the refusal is about the count alone.
    EXPECT_THAT(
        [] { AccountCipher::fromRecoveryPhrase(std::string_view("abandon")); }, ThrowsCode(Code::badPhraseLength));
}

// The calls go through the Cipher interface. The empty path, "/" and "//bad" all break the path
// rules, which shows that no path is checked when nothing is sealed. Operations that need an
// account secret throw noAccountKey, here even for a wrap key of valid length.
TEST(PassthroughCipher, PassesValuesThroughAndHasNoKey) {
    const PassthroughCipher plain;
    const Cipher& cipher = plain;
    EXPECT_FALSE(cipher.encrypts());
    EXPECT_FALSE(cipher.seals().has_value());
    EXPECT_EQ(cipher.encryptField("", std::string_view("text")), "text");
    EXPECT_EQ(cipher.decryptField("//bad", std::string_view("text")), "text");
    EXPECT_EQ(cipher.encryptField("/", ByteView(Bytes{1, 2})), (Bytes{1, 2}));
    EXPECT_EQ(cipher.decryptField("", ByteView(Bytes{3})), (Bytes{3}));
    EXPECT_THAT([&] { cipher.toRecoveryPhrase(); }, ThrowsCode(Code::noAccountKey));
    EXPECT_THAT([&] { cipher.wrapAccountKey(Bytes(32, 9)); }, ThrowsCode(Code::noAccountKey));
}

}  // namespace
}  // namespace quillmere::crypto
