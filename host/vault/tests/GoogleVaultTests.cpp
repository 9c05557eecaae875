// The Google session vault over an in-memory keychain: its local and shared operations, the requests
// it refuses, and a pairing for another account.
#include "host/vault/GoogleShellVault.h"

#include "host/core-link/HostKeychain.h"
#include "host/core-link/PairingIdentity.h"
#include "host/vault/tests/VaultLines.h"
#include "platform/clock/ManualClock.h"
#include "platform/keychain/MemoryKeychain.h"

#include "core/documents/JSONValue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace quillmere::host;
using namespace quillmere::host::testing;
namespace platform = quillmere::platform;
namespace core = quillmere::core;
using nlohmann::json;

namespace {

// 64 characters like `ns`, but ending in an upper-case digit, so it shows that either case is
// accepted as well as giving a second key.
const std::string otherNs = std::string(63, 'b') + "C";

// Goes through wire text, so the vault gets what the line reader would produce. `j` has to be a
// JSON object, as the result is dereferenced unchecked.
core::JSONObject object(const json& j) { return *core::readWireJSON(j.dump()).objectValue(); }
// The reply that says no: it echoes the uid and request id and has no "result". Requests that get
// no reply at all are expected as std::nullopt instead.
json refused() { return {{"cmd", "orvo-google-vault"}, {"uid", "uid-1"}, {"requestId", rid}, {"ok", false}}; }
platform::Bytes bytes(std::string_view text) { return platform::Bytes(text.begin(), text.end()); }

// A vault over an in-memory keychain, paired as `pairedUid`, with a recording shared part.
class VaultTest : public ::testing::Test {
protected:
    void SetUp() override { pairAs("uid-1"); }
    // Overwrites the pairing item only. A vault already made stays bound to "uid-1", which is how
    // a test puts the two at odds.
    void pairAs(const std::string& uid) {
        PairingIdentity who{uid, "host-1", std::nullopt, PairingIdentity::referenceDate()};
        keychain->items().write(HostKeychain::Item::pairing, bytes(who.toJSON()));
    }
    // The bridge's functions note their arguments in `calls` and give fixed answers, apart from
    // setStay and canStay, which leave no note. They capture the fixture, so the vault must not
    // outlive the test.
    GoogleShellVault vault(bool withShared = true) {
        auto v = GoogleShellVault::overKeychain(*keychain, "uid-1");
        if (withShared) {
            GoogleShellVault::Shared s;
            s.read = [this](const std::string& sub, const GoogleShellVault::Epoch& e) {
                // An absent epoch is noted as "-", so reading "s" without one gives "read s -".
                calls.push_back("read " + sub + " " + e.value_or("-"));
                return GoogleShellVault::Strings{{"is", "missing"}};
            };
            s.all = [this](const GoogleShellVault::Epoch& e) {
                calls.push_back("all " + e.value_or("-"));
                return std::vector<GoogleShellVault::Strings>{{{"is", "text"}, {"text", "g1"}}};
            };
            s.write = [this](const std::string& text, const std::string& sub, const GoogleShellVault::Epoch& e) {
                // Notes the text's length, not the text, which keeps the 16000-byte case readable:
                // "write 16000 s -".
                calls.push_back("write " + std::to_string(text.size()) + " " + sub + " " + e.value_or("-"));
                return std::string("stored");
            };
            s.stay = [this](const GoogleShellVault::Epoch& e) {
                calls.push_back("stay " + e.value_or("-"));
                return GoogleShellVault::Strings{{"is", "on"}, {"used", "12"}};
            };
            s.setStay = [](bool, const GoogleShellVault::Epoch&) { return true; };
            s.canStay = [] { return true; };
            v.shared = s;
        }
        return v;
    }
    std::optional<json> ask(const GoogleShellVault& v, const json& r) {
        auto reply = v.handle(object(r));
        if (!reply) return std::nullopt;
        return toJSON(*reply);
    }
    // Reads the item beneath the vault, so a test sees what is really kept and can tell a removed
    // item (nothing) from an empty map.
    std::optional<json> stored() {
        auto data = keychain->items().read(HostKeychain::Item::orvoGoogleSessions);
        if (!data) return std::nullopt;
        return json::parse(std::string(data->begin(), data->end()));
    }

