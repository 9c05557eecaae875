/*
 * Checks the conversion of 16-byte secrets to twelve-word phrases and back, the four-word
 * fingerprint of a key and the Base64 text of public keys. Published vectors pin the encoding; the
 * other tests vary a valid phrase or text and expect either the same bytes or a CryptoError with a
 * given code. Small helpers join and split phrases, and the expected secrets are written in hex.
 * The tests share constants only, but one of them changes ICU's process-wide default locale and
 * puts it back.
 */
#include "crypto/CryptoError.h"
#include "crypto/Words.h"

#include "crypto/tests/TestBytes.h"

#include "testing/support/ThrowsCode.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <sstream>

namespace quillmere::crypto {
namespace {

using Code = CryptoError::Code;
using quillmere::test::ThrowsCode;
using test::hex;

// The separator goes before each word except the first, so nothing trails and an empty list gives
// an empty string.
std::string join(const std::vector<std::string>& words, const std::string& sep = " ") {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) out += (i ? sep : "") + words[i];
    return out;
}

std::vector<std::string> split(const std::string& phrase) {
    std::istringstream in(phrase);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The 128 bits of entropy and 4 checksum bits make 132 bits, twelve words of 11 bits. With zero
// entropy the last word holds 7 zero bits and checksum 0011, index 3, "about"; with all ones it
// holds 1111111 0101, index 2037, "wrong".
struct Vector {
    const char* entropy;
    const char* phrase;
};
// The published BIP-39 English vectors with 128 bits of entropy.
const std::vector<Vector> kBip39Vectors = {
    {"00000000000000000000000000000000",
        "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about"},
    {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f", "legal winner thank year wave sausage worth useful legal winner thank yellow"},
    {"80808080808080808080808080808080",
        "letter advice cage absurd amount doctor acoustic avoid letter advice cage above"},
    {"ffffffffffffffffffffffffffffffff", "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong"},
    {"9e885d952ad362caeb4efe34a8e91bd2",
        "ozone drill grab fiber curtain grace pudding thank cruise elder eight picnic"},
    {"c0ba5a8e914111210f2bd131f3d5e08d", "scheme spot photo card baby mountain device kick cradle pact join borrow"},
    {"f30f8c1da665478f49b001d94c5fc452",
        "vessel ladder alter error federal sibling chat ability sun glass valve picture"},
};

TEST(Words, PublishedVectorsBothWays) {
    for (const auto& v : kBip39Vectors) {
        EXPECT_EQ(join(Words::phrase(hex(v.entropy))), v.phrase);
        // The text and list overloads are checked apart, since each takes its own input form.
        EXPECT_EQ(Words::secretFromPhrase(std::string_view(v.phrase)), hex(v.entropy)) << v.phrase;
        EXPECT_EQ(Words::secretFromPhrase(split(v.phrase)), hex(v.entropy));
    }
}

TEST(Words, TypedFormsGiveTheSameSecret) {
    const std::string phrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";
    const Bytes secret = hex("7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f");
    auto words = split(phrase);
    std::vector<std::string> cut;
    // Four letters identify a word of the list, so "sausage" may be typed as "saus"; substr leaves
    // "year" and "wave" whole.
    for (const auto& w : words) cut.push_back(w.substr(0, 4));
    std::vector<std::string> fiveLetters;
    // Five letters check a cut between the shortest accepted one and the full word, such as
    // "winne".
    for (const auto& w : words) fiveLetters.push_back(w.substr(0, 5));
    std::string upper = phrase;
    // The cast matters because toupper is undefined for a negative char value.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    const std::vector<std::string> forms = {
        upper,
        "Legal WINNER thank Year wave sausage worth useful legal winner thank yellow",
        join(words, "\t"),
        join(words, "\n"),
        join(words, "\r\n"),
        join(words, "\xc2\xa0"),      // no-break space
        join(words, "\xe2\x80\x83"),  // em space
        join(words, "\xe3\x80\x80"),  // ideographic space
        join(words, "  \t "),
        "  \n" + phrase + " \t\n",
        join(cut),
        join(fiveLetters),
    };
    for (const auto& f : forms) EXPECT_EQ(Words::secretFromPhrase(std::string_view(f)), secret) << f;

    // The list form counts items holding two words as two.
    EXPECT_EQ(Words::secretFromPhrase(std::vector<std::string>{"legal winner", "thank year wave", "sausage", "worth",
                  "useful", "legal", "winner", "thank", "yellow"}),
        secret);
}

TEST(Words, LowercasingIgnoresTheUsersLocale) {
    // A Turkish locale would lowercase "I" to a dotless i; the phrase must not depend on it.
    const icu::Locale saved = icu::Locale::getDefault();
    // ICU calls return early when the status already holds a failure, so it must start at
    // U_ZERO_ERROR.
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
    const auto secret = Words::secretFromPhrase(
        std::string_view("LEGAL WINNER THANK YEAR WAVE SAUSAGE WORTH USEFUL LEGAL WINNER THANK YELLOW"));
    // The locale is put back before the comparison, so a mismatch does not leave later tests
    // running under the Turkish one.
    icu::Locale::setDefault(saved, status);
    EXPECT_EQ(secret, hex("7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f"));
}

// Word count is judged first, then the words, then the checksum: a phrase with several faults
// reports the earliest of these.
TEST(Words, ErrorsInTheirOrder) {
    // Eleven words and a trailing space, so whatever is appended starts the twelfth.
    const std::string base = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon ";
    // Each number is an item of its own, so twelve numbered words count as 24.
    std::string numbered;
    for (int i = 1; i <= 12; ++i) numbered += std::to_string(i) + ". abandon ";
    struct Case {
        std::string phrase;
        Code expected;
    };
    // The checksum rows use known words only. Twelve times "abandon" ends in checksum 0 where zero
    // entropy needs 3; twelve times "zoo" ends in 15 where all ones need 5.
    const std::vector<Case> cases = {
        {"", Code::badPhraseLength},
        {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
            Code::badPhraseLength},
        {base + "abandon about", Code::badPhraseLength},
        {numbered, Code::badPhraseLength},
        {"abandon,abandon,abandon,abandon,abandon,abandon,abandon,abandon,abandon,abandon,abandon,about",
            Code::badPhraseLength},
        {base + "abouts", Code::unknownWord},  // a letter added to the full word
        {base + "abo", Code::unknownWord},     // cut below four letters
        {base + "abox", Code::unknownWord},    // four letters that start no word
        {base + "abou\xc3\xa9", Code::unknownWord},
        {base + "ab\xc3\xa9", Code::unknownWord},
        {"zo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong", Code::unknownWord},
        {"zoos zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo nope", Code::unknownWord},  // first bad word decides
        {"zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo nope", Code::unknownWord},   // not a checksum error
        {base + "abandon", Code::badChecksum},
        {"zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo", Code::badChecksum},
        {std::string("\xff\xfe ") + base + "about", Code::badPhraseLength},
    };
    for (const auto& c : cases)
        EXPECT_THAT([&] { Words::secretFromPhrase(std::string_view(c.phrase)); }, ThrowsCode(c.expected)) << c.phrase;

    // Three-letter words must be typed whole: "zoo" itself is fine.
    EXPECT_EQ(
        Words::secretFromPhrase(std::string_view("zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wron")), Bytes(16, 0xff));
    // 15 and 17 bytes lie on either side of the one accepted length, 16.
    EXPECT_THAT([] { Words::phrase(Bytes(15, 0)); }, ThrowsCode(Code::badLength));
    EXPECT_THAT([] { Words::phrase(Bytes(17, 0)); }, ThrowsCode(Code::badLength));

    // A text longer than 32 bits can count is refused whole, not read as its first (length mod 2^32)
    // bytes: here those bytes are a valid phrase. Only the length is looked at, never the bytes past it.
    const std::string valid = "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong";
    // The view claims 2^32 + 49 bytes over a 49-byte string, so reading past the real text would
    // be out of bounds. A length cut to 32 bits would be 49 and pass.
    const std::string_view oversized(valid.data(), (std::size_t{1} << 32) + valid.size());
    EXPECT_THAT([&] { Words::secretFromPhrase(oversized); }, ThrowsCode(Code::badPhraseLength));
}

TEST(Words, FingerprintIsFourWordsOfTheKeyDigest) {
    const Bytes key(32, 0x42);
    const auto words = Words::fingerprint(key);
    ASSERT_EQ(words.size(), 4u);
    EXPECT_EQ(words, fingerprintWords(key));
    Bytes other = key;
    // Flipping one bit of the last byte shows that the end of the key reaches the digest too.
    other[31] ^= 1;
    EXPECT_NE(Words::fingerprint(other), words);
    // SHA-256 of 32 zero bytes begins 66 68 7a ad f8 62: groups 0x333, 0x21e, 0x55b, 0x786.
    const auto& list = Words::wordList();
    // The digest is read as 11-bit groups from the top: 66 68 starts 01100110 011, which is 0x333.
    // Four groups take 44 of the 48 bits quoted, leaving the last four unused.
    EXPECT_EQ(Words::fingerprint(Bytes(32, 0)),
        (std::vector<std::string>{
            std::string(list[0x333]), std::string(list[0x21e]), std::string(list[0x55b]), std::string(list[0x786])}));
    EXPECT_THAT([] { Words::fingerprint(Bytes(31, 0)); }, ThrowsCode(Code::badLength));
    EXPECT_THAT([] { Words::fingerprint(Bytes(33, 0)); }, ThrowsCode(Code::badLength));
}

TEST(Words, PublicKeyTextIsStrictPaddedBase64) {
    Bytes key(32);
    // The sum wraps at 256 (251, 32, 69, ...) and gives 32 different bytes, so a swapped or lost
    // byte would show.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 37 + 251);
    const std::string text = Words::encodePublicKey(key);
    // Ten groups of three bytes give 40 characters; the last two bytes give three more and one
    // "=".
    ASSERT_EQ(text.size(), 44u);
    EXPECT_EQ(text.back(), '=');
    EXPECT_EQ(Words::decodePublicKey(text), key);
    // The last character before the padding carries four data bits and two zero spare bits: 111100
    // is 60, "8". A "9" would be 61, with a spare bit set.
    EXPECT_EQ(Words::encodePublicKey(Bytes(32, 0xff)), "//////////////////////////////////////////8=");

    std::string urlForm = Words::encodePublicKey(Bytes(32, 0xff));
    for (auto& c : urlForm)
        if (c == '/') c = '_';
    // Several of these keep the length of 44, so counting characters is not enough to refuse them.
    // Bytes of 0xfb start with the bits 111110, 62, which is the "+" that the third row replaces.
    const std::vector<std::string> refused = {
        text.substr(0, 43),                                       // padding missing
        urlForm,                                                  // "_" for "/"
        "-" + Words::encodePublicKey(Bytes(32, 0xfb)).substr(1),  // "-" for "+"
        text.substr(0, 20) + " " + text.substr(21),
        "//////////////////////////////////////////9=",  // non-zero spare bits
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==",  // 31 bytes
        text + "=",
    };
    for (const auto& r : refused) EXPECT_THAT([&] { Words::decodePublicKey(r); }, ThrowsCode(Code::badLength)) << r;
    EXPECT_THAT([] { Words::encodePublicKey(Bytes(31, 0)); }, ThrowsCode(Code::badLength));
}

}  // namespace
}  // namespace quillmere::crypto
