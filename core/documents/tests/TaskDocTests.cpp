/*
 * Exercises reading and writing of TaskDoc as wire JSON. The early tests start from one small
 * accepted document and change a single member at a time, so a failure points at that member and
 * at the key path it should report. The middle tests cover the values that are tolerated, the
 * derived properties and equality. The last one builds random documents and checks that reading
 * undoes writing. Each case parses its own copy of the base text, so no test depends on another
 * having run first.
 */
#include "core/documents/TaskDoc.h"

#include "core/documents/tests/CoreErrorMatchers.h"

#include <gtest/gtest.h>

#include <random>

using namespace quillmere::core;
using quillmere::core::test::atKeyPath;
using quillmere::core::test::throwsAtKeyPath;
using quillmere::core::test::ThrowsCode;

namespace {

// Holds exactly the fourteen keys that the required list below names, and nothing else. A new
// required member in TaskDoc has to be added both here and in that list, or decoding this text
// fails. The empty schedule is enough because its own members may be absent.
const std::string minimalBytes =
    R"({"agent_state":"idle","attachments":[],"canvas_rev":0,"completed":false,"created_at":1,"id":"t",)"
    R"("labels":[],"links":[],"pinned":false,"position":"a0","priority":0,"schedule":{},"title":"T","updated_at":2})";

// The minimal document with one member replaced (or added); a null value removes nothing.
std::string with(const std::string& key, const std::string& value) {
    // The base text is parsed anew on each call, so an edit never reaches the next case. The value
    // is itself JSON text, so a string has to bring its own quotes, as in R"("sleeping")".
    JSONValue doc = readWireJSON(minimalBytes);
    (*doc.objectValue())[key] = readWireJSON(value);
    return writeWireJSON(doc);
}

// Makes the key truly absent, where with(key, "null") keeps it with a null value. The tests need
// both forms because a reader could tell them apart.
std::string without(const std::string& key) {
    JSONValue doc = readWireJSON(minimalBytes);
    doc.objectValue()->erase(key);
    return writeWireJSON(doc);
}

}  // namespace

// The output is not the input: the empty schedule comes back with its four members spelled out as
// null, while unset optional members such as parent_id and wakes stay out.
TEST(TaskDoc, MinimalDocument) {
    TaskDoc doc = wire::decode<TaskDoc>(minimalBytes);
    EXPECT_EQ(doc.id, "t");
    EXPECT_FALSE(doc.parent_id);
    EXPECT_FALSE(doc.wakes);
    EXPECT_FALSE(doc._fm);
    EXPECT_EQ(doc.schedule, Schedule{});
    EXPECT_EQ(wire::encode(doc),
        R"({"agent_state":"idle","attachments":[],"canvas_rev":0,"completed":false,"created_at":1,"id":"t",)"
        R"("labels":[],"links":[],"pinned":false,"position":"a0","priority":0,)"
        R"("schedule":{"deadline":null,"due":null,"rrule":null,"start":null},"title":"T","updated_at":2})");
}

// Runs in two halves: first each required key is taken away or nulled, then members get values of
// the wrong shape, some of them deep inside a nested record.
TEST(TaskDoc, MissingOrMistypedKeysFailNamingThem) {
    const std::vector<std::string> required = {"id", "position", "title", "completed", "priority", "labels", "pinned",
        "schedule", "links", "attachments", "canvas_rev", "agent_state", "created_at", "updated_at"};
    for (const std::string& key : required) {
        // Both forms must give the same code and the same path, so a null never counts as a value
        // for a required member.
        for (const std::string& bytes : {without(key), with(key, "null")}) {
            EXPECT_THAT([&] { wire::decode<TaskDoc>(bytes); }, ThrowsCode(CoreError::Code::missingKey, atKeyPath(key)))
                << "read without " << key;
        }
    }
    struct Case {
        std::string key, value, path;
    };
    // The path names the exact spot where reading stops, with dots for members and brackets for
    // positions. For labels, "a" at position 0 is accepted and 1 is refused, which gives
    // labels[1]; for share, the token is fine and the absent created_at is named. The values 1.5
    // and 1e300 are numbers, but one is not whole and the other does not fit in 64 bits.
    const std::vector<Case> cases = {
        {"engine", "3", "engine"},
        {"priority", "1.5", "priority"},
        {"created_at", "1e300", "created_at"},
        {"wakes", "{}", "wakes"},
        {"labels", R"(["a",1])", "labels[1]"},
        {"links", R"([{"id":"l","url":"u"}])", "links[0].kind"},
        {"share", R"({"token":"t"})", "share.created_at"},
        {"repeat", R"({"auto_run":true})", "repeat.cadence"},
        {"schedule", R"({"due":{"wall":"d"}})", "schedule.due.all_day"},
        {"_fm", R"({"title":{"t":1}})", "_fm.title.d"},
        {"agent_intent", R"({"run_id":"r","at":1})", "agent_intent.stopped"},
        {"artifacts", R"({"tldr":{}})", "artifacts.tldr.text"},
        {"recurrence", R"({"rule_id":"r"})", "recurrence.fired_on"},
        {"mode", "true", "mode"},
    };
    for (const Case& c : cases) {
        // Only the path is matched, because the table mixes missing members with mistyped ones and
        // their codes differ.
        EXPECT_THAT([&] { wire::decode<TaskDoc>(with(c.key, c.value)); }, throwsAtKeyPath(c.path))
            << c.key << " = " << c.value;
    }
}

