#include "core/chat/ProviderHost.h"

#include <gtest/gtest.h>

namespace quillmere::core {
namespace {

ProviderHost host(std::string id, std::string status, std::int64_t seen, std::vector<Engine> engines,
    std::optional<std::string> version = "1.0.152") {
    return ProviderHost{std::move(id), std::move(status), seen, std::move(engines), std::move(version)};
}

TEST(ProviderHost, SupportsJobsFromVersionOneZeroOneFiftyTwo) {
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {"1.0.152", true},
        {"1.1.0", true},
        {"2.0.0", true},
        {"01.00.152", true},
        {"1.0.151", false},
        {"1.0", false},
        {"1.0.152.1", false},
        {"1.0.1a", false},
        {" 1.0.152", false},
        {"1.0.152 ", false},
        {"1..152", false},
        {"1.0.", false},
        {"+1.0.152", false},
        {"-1.0.152", false},
        {"1.0.99999999999999999999", false},  // past 64 bits
        {"9223372036854775807.0.0", true},
        {"", false},
        {std::nullopt, false},
    };
    for (const auto& [version, want] : cases) {
        EXPECT_EQ(host("h", "ready", 0, {}, version).supportsJobs(), want) << version.value_or("(none)");
    }
}

TEST(ProviderHost, ConnectedCountsRecentOnlineHosts) {
    const std::int64_t now = 1'000'000'000;
    const struct {
        const char* name;
        ProviderHost h;
        bool counts;
    } cases[] = {
        {"seen 600000 ago", host("a", "ready", now - 600000, {Engine::claude}), true},
        {"seen 600001 ago", host("a", "ready", now - 600001, {Engine::claude}), false},
        {"60000 ahead", host("a", "running", now + 60000, {Engine::claude}), true},
        {"60001 ahead", host("a", "running", now + 60001, {Engine::claude}), false},
        {"idle", host("a", "idle", now, {Engine::claude}), false},
        {"offline", host("a", "offline", now, {Engine::claude}), false},
        {"Ready", host("a", "Ready", now, {Engine::claude}), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProviderHost::connected({c.h}, now, std::nullopt),
            c.counts ? std::vector<Engine>{Engine::claude} : std::vector<Engine>{})
            << c.name;
    }
    // The ends of the clock never overflow.
    EXPECT_EQ(ProviderHost::connected({host("a", "ready", INT64_MIN, {Engine::codex})}, INT64_MIN, std::nullopt),
        std::vector<Engine>{Engine::codex});
    EXPECT_EQ(ProviderHost::connected({host("a", "ready", INT64_MAX, {Engine::codex})}, INT64_MAX, std::nullopt),
        std::vector<Engine>{Engine::codex});
}

TEST(ProviderHost, ConnectedListsEnginesOnceInTheFixedOrder) {
    const std::int64_t now = 5'000'000;
    const std::vector<ProviderHost> hosts{
        host("a", "ready", now, {Engine::codex, Engine::unknown, Engine::codex}),
        host("b", "running", now, {Engine::claude}),
        host("c", "ready", now, {Engine::antigravity}),
    };
    EXPECT_EQ(ProviderHost::connected({hosts[0], hosts[1]}, now, std::nullopt),
        (std::vector<Engine>{Engine::claude, Engine::codex}));
    EXPECT_EQ(ProviderHost::connected({hosts[1], hosts[0]}, now, std::nullopt),
        (std::vector<Engine>{Engine::claude, Engine::codex}));
    EXPECT_EQ(ProviderHost::connected(hosts, now, std::string("c")), (std::vector<Engine>{Engine::antigravity}));
    EXPECT_EQ(ProviderHost::connected(hosts, now, std::string("zz")), (std::vector<Engine>{}));
}

TEST(ProviderHost, NeedsUpdate) {
    const std::int64_t now = 5'000'000;
    const ProviderHost capable = host("new", "ready", now, {Engine::claude});
    const ProviderHost old = host("old", "ready", now, {Engine::codex}, "1.0.100");
    const ProviderHost capableAway = host("new", "ready", now - 700000, {Engine::claude});
    EXPECT_FALSE(ProviderHost::needsUpdate({}, true, now));
    EXPECT_TRUE(ProviderHost::needsUpdate({old}, true, now));
    EXPECT_FALSE(ProviderHost::needsUpdate({capable}, false, now));
    EXPECT_TRUE(ProviderHost::needsUpdate({capable, old}, false, now));
    EXPECT_FALSE(ProviderHost::needsUpdate({capable, old}, true, now));
    EXPECT_TRUE(ProviderHost::needsUpdate({capableAway, old}, true, now));
}

TEST(ProviderHost, DefaultModel) {
    EXPECT_EQ(ProviderHost::defaultModel({Engine::antigravity, Engine::codex}), std::optional<std::string>("sol"));
    EXPECT_EQ(ProviderHost::defaultModel({Engine::codex, Engine::claude}), std::optional<std::string>("opus"));
    EXPECT_EQ(ProviderHost::defaultModel({Engine::antigravity}), std::optional<std::string>("neon"));
    EXPECT_EQ(ProviderHost::defaultModel({Engine::unknown}), std::nullopt);
}

}  // namespace
}  // namespace quillmere::core
