/*
 * Checks how the account overview is decoded from JSON and what the decoded value answers about
 * itself. The activity member must be well formed or the decode throws, while the other members
 * tested here fall back to their defaults when malformed. read() wraps member text in an object
 * with a good activity, and the tests compare the result with an AccountInfo built by hand. The
 * nested records are then decoded on their own, where bad input throws instead of being replaced
 * by a default.
 */
#include "core/documents/AccountInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere::core {
namespace {

// A bare member without outer braces, so that read() can join further members to it. The fraction
// in agent_ms shows that this number is not limited to whole values.
const std::string kActivity = R"("activity":{"agent_ms":1500.5,"sessions":3})";
const std::string kHost = R"({"id":"h1","name":"Studio","model":"Mac mini","status":"online","status_text":"Online"})";
// Lacks status_text, which a host card needs, so this is the entry that fails inside a list and
// when decoded alone.
const std::string kHostNoText = R"({"id":"h2","name":"Air","model":"MacBook Air","status":"offline"})";
// The object form of "tools": two named groups whose items have different keys. The hosted item
// has no "available" key, so its absence can be checked too.
const std::string kWorkTools =
    R"({"on_your_mac":{"title":"On your Mac","always":"Always on","items":[{"key":"fs","title":"Files","on":true,"chip":"Mac"}]},)"
    R"("from_quillmere":{"title":"From us","items":[{"key":"web","title":"Web","body":"b","sends":"s","on":false,"note":"n"}]}})";

// Adds the comma only when there are members, since a trailing comma would not be valid JSON:
// read("") decodes an object that holds activity alone.
AccountInfo read(const std::string& members) {
    return wire::decode<AccountInfo>("{" + kActivity + (members.empty() ? "" : "," + members) + "}");
}

TEST(AccountInfo, ActivityAloneGivesDefaults) {
    const AccountInfo info = read("");
    // Everything but activity stays as constructed, so the whole-value comparison also pins the
    // default of each member that takes part in equality.
    AccountInfo want;
    want.activity = {1500.5, 3};
    EXPECT_EQ(info, want);
    EXPECT_FALSE(info.runsOnMac());
    EXPECT_FALSE(info.showsCalling());
    // Without hosts only three topics are offered; HostsAndTopics shows the list growing by macs
    // and devices.
    EXPECT_EQ(
        info.topics(), (std::vector<AccountTopic>{AccountTopic::usage, AccountTopic::agent, AccountTopic::tools}));
}

// Activity is checked down to its fields: absent, null, lacking sessions, or holding a number as
// text all fail. A session count of 1.5 fails as well, since it must be whole, and so does a root
// that is not an object.
TEST(AccountInfo, OnlyActivityFailsTheOverview) {
    for (const std::string& json :
        {std::string("{}"), std::string(R"({"activity":null})"), std::string(R"({"activity":{"agent_ms":1}})"),
            std::string(R"({"activity":{"agent_ms":"1","sessions":1}})"),
            std::string(R"({"activity":{"agent_ms":1,"sessions":1.5}})"), std::string("[]")}) {
        EXPECT_THROW(wire::decode<AccountInfo>(json), CoreError) << json;
    }
}

// Each case compares the whole value, so it proves both that a bad member takes its default and
// that it leaves its neighbours alone: a host_download of 5 is dropped while hosts_help beside it
// is still read.
TEST(AccountInfo, MembersThatFailTakeTheirDefaults) {
    struct Case {
        const char* name;
        std::string members;
        AccountInfo want;
    };
    // Builds the expected value from the same activity numbers that kActivity holds, then applies
    // one change. If kActivity changes, these numbers must change with it.
    auto with = [](auto change) {
        AccountInfo a;
        a.activity = {1500.5, 3};
        change(a);
        return a;
    };
    const AccountInfo plain = with([](AccountInfo&) {});
    // A list is taken whole or not at all: kHost is good, but kHostNoText next to it leaves hosts
    // unset. An empty hosts list is different from none, hence the emplace(), which sets the
    // optional to an empty vector. The agent record is gentler: a bad memory_version becomes 0 and
    // about_me is kept.
    const std::vector<Case> cases = {
        {"empty hosts list", R"("hosts":[])", with([](AccountInfo& a) { a.hosts.emplace(); })},
        {"one Mac without status text drops the list", R"("hosts":[)" + kHost + "," + kHostNoText + "]", plain},
        {"hosts of another type", R"("hosts":"none")", plain},
        {"one bad memory drops all", R"("memory":[{"id":"m1","title":"t","body":"b"},{"id":"m2","title":"t"}])", plain},
        {"memory lines", R"("memory":[{"id":"m1","title":"t","body":"b"}])", with([](AccountInfo& a) {
             a.memory = {{"m1", "t", "b"}};
         })},
        {"skills of another type", R"("skills":{"key":"x"})", plain},
        {"recovery nudge as a string", R"("recovery_nudge":"true")", plain},
        {"recovery nudge", R"("recovery_nudge":true)", with([](AccountInfo& a) { a.recoveryNudge = true; })},
        {"host download of another type", R"("host_download":5,"hosts_help":"Help")",
            with([](AccountInfo& a) { a.hostsHelp = "Help"; })},
        {"security with a bad fingerprint",
            R"("security":[{"device_id":"d","kind":"phone","name":"n",)"
            R"("fingerprint":[1],"paired_text":"p"}])",
            plain},
        {"security", R"("security":[{"device_id":"d","kind":"phone","name":"n","paired_text":"p"}])",
            with([](AccountInfo& a) {
                a.security = {{{"d", "phone", "n", std::nullopt, "p"}}};
            })},
        {"tools as a list", R"("tools":[{"key":"k","title":"t","body":"b","included":true}])", with([](AccountInfo& a) {
             a.tools = {{"k", "t", "b", true}};
         })},
        {"tools as an empty list", R"("tools":[])", plain},
        {"tools as a malformed list", R"("tools":[{"key":"k"}])", plain},
        {"tools as an object lacking a group", R"("tools":{"on_your_mac":{"title":"t","always":"a","items":[]}})",
            plain},
        {"agent of another type", R"("agent":"me")", plain},
        {"agent read leniently", R"("agent":{"about_me":"hi","memory_version":"x"})", with([](AccountInfo& a) {
             a.agent = AgentProfile{"hi", std::nullopt, "", 0, std::nullopt, std::nullopt};
         })},
        {"calling with only a state", R"("calling":{"state":"idle"})", with([](AccountInfo& a) {
             a.calling = AccountInfo::CallingView("idle", std::nullopt, std::nullopt, std::nullopt, "", "", "");
         })},
        {"calling with a number of another type", R"("calling":{"state":"idle","number":5})", plain},
        {"calling available", R"("calling_available":true)", with([](AccountInfo& a) { a.callingAvailable = true; })},
    };
    // The case name is printed on failure, because the compared values alone do not say which
    // input was read.
    for (const auto& c : cases) {
        EXPECT_EQ(read(c.members), c.want) << c.name;
    }
}

// The "tools" key comes in two shapes: a list fills info.tools, and an object with both groups
// fills info.workTools. Only one of them is filled here, so the plain list must stay empty.
TEST(AccountInfo, ToolsInGroups) {
    const AccountInfo info = read(R"("tools":)" + kWorkTools);
    EXPECT_TRUE(info.tools.empty());
    // Must be an ASSERT, since the lines after it dereference the optional.
    ASSERT_TRUE(info.workTools.has_value());
    EXPECT_EQ(info.workTools->onYourMac.always, "Always on");
    EXPECT_EQ(
        info.workTools->onYourMac.items, (std::vector<AccountInfo::WorkTools::MacTool>{{"fs", "Files", true, "Mac"}}));
    // Stops the test before items[0] is read from an empty vector.
    ASSERT_EQ(info.workTools->fromQuillmere.items.size(), 1u);
    EXPECT_EQ(info.workTools->fromQuillmere.items[0].note, "n");
    // An absent "available" stays unset and is not turned into false, so a caller can tell "not
    // said" from "no".
    EXPECT_EQ(info.workTools->fromQuillmere.items[0].available, std::nullopt);
}

TEST(AccountInfo, HostsAndTopics) {
    // One good host and a calling state are given together with the availability flag, so the
    // answers that were false for activity alone become true.
    const AccountInfo info =
        read(R"("hosts":[)" + kHost + R"(],"calling":{"state":"calling"},"calling_available":true)");
    ASSERT_TRUE(info.hosts.has_value());
    ASSERT_EQ(info.hosts->size(), 1u);
    EXPECT_EQ((*info.hosts)[0].statusText, "Online");
    // The card was sent without this key, which must read as none and not as an empty list.
    EXPECT_EQ((*info.hosts)[0].connectedProviders, std::nullopt);
    EXPECT_TRUE(info.runsOnMac());
    EXPECT_EQ(info.topics(),
        (std::vector<AccountTopic>{
            AccountTopic::usage, AccountTopic::agent, AccountTopic::tools, AccountTopic::macs, AccountTopic::devices}));
    EXPECT_TRUE(info.showsCalling());
    EXPECT_TRUE(info.calling->isCalling());

    // The copy still holds its calling view and changes only the flag, which proves that the view
    // alone is not enough to show calling.
    AccountInfo later = info;
    later.callingAvailable = false;
    EXPECT_FALSE(later.showsCalling());
}

// Fills the optional keys with differing values, so that two members read from each other's key
// would break the comparison.
TEST(AccountInfo, OptionalMembersAreReadUnderTheirKeys) {
    const AccountInfo info =
        read(R"("host_download":"https://example.invalid/mac","hosts":[{"id":"h1","name":"Studio",)"
             R"("default_name":"Mac mini 2","model":"Mac mini","status":"busy","status_text":"Running a task",)"
             R"("connected_providers":["claude","codex"],"status_hint":"hint","running_task_id":"T9",)"
             R"("last_run_text":"Last run 5 min ago","last_run_short":"5m"}],)"
             R"("security":[{"device_id":"d1","kind":"phone","name":"Pixel","fingerprint":["oak","sun"],)"
             R"("paired_text":"Paired today"}],)"
             R"("calling":{"state":"verified","number":"+15550100","number_text":"555 0100","code":"42",)"
             R"("caller_name":"Agent","status_text":"Verified","help":"Help"})");
    EXPECT_EQ(info.hostDownload, "https://example.invalid/mac");
    // Set field by field, so each JSON key can be matched to its member by eye; the security and
    // calling values below depend on position instead.
    AccountInfo::HostCard host;
    host.id = "h1";
    host.name = "Studio";
    host.defaultName = "Mac mini 2";
    host.model = "Mac mini";
    host.status = "busy";
    host.statusText = "Running a task";
    host.connectedProviders = std::vector<std::string>{"claude", "codex"};
    host.statusHint = "hint";
    host.runningTaskId = "T9";
    host.lastRunText = "Last run 5 min ago";
    host.lastRunShort = "5m";
    EXPECT_EQ(info.hosts, std::vector<AccountInfo::HostCard>{host});
    EXPECT_EQ(info.security,
        (std::vector<AccountInfo::SecurityDevice>{
            {"d1", "phone", "Pixel", std::vector<std::string>{"oak", "sun"}, "Paired today"}}));
    // The arguments run in the order state, number, number text, code, caller name, status text,
    // help. Several neighbours are strings, so a swap would compile and show up only here.
    EXPECT_EQ(
        info.calling, AccountInfo::CallingView("verified", "+15550100", "555 0100", "42", "Agent", "Verified", "Help"));

    // An explicit false is kept as a value, in contrast to the absent key in ToolsInGroups.
    const auto tool = wire::decode<AccountInfo::WorkTools::HostedTool>(
        R"({"key":"web","title":"Web","body":"b","sends":"s","on":true,"available":false})");
    EXPECT_EQ(tool.available, false);
    EXPECT_EQ(tool.note, std::nullopt);
}

// The leniency belongs to AccountInfo and not to its records: the same kHostNoText that merely
// empties the hosts member above throws when decoded by itself.
TEST(AccountInfo, NestedRecordsAreStrictAlone) {
    EXPECT_THROW(wire::decode<AccountInfo::HostCard>(kHostNoText), CoreError);
    // An optional key may be left out, but when present it must have the right type; a number for
    // status_hint fails the whole card.
    EXPECT_THROW(wire::decode<AccountInfo::HostCard>(
                     R"({"id":"h1","name":"S","model":"m","status":"s","status_text":"t","status_hint":3})"),
        CoreError);
    EXPECT_THROW(wire::decode<AccountInfo::CallingView>(R"({"number":"1"})"), CoreError);
    EXPECT_THROW(wire::decode<AccountInfo::CallingView>(R"({"state":"x","help":1})"), CoreError);
    // Null counts as absent and gives the empty default, whereas the number in the line before
    // throws.
    EXPECT_EQ(wire::decode<AccountInfo::CallingView>(R"({"state":"x","help":null})").help, "");
    // Both groups are needed; this object has only on_your_mac. Inside AccountInfo the same object
    // leaves workTools unset.
    EXPECT_THROW(
        wire::decode<AccountInfo::WorkTools>(R"({"on_your_mac":{"title":"t","always":"a","items":[]}})"), CoreError);
}

// States are compared exactly, so "Calling" with a capital answers false to all three questions.
// Two different states count as failed.
TEST(AccountInfo, CallingStatesAndTopicTexts) {
    struct Case {
        std::string state;
        bool calling, verified, failed;
    };
    const std::vector<Case> cases = {
        {"calling", true, false, false},
        {"verified", false, true, false},
        {"not_answered", false, false, true},
        {"not_confirmed", false, false, true},
        {"Calling", false, false, false},
    };
    for (const auto& c : cases) {
        const AccountInfo::CallingView v(c.state, std::nullopt, std::nullopt, std::nullopt, "", "", "");
        EXPECT_EQ(v.isCalling(), c.calling) << c.state;
        EXPECT_EQ(v.isVerified(), c.verified) << c.state;
        EXPECT_EQ(v.failed(), c.failed) << c.state;
    }
    // Comparing vectors pins the order of allAccountTopics as well as the wire names.
    std::vector<std::string> raws;
    for (AccountTopic t : allAccountTopics) raws.emplace_back(toString(t));
    EXPECT_EQ(raws, (std::vector<std::string>{"usage", "agent", "tools", "macs", "devices"}));
    // Parsing a topic is case-sensitive, and an unlisted name gives none instead of some fallback
    // topic.
    EXPECT_EQ(fromString<AccountTopic>("Macs"), std::nullopt);
    EXPECT_EQ(fromString<AccountTopic>("settings"), std::nullopt);
    EXPECT_EQ(fromString<AccountTopic>("devices"), AccountTopic::devices);
}

}  // namespace
}  // namespace quillmere::core