// Covers the odd values that must not make the whole document unreadable, and what remains of them
// afterwards.
TEST(TaskDoc, LenientAndFreeMembers) {
    EXPECT_FALSE(wire::decode<TaskDoc>(with("parent_id", "null")).parent_id);
    // An unfamiliar word falls back to unknown. The tolerance is for words only: the number 3 as
    // engine is refused in the test above.
    EXPECT_EQ(wire::decode<TaskDoc>(with("agent_state", R"("dreaming")")).agent_state, AgentState::unknown);
    EXPECT_EQ(wire::decode<TaskDoc>(with("engine", R"("gemini")")).engine, Engine::unknown);

    // The entry app2 is not text, so it alone is dropped. Looking it up gives nullopt without
    // inserting it, unlike std::map, which is why the size is still 1 after both lookups.
    TaskDoc sources = wire::decode<TaskDoc>(with("app_sources", R"({"app1":"ab12","app2":7})"));
    ASSERT_TRUE(sources.app_sources);
    EXPECT_EQ((*sources.app_sources)["app1"], "ab12");
    EXPECT_EQ((*sources.app_sources)["app2"], std::nullopt);
    EXPECT_EQ(sources.app_sources->map.size(), 1u);
    // A value that is not an object gives a present but empty set of sources, neither an error nor
    // an absent member.
    TaskDoc arraySources = wire::decode<TaskDoc>(with("app_sources", "[1]"));
    ASSERT_TRUE(arraySources.app_sources);
    EXPECT_TRUE(arraySources.app_sources->map.empty());
    EXPECT_NE(wire::encode(sources).find(R"("app_sources":{"app1":"ab12"})"), std::string::npos);

    // The time 1.5 is rounded to 2. The bare 5 is not a wake at all, yet it keeps its place in the
    // list as one with state "unknown".
    TaskDoc wakes = wire::decode<TaskDoc>(with("wakes", R"([{"id":"w","at":1.5},5])"));
    ASSERT_EQ(wakes.wakes->size(), 2u);
    EXPECT_EQ((*wakes.wakes)[0].at, 2);
    EXPECT_EQ((*wakes.wakes)[1].state, "unknown");

    // Members that TaskDoc does not know are lost on reading, so decoding and encoding again does
    // not preserve them.
    TaskDoc extra = wire::decode<TaskDoc>(with("surprise", "1"));
    EXPECT_EQ(wire::encode(extra).find("surprise"), std::string::npos);

    TaskDoc free = wire::decode<TaskDoc>(with("mode", R"("sleeping")"));
    EXPECT_EQ(free.mode, "sleeping");
    EXPECT_NE(wire::encode(free).find(R"("mode":"sleeping")"), std::string::npos);
}

