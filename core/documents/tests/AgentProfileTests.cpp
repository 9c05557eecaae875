/*
 * Checks the agent's profile and the short texts made from memory changes. Profile fields are
 * decoded leniently one by one, and the author and time of the last memory change are turned into
 * a sentence that names the day. Those cases sit around a New York clock change, where calendar
 * days and 24-hour spans disagree. The MemoryLine tests then cover the text shown for a memory
 * item and the arguments that undo it.
 */
#include "core/documents/AgentProfile.h"
#include "core/documents/MemoryLine.h"

#include <gtest/gtest.h>

#include "core/documents/tests/RunsTestSupport.h"

using namespace quillmere::core;
using quillmere::core::testing::decodeFailure;
using quillmere::core::testing::Failure;
using Code = CoreError::Code;

TEST(AgentProfile, ReadsLenientlyFieldByField) {
    struct Case {
        std::string bytes;
        AgentProfile expected;
    };
    // A bad field takes its default without touching the others: a version sent as "7" reads as 0
    // while the memory "m" beside it is kept. A version of 7.5 also reads as 0 and is not cut to
    // 7, whereas the times accept fractions.
    const std::vector<Case> cases = {
        {R"({})", {"", std::nullopt, "", 0, std::nullopt, std::nullopt}},
        {R"({"about_me":"I cook","about_me_updated_at":1700000000000,"memory":"- likes tea","memory_version":7,)"
         R"("memory_updated_at":1700000000123.5,"memory_updated_by":"agent:run1"})",
            {"I cook", 1700000000000.0, "- likes tea", 7, 1700000000123.5, "agent:run1"}},
        {R"({"memory_version":"7","memory":"m"})", {"", std::nullopt, "m", 0, std::nullopt, std::nullopt}},
        {R"({"memory_version":7.5})", {"", std::nullopt, "", 0, std::nullopt, std::nullopt}},
        {R"({"about_me":5,"memory":null,"memory_updated_at":"yesterday","memory_updated_by":["x"],)"
         R"("about_me_updated_at":true})",
            {"", std::nullopt, "", 0, std::nullopt, std::nullopt}},
        {R"({"memory_updated_by":"import","memory_updated_at":12,"unknown":1})",
            {"", std::nullopt, "", 0, 12.0, "import"}},
    };
    for (const auto& c : cases) EXPECT_EQ(JSONDecoder::wire().decode<AgentProfile>(c.bytes), c.expected) << c.bytes;

    // Leniency stops at the root: anything but an object fails, and the path is empty because no
    // key has been entered yet.
    EXPECT_EQ(decodeFailure<AgentProfile>("[]"), (Failure{Code::typeMismatch, ""}));
    EXPECT_EQ(decodeFailure<AgentProfile>("null"), (Failure{Code::typeMismatch, ""}));
}

namespace {

const DayCalendar kNewYork{"America/New_York"};
// Both instants below start from day 20521 since 1970, which is 2026-03-09 at 00:00 UTC. They add
// 4 hours more than the local time, because New York is at UTC-4 once daylight time has begun.
constexpr int64_t kHour = 3600 * 1000;
// 2026-03-09 00:30 EDT, the first night after the spring-forward change (04:30 UTC).
constexpr int64_t kAfterSpringForward = (20521LL * 24) * kHour + 4 * kHour + 30 * 60 * 1000;

// 2026-03-09 12:00 EDT.
constexpr int64_t kNoonMonday = (20521LL * 24) * kHour + 16 * kHour;

// Sets only the author and the time, which are what the sentence cases vary; the other fields keep
// their defaults.
AgentProfile changedBy(std::optional<std::string> by, std::optional<double> at) {
    AgentProfile profile;
    profile.memoryUpdatedBy = std::move(by);
    profile.memoryUpdatedAt = at;
    return profile;
}

}  // namespace

