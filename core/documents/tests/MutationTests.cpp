/*
 * Checks the commands a device sends, the batches that carry them and the results that come back,
 * mostly through their JSON text. Verbs are read strictly, while an unfamiliar result status is
 * tolerated. Failures are matched by error code and, for commands, by the key path of the faulty
 * value. The batch limit is tested when constructing, encoding and decoding.
 */
#include "core/documents/Mutation.h"

#include "core/documents/tests/CoreErrorMatchers.h"

#include <gtest/gtest.h>

using namespace quillmere::core;
using quillmere::core::test::atKeyPath;
using quillmere::core::test::ThrowsCode;

namespace {

// Everything but the id is fixed, because the wire test compares the encoded text of this value
// literally.
Mutation sample(std::string id = "m1") {
    return Mutation{std::move(id), MutationVerb::taskPatch, {}, 1700000000000, "dev", 3};
}

}  // namespace

TEST(MutationVerb, TableInOrderAndStrict) {
    // The order matters: entry i must be the wire word of the i-th enum case. A new verb therefore
    // has to be inserted here at the same position as in the enum.
    const std::vector<std::string_view> raw = {"settings.patch", "task.create", "task.patch", "task.delete",
        "task.move", "task.complete", "task.reopen", "task.pin", "attachment.add", "attachment.remove", "link.add",
        "link.remove", "agent.start", "agent.message", "agent.stop", "agent.stop_background", "wake.set", "wake.cancel",
        "wake.now", "wake.add", "wake.edit", "wake.remove", "wake.skip", "task.mode", "task.wake_up", "task.snooze",
        "approval.decide", "question.answer", "task.retitle", "task.touch", "task.read", "share.enable",
        "share.disable", "about.update", "memory.update", "memory.clear", "receipt.undo", "draft.sent", "chat.picture",
        "command.run", "command.stop", "command.input", "board.prioritize", "board.prioritize_undo", "seal.set"};
    auto all = wire::allCases<MutationVerb>();
    // Stops the test on a length mismatch, since the loop indexes both lists with one counter.
    ASSERT_EQ(all.size(), raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        EXPECT_EQ(toString(all[i]), raw[i]);
        EXPECT_EQ(fromString<MutationVerb>(raw[i]), all[i]);
        EXPECT_EQ(wire::decode<MutationVerb>("\"" + std::string(raw[i]) + "\""), all[i]);
    }
    EXPECT_EQ(all.front(), MutationVerb::settingsPatch);
    EXPECT_EQ(all.back(), MutationVerb::sealSet);
    // Matching is by exact case and whole word. The plain lookup reports a miss as an empty
    // optional, while decoding the same word throws.
    for (std::string bad : {"Task.patch", "task.Patch", "task", "unknown", ""}) {
        EXPECT_EQ(fromString<MutationVerb>(bad), std::nullopt) << bad;
        EXPECT_THAT([&] { wire::decode<MutationVerb>("\"" + bad + "\""); }, ThrowsCode(CoreError::Code::dataCorrupted));
    }
}

TEST(Mutation, WireForm) {
    Mutation m = sample();
    // Keys come out in alphabetical order, and empty args are written as {} rather than left out,
    // which fits the decoder's refusal of a command without args.
    EXPECT_EQ(wire::encode(m),
        R"({"args":{},"device_id":"dev","id":"m1","intent_ts":1700000000000,"seq":3,"verb":"task.patch"})");
    m.args = JSONObject{{"title", "a/b"}, {"n", 2.5}};
    EXPECT_EQ(wire::decode<Mutation>(wire::encode(m)), m);

    struct Case {
        std::string bytes;
        CoreError::Code code;
        std::string path;
    };
    // A value of the wrong JSON type is a typeMismatch, but one of the right type that cannot be
    // used is dataCorrupted: 1.5 is a number, yet not a whole timestamp. Inside a batch the path
    // also gives the position, as in commands[0].verb.
    const std::vector<Case> cases = {
        {R"({"device_id":"d","id":"m","intent_ts":1,"seq":1,"verb":"task.patch"})", CoreError::Code::missingKey,
            "args"},
        {R"({"args":{},"device_id":"d","id":"m","intent_ts":1,"seq":1,"verb":"TASK.PATCH"})",
            CoreError::Code::dataCorrupted, "verb"},
        {R"({"args":[],"device_id":"d","id":"m","intent_ts":1,"seq":1,"verb":"task.patch"})",
            CoreError::Code::typeMismatch, "args"},
        {R"({"args":{},"device_id":"d","id":"m","intent_ts":1.5,"seq":1,"verb":"task.patch"})",
            CoreError::Code::dataCorrupted, "intent_ts"},
        {R"({"commands":[{"args":{},"device_id":"d","id":"m","intent_ts":1,"seq":1,"verb":"nope"}]})",
            CoreError::Code::dataCorrupted, "commands[0].verb"},
    };
    for (const Case& c : cases) {
        EXPECT_THAT(
            [&] {
                // The opening key picks the type to decode, so a batch case must begin with
                // "commands".
                if (c.bytes.starts_with("{\"commands\""))
                    wire::decode<BatchRequest>(c.bytes);
                else
                    wire::decode<Mutation>(c.bytes);
            },
            ThrowsCode(c.code, atKeyPath(c.path)))
            << c.bytes;
    }
}

