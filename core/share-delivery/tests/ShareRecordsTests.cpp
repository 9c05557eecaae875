/*
 * Checks the stored form of the share queue, its dates and the rule for which items a reader may
 * take. Items are encoded to JSON and decoded again, and both the values and the exact bytes
 * matter. The takeable table combines owner, claim time, plan, target task and board state on top
 * of the item from minimal().
 */
#include "core/share-delivery/ShareRecords.h"

#include <gtest/gtest.h>

namespace quillmere::core {
namespace {

// The optional fields stay unset, while the slash in the title and the zero date exercise escaping
// and a value that must not be mistaken for absent.
ShareQueueItem minimal() {
    ShareQueueItem item;
    item.id = "S1";
    item.title = "a/b";
    item.at = ShareDate{0};
    return item;
}

TEST(ShareQueueTest, DecodeGivesEmptyListForAbsentEmptyOrOneUnreadableItem) {
    EXPECT_TRUE(ShareQueue::decode(std::nullopt).empty());
    EXPECT_TRUE(ShareQueue::decode(std::string("[]")).empty());
    EXPECT_TRUE(ShareQueue::decode(std::string("not json")).empty());
    EXPECT_TRUE(ShareQueue::decode(std::string(R"({"id":"x"})")).empty());
    // The second item lacks its title, and that discards the valid first one as well: decoding is
    // all or nothing.
    EXPECT_TRUE(ShareQueue::decode(std::string(R"([{"id":"a","title":"","at":1},{"id":"b","at":2}])")).empty());
    // A null for an optional field and an unknown key are both tolerated.
    EXPECT_EQ(ShareQueue::decode(std::string(R"([{"id":"a","title":"","at":1,"url":null,"extra":3}])")).size(), 1u);
}

TEST(ShareQueueTest, ItemWithOnlyRequiredFieldsWritesExactlyThoseKeysWithSlashesEscaped) {
    auto bytes = ShareQueue::encode({minimal()});
    ASSERT_TRUE(bytes);
    // Keys come out in alphabetical order and unset fields are left out instead of being written
    // as null.
    EXPECT_EQ(*bytes, R"([{"at":0,"id":"S1","title":"a\/b"}])");
    auto back = ShareQueue::decode(bytes);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], minimal());
}

TEST(ShareQueueTest, FullItemAndDatesReadBackEqual) {
    ShareDeliveryPlan plan;
    plan.taskId = "T1";
    plan.creates = false;
    plan.starts = {};
    plan.intentTs = 1767225600123;
    // The current time and the long fraction in the claim date test that seconds survive the trip
    // through decimal text without losing precision.
    ShareQueueItem item("S2", "u1", "Title", "https://x.org/a", "Page",
        ShareDate::from(std::chrono::system_clock::now()), false,
        std::vector<ShareStagedFile>{{"F1", "a.png", "image/png", true}}, "T1", plan, ShareDate{820000000.123456789},
        "note");
    auto bytes = ShareQueue::encode({item});
    ASSERT_TRUE(bytes);
    EXPECT_NE(bytes->find(R"("url":"https:\/\/x.org\/a")"), std::string::npos);
    // A plan without link and creation leaves those keys out, and keeps an empty starts array.
    EXPECT_NE(bytes->find(R"("starts":[])"), std::string::npos);
    EXPECT_EQ(bytes->find("createMutationId"), std::string::npos);
    EXPECT_EQ(bytes->find("linkId"), std::string::npos);
    auto back = ShareQueue::decode(bytes);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], item);
    // Encoding the decoded items must reproduce the same bytes, so reading and rewriting the queue
    // does not alter it.
    EXPECT_EQ(ShareQueue::encode(back), bytes);
    // Readers accept the unescaped form too.
    EXPECT_EQ(ShareQueue::decode(std::string(R"([{"id":"a","title":"x/y","at":0}])"))[0].title, "x/y");
}

TEST(ShareDateTest, CountsFrom2001) {
    using namespace std::chrono;
    // Unix second 978307200 is the start of 2001 in UTC and maps to 0; one and a half seconds
    // later gives 1.5.
    EXPECT_EQ(ShareDate::from(system_clock::time_point(seconds(978307200))).seconds, 0.0);
    EXPECT_EQ(ShareDate::from(system_clock::time_point(seconds(978307201) + milliseconds(500))).seconds, 1.5);
    EXPECT_EQ(ShareDate{2.25}.timePoint(), system_clock::time_point(seconds(978307202) + milliseconds(250)));
}

TEST(ShareQueueTest, Takeable) {
    const ShareDate now{1000};
    ShareDeliveryPlan plan;
    plan.taskId = "T";
    struct Case {
        const char* name;
        std::optional<std::string> uid;
        std::optional<ShareDate> claimed;
        bool withPlan;
        std::optional<std::string> taskId;
        bool boardReady;
        bool expected;
    };
    // A claim blocks only when it is later than now: 1000 passes and 1000.001 does not, even for a
    // planned item. An item aimed at a task needs a ready board unless it already has a plan, and
    // a new task needs neither.
    const Case cases[] = {
        {"no uid counts as the reader's", std::nullopt, std::nullopt, false, std::nullopt, false, true},
        {"another owner", "b", std::nullopt, true, std::nullopt, true, false},
        {"claim equal to now does not block", "a", now, false, std::nullopt, false, true},
        {"claim 1 ms later blocks", "a", ShareDate{1000.001}, false, std::nullopt, true, false},
        {"claim later blocks a planned item", "a", ShareDate{1000.001}, true, "T", true, false},
        {"planned item aimed at a task", "a", std::nullopt, true, "T", false, true},
        {"unplanned item aimed at a task waits for the board", "a", std::nullopt, false, "T", false, false},
        {"unplanned item aimed at a task with a ready board", "a", std::nullopt, false, "T", true, true},
        {"new task without plan", "a", std::nullopt, false, std::nullopt, false, true},
    };
    for (const auto& c : cases) {
        ShareQueueItem item = minimal();
        item.uid = c.uid;
        item.claimedUntil = c.claimed;
        if (c.withPlan) item.delivery = plan;
        item.taskId = c.taskId;
        // The reader is "a" in all rows, so an item owned by "b" is refused despite its plan and
        // the ready board.
        EXPECT_EQ(ShareQueue::takeable(item, "a", c.boardReady, now), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace quillmere::core
