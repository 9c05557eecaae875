#include "documents/RunDoc.h"

#include <gtest/gtest.h>

#include "RunsTestSupport.h"

using namespace quillmere::core;
using quillmere::core::testing::decodeFailure;
using quillmere::core::testing::Failure;
using quillmere::core::testing::roundTrip;
using Code = CoreError::Code;

TEST(RunState, TextsAndLiveness) {
    struct Case {
        std::string raw;
        RunState decoded;
        std::optional<RunState> fromRaw;
        bool live;
    };
    const std::vector<Case> cases = {
        {"queued", RunState::queued, RunState::queued, true},
        {"starting", RunState::starting, RunState::starting, true},
        {"running", RunState::running, RunState::running, true},
        {"awaiting_input", RunState::awaiting_input, RunState::awaiting_input, true},
        {"succeeded", RunState::succeeded, RunState::succeeded, false},
        {"failed", RunState::failed, RunState::failed, false},
        {"stopped", RunState::stopped, RunState::stopped, false},
        {"unknown", RunState::unknown, RunState::unknown, false},
        {"paused", RunState::unknown, std::nullopt, false},
        {"Running", RunState::unknown, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        const RunState state = wire::fromJSON<RunState>(JSONValue(c.raw));
        EXPECT_EQ(state, c.decoded);
        EXPECT_EQ(fromString<RunState>(c.raw), c.fromRaw);
        EXPECT_EQ(isLive(state), c.live);
        EXPECT_EQ(wire::toJSON(state), JSONValue(toString(c.decoded)));
    }
    EXPECT_THROW(wire::fromJSON<RunState>(JSONValue(3)), CoreError);
}

TEST(ToolImage, StatusIsReadLeniently) {
    struct Case {
        std::string bytes;
        std::optional<ToolImage::Status> status;  // none: fails
        std::string written;
    };
    const std::vector<Case> cases = {
        {R"({})", ToolImage::Status::skipped, R"({"status":"skipped"})"},
        {R"({"status":null})", ToolImage::Status::skipped, R"({"status":"skipped"})"},
        {R"({"status":"ready","url":"u"})", ToolImage::Status::ready, R"({"status":"ready","url":"u"})"},
        {R"({"status":"pending","name":"n","reason":"r"})", ToolImage::Status::pending,
         R"({"name":"n","reason":"r","status":"pending"})"},
        {R"({"status":"deleted"})", ToolImage::Status::skipped, R"({"status":"skipped"})"},
        {R"({"status":"Ready"})", ToolImage::Status::skipped, R"({"status":"skipped"})"},
        {R"({"status":5})", std::nullopt, ""},
        {R"({"status":"ready","url":3})", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        if (!c.status) {
            EXPECT_EQ(decodeFailure<ToolImage>(c.bytes)->code, Code::typeMismatch);
            continue;
        }
        const ToolImage image = JSONDecoder::wire().decode<ToolImage>(c.bytes);
        EXPECT_EQ(image.status, *c.status);
        EXPECT_EQ(JSONEncoder::wire().encode(image), c.written);
    }
}

TEST(ToolImage, StatusAloneRefusesUnknownTexts) {
    EXPECT_EQ(wire::fromJSON<ToolImage::Status>(JSONValue("ready")), ToolImage::Status::ready);
    EXPECT_EQ(fromString<ToolImage::Status>("deleted"), std::nullopt);
    try {
        (void)wire::fromJSON<ToolImage::Status>(JSONValue("deleted"));
        FAIL() << "an unknown status read on its own";
    } catch (const CoreError& e) {
        EXPECT_EQ(e.code(), Code::dataCorrupted);
    }
}

TEST(RunMessageRecords, ReadAndWriteBack) {
    const std::vector<std::string> origins = {R"({"depth":2,"run_id":"r1","task_id":"t1"})"};
    for (const auto& b : origins) EXPECT_EQ(roundTrip<RunOrigin>(b), b);
    EXPECT_EQ(JSONDecoder::wire().decode<RunOrigin>(origins[0]), (RunOrigin{"r1", "t1", 2}));

    EXPECT_EQ(roundTrip<PendingInput>(R"({"kind":"question","seq":9})"), R"({"kind":"question","seq":9})");
    EXPECT_EQ(JSONDecoder::wire().decode<PendingInput>(R"({"seq":9,"kind":"approval","tool":"Bash"})"),
              (PendingInput{9, "approval", "Bash"}));
    EXPECT_EQ(JSONEncoder::wire().encode(MsgImage{"https://x/a.png", "image/png", "a.png"}),
              R"({"mime":"image/png","name":"a.png","url":"https://x/a.png"})");
    EXPECT_EQ(JSONDecoder::wire().decode<MsgFile>(R"({"name":"a.txt","mime":"text/plain","path":"u/a.txt"})"),
              (MsgFile{"a.txt", "text/plain", "u/a.txt"}));
}

TEST(RunMessageRecords, Failures) {
    EXPECT_EQ(decodeFailure<RunOrigin>(R"({"run_id":"r","task_id":"t"})"), (Failure{Code::missingKey, "depth"}));
    EXPECT_EQ(decodeFailure<PendingInput>(R"({"seq":1})"), (Failure{Code::missingKey, "kind"}));
    EXPECT_EQ(decodeFailure<PendingInput>(R"({"seq":1,"kind":"k","tool":1})"), (Failure{Code::typeMismatch, "tool"}));
    EXPECT_EQ(decodeFailure<MsgImage>(R"({"url":"u","mime":"m"})"), (Failure{Code::missingKey, "name"}));
    EXPECT_EQ(decodeFailure<MsgFile>(R"({"name":"n","mime":"m","path":null})"), (Failure{Code::missingKey, "path"}));
}
