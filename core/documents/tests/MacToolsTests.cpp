/*
 * Checks the map from a host to the tool servers switched off there: reading it from JSON, asking
 * it about one host or several, and building the entries to write back. The map records only what
 * is off, so a missing map, host or server name reads as on. The last test ties the plain hint key
 * to the path of the sealed value.
 */
#include "core/documents/MacTools.h"

#include "core/wakes/SealHint.h"

#include "crypto/SealPath.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere::core {
namespace {

// An outer value that is not an object gives an empty map, while a host whose value is not an
// array keeps its key with an empty list. Elements that are not strings are dropped; order and
// repeats stay, so ["b",1,null,"a",{"x":1},"b"] becomes b, a, b.
TEST(MacToolsOffDoc, Parse) {
    struct Case {
        const char* name;
        std::optional<std::string> json;
        MacToolsOffMap want;
    };
    const std::vector<Case> cases = {
        {"absent", std::nullopt, {}},
        {"string", R"("x")", {}},
        {"array", R"([["a"]])", {}},
        {"null", "null", {}},
        {"entry that is a number", R"({"h1":5})", {{"h1", {}}}},
        {"mixed elements keep strings in order", R"({"h1":["b",1,null,"a",{"x":1},"b"],"h2":[]})",
            {{"h1", {"b", "a", "b"}}, {"h2", {}}}},
    };
    for (const auto& c : cases) {
        if (c.json) {
            const JSONValue raw = readWireJSON(*c.json);
            EXPECT_EQ(MacToolsOffDoc::parse(&raw), c.want) << c.name;
        } else {
            EXPECT_EQ(MacToolsOffDoc::parse(nullptr), c.want) << c.name;
        }
    }
}

TEST(MacTools, OffAndOn) {
    const MacToolsOffMap map = {{"h1", {"mail", "web"}}, {"h2", {"web"}}, {"h3", {}}};
    EXPECT_TRUE(MacTools::isOff(map, "h1", "mail"));
    EXPECT_FALSE(MacTools::isOff(map, "h2", "mail"));
    EXPECT_FALSE(MacTools::isOff(map, "h9", "web"));
    EXPECT_FALSE(MacTools::isOff(std::nullopt, "h1", "web"));

    struct Case {
        std::vector<std::string> hosts;
        std::string server;
        bool want;
    };
    // A server counts as off only when every named host has it off: web is off on h1 and h2, but
    // mail stays on for h1 and h3 because h3 has an empty list. An empty host list gives on.
    const std::vector<Case> cases = {
        {{}, "web", true},
        {{"h1", "h2"}, "web", false},
        {{"h1", "h3"}, "mail", true},
        {{"h1", "h2"}, "mail", true},
        {{"h1", "h9"}, "web", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MacTools::isOn(map, c.server, c.hosts), c.want) << c.server << " on " << c.hosts.size() << " hosts";
    }
    EXPECT_TRUE(MacTools::isOn(std::nullopt, "web", {"h1"}));
}

TEST(MacTools, WriteGivesOnlyTheNamedHostsSortedWithoutRepeats) {
    const MacToolsOffMap map = {{"h1", {"web", "mail", "web"}}, {"h2", {"zeta"}}, {"other", {"web"}}};
    struct Case {
        const char* name;
        std::vector<std::string> hosts;
        std::string server;
        bool on;
        MacToolsOffMap want;
    };
    // A host switched on without a stored entry still gets an empty list in the result, and hosts
    // not asked for, such as "other", stay out of it.
    const std::vector<Case> cases = {
        {"off where already off", {"h1"}, "web", false, {{"h1", {"mail", "web"}}}},
        {"off on two hosts, one named twice", {"h2", "h1", "h2"}, "alpha", false,
            {{"h1", {"alpha", "mail", "web"}}, {"h2", {"alpha", "zeta"}}}},
        {"on removes every copy", {"h1"}, "web", true, {{"h1", {"mail"}}}},
        {"on for a host without an entry", {"h9"}, "web", true, {{"h9", {}}}},
        {"no hosts", {}, "web", false, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MacTools::write(map, c.server, c.hosts, c.on), c.want) << c.name;
    }
    EXPECT_EQ(MacTools::write(std::nullopt, "web", {"h1"}, false), (MacToolsOffMap{{"h1", {"web"}}}));
}

TEST(MacTools, SortsByUTF16CodeUnits) {
    // U+FF21 is one UTF-16 unit above the surrogates that carry U+1F600, so in code-unit order the
    // emoji sorts first although its code point is higher.
    const auto written = MacTools::write(std::nullopt, "\uFF21", {"h"}, false);
    // The emoji is added second, so its first place comes from sorting. Comparing UTF-8 bytes
    // would give the reverse, since U+FF21 starts with EF and U+1F600 with F0.
    const auto both = MacTools::write(written, "\U0001F600", {"h"}, false);
    EXPECT_EQ(both.at("h"), (std::vector<std::string>{"\U0001F600", "\uFF21"}));
}

TEST(MacTools, HintKeyNamesTheSealedEntryOfEachHost) {
    EXPECT_EQ(SealHint::macToolsOffKey("host-1"), "mac_tools_off.host-1");
    EXPECT_NE(SealHint::macToolsOffKey("a"), SealHint::macToolsOffKey("b"));
    // The plain hint and the sealed value's path must name the same entry of the user document.
    for (const char* host : {"h1", "HOST-2"}) {
        EXPECT_EQ(crypto::SealPath::macToolsOff("u1", host), "users/u1." + SealHint::macToolsOffKey(host)) << host;
    }
}

}  // namespace
}  // namespace quillmere::core