// Twenty-five commands are the largest batch that passes, and it must survive a round trip before
// the twenty-sixth is tried.
TEST(BatchRequest, HoldsAtMostTwentyFive) {
    std::vector<Mutation> full;
    for (int i = 0; i < 25; ++i) full.push_back(sample("m" + std::to_string(i)));
    BatchRequest request(full);
    std::string bytes = wire::encode(request);
    EXPECT_EQ(wire::decode<BatchRequest>(bytes), request);

    std::vector<Mutation> over = full;
    over.push_back(sample("m25"));
    EXPECT_THAT([&] { BatchRequest{over}; }, ThrowsCode(CoreError::Code::dataCorrupted));
    // Setting the field directly gets past the constructor's check, so encoding has to count
    // again; it reports encodingFailed instead of dataCorrupted.
    BatchRequest forced;
    forced.commands = over;
    EXPECT_THAT([&] { wire::encode(forced); }, ThrowsCode(CoreError::Code::encodingFailed));
    std::string overBytes = bytes;
    // The text ends with "]}", so inserting two bytes before the end puts the extra command inside
    // the array.
    overBytes.insert(overBytes.size() - 2, "," + wire::encode(sample("m25")));
    EXPECT_THAT([&] { wire::decode<BatchRequest>(overBytes); }, ThrowsCode(CoreError::Code::dataCorrupted));
}

TEST(BatchResult, StatusIsLenientAndOptionalsAreLeftOut) {
    struct Case {
        std::string status;
        BatchItemStatus expected;
    };
    // Unfamiliar words, wrong case included, become unknown, so one new status does not make the
    // whole result unreadable. The leniency covers strings only: a number still throws.
    const std::vector<Case> cases = {
        {"applied", BatchItemStatus::applied},
        {"superseded", BatchItemStatus::superseded},
        {"invalid", BatchItemStatus::invalid},
        {"unknown", BatchItemStatus::unknown},
        {"Applied", BatchItemStatus::unknown},
        {"rejected", BatchItemStatus::unknown},
    };
    for (const Case& c : cases) {
        auto r = wire::decode<BatchResult>(R"({"mutation_id":"m","status":")" + c.status + "\"}");
        EXPECT_EQ(r.status, c.expected) << c.status;
    }
    EXPECT_THAT([] { wire::decode<BatchResult>(R"({"mutation_id":"m","status":7})"); },
        ThrowsCode(CoreError::Code::typeMismatch));
    EXPECT_THAT([] { wire::decode<BatchResult>(R"({"status":"applied"})"); }, ThrowsCode(CoreError::Code::missingKey));

    // Absent optionals leave no key at all, not a null.
    BatchResult bare{"m", BatchItemStatus::applied, {}, {}, {}};
    EXPECT_EQ(wire::encode(bare), R"({"mutation_id":"m","status":"applied"})");
    BatchResult full{"m", BatchItemStatus::invalid, "r", "t", JSONObject{{"k", JSONArray{1}}}};
    EXPECT_EQ(
        wire::encode(full), R"({"detail":{"k":[1]},"mutation_id":"m","reason":"r","status":"invalid","toast":"t"})");
    BatchResponse response{{bare, full}};
    EXPECT_EQ(wire::decode<BatchResponse>(wire::encode(response)), response);
    EXPECT_NE(bare, full);
}
