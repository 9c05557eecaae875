/*
 * Pins the sealed envelope format, its text form, the path rules and the error codes. Bytes pass
 * through sealEnvelope and openEnvelope under a path and a key; sealTextField and openTextField do
 * the same for UTF-8 text, with the envelope carried as unpadded Base64URL. The envelope tests
 * seal with keys from keyOf, then either open with the same path and key or change one input and
 * name the CryptoError code that must come back. Opening checks the path, then the length, then
 * the version and last the authentication tag, so input that breaks several rules reports the
 * earliest one.
 */
#include "crypto/Base64URL.h"
#include "crypto/CryptoError.h"
#include "crypto/CryptoFormat.h"
#include "crypto/internal/Envelope.h"

#include "crypto/tests/TestBytes.h"

#include "testing/support/ThrowsCode.h"

#include <gtest/gtest.h>

namespace quillmere::crypto {
namespace {

using Code = CryptoError::Code;
using quillmere::test::ThrowsCode;
using namespace internal;

// Repeats one byte through the whole key, so a test can rebuild the same key at will, and keyOf(3)
// and keyOf(4) are sure to differ.
SymmetricKey keyOf(std::uint8_t fill) {
    SymmetricKey k;
    k.bytes.fill(fill);
    return k;
}

// Each code must survive the trip to its string and back. The strings are matched
// case-sensitively, so "Bad-path" yields no value instead of badPath, and what() must give the
// same text as rawValue().
TEST(CryptoError, RawValuesMapBothWaysExactly) {
    const std::vector<std::pair<Code, std::string>> all = {
        {Code::badVersion, "bad-version"},
        {Code::badLength, "bad-length"},
        {Code::badPath, "bad-path"},
        {Code::tooLarge, "too-large"},
        {Code::authFailed, "auth-failed"},
        {Code::badKey, "bad-key"},
        {Code::badPhraseLength, "bad-phrase-length"},
        {Code::unknownWord, "unknown-word"},
        {Code::badChecksum, "bad-checksum"},
        {Code::badSeal, "bad-seal"},
        {Code::noAccountKey, "no-account-key"},
    };
    for (const auto& [code, raw] : all) {
        EXPECT_EQ(CryptoError(code).rawValue(), raw);
        EXPECT_EQ(std::string(CryptoError(code).what()), raw);
        ASSERT_TRUE(CryptoError::fromRawValue(raw).has_value());
        EXPECT_EQ(CryptoError::fromRawValue(raw)->code(), code);
    }
    EXPECT_FALSE(CryptoError::fromRawValue("Bad-path").has_value());
    EXPECT_FALSE(CryptoError::fromRawValue("").has_value());
    EXPECT_EQ(
        std::hash<CryptoError>{}(CryptoError(Code::badSeal)), std::hash<CryptoError>{}(CryptoError(Code::badSeal)));
}

TEST(PathRules, AcceptAndRefuseAsTheBindingRequires) {
    // 400 copies of a two-byte character come to 800 bytes, which stays under the 1,024 limit that
    // the runs of 'a' mark out.
    std::string twoByteChars;
    for (int i = 0; i < 400; ++i) twoByteChars += "\xc3\xa9";
    struct Case {
        std::string path;
        bool ok;
    };
    // The last case passes its length explicitly. Built from the literal alone, the string would
    // stop at the NUL and become "users/u", which is a valid path.
    const std::vector<Case> cases = {
        {"users/u.title", true},
        {std::string(1024, 'a'), true},
        {std::string(1025, 'a'), false},
        {twoByteChars, true},
        {"a", true},
        {"users/.", true},
        {"..", true},
        {"", false},
        {"/users/u", false},
        {"users/u/", false},
        {"/", false},
        {"users//u", false},
        {std::string("users/u\0x", 9), false},
    };
    for (const auto& c : cases) {
        if (c.ok)
            EXPECT_NO_THROW(pathAAD(c.path)) << c.path.size();
        else
            EXPECT_THAT([&] { pathAAD(c.path); }, ThrowsCode(Code::badPath)) << c.path.size();
    }
    // The result is a leading 1 followed by the path's own bytes, with no length prefix and no
    // terminator.
    EXPECT_EQ(pathAAD("ab"), (Bytes{1, 'a', 'b'}));
}

TEST(Envelope, SealsToTheLayoutAndOpens) {
    const auto key = keyOf(7);
    // Sizes on both sides of the pieces the seal writes in (24,576 bytes), in bytes that differ from
    // piece to piece so a piece out of order fails its tag.
    auto patterned = [](std::size_t n) {
        Bytes b(n);
        // The i / 251 term is what tells pieces apart. 24,576 is a multiple of 256, so i * 7 alone
        // would start every piece with the same bytes; with the term, byte 0 is 0 and byte 24,576
        // is 97.
        for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
        return b;
    };
    for (const Bytes& plain : {Bytes{}, Bytes{1, 2, 3}, test::repeat(0xab, 1000), patterned(24'575), patterned(24'576),
             patterned(24'577), patterned(3 * 24'576 + 5)}) {
        const Bytes env = sealEnvelope(plain, "users/u.title", key);
        ASSERT_EQ(env.size(), plain.size() + CryptoFormat::fieldOverhead);
        EXPECT_EQ(env[0], 1);
        EXPECT_EQ(openEnvelope(env, "users/u.title", key), plain);
    }
    // An empty text still costs the 29 bytes of overhead: nine full groups give 36 characters and
    // the two bytes left over give 3, with no padding.
    EXPECT_EQ(sealTextField("", "p", key).size(), 39u);
    const Bytes a = sealEnvelope(bytesOf("same"), "p", key);
    const Bytes b = sealEnvelope(bytesOf("same"), "p", key);
    // Equal text, path and key must still seal to different envelopes; a nonce used twice would
    // make them identical.
    EXPECT_NE(a, b);
    EXPECT_EQ(openEnvelope(a, "p", key), openEnvelope(b, "p", key));
}

TEST(Envelope, TextFieldsSealedAcrossPieceSizesOpen) {
    // The text form is encoded as the seal hands over its pieces; lengths around the pieces (24,576
    // bytes) and the three-byte groups of the encoding.
    const auto key = keyOf(5);
    for (const std::size_t n : {0u, 1u, 2u, 3u, 24'575u, 24'576u, 24'577u, 24'578u, 3u * 24'576u + 5u}) {
        std::string text(n, 'a');
        for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
        const std::string sealed = sealTextField(text, "users/u.notes", key);
        // Rounds four thirds of the envelope size up, because no padding is written: n = 1 gives
        // 30 bytes and 40 characters, n = 2 gives 31 bytes and 42.
        EXPECT_EQ(sealed.size(), ((n + 29) * 4 + 2) / 3) << n;
        const auto envelope = Base64URL::decode(sealed);
        ASSERT_TRUE(envelope.has_value()) << n;
        EXPECT_EQ((*envelope)[0], 1) << n;
        EXPECT_EQ(openEnvelope(*envelope, "users/u.notes", key), Bytes(text.begin(), text.end())) << n;
        EXPECT_EQ(openTextField(sealed, "users/u.notes", key), text) << n;
    }
}

TEST(Envelope, PlaintextLimitIsExactly64MiB) {
    const auto key = keyOf(1);
    Bytes big(static_cast<std::size_t>(CryptoFormat::maxPlaintext));
    const Bytes env = sealEnvelope(big, "p", key);
    EXPECT_EQ(env.size(), big.size() + 29);
    // One byte past the limit is enough to be refused, while the size exactly at the limit was
    // sealed above.
    big.push_back(0);
    EXPECT_THAT([&] { sealEnvelope(big, "p", key); }, ThrowsCode(Code::tooLarge));
    // The path is judged before the size.
    EXPECT_THAT([&] { sealEnvelope(big, "", key); }, ThrowsCode(Code::badPath));
}

// 1,048,487 characters hold 786,365 envelope bytes: 262,121 full groups and two bytes over, so
// 1,048,484 + 3. Less the 29 bytes of overhead, that leaves 786,336 bytes of text. One more byte
// completes the group and adds a character. Sealing does not refuse the longer text, so keeping to
// this limit is up to the caller.
TEST(Envelope, DocumentStringLimitIsWhereTheTextFormReaches1048487Characters) {
    const auto key = keyOf(2);
    const std::string atLimit(static_cast<std::size_t>(CryptoFormat::firestoreStringMaxPlaintext), 'x');
    EXPECT_EQ(sealTextField(atLimit, "p", key).size(), 1'048'487u);
    EXPECT_EQ(sealTextField(atLimit + "x", "p", key).size(), 1'048'488u);
}

TEST(Envelope, OpeningReportsTheFirstFailingCheckInOrder) {
    const auto key = keyOf(3);
    // The 11-byte text makes a 40-byte envelope. The copies below each change one byte: 0 is the
    // version, 1 lies in the nonce, 14 in the ciphertext and the last in the tag.
    const Bytes good = sealEnvelope(bytesOf("secret text"), "users/u.title", key);
    Bytes flippedTag = good;
    flippedTag.back() ^= 1;
    Bytes flippedCipher = good;
    flippedCipher[14] ^= 0x80;
    Bytes flippedNonce = good;
    flippedNonce[1] ^= 1;
    Bytes version2 = good;
    version2[0] = 2;
    Bytes shortVersion2(29, 0);
    shortVersion2[0] = 2;
    Bytes only28(28, 1);
    // 29 bytes is the shortest length accepted, an envelope with no ciphertext, so this junk gets
    // past the length and version checks and fails only at authentication.
    Bytes junk29(29, 0);
    junk29[0] = 1;

    struct Case {
        const char* what;
        Bytes env;
        std::string path;
        SymmetricKey key;
        Code expected;
    };
    // Several entries break two rules at once to fix the order of the checks. Bytes(28, 2), for
    // instance, is both too short and of version 2, and the length is reported.
    const std::vector<Case> cases = {
        {"bad path before short", only28, "", key, Code::badPath},
        {"bad path before version", version2, "/x", key, Code::badPath},
        {"bad path before auth", flippedTag, "a//b", key, Code::badPath},
        {"short before version", Bytes(28, 2), "users/u.title", key, Code::badLength},
        {"empty", Bytes{}, "users/u.title", key, Code::badLength},
        {"version before auth", version2, "users/u.title", key, Code::badVersion},
        {"29 bytes version 2", shortVersion2, "users/u.title", key, Code::badVersion},
        {"29 bytes version 1 junk", junk29, "users/u.title", key, Code::authFailed},
        {"tag altered", flippedTag, "users/u.title", key, Code::authFailed},
        {"ciphertext altered", flippedCipher, "users/u.title", key, Code::authFailed},
        {"nonce altered", flippedNonce, "users/u.title", key, Code::authFailed},
        {"other path", good, "users/u.status_label", key, Code::authFailed},
        {"other key", good, "users/u.title", keyOf(4), Code::authFailed},
    };
    for (const auto& c : cases)
        EXPECT_THAT([&] { openEnvelope(c.env, c.path, c.key); }, ThrowsCode(c.expected)) << c.what;
}

TEST(Envelope, TextFormRefusesLooseBase64AndNonUtf8Plaintext) {
    const auto key = keyOf(5);
    const std::string sealed = sealTextField("héllo", "users/u.title", key);
    EXPECT_EQ(openTextField(sealed, "users/u.title", key), "héllo");

    // '+' and '/' belong to the standard Base64 alphabet, not the URL one. A decoder that accepted
    // them would get past the length check and report some other code than badLength.
    std::string withPlus = sealed;
    withPlus[5] = '+';
    std::string withSlash = sealed;
    withSlash[5] = '/';
    const std::vector<std::string> loose = {sealed + "=", sealed + " ", " " + sealed, withPlus, withSlash};
    for (const auto& text : loose)
        EXPECT_THAT([&] { openTextField(text, "users/u.title", key); }, ThrowsCode(Code::badLength)) << text;

    // sealEnvelope takes any bytes, so this envelope is authentic and its tag matches.
    // openTextField must still refuse the plaintext because it is not UTF-8, and it reports that
    // as authFailed too.
    const std::string notUtf8 = Base64URL::encode(sealEnvelope(Bytes{0xff, 0xfe, 'a'}, "users/u.title", key));
    EXPECT_THAT([&] { openTextField(notUtf8, "users/u.title", key); }, ThrowsCode(Code::authFailed));
    // These three bytes have the shape of a UTF-8 character but encode the surrogate U+D800, which
    // UTF-8 forbids, so a check of byte patterns alone would let them through.
    const std::string surrogate = Base64URL::encode(sealEnvelope(Bytes{0xed, 0xa0, 0x80}, "users/u.title", key));
    EXPECT_THAT([&] { openTextField(surrogate, "users/u.title", key); }, ThrowsCode(Code::authFailed));
}

}  // namespace
}  // namespace quillmere::crypto
