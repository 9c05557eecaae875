// The pairing's own operations over a quiet host: the stored anchor of the encrypted board (which
// records this pairing reads, and which it refuses) and the device owner's confirmation.

#include "host/pairing/PairingService.h"

#include "host/HostError.h"
#include "host/core-link/HostLog.h"
#include "host/pairing/tests/QuietPairingHost.h"
#include "testing/support/HostDoubles.h"
#include "testing/support/ThrowsCode.h"

#include <QByteArray>

#include <nlohmann/json.hpp>

namespace quillmere::host::testing {
namespace {

using quillmere::test::ThrowsCode;

// The pairing service over the quiet host and the doubles' services.
class PairingTest : public HostDoublesTest {
protected:
    // The log and the service are built from the doubles' config, clock and keychain, so the base
    // sets up first.
    void SetUp() override {
        HostDoublesTest::SetUp();
        log = std::make_unique<HostLog>(config.logsFolder());
        service = std::make_unique<PairingService>(
            host, HostServices{config, *log, clock, *keychain, [] { return nullptr; }, nullptr});
    }
    // The service goes while the host, the log and the doubles it was built over still exist; only
    // then does the base tear down.
    void TearDown() override {
        service.reset();
        HostDoublesTest::TearDown();
    }

    // Members are destroyed in reverse order, so even without the reset in TearDown the service
    // would go before the log and the host.
    QuietPairingHost host;
    std::unique_ptr<HostLog> log;
    std::unique_ptr<PairingService> service;
};

// save() puts raw JSON under the keychain item that storedAnchor() reads, and read() runs that
// lookup to its end. A refusal leaves read() as an exception, which the tests below match by code.
class AnchorTest : public PairingTest {
protected:
    void save(const std::string& json) { keychain->items().write(HostKeychain::Item::orvoVerifiedKey, bytes(json)); }
    std::optional<Anchor> read() { return finish(service->storedAnchor(who)); }

