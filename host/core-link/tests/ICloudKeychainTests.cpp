/*
 * Checks three kinds of record kept in a keychain: an account's copied secret, its Google grants,
 * and the choice and last use for browsers. For each kind the byte encoding is tested first, then
 * the calls that read and write a store. A MemoryKeychain stands behind most store tests, and its
 * log and injected failures show which writes happen, in what order, and how errors come out. The
 * kinds are linked: once the copy for an account is off, grants and browser records read as absent
 * and refuse writes. The last test repeats the calls on the platform's synchronizing keychain.
 */
#include "host/core-link/ICloudKeychain.h"

#include "platform/keychain/MemoryKeychain.h"

#include "testing/support/ThrowsCode.h"

#include <gtest/gtest.h>

#include <limits>
#include <regex>

using namespace quillmere::host;
using quillmere::platform::Bytes;
using quillmere::platform::KeychainItemRef;
using quillmere::platform::MemoryKeychain;
namespace Status = quillmere::platform::KeychainStatus;
namespace Copy = ICloudKeychainCopy;
namespace Grant = ICloudGoogleGrant;
namespace Browser = ICloudBrowserStay;

using quillmere::test::ThrowsCode;
using ::testing::Property;

namespace {

// Builds a stored record: one leading tag byte, then the bytes of `rest` unchanged. The decoders
// below accept 0x01 before a payload and turn down 0x02.
Bytes tagged(std::uint8_t tag, std::string_view rest) {
    Bytes out{tag};
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// Grants and browser records are looked up under the same access group as the copy, so one helper
// serves all three services.
KeychainItemRef ref(const char* service, std::string account) {
    return {service, std::move(account), Copy::accessGroup(), true};
}

// Sixteen bytes is the length the copy accepts; the tests below see 0, 15, 17 and 32 refused.
const Bytes kSecret(16, 0x5a);

}  // namespace

// A lone 0x00 means off, and 0x01 followed by exactly 16 bytes means a secret. Whatever else is
// tried here decodes to none instead of raising an error.
TEST(ICloudKeychainCopyTests, EncodingAndDecoding) {
    EXPECT_EQ(Copy::encode(Copy::Value::off()), Bytes{0x00});
    EXPECT_EQ(Copy::encode(Copy::Value::ofSecret(kSecret)), tagged(0x01, std::string(16, 0x5a)));
    EXPECT_EQ(Copy::encode(Copy::Value::ofSecret(Bytes(15, 1))), std::nullopt);
    // None has no bytes of its own: it is expressed by the item being absent, and writing it
    // deletes the item.
    EXPECT_EQ(Copy::encode(Copy::Value::none()), std::nullopt);
    struct Case {
        std::optional<Bytes> data;
        Copy::Value want;
    };
    // The whole length counts, not just the first byte: two zero bytes are not off, and 15 or 17
    // bytes after the tag are not a secret.
    std::vector<Case> cases = {
        {std::nullopt, Copy::Value::none()},
        {Bytes{}, Copy::Value::none()},
        {Bytes{0x00}, Copy::Value::off()},
        {Bytes{0x00, 0x00}, Copy::Value::none()},
        {tagged(0x01, std::string(16, 0x5a)), Copy::Value::ofSecret(kSecret)},
        {tagged(0x01, std::string(15, 0x5a)), Copy::Value::none()},
        {tagged(0x01, std::string(17, 0x5a)), Copy::Value::none()},
        {tagged(0x02, std::string(16, 0x5a)), Copy::Value::none()},
    };
    for (const auto& c : cases) EXPECT_EQ(Copy::decode(c.data), c.want);
}

TEST(ICloudKeychainCopyTests, StoreOperations) {
    MemoryKeychain store;
    // With nothing stored the copy counts as wanted; it takes a stored off to refuse it.
    EXPECT_TRUE(Copy::wanted(store, "u1"));
    Copy::write(store, Copy::Value::ofSecret(kSecret), "u1", "a@b.example");
    auto entry = store.entry(ref("org.quillmere.account-secret", "u1"));
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->label, "Quillmere board key (a@b.example)");
    EXPECT_EQ(Copy::read(store, "u1"), Copy::Value::ofSecret(kSecret));

    // Saving the secret that is already stored succeeds without writing. Only log entries added by
    // this call are examined, and rfind at position 0 is a prefix test, so logged reads are
    // allowed.
    const auto writesBefore = store.log().size();
    EXPECT_TRUE(Copy::saveIfWanted(store, kSecret, "u1", std::nullopt));
    for (auto i = writesBefore; i < store.log().size(); ++i) EXPECT_NE(store.log()[i].rfind("write", 0), 0u);

