/*
 * Checks how HostKeychain maps its items onto a keychain store, using an in-memory store that can
 * be told to fail or to hold calls, and how PairingIdentity converts to and from JSON. Most
 * keychain tests build a fresh Fixture, go through the direct calls of items(), and then look into
 * the store itself to see what was really kept. The wipe test uses the awaited calls instead, so
 * it needs the Qt application object and a turning event loop before its coroutines can finish.
 */
#include "host/core-link/HostKeychain.h"
#include "host/core-link/PairingIdentity.h"

#include "platform/keychain/MemoryKeychain.h"

#include "testing/support/ThrowsCode.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace quillmere::host;
namespace KeychainStatus = quillmere::platform::KeychainStatus;
using quillmere::platform::MemoryKeychain;

namespace {

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

struct Fixture {
    // Comes before keychain, whose initialiser uses it. Sharing the pointer lets a test inject
    // failures or inspect entries behind the keychain's back.
    std::shared_ptr<MemoryKeychain> store = std::make_shared<MemoryKeychain>();
    HostKeychain keychain{store, "org.quillmere.host.test", std::string("group.test")};
};

// Creates the one QCoreApplication on first use and leaves it alive until the process ends. argc
// and argv are static because Qt keeps referring to them for as long as the application object
// exists.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "host_keychain_tests";
    static char* argv[] = {name, nullptr};
    static auto* instance = new QCoreApplication(argc, argv);
    return *instance;
}

// Turns the event loop until the condition holds or 20 seconds have passed, so a call that hangs
// fails the test and does not block it. The condition is evaluated once more at the end, so the
// result reflects the state on return.
template <class Pred> bool spinUntil(Pred pred) {
    QElapsedTimer waited;
    waited.start();
    while (!pred() && waited.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return pred();
}

// What one awaited read saw: its value, or the status of the HostError it threw.
struct Read {
    // Set last on both paths, so a finished read that found nothing (done, no value, no status)
    // can be told from one still pending.
    bool done = false;
    std::optional<Bytes> value;
    std::optional<std::int32_t> status;
};

// Both references are used after the coroutine resumes, so the keychain and the Read must outlive
// the returned task. An exception other than HostError leaves done false.
QCoro::Task<> readInto(const HostKeychain& keychain, HostKeychain::Item item, Read& out) {
    try {
        out.value = co_await keychain.read(item);
    } catch (const HostError& e) {
        out.status = e.status();
    }
    out.done = true;
}

}  // namespace

using quillmere::test::ThrowsCode;
using ::testing::AllOf;
using ::testing::Property;

TEST(HostKeychainTests, WriteAddsThenReplacesOneLabelledItem) {
    Fixture f;
    EXPECT_EQ(f.keychain.items().read(HostKeychain::Item::deviceKey), std::nullopt);
    f.keychain.items().write(HostKeychain::Item::deviceKey, bytes("k1"));
    f.keychain.items().write(HostKeychain::Item::deviceKey, bytes("k2"));
    // Two writes to one item leave a single entry; a second entry here would mean that the write
    // added where it should replace.
    EXPECT_EQ(f.store->size(), 1u);
    auto entry = f.store->entry(f.keychain.query(HostKeychain::Item::deviceKey));
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->label, "Quillmere: device-key");
    EXPECT_EQ(f.keychain.items().read(HostKeychain::Item::deviceKey), bytes("k2"));
}

TEST(HostKeychainTests, ItemNamesAndAddresses) {
    const std::vector<std::string> names = {"device-key", "refresh-token", "account-secret", "pairing",
        "orvo-google-sessions", "orvo-local-edit-key", "orvo-verified-key", "orvo-pending-recovery",
        "previous-account-secret"};
    // Guards the indexing below, and makes an item added to allItems fail here until its name is
    // listed. The comparison is by position, so the order counts too.
    ASSERT_EQ(HostKeychain::allItems.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(HostKeychain::accountName(HostKeychain::allItems[i]), names[i]);
    }
    HostKeychain ungrouped(std::make_shared<MemoryKeychain>(), "org.quillmere.host", std::nullopt);
    auto q = ungrouped.query(HostKeychain::Item::pairing);
    EXPECT_EQ(q.service, "org.quillmere.host");
    EXPECT_EQ(q.account, "pairing");
    EXPECT_FALSE(q.accessGroup.has_value());
    EXPECT_FALSE(q.synchronizable);
    Fixture f;
    EXPECT_EQ(f.keychain.query(HostKeychain::Item::pairing).accessGroup, "group.test");
}