    // Declared before `keychain`, whose initializer uses it; members are initialized in this
    // order.
    std::shared_ptr<platform::MemoryKeychain> store = std::make_shared<platform::MemoryKeychain>();
    std::shared_ptr<HostKeychain> keychain = std::make_shared<HostKeychain>(store, "org.quillmere.host", std::nullopt);
    std::vector<std::string> calls;
};

TEST_F(VaultTest, LocalOpsStoreReadListAndRemoveBlobs) {
    const auto v = vault();
    // With no item stored yet the list is empty, not refused.
    EXPECT_EQ(ask(v, request("accounts")), ok(json::array()));
    EXPECT_EQ(ask(v, request("write", {{"sub", "s1"}, {"value", "QUJD"}})), ok(true));
    // An empty value is a blob like another and is kept; it is leaving "value" out that removes
    // the entry, as the loop below does.
    EXPECT_EQ(ask(v, request("write", {{"sub", "s0"}, {"value", ""}})), ok(true));
    EXPECT_EQ(ask(v, request("write", {{"sub", "s2"}, {"value", "QQ=="}}, otherNs)), ok(true));
    // The outer key is the uid and the namespace joined by a colon, so the two namespaces keep
    // separate maps within one item.
    EXPECT_EQ(stored(), (json{{"uid-1:" + ns, {{"s0", ""}, {"s1", "QUJD"}}}, {"uid-1:" + otherNs, {{"s2", "QQ=="}}}}));
    // "s2" is missing because it lives under the other namespace.
    EXPECT_EQ(ask(v, request("accounts")), ok(json::array({"s0", "s1"})));
    EXPECT_EQ(ask(v, request("read", {{"sub", "s1"}})), ok("QUJD"));
    // An unknown sub is an accepted request with a null result, so a caller can tell "nothing
    // kept" from "refused".
    EXPECT_EQ(ask(v, request("read", {{"sub", "nobody"}})), ok(nullptr));

    // Removing the last sub of a key removes the key; the last key removes the keychain item.
    for (const auto& [sub, space] :
        std::vector<std::pair<std::string, std::string>>{{"s0", ns}, {"s1", ns}, {"s2", otherNs}})
        EXPECT_EQ(ask(v, request("write", {{"sub", sub}}, space)), ok(true)) << sub;
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_EQ(ask(v, request("accounts")), ok(json::array()));
    // Removing what is not there still answers true.
    EXPECT_EQ(ask(v, request("write", {{"sub", "s9"}})), ok(true));
}

TEST_F(VaultTest, RefusesOutOfFormRequestsAndTouchesNoItem) {
    const auto v = vault();
    // Gives the item some content, so a stray write or removal by a refused request would show
    // against `before`.
    ASSERT_EQ(ask(v, request("write", {{"sub", "keep"}, {"value", "QUJD"}})), ok(true));
    const auto before = stored();
    // 65536 is a multiple of four, so this is well-formed base64 of exactly the greatest length.
    const std::string base64Max(65536, 'A');
    struct Case {
        const char* what;
        json request;
        std::optional<json> reply;
    };
    // A fault in the namespace, request id or uid, or a missing op, gets silence; a bad argument
    // or an unknown op gets a refusal. The lengths are picked to isolate one rule: 65540
    // characters are good base64 and fail on size alone, while "QQ==QUJD" has a proper length and
    // fails on its inner padding. A null value is refused, not taken as a removal.
    const std::vector<Case> cases = {
        {"namespace of 63", request("accounts", {}, std::string(63, 'a')), std::nullopt},
        {"namespace with g", request("accounts", {}, std::string(63, 'a') + "g"), std::nullopt},
        {"namespace of 65", request("accounts", {}, std::string(65, 'a')), std::nullopt},
        {"request id not a UUID", request("accounts", {{"requestId", "0f8fad5b-d9cb-469f-a165-70867728950"}}),
            std::nullopt},
        {"another uid", request("accounts", {{"uid", "uid-2"}}), std::nullopt},
        {"no op",
            [] {
                // The helper puts an op into each request, so it has to be taken out again.
                auto r = request("x");
                r.erase("op");
                return r;
            }(),
            std::nullopt},
        {"null value", request("write", {{"sub", "s"}, {"value", nullptr}}), refused()},
        {"value of 65537", request("write", {{"sub", "s"}, {"value", base64Max + "A"}}), refused()},
        {"value over the limit but base64", request("write", {{"sub", "s"}, {"value", base64Max + "AAAA"}}), refused()},
        {"value with a space", request("write", {{"sub", "s"}, {"value", "QU JD"}}), refused()},
        {"value with padding inside", request("write", {{"sub", "s"}, {"value", "QQ==QUJD"}}), refused()},
        {"value not a string", request("write", {{"sub", "s"}, {"value", 5}}), refused()},
        {"empty sub", request("read", {{"sub", ""}}), refused()},
        {"sub of 256 bytes", request("read", {{"sub", std::string(256, 's')}}), refused()},
        {"no sub", request("write", {{"value", "QUJD"}}), refused()},
        {"unknown op", request("drop", {{"sub", "s"}}), refused()},
        {"unknown shared op", request("shared-drop"), refused()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ask(v, c.request), c.reply) << c.what;
        EXPECT_EQ(stored(), before) << c.what;
    }
    // The limits themselves are served.
    EXPECT_EQ(ask(v, request("write", {{"sub", std::string(255, 's')}, {"value", base64Max}})), ok(true));
    // Reading it back shows that the longest value was kept whole under the longest sub, not cut
    // short.
    EXPECT_EQ(ask(v, request("read", {{"sub", std::string(255, 's')}})), ok(base64Max));
}

TEST_F(VaultTest, SharedOpsReachTheBridgeWithinTheirLimits) {
    const auto v = vault();
    EXPECT_EQ(ask(v, request("shared-all", {{"epoch", std::string(128, 'e')}})),
        ok(json::array({{{"is", "text"}, {"text", "g1"}}})));
    // One byte above the epoch limit that the request before it just meets. The epoch may also be
    // left out, as the next request shows.
    EXPECT_EQ(ask(v, request("shared-read", {{"epoch", std::string(129, 'e')}, {"sub", "s"}})), refused());
    EXPECT_EQ(ask(v, request("shared-read", {{"sub", "s"}})), ok({{"is", "missing"}}));
    EXPECT_EQ(ask(v, request("shared-stay", {{"epoch", "e1"}})), ok({{"is", "on"}, {"used", "12"}}));
    EXPECT_EQ(ask(v, request("shared-write", {{"sub", "s"}, {"text", std::string(16000, 't')}})), ok("stored"));
    EXPECT_EQ(ask(v, request("shared-write", {{"sub", "s"}, {"text", std::string(16001, 't')}})), refused());
    EXPECT_EQ(ask(v, request("shared-write", {{"sub", "s"}, {"text", ""}})), refused());
    EXPECT_EQ(ask(v, request("shared-read", {{"sub", ""}})), refused());
    // The match is exact and in order: four accepted requests left four notes, so the refused ones
    // between and after them never got to the bridge.
    EXPECT_THAT(
        calls, ::testing::ElementsAre("all " + std::string(128, 'e'), "read s -", "stay e1", "write 16000 s -"));
    // Without a shared part the operation is refused, not left unanswered.
    EXPECT_EQ(ask(vault(false), request("shared-stay")), refused());
}

TEST_F(VaultTest, APairingForAnotherAccountOrNoneRefusesEveryOp) {
    // Made while the pairing still matched, and used after it changed: the pairing is checked at
    // each request, not once when the vault is built.
    const auto v = vault();
    ASSERT_EQ(ask(v, request("write", {{"sub", "s1"}, {"value", "QUJD"}})), ok(true));
    const auto before = stored();
    // The first round pairs another account, the second removes the pairing altogether.
    for (const auto& pairing : {std::optional<std::string>("uid-2"), std::optional<std::string>()}) {
        if (pairing)
            pairAs(*pairing);
        else
            keychain->items().remove(HostKeychain::Item::pairing);
        // Covers the four local forms, the removing write among them, and the four shared ones.
        // The requests still name "uid-1", so they get a refusal and not the silence that a
        // foreign uid in the request gets.
        for (const auto& r : {request("accounts"), request("read", {{"sub", "s1"}}),
                 request("write", {{"sub", "s1"}, {"value", "QUJE"}}), request("write", {{"sub", "s1"}}),
                 request("shared-all"), request("shared-stay"), request("shared-read", {{"sub", "s"}}),
                 request("shared-write", {{"sub", "s"}, {"text", "t"}})})
            EXPECT_EQ(ask(v, r), refused()) << r.dump();
        // The blob was neither replaced by "QUJE" nor removed, so it is still there if the account
        // is paired again.
        EXPECT_EQ(stored(), before);
    }
    EXPECT_TRUE(calls.empty()) << "the bridge is never reached";
}

TEST_F(VaultTest, TheLiveBridgeAnswersUnavailableWithoutASynchronizingStore) {
    platform::ManualClock clock;
    const auto shared = GoogleShellVault::Shared::live(platform::Keychain::synchronizing(), clock, "uid-1");
    // The copy of the account secret is not switched off (nothing can be read), so staying is
    // allowed and its choice unknown.
    EXPECT_EQ(shared.stay(std::nullopt), (GoogleShellVault::Strings{{"is", "unknown"}, {"used", "0"}}));
    EXPECT_EQ(shared.write("grant", "s", std::string("e")), "failed");
    // "unreadable" is kept apart from the "missing" of the recording bridge: here the store could
    // not be asked, which says nothing about whether a grant exists.
    EXPECT_EQ(shared.read("s", std::nullopt), (GoogleShellVault::Strings{{"is", "unreadable"}}));
    EXPECT_TRUE(shared.canStay());
    // Staying is allowed, yet the choice cannot be stored, so canStay() does not promise that
    // setStay() succeeds.
    EXPECT_FALSE(shared.setStay(true, std::nullopt));
}

}  // namespace