TEST(TaskDoc, DerivedProperties) {
    struct Case {
        std::optional<std::string> home;
        bool onBoard, isChat;
    };
    // An absent home counts as the board. The comparison is case-sensitive, so "Board" is neither
    // the board nor the chat.
    for (const Case& c : std::vector<Case>{{std::nullopt, true, false}, {"board", true, false}, {"Board", false, false},
             {"chat", false, true}, {"email", false, false}}) {
        TaskDoc doc;
        doc.home = c.home;
        EXPECT_EQ(doc.onBoard(), c.onBoard) << c.home.value_or("none");
        EXPECT_EQ(doc.isChatTask(), c.isChat) << c.home.value_or("none");
    }
    // The stored colour is matched in lower case; "Sky" is only the display name. Text that
    // matches no colour gives no highlight instead of an error.
    TaskDoc doc;
    EXPECT_EQ(doc.highlight(), std::nullopt);
    doc.color = "Sky";
    EXPECT_EQ(doc.highlight(), std::nullopt);
    doc.color = "sky";
    EXPECT_EQ(doc.highlight(), TaskColor::sky);
    EXPECT_EQ(name(TaskColor::sky), "Sky");
    EXPECT_EQ(wire::allCases<TaskColor>().size(), 5u);
}

// Changes updated_at, _fm and wakes in turn, starting each time from a fresh copy, so that one
// difference alone has to make the documents unequal.
TEST(TaskDoc, EqualityCoversEveryField) {
    TaskDoc a = wire::decode<TaskDoc>(minimalBytes);
    TaskDoc b = a;
    b.updated_at += 1;
    EXPECT_NE(a, b);
    b = a;
    b._fm = std::map<std::string, FieldMeta, std::less<>>{{"title", {1, "dev"}}};
    EXPECT_NE(a, b);
    b = a;
    // An empty list is not the same as no list, and the difference survives writing: one gives
    // "wakes":[] and the other leaves the key out.
    b.wakes = std::vector<TaskWake>{};
    EXPECT_NE(a, b);
    EXPECT_NE(wire::encode(b).find(R"("wakes":[])"), std::string::npos);
    EXPECT_EQ(wire::encode(a).find("wakes"), std::string::npos);
}

