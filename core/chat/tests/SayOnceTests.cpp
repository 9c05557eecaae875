#include "core/chat/SayOnce.h"

#include <gtest/gtest.h>

namespace quillmere::core {
namespace {

using SayOnce::Row;

TEST(SayOnce, UsageLimitPatterns) {
    const std::pair<const char*, bool> cases[] = {
        {"You've hit your limit for today", true},
        {"you\u2019ve reached your weekly limit", false},  // only the straight apostrophe, or none
        {"Youve reached your usage limit.", true},
        {"You've reached your limit\u00B7 later limit", true},
        {"You've reached your plan. The limit", false},
        {"You've reached your \u00B7 limit", false},
        {"Your credit balance is too low to continue", true},
        {"INSUFFICIENT CREDIT", true},
        {"No credits remaining", true},
        {"You exceeded your current quota, please check", true},
        {"error: insufficient_quota", true},
        {"error: INSUFFICIENT_QUOTA", false},
        {"credit_balance_exhausted", true},
        {"Boom", false},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(SayOnce::isUsageLimit(text), want) << text;
}

TEST(SayOnce, HidesWhatIsSaidElsewhereOrTwice) {
    const std::string limit = "You've hit your limit for today";
    struct Case {
        const char* name;
        std::vector<Row> rows;
        std::vector<bool> want;
    };
    const Case cases[] = {
        {"limit before a paused status", {{"r", "error", limit}, {"r", "status", "\n  Paused: out of credits"}},
            {true, false}},
        {"paused without colon", {{"r", "error", limit}, {"r", "status", "Paused"}}, {false, false}},
        {"message between", {{"r", "error", limit}, {"r", "message", "hi"}, {"r", "status", "Paused: x"}},
            {false, false, false}},
        {"other run", {{"r1", "error", limit}, {"r2", "status", "Paused: x"}}, {false, false}},
        {"other error between", {{"r", "error", limit}, {"r", "error", "Boom"}, {"r", "status", "Paused: x"}},
            {true, false, false}},
        {"repeats", {{"r", "error", "Boom"}, {"r", "error", "Boom\n"}, {"r", "error", "boom"}}, {false, true, false}},
        {"repeats across runs", {{"r1", "error", "Boom"}, {"r2", "error", "Boom"}}, {false, false}},
        {"message resets repeats", {{"r", "error", "Boom"}, {"r", "message", std::nullopt}, {"r", "error", "Boom"}},
            {false, false, false}},
        {"missing texts repeat", {{"r", "error", std::nullopt}, {"r", "error", " \t"}}, {false, true}},
        {"hidden limit does not count as said",
            {{"r", "error", limit}, {"r", "status", "Paused: x"}, {"r", "error", limit}}, {true, false, false}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(SayOnce::hidden(c.rows), c.want) << c.name;
}

}  // namespace
}  // namespace quillmere::core
