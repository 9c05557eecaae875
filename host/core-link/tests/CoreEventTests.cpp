/*
 * Feeds single text lines to the event reader and compares the results, then checks the record of
 * managed settings and the permission texts. A JSON object whose "event" is a text yields an
 * event, with defaults for fields that are missing or mistyped and an unfamiliar name kept as
 * Unknown. A line without such a name, or one that is broken or too long, yields nothing. The
 * current time is passed in, so an event that falls back to it can be compared exactly.
 */
#include "host/core-link/CoreEvent.h"
#include "host/core-link/ChannelLimits.h"
#include "host/core-link/PermissionSetting.h"

#include <gtest/gtest.h>

using namespace quillmere::host;
namespace core = quillmere::core;
using namespace std::chrono;
using E = CoreEvent;
namespace BM = BoardMoveStates;
namespace PC = PhraseChangeStates;

namespace {

// The moment handed to fromLine, which an offline event takes when its "since" is missing, not a
// number or out of range.
const quillmere::platform::WallTime kNow = quillmere::platform::WallTime(seconds(1800000000));

// Times on the wire are milliseconds since the Unix epoch; the tick of WallTime may differ, hence
// the cast.
quillmere::platform::WallTime fromMillis(std::int64_t ms) {
    return quillmere::platform::WallTime(duration_cast<quillmere::platform::WallTime::duration>(milliseconds(ms)));
}

// The sentences expected when an event brings no reason of its own, or reports "done" without the
// flag that confirms it.
const char* kMoveFailed = "The move stopped before it finished. Try again to carry on.";
const char* kMoveUnfinished = "A few items could not be moved yet. Try again to finish.";
const char* kPhraseFailed = "Changing the phrase stopped before it finished. Try again to carry on.";
const char* kPhraseUnfinished = "A few items still need the new key. Try again to finish.";

}  // namespace

