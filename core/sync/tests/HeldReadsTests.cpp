// Held read marks per user and task copies newer than the board's.
#include "core/sync/HeldReads.h"

#include "core/sync/tests/SyncTestSupport.h"

#include <gtest/gtest.h>

namespace quillmere::core {
namespace {

using Marks = std::map<std::string, std::int64_t>;

TEST(HeldReadStoreTest, ReadsOnlyAUsersEntryOfNumbers) {
    testsupport::MemoryDefaults defaults;
    HeldReadStore store(defaults);
    EXPECT_TRUE(store.reads("u1").empty());
    // One key holds all users, each with an object of task ids and marks. It is planted directly
    // here to include shapes that `set` could not write.
    defaults.values["qm-held-reads"] = JSONValue(JSONObject{
        {"u1", JSONObject{{"t1", 5}, {"t2", 7.9}}},
        {"u2", JSONObject{{"t1", 5}, {"t2", "late"}}},
        {"u3", JSONValue(4)},
        {"u4", JSONObject{{"t1", 1e300}}},
    });
    // Fractions are cut, so 7.9 reads as 7. One bad value voids the user's whole entry: "late"
    // costs u2 its valid t1 too, and 1e300 does not fit 64 bits.
    EXPECT_EQ(store.reads("u1"), (Marks{{"t1", 5}, {"t2", 7}}));
    EXPECT_TRUE(store.reads("u2").empty());
    EXPECT_TRUE(store.reads("u3").empty());
    EXPECT_TRUE(store.reads("u4").empty());
    EXPECT_TRUE(store.reads("nobody").empty());
}

// A held mark stays only while it is above the written one, and a missing written mark counts as
// 0: 100 against 99 stays, 3 against nothing stays, 0 and -4 go.
TEST(HeldReadStoreTest, WrittenMarksDropTheHeldOnesTheyReach) {
    struct Case {
        const char* name;
        std::int64_t held;
        std::optional<std::int64_t> written;
        bool kept;
    };
    const std::vector<Case> cases{
        {"written equal", 100, 100, false},
        {"written one lower", 100, 99, true},
        {"nothing written, positive", 3, std::nullopt, true},
        {"nothing written, zero", 0, std::nullopt, false},
        {"nothing written, negative", -4, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::MemoryDefaults defaults;
        HeldReadStore store(defaults);
        // A second user's mark shows that `written` touches only the user it is given.
        store.set("other", {{"x", 1}});
        store.set("u", {{"t", c.held}});
        Marks written;
        if (c.written) written["t"] = *c.written;
        store.written("u", written);
        EXPECT_EQ(store.reads("u"), c.kept ? Marks({{"t", c.held}}) : Marks());
        EXPECT_EQ(store.reads("other"), (Marks{{"x", 1}}));
    }
}

TEST(HeldReadStoreTest, TheKeyGoesWithTheLastUser) {
    testsupport::MemoryDefaults defaults;
    HeldReadStore store(defaults);
    store.set("u", {{"t", 9}});
    EXPECT_EQ(defaults.values.at("qm-held-reads"), JSONValue(JSONObject{{"u", JSONObject{{"t", 9}}}}));
    // Setting no marks removes the user, and with no user left the key itself goes instead of
    // storing an empty object.
    store.set("u", {});
    EXPECT_FALSE(defaults.values.contains("qm-held-reads"));
}

TaskDoc task(std::int64_t updated, std::optional<std::int64_t> deleted = std::nullopt) {
    TaskDoc t;
    t.updated_at = updated;
    t.deleted_at = deleted;
    return t;
}

TEST(FresherCopiesTest, HeldCopiesWinOnlyWhenNewerAndNotDeleted) {
    // On equal times the board's copy stays. The held "gone" is far newer (50 against 1) but
    // deleted, so it neither replaces nor removes the board's copy.
    const std::map<std::string, TaskDoc> board{{"same", task(10)}, {"older", task(10)}, {"gone", task(1)}};
    const std::map<std::string, TaskDoc> held{
        {"same", task(10)}, {"older", task(11)}, {"new", task(3)}, {"gone", task(50, 49)}, {"deletedNew", task(5, 5)}};
    const auto merged = FresherCopies::merge(board, held);
    EXPECT_EQ(merged.board,
        (std::map<std::string, TaskDoc>{{"same", task(10)}, {"older", task(11)}, {"gone", task(1)}, {"new", task(3)}}));
    // Lists just the held copies that were taken into the merged board, replaced or added.
    EXPECT_EQ(merged.ahead, (std::map<std::string, TaskDoc>{{"older", task(11)}, {"new", task(3)}}));
    EXPECT_EQ(FresherCopies::merge(board, {}).board, board);
}

}  // namespace
}  // namespace quillmere::core
