/*
 * Checks how the composer remembers an effort and a model for each task and chooses between that
 * pick and the one the last run used. Picks live in a versioned JSON text that is parsed
 * leniently, changed by calls that return a new value, and written back through stores over a
 * defaults object. The effective choice compares the time of the pick with the time of the run,
 * then falls back when the winner is not usable. The effort and model halves follow the same shape
 * but differ in what counts as a valid value.
 */
#include "core/chat/ComposerChoices.h"

#include <gtest/gtest.h>

#include "core/documents/JSONValue.h"
#include "core/documents/MemoryDefaults.h"

namespace quillmere::core {
namespace {

using TaskEffort = ComposerEffortPrefs::TaskEffort;
using TaskModel = ComposerModelPrefs::TaskModel;

TEST(ComposerEffortPrefs, PicksAreAutoAndTheAgentEfforts) {
    // Vectors compare in order, so this fixes the order of the picks as well as their names.
    EXPECT_EQ(std::vector<std::string_view>(ComposerEffortPrefs::PICKS.begin(), ComposerEffortPrefs::PICKS.end()),
        (std::vector<std::string_view>{"auto", "low", "high", "max"}));
}

TEST(ComposerEffortPrefs, ParseReadsOnlyVersionOneListsOfGoodEntries) {
    // Two levels of failure show here. A text that is absent, is not an object, has no numeric
    // version 1 or has no list gives no entries at all, while a bad entry inside a good list is
    // skipped and its neighbours are kept.
    const std::pair<std::optional<std::string>, std::vector<TaskEffort>> cases[] = {
        {std::nullopt, {}},
        {"", {}},
        {"not json", {}},
        {"[1]", {}},
        {R"({"by_task":[{"task_id":"t","effort":"low","at":1}]})", {}},
        {R"({"v":2,"by_task":[{"task_id":"t","effort":"low","at":1}]})", {}},
        {R"({"v":"1","by_task":[{"task_id":"t","effort":"low","at":1}]})", {}},
        {R"({"v":1.5,"by_task":[{"task_id":"t","effort":"low","at":1}]})", {}},
        {R"({"v":1,"by_task":{}})", {}},
        {R"({"v":1,"by_task":[{"task_id":"t","effort":"low","at":1}]})", {{"t", "low", 1}}},
        // at: cut toward zero, negative gives 0, missing or not a number gives 0, huge saturates.
        {R"({"v":1,"by_task":[{"task_id":"a","effort":"low","at":12.9},{"task_id":"b","effort":"max","at":-5},)"
         R"({"task_id":"c","effort":"auto","at":"7"},{"task_id":"d","effort":"high"},)"
         R"({"task_id":"e","effort":"high","at":1e300},{"task_id":"f","effort":"high","at":-1e300}]})",
            {{"a", "low", 12}, {"b", "max", 0}, {"c", "auto", 0}, {"d", "high", 0}, {"e", "high", INT64_MAX},
                {"f", "high", 0}}},
        // Skipped: no or empty task id, an effort outside the picks, a non-object.
        {R"({"v":1,"by_task":[{"effort":"low"},{"task_id":"","effort":"low"},{"task_id":"x","effort":"LOW"},)"
         R"({"task_id":"y","effort":7},{"task_id":3,"effort":"low"},"z",null,{"task_id":"ok","effort":"max","at":2}]})",
            {{"ok", "max", 2}}},
        // A task listed twice keeps its later entry, at the end.
        {R"({"v":1,"by_task":[{"task_id":"t","effort":"low","at":1},{"task_id":"u","effort":"low","at":2},)"
         R"({"task_id":"t","effort":"high","at":3}]})",
            {{"u", "low", 2}, {"t", "high", 3}}},
    };
    for (const auto& [stored, want] : cases) {
        EXPECT_EQ(ComposerEffortPrefs::parse(stored).by_task, want) << stored.value_or("(none)");
    }
}

TEST(ComposerEffortPrefs, ParseKeepsTheLastHundred) {
    std::string json = R"({"v":1,"by_task":[)";
    // The comma goes before each entry but the first, so the list stays valid JSON. The ids run
    // from t0 to t104 in time order.
    for (int i = 0; i < 105; ++i)
        json += std::string(i ? "," : "") + R"({"task_id":"t)" + std::to_string(i) + R"(","effort":"low","at":)" +
            std::to_string(i) + "}";
    json += "]}";
    const auto prefs = ComposerEffortPrefs::parse(json);
    ASSERT_EQ(prefs.by_task.size(), 100u);
    // 105 entries less the cap of 100 drops five from the front, t0 to t4.
    EXPECT_EQ(prefs.by_task.front().task_id, "t5");
    EXPECT_EQ(prefs.by_task.back().task_id, "t104");
}

TEST(ComposerEffortPrefs, RememberingMovesTheTaskLastAndDropsTheOldest) {
    ComposerEffortPrefs prefs;
    // An empty task id or an effort outside the picks changes nothing, and the caller gets back an
    // equal value, not an error.
    EXPECT_EQ(prefs.withTaskEffort("", "low", 1), prefs);
    EXPECT_EQ(prefs.withTaskEffort("t", "medium", 1), prefs);
    // Each call returns a new value, so the result must be assigned. The second pick for "a"
    // replaces the first and moves behind "b", which makes the list order the order of last use.
    prefs = prefs.withTaskEffort("a", "auto", 1).withTaskEffort("b", "low", 2).withTaskEffort("a", "max", 3);
    EXPECT_EQ(prefs.by_task, (std::vector<TaskEffort>{{"b", "low", 2}, {"a", "max", 3}}));
    EXPECT_EQ(prefs.taskPick("a"), (TaskEffort{"a", "max", 3}));
    EXPECT_EQ(prefs.taskPick("zz"), std::nullopt);

    ComposerEffortPrefs full;
    // t0 to t99 fill the list exactly to its cap, so the next new task must push out the oldest,
    // t0.
    for (int i = 0; i < 100; ++i) full = full.withTaskEffort("t" + std::to_string(i), "low", i);
    const auto more = full.withTaskEffort("t100", "high", 100);
    ASSERT_EQ(more.by_task.size(), 100u);
    EXPECT_EQ(more.by_task.front().task_id, "t1");
    EXPECT_EQ(more.by_task.back(), (TaskEffort{"t100", "high", 100}));
}

TEST(ComposerEffortPrefs, SerializedIsVersionOneAndReadsBack) {
    // This time is 2^53 - 1, the end of the range in which a double holds each integer exactly, so
    // a reader or writer that rounds through a double still gets it right.
    const auto prefs = ComposerEffortPrefs{}.withTaskEffort("t/1", "high", 9007199254740991);
    // Keys come out in alphabetical order and the slash is not escaped; the comparison is on exact
    // text.
    EXPECT_EQ(prefs.serialized(), R"({"by_task":[{"at":9007199254740991,"effort":"high","task_id":"t/1"}],"v":1})");
    EXPECT_EQ(ComposerEffortPrefs::parse(prefs.serialized()), prefs);
    // A value the writer refuses makes the empty text, which reads back as empty.
    const auto bad = ComposerEffortPrefs{}.withTaskEffort("bad\xC3", "low", 1);
    EXPECT_EQ(bad.serialized(), "");
    EXPECT_EQ(ComposerEffortPrefs::parse(bad.serialized()), ComposerEffortPrefs{});
}

TEST(ComposerEffortStore, AnotherVersionLoadsEmptyAndIsOverwritten) {
    MemoryDefaults defaults;
    defaults.setString("qm-composer-effort", R"({"v":2,"by_task":[{"task_id":"old","effort":"low","at":1}]})");
    EXPECT_EQ(ComposerEffortStore::load(defaults), ComposerEffortPrefs{});
    // Remembering starts from what load returns. The version 2 text loads as empty, so saving the
    // new pick replaces it and the old task is gone.
    ComposerEffortStore::rememberChat("new", "max", 5, defaults);
    EXPECT_EQ(defaults.stringForKey("qm-composer-effort"),
        std::optional<std::string>(R"({"by_task":[{"at":5,"effort":"max","task_id":"new"}],"v":1})"));
    EXPECT_EQ(ComposerEffortStore::chatPick("new", defaults), (TaskEffort{"new", "max", 5}));
    EXPECT_EQ(ComposerEffortStore::chatPick("old", defaults), std::nullopt);
}

TEST(ComposerEffortPrefs, EffectiveEffortTakesTheNewerOfPickAndRun) {
    using O = std::optional<std::string>;
    using T = std::optional<std::int64_t>;
    // A run counts only if it has a time, and it must be strictly newer to beat a valid pick. A
    // newer run with an unknown effort gives "auto" and does not hand the choice back to the pick:
    // "high" at 100 against "bogus" at 101 is "auto". An unknown pick is passed over, so "max" at
    // 1 beats "bogus" at 100, but without a run time the answer is "auto".
    const struct {
        O picked;
        T pickedAt;
        O runEffort;
        T runAt;
        const char* want;
    } cases[] = {
        {"high", 100, "low", 100, "high"},  // a tie goes to the pick
        {"high", 100, "low", 101, "low"},
        {"high", 100, "low", std::nullopt, "high"},
        {"high", std::nullopt, "low", 1, "low"},  // an absent pick time counts as 0
        {"high", 100, "bogus", 101, "auto"},
        {std::nullopt, std::nullopt, std::nullopt, 5, "auto"},
        {std::nullopt, std::nullopt, "bogus", 5, "auto"},
        {std::nullopt, std::nullopt, "max", 5, "max"},
        {"bogus", 100, "max", std::nullopt, "auto"},
        {"bogus", 100, "max", 1, "max"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ComposerEffortPrefs::effectiveEffort(c.picked, c.pickedAt, c.runEffort, c.runAt), c.want)
            << c.picked.value_or("-") << " " << c.runEffort.value_or("-");
    }
}

TEST(ComposerEffortPrefs, WireLeavesAutoOut) {
    // "auto" is expressed by sending no value. Other texts pass through unchecked, so validation
    // has to happen before this call.
    EXPECT_EQ(ComposerEffortPrefs::wire("auto"), std::nullopt);
    EXPECT_EQ(ComposerEffortPrefs::wire("low"), std::optional<std::string>("low"));
    EXPECT_EQ(ComposerEffortPrefs::wire("anything"), std::optional<std::string>("anything"));
}

TEST(ComposerModelPrefs, ParseAcceptsOnlyAgentModels) {
    const auto prefs = ComposerModelPrefs::parse(
        R"({"v":1,"by_task":[{"task_id":"a","model":"opus","at":3.7},{"task_id":"b","model":"gpt"},)"
        R"({"task_id":"c","effort":"low"},{"task_id":"d","model":"hydrogen","at":-1}]})");
    // "gpt" is not an accepted model and "c" has no model at all, so both are skipped. Times
    // follow the effort rule: 3.7 is cut to 3 and -1 becomes 0.
    EXPECT_EQ(prefs.by_task, (std::vector<TaskModel>{{"a", "opus", 3}, {"d", "hydrogen", 0}}));
    EXPECT_EQ(prefs.withTaskModel("x", "gpt", 1), prefs);
    EXPECT_EQ(prefs.taskModel("d"), std::optional<std::string>("hydrogen"));
    EXPECT_EQ(prefs.taskPick("a"), (ComposerModelPrefs::Pick{"opus", 3}));
}

TEST(ComposerModelStore, RemembersAndLooksUpPicks) {
    MemoryDefaults defaults;
    ComposerModelStore::rememberChat("t", "sol", 10, defaults);
    ComposerModelStore::rememberChat("u", "luna", 11, defaults);
    ComposerModelStore::rememberChat("t", "opus", 12, defaults);
    // An unknown model leaves the stored pick alone, so "t" keeps "opus" at 12 and its place at
    // the end.
    ComposerModelStore::rememberChat("t", "nope", 13, defaults);
    EXPECT_EQ(ComposerModelStore::chatPick("t", defaults), std::optional<std::string>("opus"));
    EXPECT_EQ(ComposerModelStore::chatPickTimed("t", defaults), (ComposerModelPrefs::Pick{"opus", 12}));
    EXPECT_EQ(
        ComposerModelStore::load(defaults).by_task, (std::vector<TaskModel>{{"u", "luna", 11}, {"t", "opus", 12}}));
    // Saving an empty value writes an empty version 1 list; it does not remove the key.
    ComposerModelStore::save(ComposerModelPrefs{}, defaults);
    EXPECT_EQ(defaults.stringForKey("qm-composer-model"), std::optional<std::string>(R"({"by_task":[],"v":1})"));
}

TEST(ComposerModelPrefs, EffectiveChatModelTakesWhatIsOnOffer) {
    using O = std::optional<std::string>;
    using T = std::optional<std::int64_t>;
    // What is on offer decides validity here: "luna" can be remembered, but it cannot be chosen
    // from this list.
    const std::vector<std::string> models{"opus", "sol"};
    // A pick or run model that is not on offer is passed over, so "sol" at 1 beats "luna" at 5.
    // Between two offered models the later time wins and a tie goes to the pick, as "opus" and
    // "sol" both at 6 give "opus". With neither usable the fallback is returned.
    const struct {
        O picked;
        T pickedAt;
        O runModel;
        T runAt;
        const char* want;
    } cases[] = {
        {"luna", 5, std::nullopt, std::nullopt, "fallback"},
        {"opus", 0, "sol", std::nullopt, "opus"},  // no run time: the pick wins a tie at 0
        {"opus", 5, "sol", 6, "sol"},
        {"opus", 6, "sol", 6, "opus"},
        {"luna", 5, "sol", 1, "sol"},
        {std::nullopt, std::nullopt, "luna", 9, "fallback"},
        {"sol", std::nullopt, std::nullopt, 9, "sol"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ComposerModelPrefs::effectiveChatModel(c.picked, c.pickedAt, c.runModel, c.runAt, models, "fallback"),
            c.want)
            << c.picked.value_or("-") << " " << c.runModel.value_or("-");
    }
    const auto prefs = ComposerModelPrefs{}.withTaskModel("t", "sol", 50);
    // The stored pick has time 50, so a run at 49 loses to it and a run at 51 wins.
    EXPECT_EQ(prefs.chatModel("t", "opus", 49, models, "fb"), "sol");
    EXPECT_EQ(prefs.chatModel("t", "opus", 51, models, "fb"), "opus");
    EXPECT_EQ(prefs.chatModel("other", std::nullopt, std::nullopt, models, "fb"), "fb");
}

TEST(ComposerModelPrefs, NewTaskModel) {
    // With nothing on offer the preferred model is returned unchecked; otherwise it must be in the
    // list, or the first one offered is taken.
    EXPECT_EQ(newTaskModel({}, "opus"), "opus");
    EXPECT_EQ(newTaskModel({"sol", "opus"}, "opus"), "opus");
    EXPECT_EQ(newTaskModel({"sol", "luna"}, "opus"), "sol");
}

}  // namespace
}  // namespace quillmere::core