    // Without an address the label loses its bracketed part, and replacing the value replaces the
    // old label too.
    Copy::write(store, Copy::Value::off(), "u1", std::nullopt);
    EXPECT_EQ(store.entry(ref("org.quillmere.account-secret", "u1"))->label, "Quillmere board key");
    EXPECT_FALSE(Copy::wanted(store, "u1"));
    // Off outlasts later saves: a new secret is refused and the stored off stays as it was.
    EXPECT_FALSE(Copy::saveIfWanted(store, Bytes(16, 1), "u1", std::nullopt));
    EXPECT_EQ(Copy::read(store, "u1"), Copy::Value::off());

    // Writing none removes the item, which also forgets the off, so the save that follows is
    // accepted again.
    Copy::write(store, Copy::Value::none(), "u1", std::nullopt);
    EXPECT_EQ(store.size(), 0u);
    EXPECT_TRUE(Copy::saveIfWanted(store, kSecret, "u1", std::nullopt));

    store.fail(MemoryKeychain::Op::read, Status::interactionNotAllowed);
    EXPECT_EQ(Copy::read(store, "u1"), Copy::Value::none()) << "every read failure folds into none";
    store.clearFailures();
    store.fail(MemoryKeychain::Op::write, Status::interactionNotAllowed);
    // A secret different from the stored one is needed here, because an equal one would return
    // true before reaching the failing write. The same failure gives false from saveIfWanted but
    // an exception with the keychain's status from write.
    EXPECT_FALSE(Copy::saveIfWanted(store, Bytes(16, 2), "u1", std::nullopt));
    EXPECT_THAT([&] { Copy::write(store, Copy::Value::off(), "u1", std::nullopt); },
        ThrowsCode(HostError::Code::keychainFailed, Property(&HostError::status, Status::interactionNotAllowed)));
}

// Both none and a secret of the wrong length have no encoding, yet write must tell them apart:
// none deletes the item, while a bad length has to throw and leave the stored secret alone.
TEST(ICloudKeychainCopyTests, SecretOfTheWrongLengthLeavesTheCopy) {
    for (std::size_t length : {0u, 15u, 17u, 32u}) {
        SCOPED_TRACE(length);
        MemoryKeychain store;
        Copy::write(store, Copy::Value::ofSecret(kSecret), "u1", std::nullopt);
        EXPECT_THAT([&] { Copy::write(store, Copy::Value::ofSecret(Bytes(length, 7)), "u1", std::nullopt); },
            ThrowsCode(HostError::Code::keychainFailed, Property(&HostError::status, Status::param)));
        EXPECT_FALSE(Copy::saveIfWanted(store, Bytes(length, 7), "u1", std::nullopt));
        EXPECT_EQ(Copy::read(store, "u1"), Copy::Value::ofSecret(kSecret)) << "the stored copy must survive";
    }
}

TEST(ICloudGoogleGrantTests, AccountNames) {
    // The name is 32 hex digits, a dot and 32 more, 65 characters in all. The first 33 change with
    // the board, and the whole name also changes with the last argument. A missing board id counts
    // as an empty one.
    const std::string a = Grant::account("u1", "e1", "sub-1");
    EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{32}\\.[0-9a-f]{32}"))) << a;
    EXPECT_NE(a, Grant::account("u1", "e2", "sub-1")) << "boards of one account never share a grant";
    EXPECT_NE(a.substr(0, 33), Grant::account("u1", "e2", "sub-1").substr(0, 33));
    EXPECT_EQ(Grant::account("u1", std::nullopt, "s"), Grant::account("u1", "", "s"));
    EXPECT_NE(Grant::account("u1", std::nullopt, "s"), Grant::account("u1", std::nullopt, "t"));
    // H("u1" NUL "e1") is the first half of SHA-256 of those five bytes.
    EXPECT_EQ(a.substr(0, 32), "0cb71f5c1b6ffd130e2c7021285021bb");
}

