/*
 * Follows a share secret from its text form to an encrypted field. The 16-byte secret and a token
 * derive a key, ShareCipher encrypts fields under that key and binds them to a path, and
 * fromFragment goes from text to cipher in one step. The error codes separate the causes:
 * badLength for a malformed secret or envelope, badPath for an empty token or path, and authFailed
 * for well-formed data under the wrong token, path or kind of cipher.
 */
#include "crypto/AccountCipher.h"
#include "crypto/Base64URL.h"
#include "crypto/CryptoError.h"
#include "crypto/ShareCipher.h"
#include "crypto/internal/Labels.h"

#include "crypto/tests/TestBytes.h"

#include "testing/support/ThrowsCode.h"

#include <gtest/gtest.h>

#include <functional>

namespace quillmere::crypto {
namespace {

using Code = CryptoError::Code;
using quillmere::test::ThrowsCode;

TEST(ShareSecret, TextIs22CharactersOfStrictBase64url) {
    const Bytes secret = ShareSecret::generate();
    ASSERT_EQ(secret.size(), 16u);
    EXPECT_NE(ShareSecret::generate(), secret);
    const std::string text = ShareSecret::encode(secret);
    EXPECT_EQ(text.size(), 22u);
    EXPECT_EQ(ShareSecret::decode(text), secret);

    // All-zero bytes encode to all A, a base text in which single characters can be changed with a
    // known effect.
    const std::string zero = ShareSecret::encode(Bytes(16, 0));
    EXPECT_EQ(zero, std::string(22, 'A'));
    // 22 characters hold 132 bits for a 128-bit secret, so the last one has four spare bits. A
    // leaves them zero; B sets one and would be a second text for the same secret. The 24 letters
    // at the end are well-formed base64url for 18 bytes, so they fail on length alone.
    const std::vector<std::string> refused = {
        zero.substr(1),
        zero + "A",
        "+" + zero.substr(1),
        "/" + zero.substr(1),
        zero.substr(0, 21) + "B",  // non-zero spare bits
        zero.substr(0, 20) + "==",
        "",
        std::string(24, 'A'),
    };
    for (const auto& r : refused) EXPECT_THAT([&] { ShareSecret::decode(r); }, ThrowsCode(Code::badLength)) << r;
    EXPECT_THAT([] { ShareSecret::encode(Bytes(15, 0)); }, ThrowsCode(Code::badLength));
    EXPECT_THAT([] { ShareSecret::encode(Bytes(17, 0)); }, ThrowsCode(Code::badLength));
}

TEST(ShareSecret, KeyIsDerivedWithTheTokenAsSalt) {
    const Bytes secret = test::hex("00112233445566778899aabbccddeeff");
    const Bytes key = ShareSecret::deriveKeyBytes(secret, "tok-1");
    EXPECT_EQ(key.size(), 32u);
    // Repeats the derivation with the token as salt and the label written out, so a change to
    // either fails here and not just as a field that no longer opens.
    EXPECT_EQ(key, internal::derive(secret, bytesOf("tok-1"), "quillmere/crypto/v1/share-key", 32));
    EXPECT_NE(key, ShareSecret::deriveKeyBytes(secret, "tok-2"));
    EXPECT_THAT([&] { ShareSecret::deriveKeyBytes(secret, ""); }, ThrowsCode(Code::badPath));
    // Both arguments are bad, and the secret's length is the one reported.
    EXPECT_THAT([] { ShareSecret::deriveKeyBytes(Bytes(15, 0), ""); }, ThrowsCode(Code::badLength));
    // The constructor refuses the same inputs, so no cipher comes out of a short secret or an
    // empty token.
    EXPECT_THAT([&] { ShareCipher c(secret, ""); }, ThrowsCode(Code::badPath));
    EXPECT_THAT([] { ShareCipher c(Bytes(15, 0), "t"); }, ThrowsCode(Code::badLength));
}

TEST(ShareCipher, FragmentWithOrWithoutOneHash) {
    const Bytes secret = ShareSecret::generate();
    const std::string text = ShareSecret::encode(secret);
    const ShareCipher direct(secret, "token");
    EXPECT_EQ(ShareCipher::fromFragment(text, "token"), direct);
    EXPECT_EQ(ShareCipher::fromFragment("#" + text, "token"), direct);
    // One leading hash is dropped at most. The second stays in the text and makes it a malformed
    // secret.
    EXPECT_THAT([&] { ShareCipher::fromFragment("##" + text, "token"); }, ThrowsCode(Code::badLength));
    EXPECT_THAT([&] { ShareCipher::fromFragment("#" + text, ""); }, ThrowsCode(Code::badPath));
    // Nothing is left after the hash, so this is a secret of the wrong length.
    EXPECT_THAT([&] { ShareCipher::fromFragment("#", "token"); }, ThrowsCode(Code::badLength));
}

TEST(ShareCipher, OpensOnlyWithTheSameSecretTokenAndPath) {
    const Bytes secret = ShareSecret::generate();
    const ShareCipher cipher(secret, "token-a");
    const std::string path = "users/U/tasks/T/shared/S.title";
    const std::string sealed = cipher.encryptField(path, std::string_view("Shared title"));
    // The title is 12 bytes and the envelope adds 29, giving 41 bytes before base64url. The bytes
    // overload below adds the same 29 without the text step: 3 bytes become 32.
    EXPECT_EQ(sealed.size(), Base64URL::encode(Bytes(12 + 29)).size());
    EXPECT_EQ(ShareCipher(secret, "token-a").decryptField(path, std::string_view(sealed)), "Shared title");
    const Bytes sealedBytes = cipher.encryptField(path, ByteView(Bytes{1, 2, 3}));
    EXPECT_EQ(sealedBytes.size(), 32u);
    EXPECT_EQ(cipher.decryptField(path, ByteView(sealedBytes)), (Bytes{1, 2, 3}));

    // Built from the very same 16 bytes, to show that an account cipher and a share cipher get
    // different keys from one secret.
    const AccountCipher account(secret);
    // Held as functions so that the calls run inside the matcher, where the throw is caught.
    const std::vector<std::pair<const char*, std::function<void()>>> refused = {
        {"other token", [&] { ShareCipher(secret, "token-b").decryptField(path, std::string_view(sealed)); }},
        {"other path", [&] { cipher.decryptField("users/U/tasks/T/shared/S2.title", std::string_view(sealed)); }},
        {"account cipher", [&] { account.decryptField(path, std::string_view(sealed)); }},
        {"bytes other token", [&] { ShareCipher(secret, "token-b").decryptField(path, ByteView(sealedBytes)); }},
    };
    for (const auto& [what, f] : refused) EXPECT_THAT(f, ThrowsCode(Code::authFailed)) << what;
    // Padding breaks the text form itself, so this is badLength and not authFailed.
    EXPECT_THAT([&] { cipher.decryptField(path, std::string_view(sealed + "=")); }, ThrowsCode(Code::badLength));
    EXPECT_THAT([&] { cipher.encryptField("", std::string_view("x")); }, ThrowsCode(Code::badPath));
}

}  // namespace
}  // namespace quillmere::crypto
