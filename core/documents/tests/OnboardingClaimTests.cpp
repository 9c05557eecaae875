/*
 * Checks how the answer to an onboarding claim is read from JSON: a seed flag, a list of starter
 * tasks and an optional reason. Missing or null optional parts take defaults, but a wrong type or
 * a missing required key refuses the whole claim.
 */
#include "core/documents/OnboardingClaim.h"

#include "core/documents/tests/CoreErrorMatchers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere::core {
namespace {

using test::ThrowsCode;

TEST(OnboardingClaim, Reads) {
    EXPECT_EQ(wire::decode<OnboardingClaim>(R"({"seed":false})"), OnboardingClaim{});
    // Null starters read as an empty list, the same as leaving the key out.
    EXPECT_EQ(wire::decode<OnboardingClaim>(R"({"seed":true,"starters":null,"reason":null})"),
        (OnboardingClaim{true, {}, std::nullopt}));

    const auto claim = wire::decode<OnboardingClaim>(
        R"({"seed":true,"reason":"new account","extra":1,"starters":[)"
        R"({"slot":"inbox","title":"Tidy","notes":"n","brief":"b","autoRun":true,"task_id":"T1","run_id":"R1"},)"
        R"({"slot":"plan","title":"Plan","notes":"","autoRun":null,"task_id":"T2"}]})");
    // The second starter shows the defaults: a null autoRun becomes false, while the absent brief
    // and run_id stay empty optionals. Empty notes are kept as an empty string.
    const OnboardingClaim want{true,
        {{"inbox", "Tidy", "n", "b", true, "T1", "R1"}, {"plan", "Plan", "", std::nullopt, false, "T2", std::nullopt}},
        "new account"};
    EXPECT_EQ(claim, want);
}

TEST(OnboardingClaim, Refuses) {
    const char* starter = R"({"slot":"s","title":"t","notes":"n","task_id":"T"})";
    // Proves the shared starter valid on its own, so the case that puts it before a bad one fails
    // because of the second alone.
    EXPECT_NO_THROW(wire::decode<OnboardingStarter>(starter));
    struct Case {
        const char* name;
        std::string json;
        CoreError::Code code;
    };
    // The keys mix two spellings, autoRun but task_id, and each is matched as written: taskId
    // counts as a missing key. Optional fields may be absent or null, yet a value of another type
    // is refused, not ignored.
    const std::vector<Case> cases = {
        {"claim without seed", R"({"starters":[]})", CoreError::Code::missingKey},
        {"seed as a string", R"({"seed":"true"})", CoreError::Code::typeMismatch},
        {"camel-case task id", R"({"seed":true,"starters":[{"slot":"s","title":"t","notes":"n","taskId":"T"}]})",
            CoreError::Code::missingKey},
        {"one bad starter fails the claim",
            std::string(R"({"seed":true,"starters":[)") + starter +
                R"(,{"slot":"s","title":"t","notes":"n","task_id":1}]})",
            CoreError::Code::typeMismatch},
        {"autoRun of another type",
            R"({"seed":true,"starters":[{"slot":"s","title":"t","notes":"n","task_id":"T",)"
            R"("autoRun":"yes"}]})",
            CoreError::Code::typeMismatch},
        {"brief of another type",
            R"({"seed":true,"starters":[{"slot":"s","title":"t","notes":"n","task_id":"T",)"
            R"("brief":3}]})",
            CoreError::Code::typeMismatch},
        {"starters as an object", R"({"seed":true,"starters":{}})", CoreError::Code::typeMismatch},
    };
    for (const auto& c : cases) {
        EXPECT_THAT([&] { wire::decode<OnboardingClaim>(c.json); }, ThrowsCode(c.code)) << c.name;
    }
}

}  // namespace
}  // namespace quillmere::core
