/*
 * Pins the paths that seals are bound to, the keys that name settings, and the JSON sealed under
 * them. SealPath and SealKey join strings without checks, SealValue turns typed settings into
 * SealJSON, and the Sealer takes a path and a value and is where a bad path is refused. A tag made
 * over one path or text does not verify over another, so changing an expected string here means
 * that existing seals of that kind stop opening.
 */
#include "crypto/AccountCipher.h"
#include "crypto/CryptoError.h"
#include "crypto/SealJSON.h"
#include "crypto/SealPath.h"
#include "crypto/SealValue.h"

#include "testing/support/ThrowsCode.h"

#include <gtest/gtest.h>

namespace quillmere::crypto {
namespace {

using quillmere::test::ThrowsCode;

TEST(SealPath, PathsAndKeysOfEverySealedPlace) {
    struct Case {
        std::string built, expected;
    };
    // In the last row the three dots are the task id ".." followed by the dot before wakes, which
    // shows that ids are pasted in as they are.
    const std::vector<Case> cases = {
        {SealPath::permissionPolicy("U"), "users/U.permission_policy"},
        {SealPath::hostedTool("U", "web"), "users/U.tools.web"},
        {SealPath::macToolsOff("U", "H1"), "users/U.mac_tools_off.H1"},
        {SealPath::repeatRule("U", "T"), "users/U/tasks/T.repeat"},
        {SealPath::wake("U", "T", "W"), "users/U/tasks/T.wakes.W"},
        {SealPath::message("U", "T"), "users/U/tasks/T.message"},
        {SealKey::permissionPolicy(), "permission_policy"},
        {SealKey::hostedTool("web"), "tools.web"},
        {SealKey::macToolsOff("H1"), "mac_tools_off.H1"},
        {SealKey::repeatRule(), "repeat"},
        {SealKey::wake("W"), "wakes.W"},
        // Pure: nothing is checked or escaped here; the sealer judges the path.
        {SealPath::repeatRule("", "T"), "users//tasks/T.repeat"},
        {SealPath::permissionPolicy(""), "users/.permission_policy"},
        {SealPath::wake("a/b", "..", "x.y"), "users/a/b/tasks/...wakes.x.y"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.built, c.expected);
    // A setting's path is its owner's path, ".", and its key.
    EXPECT_EQ(SealPath::hostedTool("U", "t"), "users/U." + SealKey::hostedTool("t"));
    // A wake belongs to a task, so its owner's path is users/U/tasks/T and not users/U.
    EXPECT_EQ(SealPath::wake("U", "T", "W"), "users/U/tasks/T." + SealKey::wake("W"));
}

TEST(SealPath, TheSealerJudgesPathsBuiltFromAnEmptyUserId) {
    const AccountCipher cipher(Bytes(16, 7));
    const Sealer& sealer = cipher.sealer();
    const std::string userPath = SealPath::permissionPolicy("");
    // With an empty user id this path is users/.permission_policy. No segment between slashes is
    // empty, so the sealer accepts it and the value comes back.
    EXPECT_EQ(sealer.openSetting(userPath, sealer.sealSetting(userPath, SealValue::permissionPolicy("ask"), 1)).value,
        SealJSON("ask"));
    // Here the empty id leaves two slashes in a row, as in users//tasks/T.repeat, and the sealer
    // refuses the path. The null value and the time 1 are both acceptable, so the path is the one
    // thing left to refuse.
    for (const std::string& taskPath : {SealPath::repeatRule("", "T"), SealPath::message("", "T")}) {
        EXPECT_THAT([&] { sealer.sealSetting(taskPath, SealJSON(nullptr), 1); }, ThrowsCode(CryptoError::Code::badPath))
            << "sealed at " << taskPath;
    }
}

// Absences are settled while the value is built. A repeat rule without a cadence is null whatever
// its flag, a wake without an agent flag gets agent true, and an until date given without a
// cadence is dropped because repeat itself becomes null.
TEST(SealValue, ShapesOfTheSealedValues) {
    using SealValue::Cadence;
    // The fields are positional: kind, days, n, anchor_on and chance. The days are out of order
    // with one repeated, to show that they are sorted but keep duplicates: 3, 1, 3 is written
    // [1,3,3].
    const Cadence weekly{"weekly", std::vector<std::int64_t>{3, 1, 3}, std::nullopt, std::nullopt, std::nullopt};
    // An empty days list is still a value and is written as [], while an absent one leaves the key
    // out, as in the daily row.
    const Cadence full{"monthly", std::vector<std::int64_t>{}, 2, "2026-01-05", 40};
    struct Case {
        SealJSON value;
        std::string json;
    };
    // Off-lists behave as sets, so b, a, b becomes a, b, and an absent list is written like an
    // empty one. Absent cadence fields lose their key, but a wake writes null for an absent day,
    // repeat or until.
    const std::vector<Case> cases = {
        {SealValue::permissionPolicy("ask"), "\"ask\""},
        {SealValue::hostedTool(true), "true"},
        {SealValue::macToolsOff(std::vector<std::string>{"b", "a", "b"}), "[\"a\",\"b\"]"},
        {SealValue::macToolsOff(std::nullopt), "[]"},
        {SealValue::macToolsOff(std::vector<std::string>{}), "[]"},
        // UTF-16 order: a character above U+FFFF sorts before U+FF01; upper case before lower case.
        {SealValue::macToolsOff(std::vector<std::string>{"\xef\xbc\x81", "z", "\xf0\x9f\x98\x80", "Z", "z"}),
            "[\"Z\",\"z\",\"\xf0\x9f\x98\x80\",\"\xef\xbc\x81\"]"},
        {SealValue::cadence(weekly), "{\"days\":[1,3,3],\"kind\":\"weekly\"}"},
        {SealValue::cadence(Cadence{"daily", {}, {}, {}, {}}), "{\"kind\":\"daily\"}"},
        {SealValue::cadence(full),
            "{\"anchor_on\":\"2026-01-05\",\"chance\":40,\"days\":[],\"kind\":\"monthly\",\"n\":2}"},
        {SealValue::repeatRule(std::nullopt, true), "null"},
        {SealValue::repeatRule(std::nullopt, false), "null"},
        {SealValue::repeatRule(weekly, false),
            "{\"auto_run\":false,\"cadence\":{\"days\":[1,3,3],\"kind\":\"weekly\"}}"},
        {SealValue::wake(1700000000000, std::nullopt, std::nullopt, "2026-02-01", std::nullopt),
            "{\"agent\":true,\"at\":1700000000000,\"day\":null,\"repeat\":null}"},
        {SealValue::wake(5, "2026-01-05", Cadence{"daily", {}, {}, {}, {}}, std::nullopt, false),
            "{\"agent\":false,\"at\":5,\"day\":\"2026-01-05\",\"repeat\":{\"cadence\":{\"kind\":\"daily\"},\"until\":"
            "null}}"},
        {SealValue::wake(0, std::nullopt, weekly, "2026-03-01", true),
            "{\"agent\":true,\"at\":0,\"day\":null,\"repeat\":{\"cadence\":{\"days\":[1,3,3],\"kind\":\"weekly\"},"
            "\"until\":\"2026-03-01\"}}"},
    };
    for (const auto& c : cases) EXPECT_EQ(canonicalJSON(c.value), c.json);
}

}  // namespace
}  // namespace quillmere::crypto
