/*
 * Exercises the two kinds of seal: a message seal is m1, an id, a time and a tag, and a setting
 * seal is s1, a time, the value in base64url and a tag, all joined by dots. The tag is an
 * HMAC-SHA-256 over the prefix, the path and the remaining fields joined by newlines, so opening
 * needs the path, and for a message also the text, from the caller. The error tables fix an order
 * as well: a bad path is reported before a bad shape, and a bad shape before a tag that does not
 * match.
 */
#include "crypto/AccountCipher.h"
#include "crypto/Base64URL.h"
#include "crypto/CryptoError.h"
#include "crypto/Sealer.h"
#include "crypto/internal/OpenSSL.h"

#include "crypto/tests/TestBytes.h"

#include "testing/support/ThrowsCode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace quillmere::crypto {
namespace {

using Code = CryptoError::Code;
using quillmere::test::ThrowsCode;
// The largest time that can be sealed, 2^53 - 1; one more is refused.
constexpr std::int64_t kMax = 9'007'199'254'740'991;
const std::string kPath = "users/u1/tasks/t1.message";

class SealerTest : public ::testing::Test {
protected:
    // Must stay above sealer, which is initialised from it: members are built in declaration
    // order.
    const AccountCipher cipher{test::hex("000102030405060708090a0b0c0d0e0f")};
    const Sealer& sealer = cipher.sealer();