TEST(ICloudGoogleGrantTests, EncodingAndDecoding) {
    EXPECT_EQ(Grant::encode(""), std::nullopt);
    // The limit of 16384 bytes includes the tag: 16383 characters plus one just fit, while 16384
    // plus one do not.
    EXPECT_EQ(Grant::encode(std::string(16383, 'g'))->size(), 16384u);
    EXPECT_EQ(Grant::encode(std::string(16384, 'g')), std::nullopt);
    struct Case {
        std::optional<Bytes> data;
        Grant::Value want;
    };
    // Missing is kept for an absent item. An item that exists but is empty, has a tag without
    // text, a wrong tag, invalid UTF-8 or too many bytes is unreadable, so a caller can tell
    // damage from absence.
    std::vector<Case> cases = {
        {std::nullopt, Grant::Value::missing()},
        {Bytes{}, Grant::Value::unreadable()},
        {Bytes{0x01}, Grant::Value::unreadable()},
        {tagged(0x02, "x"), Grant::Value::unreadable()},
        {tagged(0x01, "\xff\xfe"), Grant::Value::unreadable()},
        {tagged(0x01, std::string(16384, 'g')), Grant::Value::unreadable()},
        {tagged(0x01, "tok\xc3\xa9n"), Grant::Value::ofText("tok\xc3\xa9n")},
    };
    for (const auto& c : cases) EXPECT_EQ(Grant::decode(c.data), c.want);
}

TEST(ICloudGoogleGrantTests, StoreOperations) {
    MemoryKeychain store;
    EXPECT_EQ(Grant::read(store, "u1", "e1", "s1"), Grant::Value::missing());
    // The grant for s2 goes in before s1, and one for another board is added, so the listing below
    // can't pass by insertion order or by returning everything.
    EXPECT_TRUE(Grant::write(store, "grant-b", "u1", "e1", "s2"));
    EXPECT_TRUE(Grant::write(store, "grant-a", "u1", "e1", "s1"));
    EXPECT_TRUE(Grant::write(store, "other-board", "u1", "e2", "s1"));
    EXPECT_EQ(store.entry(ref("org.quillmere.google-connection", Grant::account("u1", "e1", "s1")))->label,
        "Quillmere Google connection");
    EXPECT_EQ(Grant::read(store, "u1", "e1", "s1"), Grant::Value::ofText("grant-a"));

    // The listing is expected in order of account name. Those names are hashes, so the test sorts
    // them itself to learn which grant comes first.
    std::vector<Grant::Value> want;
    std::vector<std::pair<std::string, std::string>> named = {
        {Grant::account("u1", "e1", "s1"), "grant-a"}, {Grant::account("u1", "e1", "s2"), "grant-b"}};
    std::sort(named.begin(), named.end());
    for (const auto& [name, text] : named) want.push_back(Grant::Value::ofText(text));
    EXPECT_EQ(Grant::all(store, "u1", "e1"), want);

    // Text that can't be encoded throws, unlike a write refused because the copy is off, which
    // returns false. The long text is 16385 bytes with its tag, one over the limit.
    for (const auto& text : {std::string(), std::string(16384, 'g')}) {
        EXPECT_THAT([&] { Grant::write(store, text, "u1", "e1", "s3"); },
            ThrowsCode(HostError::Code::keychainFailed, Property(&HostError::status, Status::param)));
    }

    // The failure is tied to one account name, so the other grant still reads. The listing keeps
    // the failed one in its place as unreadable instead of dropping it; the index works out
    // whether that place is 0 or 1.
    store.fail(MemoryKeychain::Op::read, Status::interactionNotAllowed, Grant::account("u1", "e1", "s2"));
    EXPECT_EQ(Grant::read(store, "u1", "e1", "s2"), Grant::Value::unreadable());
    EXPECT_EQ(Grant::all(store, "u1", "e1")[named[0].first == Grant::account("u1", "e1", "s2") ? 0 : 1],
        Grant::Value::unreadable());
    store.clearFailures();

    // Turning off the account's copy hides grants that were readable a moment ago and makes a new
    // write return false without adding an item.
    Copy::write(store, Copy::Value::off(), "u1", std::nullopt);
    EXPECT_FALSE(Grant::allowed(store, "u1"));
    EXPECT_EQ(Grant::read(store, "u1", "e1", "s1"), Grant::Value::missing());
    EXPECT_TRUE(Grant::all(store, "u1", "e1").empty());
    const auto before = store.size();
    EXPECT_FALSE(Grant::write(store, "g", "u1", "e1", "s9"));
    EXPECT_EQ(store.size(), before);
}