// Each case makes one store operation fail with a given status, then checks that the HostError
// carries that same status and a message built from the operation, the item's name and the status
// text.
TEST(HostKeychainTests, FailuresBecomeKeychainHostErrors) {
    struct Case {
        MemoryKeychain::Op op;
        std::int32_t status;
        std::function<void(const HostKeychain&)> call;
        std::string want;
    };
    // A status without a known text is reported as "unknown" with its number, as -99999 shows. The
    // store's remove operation appears as "delete" in the message.
    std::vector<Case> cases = {
        {MemoryKeychain::Op::read, -99999,
            [](const HostKeychain& k) { (void)k.items().read(HostKeychain::Item::deviceKey); },
            "Keychain read device-key failed: unknown (-99999)"},
        {MemoryKeychain::Op::read, KeychainStatus::interactionNotAllowed,
            [](const HostKeychain& k) { (void)k.items().read(HostKeychain::Item::refreshToken); },
            "Keychain read refresh-token failed: The keychain is locked and could not be unlocked. (-25308)"},
        {MemoryKeychain::Op::write, KeychainStatus::notAvailable,
            [](const HostKeychain& k) { k.items().write(HostKeychain::Item::pairing, bytes("{}")); },
            "Keychain write pairing failed: No keychain is available. (-25291)"},
        {MemoryKeychain::Op::remove, KeychainStatus::ioError,
            [](const HostKeychain& k) { k.items().remove(HostKeychain::Item::orvoGoogleSessions); },
            "Keychain delete orvo-google-sessions failed: The keychain service reported an error. (-36)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        // A new fixture per case keeps one injected failure from reaching the next.
        Fixture f;
        f.store->fail(c.op, c.status);
        EXPECT_THAT([&] { c.call(f.keychain); },
            ThrowsCode(HostError::Code::keychainFailed,
                AllOf(Property(&HostError::status, c.status), Property(&HostError::message, c.want))));
    }
}

TEST(HostKeychainTests, FailedWriteKeepsThePreviousValue) {
    Fixture f;
    f.keychain.items().write(HostKeychain::Item::accountSecret, bytes("old"));
    f.store->fail(MemoryKeychain::Op::write, KeychainStatus::interactionNotAllowed);
    // The write must report the failure and must not have removed the old value first, or the read
    // below would find nothing.
    EXPECT_THROW(f.keychain.items().write(HostKeychain::Item::accountSecret, bytes("new")), HostError);
    f.store->clearFailures();
    EXPECT_EQ(f.keychain.items().read(HostKeychain::Item::accountSecret), bytes("old"));
}

TEST(HostKeychainTests, DeleteAllTriesEveryItemAndStaysQuiet) {
    Fixture f;
    f.keychain.items().deleteAll();  // nothing stored: quiet
    for (auto item : HostKeychain::allItems) f.keychain.items().write(item, bytes("v"));
    // Fails removal for this one account. It is second in allItems, so a deleteAll that walked
    // that order and stopped at the first failure would leave eight of the nine items; one left
    // proves it went on.
    f.store->fail(MemoryKeychain::Op::remove, KeychainStatus::ioError, "refresh-token");
    EXPECT_NO_THROW(f.keychain.items().deleteAll());
    EXPECT_EQ(f.store->size(), 1u);
    EXPECT_TRUE(f.store->entry(f.keychain.query(HostKeychain::Item::refreshToken)).has_value());
    f.keychain.items().remove(HostKeychain::Item::deviceKey);  // already gone: still a success
}

// The wipe is the keychain's exclusive turn: what was asked before it answers first, what is asked
// while it runs is refused, and afterwards the items are gone and the keychain works again.
TEST(HostKeychainTests, AWipeRunsAfterEarlierCallsAndRefusesCallsAskedMeanwhile) {
    // The application must exist before spinUntil processes events.
    app();
    Fixture f;
    for (auto item : HostKeychain::allItems) f.keychain.items().write(item, bytes("v"));
    f.store->hold();
    Read before;
    auto asked = readInto(f.keychain, HostKeychain::Item::refreshToken, before);
    // Waits until the read has reached the held store, so that it is certain to come before the
    // wipe.
    ASSERT_TRUE(spinUntil([&] { return f.store->held() == 1; }));

    bool wiped = false;
    // The lambda is a coroutine and takes its arguments as parameters on purpose: captures would
    // live in the temporary lambda object, which is gone by the time the coroutine resumes,
    // whereas the parameters are kept in its frame.
    auto wipe = [](const HostKeychain& k, bool& done) -> QCoro::Task<> {
        co_await k.wipe();
        done = true;
    }(f.keychain, wiped);
    // True as soon as the wipe has been asked for, although the earlier read is still held and
    // nothing has been deleted yet.
    EXPECT_TRUE(f.keychain.wiping());
    Read during;
    // Asked before the store is released, so it falls inside the wipe for certain.
    auto refused = readInto(f.keychain, HostKeychain::Item::pairing, during);
    f.store->release();
    ASSERT_TRUE(spinUntil([&] { return before.done && during.done && wiped; }));

    EXPECT_EQ(before.value, bytes("v")) << "the read asked before the wipe was not answered from before it";
    EXPECT_EQ(during.status, KeychainStatus::notAvailable) << "a call asked during the wipe was not refused";
    EXPECT_EQ(f.store->size(), 0u);
    EXPECT_FALSE(f.keychain.wiping());
    Read after;
    f.keychain.items().write(HostKeychain::Item::pairing, bytes("again"));
    auto again = readInto(f.keychain, HostKeychain::Item::pairing, after);
    ASSERT_TRUE(spinUntil([&] { return after.done; }));
    EXPECT_EQ(after.value, bytes("again"));
}

TEST(PairingIdentityTests, JSONRoundTrip) {
    const auto ref = PairingIdentity::referenceDate();
    struct Case {
        PairingIdentity identity;
        std::string json;
    };
    // pairedAt is written as seconds from the reference date: 700000000250000 microseconds become
    // 700000000.25, the date itself becomes 0, and a day earlier becomes -86400. Keys come out in
    // alphabetical order, and a missing email has no key.
    std::vector<Case> cases = {
        {{"u1", "h1", "a@b.example", ref + std::chrono::microseconds(700000000250000)},
            R"({"email":"a@b.example","hostId":"h1","pairedAt":700000000.25,"uid":"u1"})"},
        {{"u2", "h2", std::nullopt, ref}, R"({"hostId":"h2","pairedAt":0,"uid":"u2"})"},
        {{"u3", "h3", std::nullopt, ref - std::chrono::seconds(86400)},
            R"({"hostId":"h3","pairedAt":-86400,"uid":"u3"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.identity.toJSON(), c.json);
        EXPECT_EQ(PairingIdentity::fromJSON(c.json), c.identity);
    }
    auto zero = PairingIdentity::fromJSON(R"({"uid":"u","hostId":"h","pairedAt":0})");
    ASSERT_TRUE(zero.has_value());
    // 1970 to 2001 is 11323 days, and 11323 * 86400 = 978307200.
    EXPECT_EQ(std::chrono::system_clock::to_time_t(zero->pairedAt), 978307200) << "2001-01-01T00:00:00Z";
    // The JSON is compared at microsecond precision, so finer digits of the system clock are
    // dropped first; otherwise the round trip might not compare equal.
    auto now = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
    PairingIdentity current{"u", "h", "e@x", now};
    EXPECT_EQ(PairingIdentity::fromJSON(current.toJSON()), current);
}

// Covers text that is not a JSON object, each required key missing in turn, values of the wrong
// type, and a time of 1e300 seconds, which no 64-bit count of microseconds can hold.
TEST(PairingIdentityTests, RefusesRecordsThatDoNotDecode) {
    const std::vector<std::string> bad = {
        "",
        "not json",
        "[]",
        R"({"hostId":"h","pairedAt":1})",
        R"({"uid":"u","pairedAt":1})",
        R"({"uid":"u","hostId":"h"})",
        R"({"uid":"u","hostId":"h","pairedAt":"2024-01-01"})",
        R"({"uid":1,"hostId":"h","pairedAt":1})",
        R"({"uid":"u","hostId":"h","pairedAt":1,"email":5})",
        R"({"uid":"u","hostId":"h","pairedAt":1e300})",
    };
    for (const auto& json : bad) EXPECT_EQ(PairingIdentity::fromJSON(json), std::nullopt) << json;
    // A null email counts as no email, while the number 5 above is refused; an unknown key is
    // ignored.
    auto nullEmail = PairingIdentity::fromJSON(R"({"uid":"u","hostId":"h","pairedAt":1,"email":null,"extra":true})");
    ASSERT_TRUE(nullEmail.has_value());
    EXPECT_FALSE(nullEmail->email.has_value());
}