TEST(AgentProfile, MemoryUpdatedLine) {
    struct Case {
        std::string name;
        AgentProfile profile;
        int64_t now;
        std::optional<std::string> line;
    };
    // 00:10 on the same local day, so only 20 minutes after midnight and still "today".
    const double earlierToday = static_cast<double>(kAfterSpringForward - 20 * 60 * 1000);
    // 01:00 EST on the day of the change: 22.5 hours before now, on the previous calendar day.
    const double previousDay = static_cast<double>(kAfterSpringForward - 22 * kHour - 30 * 60 * 1000);
    // 23:59 EST two calendar days back, though fewer than 24 hours ago.
    const double twoDaysBack = static_cast<double>(kAfterSpringForward - 23 * kHour - 31 * 60 * 1000);
    const double threeDaysBack = static_cast<double>(kAfterSpringForward - 72 * kHour);
    // Subtracting exactly 216 hours crosses the clock change, so the local time is 23:30 EST and
    // the date is February 27, not 28.
    const double nineDaysBack = static_cast<double>(kAfterSpringForward - 9 * 24 * kHour);
    // The author picks the wording: a prefix of "agent:", even with nothing after it, means the
    // agent, exactly "import" means brought over, and any other text tested, the empty one
    // included, reads as the user. The day wording goes from today and yesterday to a weekday and
    // then to a date. A time in the future reads as today, and a missing author or time gives no
    // line.
    const std::vector<Case> cases = {
        {"agent, same day", changedBy("agent:r1", earlierToday), kAfterSpringForward, "Updated by your agent today."},
        {"import, previous day under 24 h", changedBy("import", previousDay), kAfterSpringForward,
            "Brought over from your Mac yesterday."},
        {"user, two calendar days under 24 h", changedBy("web", twoDaysBack), kAfterSpringForward,
            "You edited this on Saturday."},
        // Noon on Friday 2026-03-06 to noon on Monday: three calendar days.
        {"user, three days back", changedBy("user", static_cast<double>(kNoonMonday - 3 * 24 * kHour - kHour)),
            kNoonMonday, "You edited this on Friday."},
        // 72 hours before 00:30 EDT is 23:30 EST on Thursday: four calendar days.
        {"user, 72 hours across the change", changedBy("user", threeDaysBack), kAfterSpringForward,
            "You edited this on Thursday."},
        {"user, nine days back", changedBy("", nineDaysBack), kAfterSpringForward, "You edited this on Feb 27."},
        {"in the future", changedBy("agent:", earlierToday + 48 * kHour), kAfterSpringForward,
            "Updated by your agent today."},
        {"import must match exactly", changedBy("imported", previousDay), kAfterSpringForward,
            "You edited this yesterday."},
        {"agent prefix is case-sensitive", changedBy("Agent:x", previousDay), kAfterSpringForward,
            "You edited this yesterday."},
        {"no time", changedBy("agent:r1", std::nullopt), kAfterSpringForward, std::nullopt},
        {"no author", changedBy(std::nullopt, earlierToday), kAfterSpringForward, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.profile.memoryUpdatedLine(c.now, kNewYork, "en_US"), c.line) << c.name;
    }
}

// The new text wins over the removed one. If it is blank after trimming, the removed text is used,
// and if that is blank too, the general "Memory updated" appears.
TEST(MemoryLine, Text) {
    struct Case {
        std::optional<std::string> text;
        std::optional<std::string> removed;
        std::string line;
    };
    // A leading "-", "*" or bullet is stripped only when white space follows it, which is why
    // "-dash" keeps its dash.
    const std::vector<Case> cases = {
        {"  - likes tea \n", std::nullopt, "Remembered: likes tea"},
        {" \t\n", "\xE2\x80\xA2 old note", "Forgot: old note"},
        {std::nullopt, "  * gone  ", "Forgot: gone"},
        {std::nullopt, std::nullopt, "Memory updated"},
        {"", "   ", "Memory updated"},
        {"-dash", std::nullopt, "Remembered: -dash"},
        {"- ", "x", "Remembered: -"},  // trimming first leaves a mark without white space after it
        {"plain", "ignored", "Remembered: plain"},
    };
    for (const auto& c : cases) {
        ItemDoc item(1, 0, ItemKind::memory, "done", 0);
        item.text = c.text;
        item.memory_removed = c.removed;
        EXPECT_EQ(MemoryLine::text(item), c.line) << c.text.value_or("(none)");
    }
}

TEST(MemoryLine, UndoArgs) {
    ItemDoc item(42, 2, ItemKind::memory, "done", 0);
    // An empty earlier memory is still a value: undoing the first memory ever written must restore
    // empty text, so a test for emptiness in place of presence would break this.
    item.memory_before = "";
    item.memory_version = 7;
    const auto args = MemoryLine::undoArgs(item, "task-1", "run-9");
    ASSERT_TRUE(args);
    // The version becomes base_version, the earlier memory becomes text, and the item's first
    // constructor argument, 42, becomes seq. Keys are compared in the sorted order that the writer
    // gives.
    EXPECT_EQ(
        writeWireJSON(*args), R"({"base_version":7,"text":"","undo":{"run_id":"run-9","seq":42,"task_id":"task-1"}})");

    ItemDoc notMemory = item;  // the kind is not what decides
    notMemory.kind = ItemKind::message;
    EXPECT_TRUE(MemoryLine::undoArgs(notMemory, "t", "r"));

    // Each copy spoils a single condition, so each one alone is proved to block the undo: already
    // undone, no version, or no earlier text.
    ItemDoc undone = item;
    undone.memory_undone_at = 1;
    EXPECT_FALSE(MemoryLine::undoArgs(undone, "t", "r"));
    ItemDoc noVersion = item;
    noVersion.memory_version.reset();
    EXPECT_FALSE(MemoryLine::undoArgs(noVersion, "t", "r"));
    ItemDoc noBefore = item;
    noBefore.memory_before.reset();
    EXPECT_FALSE(MemoryLine::undoArgs(noBefore, "t", "r"));
}