    // A setting seal over any JSON text, with a valid tag, as a forger holding the key could make.
    std::string settingSealOver(std::string_view path, std::int64_t at, std::string_view json) const {
        // The JSON goes into the tag input as raw text, but into the seal as base64url. For path
        // p, time 9 and JSON 1 the input is s1, p, 9 and 1 on four lines. Taking text and not a
        // SealJSON lets a test sign JSON that canonicalJSON would not write.
        const std::string input = "s1\n" + std::string(path) + "\n" + std::to_string(at) + "\n" + std::string(json);
        return "s1." + std::to_string(at) + "." + Base64URL::encode(bytesOf(json)) + "." +
            Base64URL::encode(internal::hmacSha256(sealer.key.view(), bytesOf(input)));
    }
};

TEST_F(SealerTest, MessageSealIsDeterministicAndOpens) {
    const std::string seal = sealer.sealMessage(kPath, "hello", "abc_-9", 1700000000123);
    // The same path, text, id and time give the same seal, so nothing random goes into it.
    EXPECT_EQ(seal, sealer.sealMessage(kPath, "hello", "abc_-9", 1700000000123));
    // Searching backwards from position 0 can match at the start alone, which makes this a prefix
    // test.
    ASSERT_EQ(seal.rfind("m1.abc_-9.1700000000123.", 0), 0u);
    // The tag is 32 bytes, or 256 bits, which takes 43 characters of six bits without padding.
    EXPECT_EQ(seal.size(), std::string("m1.abc_-9.1700000000123.").size() + 43);
    EXPECT_EQ(sealer.openMessageSeal(kPath, seal, "hello"), (MessageSeal{"abc_-9", 1700000000123}));
    // The tag is HMAC-SHA-256 of the documented input under the seal key.
    const std::string input = "m1\n" + kPath + "\nabc_-9\n1700000000123\nhello";
    // Base64url has no dot, so the last dot is the one in front of the tag.
    EXPECT_EQ(
        seal.substr(seal.rfind('.') + 1), Base64URL::encode(internal::hmacSha256(sealer.key.view(), bytesOf(input))));
}

TEST_F(SealerTest, MessageSealFillsIdAndTime) {
    using namespace std::chrono;
    // Without a given time the seal reads the clock, so a reading on either side must bracket it.
    // All three are in milliseconds and may be equal, hence the inclusive bounds below.
    const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const std::string seal = sealer.sealMessage(kPath, "text");
    const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const MessageSeal opened = sealer.openMessageSeal(kPath, seal, "text");
    // 16 bytes are 128 bits, which take 22 characters of six bits.
    EXPECT_EQ(opened.id.size(), 22u);
    EXPECT_GE(opened.at, before);
    EXPECT_LE(opened.at, after);
    EXPECT_NE(newMessageId(), newMessageId());
    EXPECT_EQ(Base64URL::decode(newMessageId())->size(), 16u);
}

TEST_F(SealerTest, MessageSealErrors) {
    const std::string seal = sealer.sealMessage(kPath, "hello", "id1", 42);
    // The genuine tag is reused in rows that change one other part. A changed seal that keeps its
    // shape then gives authFailed, and one that breaks the shape gives badSeal although its tag is
    // wrong too.
    const std::string mac = seal.substr(seal.rfind('.') + 1);
    const std::string bigAt = sealer.sealMessage(kPath, "hello", "id1", kMax);
    struct Case {
        const char* what;
        std::string path, seal, text;
        Code expected;
    };
    // Times are judged by their digits first: 17 digits, a sign or a leading zero is badSeal,
    // while 9007199254740992 has 16 digits and gets as far as authFailed. In the last row, 42
    // characters carry 252 of the tag's 256 bits, so the 43rd has two spare bits that encoding
    // leaves zero. B has the value 1 and sets one of them, yet length and alphabet are right, so
    // this is authFailed as well.
    const std::vector<Case> cases = {
        {"empty path first", "", "garbage", "hello", Code::badPath},
        {"other path", "users/u1/tasks/t2.message", seal, "hello", Code::authFailed},
        {"other text", kPath, seal, "hellO", Code::authFailed},
        {"other id", kPath, "m1.id2.42." + mac, "hello", Code::authFailed},
        {"other time", kPath, "m1.id1.43." + mac, "hello", Code::authFailed},
        {"fifth piece", kPath, seal + ".x", "hello", Code::badSeal},
        {"three pieces", kPath, "m1.id1." + mac, "hello", Code::badSeal},
        {"tag m2", kPath, "m2.id1.42." + mac, "hello", Code::badSeal},
        {"id of 65", kPath, "m1." + std::string(65, 'a') + ".42." + mac, "hello", Code::badSeal},
        {"empty id", kPath, "m1..42." + mac, "hello", Code::badSeal},
        {"id with dot-free bad char", kPath, "m1.i+d.42." + mac, "hello", Code::badSeal},
        {"time 007", kPath, "m1.id1.007." + mac, "hello", Code::badSeal},
        {"17 digits", kPath, "m1.id1.12345678901234567." + mac, "hello", Code::badSeal},
        {"signed time", kPath, "m1.id1.+42." + mac, "hello", Code::badSeal},
        {"empty time", kPath, "m1.id1.." + mac, "hello", Code::badSeal},
        {"mac 42", kPath, "m1.id1.42." + mac.substr(1), "hello", Code::badSeal},
        {"mac with =", kPath, "m1.id1.42." + mac.substr(1) + "=", "hello", Code::badSeal},
        {"16 digits above 2^53-1", kPath, "m1.id1.9007199254740992." + mac, "hello", Code::authFailed},
        {"mac not canonical", kPath, "m1.id1.42." + mac.substr(0, 42) + (mac[42] == 'B' ? "C" : "B"), "hello",
            Code::authFailed},
    };
    for (const auto& c : cases)
        EXPECT_THAT([&] { sealer.openMessageSeal(c.path, c.seal, c.text); }, ThrowsCode(c.expected)) << c.what;
    EXPECT_EQ(sealer.openMessageSeal(kPath, bigAt, "hello").at, kMax);

    // Sealing applies limits of its own, so that it does not write a seal that opening would turn
    // down. An id of a.b, for one, would split into a piece too many.
    EXPECT_THAT([&] { sealer.sealMessage(kPath, "x", "id", -1); }, ThrowsCode(Code::badSeal));
    EXPECT_THAT([&] { sealer.sealMessage(kPath, "x", "id", kMax + 1); }, ThrowsCode(Code::badSeal));
    EXPECT_THAT([&] { sealer.sealMessage(kPath, "x", std::string(65, 'a'), 1); }, ThrowsCode(Code::badSeal));
    EXPECT_THAT([&] { sealer.sealMessage(kPath, "x", "a.b", 1); }, ThrowsCode(Code::badSeal));
    EXPECT_THAT([&] { sealer.sealMessage(kPath, "x", "", 1); }, ThrowsCode(Code::badSeal));
    // Path, id and time are all bad here, and the path is the one reported.
    EXPECT_THAT([&] { sealer.sealMessage("a//b", "x", "", -1); }, ThrowsCode(Code::badPath));
}

TEST_F(SealerTest, SettingSealRoundTripsItsValue) {
    const auto value = SealJSON::object({{"cadence", SealJSON::object({{"kind", "daily"}})}, {"auto_run", true},
        {"list", SealJSON::array({1, -2, "é/"})}});
    const std::string seal = sealer.sealSetting("users/u1.permission_policy", value, 5);
    // Ties sealSetting to the layout spelled out in the helper, and so also shows that the helper
    // makes genuine seals, which the next test relies on.
    EXPECT_EQ(seal, settingSealOver("users/u1.permission_policy", 5, canonicalJSON(value)));
    EXPECT_EQ(sealer.openSetting("users/u1.permission_policy", seal), (SettingSeal{5, value}));
    // A bare scalar is a complete value, and 0 is the lowest time that can be sealed.
    for (const SealJSON& scalar : {SealJSON(nullptr), SealJSON(false), SealJSON(-kMax), SealJSON("text")})
        EXPECT_EQ(sealer.openSetting("p", sealer.sealSetting("p", scalar, 0)).value, scalar);
}

TEST_F(SealerTest, SettingSealRefusesNonCanonicalJsonEvenWithAValidTag) {
    std::string nested64, nested65;
    // Wraps from the inside out, starting from nothing: the first pass gives [] and the 64th gives
    // 64 levels, which still opens. One level more is refused.
    for (int i = 0; i < 64; ++i) nested64 = "[" + nested64 + "]";
    nested65 = "[" + nested64 + "]";
    struct Case {
        std::string json;
        std::optional<Code> expected;
    };
    // Several refused texts are valid JSON but not the text canonicalJSON writes for their value:
    // 1.0 would be written 1, and b before a would be sorted. Accepting them would give one value
    // several texts. The run of 100000 brackets has to end in badSeal too, which a parser that
    // recurses without a depth limit might not live to report.
    const std::vector<Case> cases = {
        {"{\"a\":1,\"b\":[true,null]}", std::nullopt},
        {nested64, std::nullopt},
        {"{\"a\": 1}", Code::badSeal},
        {" 1", Code::badSeal},
        {"{\"b\":1,\"a\":2}", Code::badSeal},
        {"1.0", Code::badSeal},
        {"1e0", Code::badSeal},
        {"-0", Code::badSeal},
        {"\"a\\/b\"", Code::badSeal},
        {"\"\\u00e9\"", Code::badSeal},
        {"\"\\u001F\"", Code::badSeal},
        {"{\"a\":1,\"a\":1}", Code::badSeal},
        {"1.5", Code::badSeal},
        {"9007199254740992", Code::badSeal},
        {"[1,]", Code::badSeal},
        {"", Code::badSeal},
        {"nul", Code::badSeal},
        {"1 2", Code::badSeal},
        {nested65, Code::badSeal},
        {std::string(100000, '['), Code::badSeal},
        {"\"\xff\"", Code::badSeal},
    };
    for (const auto& c : cases) {
        // The tag fits this exact text, so a refusal is about the JSON and not about the tag.
        const std::string seal = settingSealOver("p", 9, c.json);
        if (c.expected)
            EXPECT_THAT([&] { sealer.openSetting("p", seal); }, ThrowsCode(*c.expected)) << c.json.substr(0, 80);
        else
            EXPECT_NO_THROW(sealer.openSetting("p", seal)) << c.json.substr(0, 80);
    }
}

TEST_F(SealerTest, SettingSealErrors) {
    const std::string seal = sealer.sealSetting("p", SealJSON("v"), 42);
    const std::string mac = seal.substr(seal.rfind('.') + 1);
    // The sealed value's canonical text, quotes included, so that the rows can rebuild the genuine
    // seal with one part changed.
    const std::string value = Base64URL::encode(bytesOf("\"v\""));
    struct Case {
        const char* what;
        std::string path, seal;
        Code expected;
    };
    // A trailing dot counts as a fifth, empty piece. The bytes 22 ff 22 are a quoted ff, which is
    // well-formed base64url but not UTF-8, and this is badSeal even though the tag is wrong as
    // well.
    const std::vector<Case> cases = {
        {"empty path first", "", "x", Code::badPath},
        {"other path", "q", seal, Code::authFailed},
        {"other time", "p", "s1.43." + value + "." + mac, Code::authFailed},
        {"other value", "p", "s1.42." + Base64URL::encode(bytesOf("\"w\"")) + "." + mac, Code::authFailed},
        {"tag m1", "p", "m1.42." + value + "." + mac, Code::badSeal},
        {"five pieces", "p", seal + ".", Code::badSeal},
        {"time 042", "p", "s1.042." + value + "." + mac, Code::badSeal},
        {"short mac", "p", "s1.42." + value + "." + mac.substr(2), Code::badSeal},
        {"value not base64url", "p", "s1.42." + value + "=." + mac, Code::badSeal},
        {"value not UTF-8", "p", "s1.42." + Base64URL::encode(Bytes{0x22, 0xff, 0x22}) + "." + mac, Code::badSeal},
        {"time above 2^53-1", "p", "s1.9999999999999999." + value + "." + mac, Code::authFailed},
    };
    for (const auto& c : cases)
        EXPECT_THAT([&] { sealer.openSetting(c.path, c.seal); }, ThrowsCode(c.expected)) << c.what;
    // The bad integer sits two arrays deep, and sealing refuses it just as canonicalJSON does.
    EXPECT_THAT(
        [&] { sealer.sealSetting("p", SealJSON::array({SealJSON::array({kMax + 1})}), 1); }, ThrowsCode(Code::badSeal));
    EXPECT_THAT([&] { sealer.sealSetting("p", SealJSON(std::string("\xc3")), 1); }, ThrowsCode(Code::badSeal));
    EXPECT_THAT([&] { sealer.sealSetting("p", SealJSON(1), -1); }, ThrowsCode(Code::badSeal));
    EXPECT_THAT([&] { sealer.sealSetting("/p", SealJSON(1), -1); }, ThrowsCode(Code::badPath));
}

}  // namespace
}  // namespace quillmere::crypto
