/*
 * Checks when a pending send counts as landed in a conversation and which words describe its
 * progress. Two helpers build a send and an attachment with fixed ids, so a test varies only the
 * text, the delivery time and the attachment state. The landing tests hand in the texts seen, the
 * newest role and text, an optional earlier count and the current time in milliseconds. No state
 * is shared between tests.
 */
#include <gtest/gtest.h>

#include "core/tree/TreeSend.h"

using namespace quillmere::core;

namespace {

// Leaving out deliveredAt gives an undelivered send.
PendingSend send(std::string text, std::optional<std::int64_t> deliveredAt = std::nullopt) {
    PendingSend s;
    s.id = "s1";
    s.taskId = "t1";
    s.target.value = SendTarget::Fresh{"sonnet"};
    s.text = std::move(text);
    s.deliveredAt = deliveredAt;
    return s;
}

PendingAttachment attachment(AttachmentSendState state) {
    PendingAttachment a;
    a.id = "a";
    a.name = "a.png";
    a.mime = "image/png";
    a.state = std::move(state);
    return a;
}

const std::optional<std::pair<std::string, std::string>> none = std::nullopt;

}  // namespace

TEST(TreeSend, UndeliveredNeverLands) {
    const auto s = send("hello");
    EXPECT_FALSE(TreeSend::landed(
        s, {"hello"}, std::pair<std::string, std::string>{"user", "hello"}, std::nullopt, 1'000'000'000));
    // Neither two copies against a count of 0 nor a very late clock can make up for the missing
    // delivery time.
    EXPECT_FALSE(TreeSend::landed(s, {"hello", "hello"}, none, 0, 1'000'000'000));
}

TEST(TreeSend, WithACountOnlyTheCountDecides) {
    const auto s = send("hello", 1000);
    const std::pair<std::string, std::string> newest{"user", "hello"};
    // Two copies do not exceed the count of 2, so the matching newest message and the long wait
    // are ignored. Three copies do exceed it, even with no time passed.
    EXPECT_FALSE(TreeSend::landed(s, {"hello", "hello"}, newest, 2, 10'000'000));
    EXPECT_TRUE(TreeSend::landed(s, {"hello", "other", "hello", "hello"}, none, 2, 1000));
}

TEST(TreeSend, WithoutACountTheNewestMessageOrTheTimeDecides) {
    const auto s = send("hello", 1000);
    EXPECT_TRUE(TreeSend::landed(s, {}, std::pair<std::string, std::string>{"user", "hello"}, std::nullopt, 1000));
    EXPECT_FALSE(
        TreeSend::landed(s, {}, std::pair<std::string, std::string>{"assistant", "hello"}, std::nullopt, 1000));
    // 61,000 - 1,000 is exactly 60,000 ms, which is not enough; one millisecond more is.
    EXPECT_FALSE(TreeSend::landed(s, {}, none, std::nullopt, 61'000));
    EXPECT_TRUE(TreeSend::landed(s, {}, none, std::nullopt, 61'001));
    // Times at the ends of the range neither wrap nor trap.
    const auto early = send("hello", INT64_MIN);
    EXPECT_TRUE(TreeSend::landed(early, {}, none, std::nullopt, INT64_MAX));
    const auto late = send("hello", INT64_MAX);
    EXPECT_FALSE(TreeSend::landed(late, {}, none, std::nullopt, INT64_MIN));
}

TEST(TreeSend, StateWords) {
    auto s = send("hello");
    s.attachments = {attachment({AttachmentSendState::Uploading{}})};
    EXPECT_EQ(TreeSend::stateWords(s, false, false), "Sending");
    EXPECT_EQ(TreeSend::stateWords(s, false, true), "Sending");
    s.attachments = {attachment({AttachmentSendState::Failed{"x"}})};
    EXPECT_EQ(TreeSend::stateWords(s, false, false), "1 attachment didn\u2019t send");
    const auto ready = send("hello");
    EXPECT_EQ(TreeSend::stateWords(ready, true, false), "Sending");
    const auto delivered = send("hello", 5);
    EXPECT_EQ(TreeSend::stateWords(delivered, false, false), "Sent");
    // The second argument changes the words only once the send is delivered: the undelivered one
    // above stays at "Sending".
    EXPECT_EQ(TreeSend::stateWords(delivered, true, false), "Working on it");
}