TEST(ICloudBrowserStayTests, EncodingAndDecoding) {
    EXPECT_EQ(Browser::encodeChoice(true, 1700000000000), tagged(0x01, R"({"v":1,"on":true,"at":1700000000000})"));
    EXPECT_EQ(Browser::encodeUsed(42), tagged(0x01, R"({"v":1,"at":42})"));
    // Times run from 1 to 9007199254740991, which is 2^53 - 1, the end of the range where a double
    // holds every integer exactly. Decoding applies the same bounds.
    EXPECT_EQ(Browser::encodeUsed(0), std::nullopt);
    EXPECT_EQ(Browser::encodeUsed(9007199254740992), std::nullopt);
    EXPECT_TRUE(Browser::encodeUsed(9007199254740991).has_value());

    struct Case {
        std::string json;
        std::optional<std::pair<bool, std::int64_t>> want;
    };
    // Spaces and key order don't matter, but the set of keys and their types do: an extra or
    // missing key, true for the version, 1 for the flag or a fractional time all reject the
    // record.
    std::vector<Case> cases = {
        {R"({"v":1,"on":true,"at":5})", std::make_pair(true, 5)},
        {R"( { "at" : 7 , "on" : false , "v" : 1 } )", std::make_pair(false, 7)},
        {R"({"v":1,"on":true,"at":5,"x":0})", std::nullopt},
        {R"({"v":true,"on":true,"at":5})", std::nullopt},
        {R"({"v":1,"on":1,"at":5})", std::nullopt},
        {R"({"v":1,"on":true,"at":5.5})", std::nullopt},
        {R"({"v":1,"on":true,"at":0})", std::nullopt},
        {R"({"v":1,"on":true,"at":9007199254740992})", std::nullopt},
        {R"({"v":2,"on":true,"at":5})", std::nullopt},
        {R"({"v":1,"on":true})", std::nullopt},
        {R"([1])", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Browser::decodeChoice(tagged(0x01, c.json)), c.want) << c.json;
    EXPECT_EQ(Browser::decodeChoice(tagged(0x02, R"({"v":1,"on":true,"at":5})")), std::nullopt);
    // Trailing spaces are valid JSON, so this record is refused for its size: 24 characters plus
    // 250 spaces plus the tag make 275 bytes.
    EXPECT_EQ(Browser::decodeChoice(tagged(0x01, R"({"v":1,"on":true,"at":5})" + std::string(250, ' '))), std::nullopt);
    EXPECT_EQ(Browser::decodeUsed(tagged(0x01, R"({"at":9,"v":1})")), 9);
    EXPECT_EQ(Browser::decodeUsed(tagged(0x01, R"({"v":1,"on":true,"at":5})")), std::nullopt);

    struct TouchCase {
        std::optional<std::int64_t> stored;
        std::int64_t now;
        bool want;
    };
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    // A touch is due when nothing is stored, when the stored time lies ahead of now, or when the
    // gap is strictly greater than the interval. From kMin to 0 the gap is 2^63, one more than a
    // signed 64-bit value holds, so a plain subtraction would overflow.
    std::vector<TouchCase> touches = {
        {std::nullopt, 0, true},
        {10, 5, true},
        {1000, 1000, false},
        {1000, 1000 + Browser::kTouchInterval, false},
        {1000, 1001 + Browser::kTouchInterval, true},
        {kMin, kMax, true},  // a gap wider than 64 bits is stale, not an overflow
        {kMin, 0, true},
        {kMax - Browser::kTouchInterval, kMax, false},
    };
    for (const auto& c : touches) {
        SCOPED_TRACE(std::to_string(c.stored.value_or(-1)) + " -> " + std::to_string(c.now));
        EXPECT_EQ(Browser::shouldTouch(c.stored, c.now), c.want);
    }
}

TEST(ICloudBrowserStayTests, StoreOperations) {
    MemoryKeychain store;
    const std::int64_t t0 = 1700000000000;
    // No record at all means off; unknown is kept for a record that exists but can't be read or
    // decoded.
    EXPECT_EQ(Browser::choice(store, "u1", "e1"), Browser::Choice::off);
    EXPECT_TRUE(Browser::set(store, true, "u1", "e1", t0));
    auto log = store.log();
    // The first 33 characters, hash and dot, depend only on account and board, so the "x" is cut
    // away. Browser records add "used" or "choice" to that prefix.
    const auto prefix = Grant::account("u1", "e1", "x").substr(0, 33);
    EXPECT_EQ(log[log.size() - 2], "write " + prefix + "used") << "the last use is written before the choice";
    EXPECT_EQ(log.back(), "write " + prefix + "choice");
    EXPECT_EQ(
        store.entry(ref("org.quillmere.google-browsers", prefix + "choice"))->label, "Quillmere Google in browsers");
    EXPECT_EQ(Browser::choice(store, "u1", "e1"), Browser::Choice::on);
    EXPECT_EQ(Browser::used(store, "u1", "e1"), t0);
    EXPECT_EQ(Browser::choice(store, "u1", "e2"), Browser::Choice::off) << "another board has its own choice";

    Browser::touch(store, "u1", "e1", t0 + Browser::kTouchInterval);
    EXPECT_EQ(Browser::used(store, "u1", "e1"), t0) << "six hours later nothing is written";
    Browser::touch(store, "u1", "e1", t0 + Browser::kTouchInterval + 1);
    EXPECT_EQ(Browser::used(store, "u1", "e1"), t0 + Browser::kTouchInterval + 1);
    // The replacement moves the stored time backwards to t0, and the later checks rely on that
    // value.
    Browser::touch(store, "u1", "e1", t0);  // the stored use lies in the future
    EXPECT_EQ(Browser::used(store, "u1", "e1"), t0);

    // The count covers all log entries, so the two added are one read of the copy and one write of
    // the choice; the last use is not rewritten.
    const auto writes = store.log().size();
    EXPECT_TRUE(Browser::set(store, false, "u1", "e1", t0 + 5));
    EXPECT_EQ(store.log().size(), writes + 2) << "turning off writes only the choice (after reading the copy)";
    EXPECT_EQ(Browser::choice(store, "u1", "e1"), Browser::Choice::off);
    // Ten intervals later a touch is long overdue, so only the off choice can be what holds it
    // back.
    Browser::touch(store, "u1", "e1", t0 + 10 * Browser::kTouchInterval);
    EXPECT_EQ(Browser::used(store, "u1", "e1"), t0) << "no use is recorded while the choice is off";

    // Written straight to the store to get a record with a good tag and broken JSON, which set
    // would not produce.
    store.write(ref("org.quillmere.google-browsers", prefix + "choice"), tagged(0x01, "{"), "x");
    EXPECT_EQ(Browser::choice(store, "u1", "e1"), Browser::Choice::unknown);
    store.fail(MemoryKeychain::Op::read, Status::interactionNotAllowed, prefix + "choice");
    EXPECT_EQ(Browser::choice(store, "u1", "e1"), Browser::Choice::unknown);
    store.clearFailures();
    // Zero has no encoding as a time, so set throws; the injected failure was cleared first so
    // that it can't be the cause.
    EXPECT_THROW(Browser::set(store, true, "u1", "e1", 0), HostError);

    // The broken choice record is still stored, yet the answer is now off and not unknown: the
    // copy's off is decided ahead of it.
    Copy::write(store, Copy::Value::off(), "u1", std::nullopt);
    EXPECT_EQ(Browser::choice(store, "u1", "e1"), Browser::Choice::off);
    EXPECT_EQ(Browser::used(store, "u1", "e1"), std::nullopt);
    EXPECT_FALSE(Browser::set(store, true, "u1", "e1", t0));
}

// The desktop's synchronizing store answers "not available": each store takes its failure branch.
TEST(ICloudKeychainTests, UnavailableStoreTakesTheFailureBranches) {
    auto& sync = quillmere::platform::Keychain::synchronizing();
    EXPECT_EQ(Copy::read(sync, "u1"), Copy::Value::none());
    // An unreadable copy doesn't count as off, so the save is attempted and reports its failure as
    // false.
    EXPECT_TRUE(Copy::wanted(sync, "u1"));
    EXPECT_FALSE(Copy::saveIfWanted(sync, kSecret, "u1", std::nullopt));
    EXPECT_NO_THROW(Copy::remove(sync, "u1"));
    EXPECT_EQ(Grant::read(sync, "u1", "e1", "s"), Grant::Value::unreadable());
    // A failed listing comes back empty, so unlike the single read above it can't be told from a
    // board without grants.
    EXPECT_TRUE(Grant::all(sync, "u1", "e1").empty());
    EXPECT_THAT([&] { Grant::write(sync, "g", "u1", "e1", "s"); },
        ThrowsCode(HostError::Code::keychainFailed, Property(&HostError::status, Status::notAvailable)));
    EXPECT_EQ(Browser::choice(sync, "u1", "e1"), Browser::Choice::unknown);
    EXPECT_EQ(Browser::used(sync, "u1", "e1"), std::nullopt);
    // Turning off has to be stored as well, so it throws here, whereas touch lets no error out.
    EXPECT_THROW(Browser::set(sync, false, "u1", "e1", 5), HostError);
    EXPECT_NO_THROW(Browser::touch(sync, "u1", "e1", 5));
}
