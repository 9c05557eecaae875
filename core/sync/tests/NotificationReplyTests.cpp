// Notification replies: payloads read into targets, reply and decision mutations, the sealing rule.
#include "core/sync/NotificationReply.h"

#include "core/documents/WireCoding.h"

#include <gtest/gtest.h>

namespace quillmere::core {
namespace {

using NotificationReply::Target;

TEST(NotificationReplyTest, PayloadsReadIntoTargets) {
    const JSONObject base{{"task_id", JSONValue("t")}, {"run_id", JSONValue("r")}};
    // Copies the base and sets one key, so each case differs from a valid payload in a single
    // field.
    auto with = [&](std::string key, JSONValue value) {
        JSONObject p = base;
        p.insert_or_assign(std::move(key), std::move(value));
        return p;
    };
    struct Case {
        const char* name;
        JSONObject payload;
        std::optional<Target> target;
    };
    // A sequence number may be a whole number or decimal text with at most one sign; an unusable
    // one is dropped and the target stays valid. A missing task id, or an empty or non-text run
    // id, voids the whole target. Only the text "1" marks it as sealed, not the number 1.
    const std::vector<Case> cases{
        {"bare", base, Target{"t", "r", std::nullopt, false, std::nullopt}},
        {"seq text", with("seq", JSONValue("7")), Target{"t", "r", std::nullopt, false, 7}},
        {"seq number", with("seq", JSONValue(7)), Target{"t", "r", std::nullopt, false, 7}},
        {"seq with plus", with("seq", JSONValue("+7")), Target{"t", "r", std::nullopt, false, 7}},
        {"seq negative", with("seq", JSONValue("-3")), Target{"t", "r", std::nullopt, false, -3}},
        {"seq not decimal", with("seq", JSONValue("7x")), Target{"t", "r", std::nullopt, false, std::nullopt}},
        {"seq two signs", with("seq", JSONValue("+-7")), Target{"t", "r", std::nullopt, false, std::nullopt}},
        {"seq fraction", with("seq", JSONValue(7.5)), Target{"t", "r", std::nullopt, false, std::nullopt}},
        {"seq beyond 64 bits", with("seq", JSONValue("99999999999999999999")),
            Target{"t", "r", std::nullopt, false, std::nullopt}},
        {"enc text 1", with("enc", JSONValue("1")), Target{"t", "r", std::nullopt, true, std::nullopt}},
        {"enc number 1", with("enc", JSONValue(1)), Target{"t", "r", std::nullopt, false, std::nullopt}},
        {"uid", with("uid", JSONValue("u")), Target{"t", "r", std::string("u"), false, std::nullopt}},
        {"empty uid", with("uid", JSONValue("")), Target{"t", "r", std::nullopt, false, std::nullopt}},
        {"empty run id", with("run_id", JSONValue("")), std::nullopt},
        {"run id not text", with("run_id", JSONValue(5)), std::nullopt},
        {"no task id", JSONObject{{"run_id", JSONValue("r")}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Target::fromUserInfo(c.payload), c.target);
    }
}

TEST(NotificationReplyTest, RepliesAndDecisionsBecomeTheirMutations) {
    // Both ends are trimmed, including the no-break space, while line breaks inside the text stay.
    // A reply with nothing left is no reply.
    EXPECT_EQ(NotificationReply::text(" \n\t "), std::nullopt);
    EXPECT_EQ(NotificationReply::text("\u00a0 one\ntwo \n"), "one\ntwo");

    const Target target{"t", "r", std::nullopt, true, 7};
    const auto reply = NotificationReply::mutation(target, "Yes", 100, "d", "m1");
    // The outer "seq" is the mutation's own and is 0 here; the target's 7 does not appear in a
    // reply. The empty file and image lists are still written out.
    EXPECT_EQ(wire::encode(reply),
        R"({"args":{"files":[],"images":[],"run_id":"r","task_id":"t","text":"Yes"},"device_id":"d","id":"m1",)"
        R"("intent_ts":100,"seq":0,"verb":"agent.message"})");
    const auto allow = NotificationReply::decision(target, true, 100, "d", "m2");
    ASSERT_TRUE(allow);
    // Unlike a reply, a decision carries the target's 7 among its arguments.
    EXPECT_EQ(writeWireJSON(JSONValue(allow->args)), R"({"decision":"approve","run_id":"r","seq":7,"task_id":"t"})");
    EXPECT_EQ(NotificationReply::decision(target, false, 1, "d", "m")->args.at("decision"), JSONValue("deny"));
    // A decision needs a sequence number above zero. A payload with "-3" therefore still reads
    // into a target, but no decision can be made from it.
    for (std::optional<std::int64_t> seq :
        {std::optional<std::int64_t>(0), std::optional<std::int64_t>(-1), std::optional<std::int64_t>()}) {
        Target t = target;
        t.seq = seq;
        EXPECT_EQ(NotificationReply::decision(t, true, 1, "d", "m"), std::nullopt);
    }
}

TEST(NotificationReplyTest, APayloadCanAddSealingButNeverRemoveIt) {
    struct Case {
        bool payloadSealed;
        bool boardSealed;
        bool seal;
    };
    // Sealing is the logical or of both sides: an unsealed payload on a sealed board is still
    // sealed.
    for (const auto& c :
        std::vector<Case>{{false, false, false}, {true, false, true}, {false, true, true}, {true, true, true}}) {
        const Target target{"t", "r", std::nullopt, c.payloadSealed, std::nullopt};
        // The second callback gives no value, yet the answer can still be to seal, so the decision
        // does not depend on its success.
        const SealContext seals{[&] { return c.boardSealed; }, [](std::string_view) { return std::nullopt; }};
        EXPECT_EQ(NotificationReply::shouldSeal(target, seals), c.seal) << c.payloadSealed << c.boardSealed;
    }
    // With no sealing context, an unsealed payload stays unsealed.
    EXPECT_FALSE(
        NotificationReply::shouldSeal(Target{"t", "r", std::nullopt, false, std::nullopt}, SealContext::none()));
}

}  // namespace
}  // namespace quillmere::core