// A bad field costs only itself: a number as "core" reads as no version, and "taskId":5 as an
// empty text. Event names are matched by case, so "Ready" is Unknown, and blanks around the object
// are allowed.
TEST(CoreEventTests, LinesToEvents) {
    // Both true and 1 switch a flag on; in the row that uses this, "auto_disabled":"yes" and
    // "mcp_allowlist":2 leave theirs off.
    ManagedSettings someManaged;
    someManaged.bypassDisabled = true;
    someManaged.codexRestricted = true;
    someManaged.source = "mdm";

    struct Case {
        std::string line;
        CoreEvent want;
    };
    // In a board move, a missing or numeric "to" counts as sealed, and a "confirmation" wins over
    // the phase "done" beside it. Counts must be whole and in range: 2.5 and 1e30 become 0, while
    // -2 stays. "done" needs "flipped" for a move and "retire" for a phrase change, or it turns
    // into Failed, and the rotation is then dropped. One entry that is not a text empties the
    // whole devices list. A "since" with a fraction of .5 keeps its 500 microseconds.
    std::vector<Case> cases = {
        {R"({"event":"ready"})", E::Ready{}},
        {R"({"event":"ready","core":"2.1.0"})", E::Ready{"2.1.0"}},
        {R"({"event":"ready","core":7})", E::Ready{}},
        {R"({"event":"idle","extra":[1,2]})", E::Idle{}},
        {R"({"event":"running"})", E::Running{"", std::nullopt, std::nullopt}},
        {R"({"event":"running","taskId":"t1","runId":"r1","title":"Fix it"})", E::Running{"t1", "r1", "Fix it"}},
        {R"({"event":"running","taskId":5,"runId":null})", E::Running{"", std::nullopt, std::nullopt}},
        {R"({"event":"needs-attention"})", E::NeedsAttention{"The agent needs attention."}},
        {R"({"event":"needs-attention","reason":"Sign in again."})", E::NeedsAttention{"Sign in again."}},
        {R"({"event":"drain-complete"})", E::DrainComplete{}},
        {R"({"event":"unpaired"})", E::Unpaired{}},
        {R"({"event":"wiped"})", E::Wiped{}},
        {R"({"event":"offline"})", E::Offline{kNow}},
        {R"({"event":"offline","since":1700000000000})", E::Offline{fromMillis(1700000000000)}},
        {R"({"event":"offline","since":1700000000000.5})", E::Offline{fromMillis(1700000000000) + microseconds(500)}},
        {R"({"event":"offline","since":"yesterday"})", E::Offline{kNow}},
        {R"({"event":"offline","since":1e300})", E::Offline{kNow}},
        {R"({"event":"offline","since":-1e19})", E::Offline{kNow}},
        {R"({"event":"online"})", E::Online{}},
        {R"({"event":"reconnect-failed"})", E::ReconnectFailed{}},
        {R"({"event":"managed"})", E::Managed{}},
        {R"({"event":"managed","managed":[true]})", E::Managed{}},
        {R"({"event":"managed","managed":{"bypass_disabled":true,"auto_disabled":"yes","ask_rules":false,)"
         R"("codex_restricted":1,"mcp_allowlist":2,"source":"mdm"}})",
            E::Managed{someManaged}},
        {R"({"event":"policy","policy":"bypass"})", E::Policy{"bypass"}},
        {R"({"event":"policy"})", E::Policy{""}},
        {R"({"event":"clipped","id":"c1","taskId":"t1","title":"Page"})", E::Clipped{"c1", "t1", "Page"}},
        {R"({"event":"clipped"})", E::Clipped{"", "", ""}},
        {R"({"event":"clip-failed","id":"c2"})", E::ClipFailed{"c2", "Quillmere could not add that."}},
        {R"({"event":"sign-in-needed"})", E::SignInNeeded{"claude"}},
        {R"({"event":"sign-in-needed","engine":"codex"})", E::SignInNeeded{"codex"}},
        {R"({"event":"claims-changed"})", E::ClaimsChanged{}},
        {R"({"event":"account"})", E::Account{std::nullopt, false, false}},
        {R"({"event":"account","hosting":"eu","readable":1,"googleBeta":true})", E::Account{"eu", true, true}},
        {R"({"event":"account","readable":0,"googleBeta":"true"})", E::Account{std::nullopt, false, false}},
        {R"({"event":"board-move","to":"readable","confirmation":"support"})",
            E::BoardMove{BM::Confirming{false, true}}},
        {R"({"event":"board-move","to":"readable","confirmation":"owner","phase":"done"})",
            E::BoardMove{BM::Confirming{false, false}}},
        {R"({"event":"board-move","confirmation":"support"})", E::BoardMove{BM::Confirming{true, true}}},
        {R"({"event":"board-move","phase":"running","tasks":3,"swapped":40})", E::BoardMove{BM::Running{true, 3, 40}}},
        {R"({"event":"board-move","phase":"running","tasks":2.5,"swapped":1e30})",
            E::BoardMove{BM::Running{true, 0, 0}}},
        {R"({"event":"board-move","phase":"running","tasks":-2,"swapped":"7"})",
            E::BoardMove{BM::Running{true, -2, 0}}},
        {R"({"event":"board-move","to":"readable","phase":"paused"})", E::BoardMove{BM::Paused{false}}},
        {R"({"event":"board-move","phase":"idle"})", E::BoardMove{BM::Idle{}}},
        {R"({"event":"board-move","phase":"done"})", E::BoardMove{BM::Failed{true, kMoveUnfinished}}},
        {R"({"event":"board-move","phase":"done","flipped":true,"swapped":12})", E::BoardMove{BM::Done{true, 12}}},
        {R"({"event":"board-move","phase":"failed","reason":"x"})", E::BoardMove{BM::Failed{true, "x"}}},
        {R"({"event":"board-move","to":"sealed"})", E::BoardMove{BM::Failed{true, kMoveFailed}}},
        {R"({"event":"board-move","to":5,"phase":"paused"})", E::BoardMove{BM::Paused{true}}},
        {R"({"event":"rekey-check"})", E::PhraseCheck{false, std::nullopt}},
        {R"({"event":"rekey-check","ready":true,"reason":"ok"})", E::PhraseCheck{true, "ok"}},
        {R"({"event":"devices","missing":["a","b"]})", E::DevicesWithoutKey{{"a", "b"}}},
        {R"({"event":"devices","missing":["a",1]})", E::DevicesWithoutKey{}},
        {R"({"event":"devices"})", E::DevicesWithoutKey{}},
        {R"({"event":"rekey","phase":"running","tasks":4})", E::PhraseChange{PC::Running{4}, false, std::nullopt}},
        {R"({"event":"rekey","phase":"idle"})", E::PhraseChange{PC::Failed{kPhraseFailed}, false, std::nullopt}},
        {R"({"event":"rekey","phase":"failed","reason":"y","retire":true})",
            E::PhraseChange{PC::Failed{"y"}, false, std::nullopt}},
        {R"({"event":"rekey"})", E::PhraseChange{PC::Failed{kPhraseFailed}, false, std::nullopt}},
        {R"({"event":"rekey","phase":"done","retire":true,"rotation":"r1"})", E::PhraseChange{PC::Done{}, true, "r1"}},
        {R"({"event":"rekey","phase":"done","rotation":"r1"})",
            E::PhraseChange{PC::Failed{kPhraseUnfinished}, false, std::nullopt}},
        {R"({"event":"Ready"})", E::Unknown{"Ready"}},
        {R"({"event":"something-new","x":1})", E::Unknown{"something-new"}},
        {R"({"event":""})", E::Unknown{""}},
        {R"(  {"event":"idle"}  )", E::Idle{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto got = CoreEvent::fromLine(c.line, kNow);
        ASSERT_TRUE(got.has_value());
        // Compared with == inside EXPECT_TRUE, so a mismatch prints the two variant indexes, which
        // tell whether the kind of event or just its fields differ.
        EXPECT_TRUE(*got == c.want) << "case index " << got->value.index() << " vs " << c.want.value.index();
    }
}

// A line is refused whole when the name is missing or not a text, when the object is cut short or
// followed by another, or when a byte is not UTF-8. The 600 nested arrays have to be turned down
// in the same quiet way.
TEST(CoreEventTests, LinesThatAreNotEvents) {
    const std::vector<std::string> lines = {
        "",
        "   ",
        "\r",
        "hello",
        R"({"event":42})",
        R"({"event":null})",
        "[1,2]",
        R"("event")",
        R"({"kind":"ready"})",
        R"({"event":"ready")",
        R"({"event":"ready"} {"event":"idle"})",
        "{\"event\":\"ready\",\"core\":\"\xff\"}",
        std::string(600, '[') + std::string(600, ']'),
    };
    for (const auto& line : lines) EXPECT_EQ(CoreEvent::fromLine(line, kNow), std::nullopt) << line.substr(0, 40);

    // The payload alone fills the limit, so the keys around it push the line past it.
    std::string huge = R"({"event":"policy","policy":")" + std::string(kMaxChannelLineBytes, 'a') + R"("})";
    EXPECT_EQ(CoreEvent::fromLine(huge, kNow), std::nullopt) << "an over-long line is refused unread";
}

TEST(CoreEventTests, RecordsOfEvents) {
    // A missing flag is written as false and a "source" of the wrong type as null, so the record
    // still has all seven keys.
    ManagedSettings m(core::JSONObject{{"ask_rules", true}, {"source", 3}});
    EXPECT_EQ(core::writeWireJSON(core::JSONValue(m.hostRecordFields())),
        R"({"ask_rules":true,"auto_disabled":false,"bypass_disabled":false,"codex_restricted":false,)"
        R"("managed_rules_only":false,"mcp_allowlist":false,"source":null})");
    m.source = "policy.json";
    EXPECT_EQ(m.hostRecordFields().at("source"), core::JSONValue("policy.json"));

    struct Case {
        std::string text;
        std::optional<PermissionSetting> want;
    };
    // The texts are matched by case and in full; "Auto" and the empty text name no setting.
    std::vector<Case> cases = {{"ask", PermissionSetting::ask}, {"auto", PermissionSetting::automatic},
        {"bypass", PermissionSetting::bypass}, {"Auto", std::nullopt}, {"", std::nullopt}};
    for (const auto& c : cases) {
        EXPECT_EQ(permissionSettingFromString(c.text), c.want) << c.text;
        // Where a text names a setting, writing that setting gives the same text back.
        if (c.want) {
            EXPECT_EQ(toString(*c.want), c.text);
        }
    }
}
