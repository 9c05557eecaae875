/*
 * Checks how a share is turned into a plan before anything is sent: the target task, the storage
 * paths, the ids and the number of starts. It also covers the file-name rule used in those paths
 * and the wording and retry rule of delivery errors. itemWith builds the input, while CountingIds
 * and fixedNow make the output predictable. A generator carries state, so ids can be compared only
 * when a second one is asked in the same order as the plan.
 */
#include "core/share-delivery/tests/ShareTestSupport.h"

#include <gtest/gtest.h>

namespace quillmere::core {
namespace {

using testing::CountingIds;

// With zero files the attachments stay unset instead of becoming an empty list. An unset autoRun
// is likewise a separate case from false.
ShareQueueItem itemWith(std::size_t files, std::optional<std::string> taskId, std::optional<bool> autoRun = {}) {
    ShareQueueItem item;
    item.id = "S";
    item.title = "t";
    item.taskId = std::move(taskId);
    item.autoRun = autoRun;
    std::vector<ShareStagedFile> staged;
    for (std::size_t i = 0; i < files; ++i) staged.push_back({"F" + std::to_string(i), "f.txt", "text/plain", false});
    if (files) item.attachments = staged;
    return item;
}

TEST(SharePlanTest, ExistingTaskWithoutFilesHasOneStartAndNoCreation) {
    CountingIds ids;
    auto plan = ShareDelivery::plan(itemWith(0, "T1"), "u1", false, testing::fixedNow(), ids);
    EXPECT_EQ(plan.taskId, "T1");
    EXPECT_FALSE(plan.creates);
    // Nothing is created for an existing task, so there is no mutation id for a creation.
    EXPECT_FALSE(plan.createMutationId);
    EXPECT_TRUE(plan.uploads.empty());
    EXPECT_EQ(plan.starts.size(), 1u);
}

TEST(SharePlanTest, StartsCount) {
    struct Case {
        std::size_t files;
        std::optional<std::string> task;
        std::optional<bool> autoRun;
        std::size_t starts;
    };
    // An existing task gets one start per five files, rounded up: 5 gives 1, 6 gives 2 and 11
    // gives 3, even with autoRun false. A new task gets a single start however many files it has,
    // and autoRun false removes it.
    const Case cases[] = {
        {5, "T", {}, 1}, {6, "T", {}, 2}, {11, "T", false, 3}, {12, {}, {}, 1}, {12, {}, true, 1}, {12, {}, false, 0}};
    for (const auto& c : cases) {
        CountingIds ids;
        auto plan = ShareDelivery::plan(itemWith(c.files, c.task, c.autoRun), "u1", false, testing::fixedNow(), ids);
        EXPECT_EQ(plan.starts.size(), c.starts) << c.files;
        EXPECT_EQ(plan.uploads.size(), c.files);
    }
}

TEST(SharePlanTest, LinkIdsOnlyForNonEmptyURL) {
    CountingIds ids;
    auto item = itemWith(0, {});
    // An empty string is treated like a missing link, so no ids are spent on it.
    item.url = "";
    auto plan = ShareDelivery::plan(item, "u1", false, testing::fixedNow(), ids);
    EXPECT_FALSE(plan.linkId);
    EXPECT_FALSE(plan.linkMutationId);
    // "x" is no real address, yet it gets both ids: the plan looks at emptiness and leaves
    // validity to others.
    item.url = "x";
    plan = ShareDelivery::plan(item, "u1", false, testing::fixedNow(), ids);
    EXPECT_TRUE(plan.linkId);
    EXPECT_TRUE(plan.linkMutationId);
}

TEST(SharePlanTest, IdsAreMadeInOrderAndStoragePathsHideNamesWhenSealed) {
    auto item = itemWith(1, {});
    (*item.attachments)[0].name = "résumé final.pdf";
    item.url = "https://x.org";
    CountingIds ids;
    auto plan = ShareDelivery::plan(item, "u1", false, testing::fixedNow(), ids);
    // This second generator replays the plan's ulid calls, so they must follow the same order:
    // task, attachment, link, run. Mutation ids count separately, 1 to 4 for upload, creation,
    // link and start.
    CountingIds same;
    const std::string task = same.ulid(testing::fixedNow());
    const std::string attachment = same.ulid(testing::fixedNow());
    EXPECT_EQ(plan.taskId, task);
    EXPECT_EQ(plan.uploads[0].attachmentId, attachment);
    // In "résumé final.pdf" each "é" and the space become one underscore, which is why two stand
    // together before "final".
    EXPECT_EQ(plan.uploads[0].path, "users/u1/attachments/" + task + "/" + attachment + "-r_sum__final.pdf");
    EXPECT_EQ(plan.uploads[0].mutationId, "0000000a-0000-4000-8000-000000000001");
    EXPECT_EQ(*plan.createMutationId, "0000000a-0000-4000-8000-000000000002");
    EXPECT_EQ(*plan.linkId, same.ulid(testing::fixedNow()));
    EXPECT_EQ(*plan.linkMutationId, "0000000a-0000-4000-8000-000000000003");
    EXPECT_EQ(plan.starts[0].runId, same.ulid(testing::fixedNow()));
    EXPECT_EQ(plan.starts[0].mutationId, "0000000a-0000-4000-8000-000000000004");
    EXPECT_EQ(plan.intentTs, 1767225600000);

    // Starting from a new generator gives the same task and attachment ids, so the sealed path
    // differs only by lacking the hyphen and the name.
    CountingIds again;
    auto sealed = ShareDelivery::plan(item, "u1", true, testing::fixedNow(), again);
    EXPECT_EQ(sealed.uploads[0].path, "users/u1/attachments/" + task + "/" + attachment);
    EXPECT_TRUE(sealed.sealed);

    (*item.attachments)[0].name = "";
    CountingIds empty;
    // An empty name still leaves the hyphen after the attachment id.
    EXPECT_TRUE(ShareDelivery::plan(item, "u1", false, testing::fixedNow(), empty).uploads[0].path.ends_with("-"));
}

TEST(SharePlanTest, SystemIdsHaveTheirLengthsAndIntentCutsTowardZero) {
    auto item = itemWith(2, {});
    item.url = "https://x.org";
    // 1900 microseconds are 1.9 milliseconds, which must be cut to 1 and not rounded to 2.
    const auto now = std::chrono::system_clock::time_point(std::chrono::microseconds(1900));
    // Without a generator argument the ids are not predictable, so the checks below cover just
    // their length and letter case.
    auto plan = ShareDelivery::plan(item, "u1", false, now);
    EXPECT_EQ(plan.intentTs, 1);
    std::vector<std::string> mutationIds{*plan.createMutationId, *plan.linkMutationId, plan.starts[0].mutationId};
    for (const auto& u : plan.uploads) mutationIds.push_back(u.mutationId);
    for (const auto& id : mutationIds) {
        EXPECT_EQ(id.size(), 36u);
        EXPECT_TRUE(std::none_of(id.begin(), id.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) << id;
    }
    std::vector<std::string> ulids{plan.taskId, *plan.linkId, plan.starts[0].runId};
    for (const auto& u : plan.uploads) ulids.push_back(u.attachmentId);
    for (const auto& id : ulids) EXPECT_EQ(id.size(), 26u);
}

// A disallowed user-perceived character becomes one underscore, whatever its number of bytes or
// code points. ASCII letters, digits, hyphen, underscore and dot stay, and the result is limited
// to 120 characters.
TEST(SafeNameTest, KeepsOnlySafeCharactersByUserPerceivedCharacter) {
    EXPECT_EQ(ShareDelivery::safeName(""), "");
    EXPECT_EQ(ShareDelivery::safeName("a/b c.txt"), "a_b_c.txt");
    EXPECT_EQ(ShareDelivery::safeName(std::string(300, 'x')), std::string(120, 'x'));
    EXPECT_EQ(ShareDelivery::safeName("e\xCC\x81-_.9"), "_-_.9");  // e + combining acute: one character
    EXPECT_EQ(ShareDelivery::safeName("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD!"), "__");  // thumbs up + skin tone, "!"
    // Carriage return plus line feed form a single user-perceived character in Unicode, so one
    // underscore results.
    EXPECT_EQ(ShareDelivery::safeName("a\r\nb"), "a_b");
}

TEST(ShareDeliveryErrorTest, MessagesAndRetry) {
    using E = ShareDeliveryError;
    EXPECT_EQ(E::refused().message(), "Quillmere could not take this share.");
    EXPECT_EQ(E::refused("X").message(), "X");
    EXPECT_EQ(E::missingFile("A file").message(), "A file could not be read. Share it again.");
    EXPECT_EQ(E::tooLarge("big.bin").message(), "big.bin is over 200 MB.");
    // The diagnostic "batch 503" stays out of the user's message but does take part in equality,
    // as the checks on "a" and "b" show.
    EXPECT_EQ(E::failed("batch 503").message(), "Could not reach Quillmere. Check your connection and try again.");
    EXPECT_EQ(E::noCredential().message(), "Saved. It will be sent when you next open Quillmere.");
    // Both errors show the same text while remaining unequal, so callers must tell them apart by
    // value and not by message.
    EXPECT_EQ(E::locked().message(), E::noCredential().message());
    EXPECT_FALSE(E::refused().retryable());
    EXPECT_FALSE(E::tooLarge("x").retryable());
    for (const E& e : {E::missingFile("x"), E::failed("d"), E::noCredential(), E::locked()}) EXPECT_TRUE(e.retryable());
    EXPECT_EQ(E::failed("a"), E::failed("a"));
    EXPECT_NE(E::failed("a"), E::failed("b"));
    EXPECT_NE(E::noCredential(), E::locked());
}

}  // namespace
}  // namespace quillmere::core
