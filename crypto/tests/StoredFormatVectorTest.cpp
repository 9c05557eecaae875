// Fixed vectors of the stored formats, computed once with Node's crypto module from the same inputs
// and pasted here, so a changed label, salt, layout or escape fails even where Node is not installed.
#include "crypto/AccountCipher.h"
#include "crypto/ShareCipher.h"
#include "crypto/Words.h"

#include "crypto/tests/TestBytes.h"

#include <gtest/gtest.h>

namespace quillmere::crypto {
namespace {

using test::hex;
using test::toHex;

const Bytes kSecret = hex("000102030405060708090a0b0c0d0e0f");
// RFC 7748 section 6.1: Alice's key stands for the sender's ephemeral key, Bob's for the recipient.
const Bytes kBobPrivate = hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
const Bytes kBobPublic = hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");

TEST(StoredFormatVectors, AccountDerivationsProofAndKeyId) {
    const AccountCipher cipher(kSecret);
    EXPECT_EQ(toHex(cipher.key().view()), "3a00bf4716d4d1053ee6b485e702e565cf7188c523213674f0c4f3f5c4eab976");
    EXPECT_EQ(toHex(cipher.sealer().key.view()), "c73483fe615de6512c7b07440812aafc100bc2acd48caa113cc5382fa5c37efe");
    EXPECT_EQ(cipher.keyId(), "TJ90HIgdOurA");
    EXPECT_EQ(cipher.keyRecordProof("uid-1", "device-1", kBobPublic), "USS1Kjso0rxLmLUe0_FXWGZyzf2bKOGlbnUJv4Gzs7Y");
    EXPECT_TRUE(
        cipher.verifyKeyRecordProof("USS1Kjso0rxLmLUe0_FXWGZyzf2bKOGlbnUJv4Gzs7Y", "uid-1", "device-1", kBobPublic));
}

TEST(StoredFormatVectors, EnvelopesAndWrappedSecretMadeElsewhereOpen) {
    const AccountCipher cipher(kSecret);
    // Nonce a0..ab, path "users/U/tasks/T.title".
    EXPECT_EQ(cipher.decryptField(
                  "users/U/tasks/T.title", std::string_view("AaChoqOkpaanqKmqq1KXKMdYZzrWF6zyNXcn6bn7UPE6c9sVCIBt")),
        "A title é");

    // Ephemeral key Alice, recipient Bob, nonce b0..bb.
    const Bytes wrapped = hex("018520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6ab0b1b2b3b4b5b6b7b8b9ba"
                              "bbaf066c060b16088767fc25d9"
                              "edc7670fbff47589c7d9d3ff9a3e13154133e46b");
    EXPECT_EQ(unwrapAccountSecret(wrapped, X25519PrivateKey::fromRawRepresentation(kBobPrivate)), kSecret);

    // Share key of the same secret with the token "tok-1"; envelope with nonce c0..cb.
    EXPECT_EQ(toHex(ShareSecret::deriveKeyBytes(kSecret, "tok-1")),
        "ef52b1e5512fa23807eb0432864eddb7d802dceb5845fb386556c7ed688e2ceb");
    EXPECT_EQ(ShareCipher(kSecret, "tok-1")
                  .decryptField("users/U/tasks/T/shared/S.title",
                      std::string_view("AcDBwsPExcbHyMnKyyfq9_8-Wy-52XxDGBqvK4ymr3wIYlI")),
        "Shared");
}

TEST(StoredFormatVectors, SealTextsAreByteForByte) {
    const AccountCipher cipher(kSecret);
    const Sealer& sealer = cipher.sealer();
    EXPECT_EQ(sealer.sealMessage("users/U/tasks/T.message", "héllo\nworld", "abc-_9", 1700000000123),
        "m1.abc-_9.1700000000123.oIUqwC_z6-VZKbSqiIlRwKB2Dwt6iER3JM4ppbSrOhQ");

    // Key order by UTF-16 units, every escape rule, the integer bound, "/" and U+007F unescaped.
    const auto value = SealJSON::object({
        {"\xef\xbc\x81", SealJSON::array({})},
        {"\xf0\x9f\x98\x80", SealJSON::object({})},
        {"aa", -9'007'199'254'740'991},
        {"a", "tab\t q\" bs\\ \x1f \b\f\n\r x/y \xc3\xa9 \x7f"},
        {"B", SealJSON::array({true, false, nullptr})},
    });
    const std::string seal =
        "s1.0.eyJCIjpbdHJ1ZSxmYWxzZSxudWxsXSwiYSI6InRhYlx0IHFcIiBic1xcIFx1MDAxZiBcYlxmXG5cciB4L3kgw6kgfyIsImFhIjotOTAw"
        "NzE5OTI1NDc0MDk5MSwi8J-YgCI6e30sIu-8gSI6W119.tLatr8LMfiMv57uir0prEdHxYXeoIK2e1Fr0XpsUlFI";
    EXPECT_EQ(sealer.sealSetting("users/U.permission_policy", value, 0), seal);
    EXPECT_EQ(sealer.openSetting("users/U.permission_policy", seal), (SettingSeal{0, value}));
}

TEST(StoredFormatVectors, PublicKeyTextAndFingerprint) {
    EXPECT_EQ(Words::encodePublicKey(kBobPublic), "3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08=");
    EXPECT_EQ(Words::fingerprint(kBobPublic), (std::vector<std::string>{"viable", "verify", "machine", "clown"}));
}

}  // namespace
}  // namespace quillmere::crypto