    const PairingIdentity who{"uid-1", "host-1", std::nullopt, PairingIdentity::referenceDate()};
};

// A missing record is an empty result and not an error, unlike a foreign or unreadable one, which
// throws.
TEST_F(AnchorTest, NoRecordIsNoAnchor) { EXPECT_EQ(read(), std::nullopt); }

TEST_F(AnchorTest, ReadsARecordWithAndWithoutAnAttempt) {
    // The base64 has 24 characters, two of them padding, so it holds 16 bytes; each Kioq is three
    // bytes of 0x2a.
    save(R"({"uid":"uid-1","host":"host-1","instance":"17.4","secret":"KioqKioqKioqKioqKioqKg=="})");
    auto anchor = read();
    ASSERT_TRUE(anchor);
    EXPECT_EQ(anchor->instance, "17.4");
    EXPECT_EQ(anchor->secret, crypto::SecretBytes(platform::Bytes(16, 0x2a)));
    EXPECT_EQ(anchor->attempt, std::nullopt);

    // This replaces the first record. The keys come in another order and one is unknown, so the
    // reader has to go by name and pass over extras.
    save(R"({"attempt":"0123456789abcdef0123456789abcdef","secret":"KioqKioqKioqKioqKioqKg==","host":"host-1",)"
         R"("instance":"17.4","uid":"uid-1","extra":true})");
    anchor = read();
    ASSERT_TRUE(anchor);
    EXPECT_EQ(anchor->attempt, std::optional<std::string>("0123456789abcdef0123456789abcdef"));
}

// The coder writes the record itself (the secret's base64 straight into the wiping buffer), so its
// output is checked against an ordinary JSON reader and Qt's base64 for every padding length.
TEST_F(AnchorTest, TheCoderWritesARecordThatReadsBackWhole) {
    struct Case {
        const char* name;
        platform::Bytes secret;
        std::string uid;
        std::optional<std::string> attempt;
    };
    // The lengths cover each remainder by three: 16 and 1 bytes end in two padding signs, 2 bytes
    // in one, 3 and 0 in none. ff 00 becomes /wA= and fb becomes +w==, so both special characters
    // of the alphabet occur. The quoted uid needs JSON escaping and holds non-ASCII letters.
    const std::vector<Case> cases = {
        {"sixteen bytes", platform::Bytes(16, 0x2a), "uid-1", std::nullopt},
        {"one byte short of a group", {0xff, 0x00}, "uid-1", std::string("0123456789abcdef0123456789abcdef")},
        {"one byte", {0xfb}, "uid \"quoted\" \\ ünï", std::nullopt},
        {"three bytes", {0x00, 0x10, 0x83}, "uid-1", std::nullopt},
        {"no bytes", {}, "uid-1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Anchor anchor{c.uid, "host-1", "17.4", crypto::SecretBytes(c.secret), c.attempt};
        const crypto::SecretBytes json = anchor.toJSON();
        const auto parsed = nlohmann::json::parse(json.textView());
        const QByteArray raw(reinterpret_cast<const char*>(c.secret.data()), static_cast<qsizetype>(c.secret.size()));
        nlohmann::json expected = {
            {"uid", c.uid}, {"host", "host-1"}, {"instance", "17.4"}, {"secret", raw.toBase64().toStdString()}};
        // Whole objects are compared, so without an attempt the key must be absent; a null in its
        // place would fail.
        if (c.attempt) expected["attempt"] = *c.attempt;
        EXPECT_EQ(parsed, expected);
        EXPECT_EQ(Anchor::fromJSON(json.textView()), std::optional<Anchor>(anchor));

        // The owner takes the uid of the case, since storedAnchor() refuses a record whose uid is
        // not the asker's.
        const PairingIdentity owner{c.uid, "host-1", std::nullopt, PairingIdentity::referenceDate()};
        EXPECT_TRUE(anchor.writeTo(keychain->items()));
        EXPECT_EQ(finish(service->storedAnchor(owner)), std::optional<Anchor>(anchor));
    }
}

// Both records are well formed; first only the host differs from the asker, then only the uid.
// Either one alone is enough for a refusal.
TEST_F(AnchorTest, ARecordOfAnotherComputerOrUserIsNoKey) {
    save(R"({"uid":"uid-1","host":"host-2","instance":"1.1","secret":"KioqKioqKioqKioqKioqKg=="})");
    EXPECT_THAT([&] { read(); }, ThrowsCode(HostError::Code::startOverNoKey));
    save(R"({"uid":"uid-2","host":"host-1","instance":"1.1","secret":"KioqKioqKioqKioqKioqKg=="})");
    EXPECT_THAT([&] { read(); }, ThrowsCode(HostError::Code::startOverNoKey));
}

TEST_F(AnchorTest, AnUnreadableRecordOrKeychainIsPassedOn) {
    // In turn: no JSON at all, a missing instance, an instance that is a number, and a secret that
    // is not base64.
    for (const char* json : {"not json", R"({"uid":"uid-1","host":"host-1","secret":"KioqKioqKioqKioqKioqKg=="})",
             R"({"uid":"uid-1","host":"host-1","instance":7,"secret":"KioqKioqKioqKioqKioqKg=="})",
             R"({"uid":"uid-1","host":"host-1","instance":"1.1","secret":"not base64!"})"}) {
        SCOPED_TRACE(json);
        save(json);
        EXPECT_THAT([&] { read(); }, ThrowsCode(HostError::Code::badRecord));
    }
    // From here the read itself fails, and that keeps its own code instead of passing for a bad
    // record.
    store->fail(platform::MemoryKeychain::Op::read, -25308, "orvo-verified-key");
    EXPECT_THAT([&] { read(); }, ThrowsCode(HostError::Code::keychainFailed));
}

// Sensitive steps go on only when the device owner confirmed; each asks afresh with its reason.
TEST_F(PairingTest, OwnerConfirmationGoesOnOnlyWhenConfirmed) {
    auto& owner = host.owner;
    using platform::OwnerCheck;
    for (auto o : {OwnerCheck::confirmed, OwnerCheck::refused, OwnerCheck::cancelled, OwnerCheck::unavailable})
        owner.answer(o);

    std::vector<std::optional<HostError::Code>> outcomes;
    for (int i = 0; i < 4; ++i) {
        bool done = false;
        // The closure is a temporary that is gone after this statement while the coroutine may
        // still be waiting, so everything comes in as parameters, which the frame keeps, and
        // nothing is captured.
        auto run = [](PairingService& p, std::vector<std::optional<HostError::Code>>& out,
                       bool& flag) -> QCoro::Task<> {
            try {
                co_await p.requireOwner("Show the recovery phrase");
                out.push_back(std::nullopt);
            } catch (const HostError& e) {
                out.push_back(e.code());
            }
            flag = true;
        }(*service, outcomes, done);
        ASSERT_TRUE(spinUntil([&] { return done; }));
    }
    // Refused, cancelled and unavailable all end in the same code.
    EXPECT_EQ(outcomes,
        (std::vector<std::optional<HostError::Code>>{std::nullopt, HostError::Code::startOverNotConfirmed,
            HostError::Code::startOverNotConfirmed, HostError::Code::startOverNotConfirmed}));
    // Four reasons for four calls: the first confirmation was not remembered for the later ones.
    EXPECT_EQ(owner.reasons(), std::vector<std::string>(4, "Show the recovery phrase"));
}

}  // namespace
}  // namespace quillmere::host::testing
