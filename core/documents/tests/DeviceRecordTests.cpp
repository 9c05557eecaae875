/*
 * Builds device records from JSON text or raw numbers and checks two things: which fields survive
 * reading, and which words DeviceWords makes of them. A field of the wrong type, or a moment that
 * does not fit 64 bits, leaves the record as if the key were missing, and the wording tests then
 * rely on such gaps. The current time is passed in as a number, so no result depends on the clock.
 */
#include "core/documents/DeviceRecord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quillmere::core {
namespace {

// The text must hold a JSON object: objectValue() gives a null pointer for other kinds, and it is
// dereferenced here without a check.
DeviceRecord device(const std::string& json) { return DeviceRecord("d1", *readWireJSON(json).objectValue()); }

TEST(DeviceRecord, TakesFieldsOfTheRightType) {
    const DeviceRecord d = device(R"({"platform":"ios","app_version":"2.1","app_build":"417","os":"iOS 18.2",)"
                                  R"("model":"iPhone16,1","updated_at":1700000000000.9,"extra":1})");
    EXPECT_EQ(d.id, "d1");
    EXPECT_EQ(d.platform, "ios");
    EXPECT_EQ(d.appVersion, "2.1");
    EXPECT_EQ(d.appBuild, "417");
    EXPECT_EQ(d.os, "iOS 18.2");
    EXPECT_EQ(d.model, "iPhone16,1");
    // The fraction is dropped, not rounded: .9 of a millisecond does not move the moment up.
    EXPECT_EQ(d.updatedAt, 1700000000000);

    const DeviceRecord wrong = device(R"({"platform":1,"app_build":null,"os":["x"],"model":{},"updated_at":"5"})");
    // Five wrongly typed fields, null among them, equal a record read from an empty object;
    // nothing throws.
    EXPECT_EQ(wrong, DeviceRecord("d1", JSONObject{}));
    // Truncation goes toward zero, so -2.7 gives -2, where a floor would give -3.
    EXPECT_EQ(device(R"({"updated_at":-2.7})").updatedAt, -2);
}

TEST(DeviceRecord, OutOfRangeMomentsAreAbsent) {
    JSONObject huge{{"updated_at", JSONValue(1e300)}};
    EXPECT_EQ(DeviceRecord("d", huge).updatedAt, std::nullopt);
    JSONObject inf{{"updated_at", JSONValue(std::numeric_limits<double>::infinity())}};
    EXPECT_EQ(DeviceRecord("d", inf).updatedAt, std::nullopt);
    JSONObject nan{{"updated_at", JSONValue(std::nan(""))}};
    EXPECT_EQ(DeviceRecord("d", nan).updatedAt, std::nullopt);
    // The largest 64-bit integer is 2^63 - 1, so this is the first double above the range.
    JSONObject edge{{"updated_at", JSONValue(9223372036854775808.0)}};  // 2^63
    EXPECT_EQ(DeviceRecord("d", edge).updatedAt, std::nullopt);
}

TEST(DeviceWords, Name) {
    struct Case {
        std::string json, want;
    };
    // A known model beats the platform, and the platform decides when the model says nothing:
    // "Pixel 8" on ios still reads iPhone. Matching is case-sensitive, so "Android" and "ipad"
    // fall through to Browser.
    const std::vector<Case> cases = {
        {"{}", "Browser"},
        {R"({"model":"iPad13,4","platform":"ios"})", "iPad"},
        {R"({"model":"iPhone15,2"})", "iPhone"},
        {R"({"model":"Pixel 8","platform":"ios"})", "iPhone"},
        {R"({"platform":"android"})", "Android phone"},
        {R"({"platform":"Android"})", "Browser"},
        {R"({"model":"ipad","platform":"web"})", "Browser"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeviceWords::name(device(c.json)), c.want) << c.json;
    }
}

TEST(DeviceWords, Line) {
    constexpr std::int64_t now = 1'700'000'000'000;
    constexpr std::int64_t hour = 3600000, day = 86400000;
    auto at = [](std::int64_t updated) {
        DeviceRecord d("d", JSONObject{});
        d.appBuild = "12";
        d.updatedAt = updated;
        return d;
    };
    const std::string dot = " \u00B7 ";
    struct Case {
        const char* name;
        DeviceRecord device;
        std::int64_t now;
        std::string want;
    };
    // Ages are cut down to whole units: one millisecond under a day is 86399999 / 3600000, which
    // gives 23 h. When now minus updatedAt would overflow 64 bits, in either direction, the
    // activity part is left out and the build stays.
    const std::vector<Case> cases = {
        {"nothing reported", DeviceRecord("d", JSONObject{}), now, "Build not reported yet"},
        {"empty build and os", device(R"({"app_build":"","os":""})"), now, "Build not reported yet"},
        {"build and os", device(R"({"app_build":"7","os":"Android 15","app_version":"9"})"), now,
            "Build 7" + dot + "Android 15"},
        {"in the future", at(now + day), now, "Build 12" + dot + "Active now"},
        {"just under an hour", at(now - hour + 1), now, "Build 12" + dot + "Active now"},
        {"exactly an hour", at(now - hour), now, "Build 12" + dot + "Active 1 h ago"},
        {"just under a day", at(now - day + 1), now, "Build 12" + dot + "Active 23 h ago"},
        {"exactly a day", at(now - day), now, "Build 12" + dot + "Active 1 day ago"},
        {"two days", at(now - 2 * day), now, "Build 12" + dot + "Active 2 days ago"},
        {"age beyond the 64-bit range", at(std::numeric_limits<std::int64_t>::min()), now, "Build 12"},
        {"future beyond the 64-bit range", at(std::numeric_limits<std::int64_t>::max()), -now, "Build 12"},
        {"updated_at huge", device(R"({"app_build":"3","updated_at":1e300})"), now, "Build 3"},
        {"updated_at a string", device(R"({"updated_at":"1700000000000"})"), now, "Build not reported yet"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeviceWords::line(c.device, c.now), c.want) << c.name;
    }
}

}  // namespace
}  // namespace quillmere::core