namespace {

// A task document with each optional field set or not at random, and values drawn from small pools.
TaskDoc randomTask(std::mt19937_64& rng) {
    auto coin = [&] { return (rng() & 1) == 0; };
    // Ranges from -1000 to 1999999998999. That stays far below 2^53, so a number that passes
    // through a double on reading comes back exact.
    auto number = [&] { return static_cast<std::int64_t>(rng() % 2000000000000) - 1000; };
    // The pool favours text that is easy to damage: empty, with a quote, backslash or newline that
    // needs escaping, and with two-byte and four-byte UTF-8 characters.
    auto text = [&] {
        static const std::vector<std::string> pool = {
            "", "a", "x/y", "caf\xC3\xA9", "quote\"back\\", "line\nnext", "\xF0\x9F\x98\x80", "01J9Z"};
        return pool[rng() % pool.size()];
    };
    auto maybeText = [&]() -> std::optional<std::string> { return coin() ? std::optional(text()) : std::nullopt; };
    auto maybeNumber = [&]() -> std::optional<std::int64_t> { return coin() ? std::optional(number()) : std::nullopt; };
    auto maybeBool = [&]() -> std::optional<bool> { return coin() ? std::optional(coin()) : std::nullopt; };
    // The default case pairs the unknown kind with stray members, which must also come back
    // unchanged. The remainder keeps its sign in C++, so the number of days can be negative.
    auto cadence = [&] {
        switch (rng() % 5) {
        case 0: return Cadence::daily();
        case 1: return Cadence::everyNDays(number() % 30, text());
        case 2: return Cadence::daysOfWeek({0, static_cast<std::int64_t>(rng() % 7)});
        case 3: return Cadence::random(number() % 100);
        default: return Cadence{Cadence::Kind::unknown, maybeNumber(), maybeText(), std::nullopt, maybeNumber()};
        }
    };
    auto wall = [&]() -> std::optional<WallTime> {
        if (!coin()) return std::nullopt;
        return WallTime{text(), maybeText(), coin()};
    };

    TaskDoc t;
    t.id = text();
    t.parent_id = maybeText();
    t.position = text();
    t.title = text();
    t.status_label = maybeText();
    t.completed = coin();
    t.completed_at = maybeNumber();
    t.canceled_at = maybeNumber();
    t.priority = number();
    for (std::uint64_t i = 0, n = rng() % 3; i < n; ++i) t.labels.push_back(text());
    t.pinned = coin();
    t.pinned_at = maybeNumber();
    t.pin_restore = maybeNumber();
    t.schedule = Schedule{wall(), wall(), maybeText(), maybeText()};
    // The count is drawn once in the loop's first clause; drawn in the condition, it would change
    // on every pass. The moduli in the enum casts here and below must not exceed the number of
    // enumerators.
    for (std::uint64_t i = 0, n = rng() % 3; i < n; ++i)
        t.links.push_back(Link{text(), text(), maybeText(), static_cast<LinkKind>(rng() % 4)});
    for (std::uint64_t i = 0, n = rng() % 2; i < n; ++i)
        t.attachments.push_back(Attachment{
            text(), text(), text(), number(), static_cast<AttachmentKind>(rng() % 3), text(), text(), number()});
    if (coin()) t.engine = static_cast<Engine>(rng() % 4);
    t.auto_start = maybeBool();
    t.canvas_rev = number();
    t.canvas_kind = maybeText();
    t.canvas_text = maybeText();
    // The key "app" is not in the text pool, so the two entries cannot collide.
    if (coin()) t.app_sources = AppSources({{text(), text()}, {"app", "0f" + text()}});
    if (coin()) t.agent_intent = AgentIntent{text(), number(), coin(), maybeNumber()};
    t.agent_state = static_cast<AgentState>(rng() % 8);
    // Gives three outcomes that have to stay distinct: no artifacts, artifacts without a summary,
    // and artifacts with one.
    if (coin()) t.artifacts = coin() ? Artifacts{} : Artifacts{Artifacts::Tldr{text(), number(), number()}};
    t.created_at = number();
    t.updated_at = number();
    t.deleted_at = maybeNumber();
    t.retitled_at = maybeNumber();
    if (coin()) t.recurrence = RecurrenceRef{text(), text()};
    t.user_touched_at = maybeNumber();
    t.output_at = maybeNumber();
    t.read_output_at = maybeNumber();
    // The list is made present before its length is drawn, so an empty list occurs as well as an
    // absent one.
    if (coin()) {
        t.wakes.emplace();
        for (std::uint64_t i = 0, n = rng() % 3; i < n; ++i) {
            TaskWake w{.id = text(),
                .at = number(),
                .key = maybeText(),
                .reason = text(),
                .note = text(),
                .created_at = maybeNumber(),
                .set_by_run = maybeText(),
                .set_by_task = maybeText(),
                .state = text(),
                .fired_at = maybeNumber(),
                .run_id = maybeText(),
                .attempts = maybeNumber(),
                .error = maybeText(),
                .day = maybeText(),
                .agent = maybeBool(),
                .set_by = maybeText()};
            if (coin()) w.repeat = WakeRepeat{cadence(), maybeText()};
            t.wakes->push_back(w);
        }
    }
    t.next_wake_at = maybeNumber();
    t.mode = maybeText();
    if (coin()) t.share = ShareRef{text(), number(), maybeBool(), maybeText(), maybeBool(), maybeBool()};
    t.ever_shared_at = maybeNumber();
    if (coin()) t.repeat = TaskRepeat{cadence(), coin(), maybeText(), maybeText()};
    t.color = maybeText();
    t.home = maybeText();
    if (coin()) t._fm = std::map<std::string, FieldMeta, std::less<>>{{"title", {number(), text()}}};
    t.completion_edited_at = maybeNumber();
    return t;
}

}  // namespace

// Equality of the values catches a member that is lost or altered on the way; equality of the
// bytes catches output that differs between two writes of the same document.
TEST(TaskDoc, PropertyDecodeOfEncodeIsIdentity) {
    // The fixed seed repeats the same documents on each run of a build, and the failing bytes are
    // printed with the assertion.
    std::mt19937_64 rng(20260105);
    for (int i = 0; i < 400; ++i) {
        TaskDoc original = randomTask(rng);
        const std::string bytes = wire::encode(original);
        TaskDoc decoded = wire::decode<TaskDoc>(bytes);
        ASSERT_EQ(decoded, original) << bytes;
        ASSERT_EQ(wire::encode(decoded), bytes);
    }
}
