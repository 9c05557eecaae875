/*
 * Checks how a time zone becomes a place on the globe. The table is tested for its order and
 * precision, then TreeSky::coordinates is asked for known cities, aliases and zones outside the
 * table. An identifier found in the table gives that row's place; otherwise the place is 40
 * degrees north at the longitude of the zone's standard offset, 15 degrees to the hour. Two fixed
 * instants, one in winter and one in summer, show that daylight saving moves neither result.
 */
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/simpletz.h>
#include <unicode/timezone.h>

#include "core/tree/TreeSky.h"
#include "core/tree/ZoneCoordinates.h"

namespace quillmere::core {
namespace {

constexpr std::int64_t january2026 = 1768000000000;  // 2026-01-09 23:06 UTC
constexpr std::int64_t july2026 = 1783000000000;     // 2026-07-02 13:46 UTC

// createTimeZone hands ownership to the caller, so the pointer is wrapped at once.
std::unique_ptr<icu::TimeZone> icuZone(const char* id) {
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id)));
}

ZonePlace placeOf(const char* id, std::int64_t atMs = january2026) {
    // The temporary zone lives until the end of the full expression, long enough for the call.
    return TreeSky::coordinates(id, *icuZone(id), atMs);
}

TEST(TreeSkyZones, TableHasUniqueAscendingKeysWithTwoDecimalPlaces) {
    const auto rows = zoneCoordinates();
    ASSERT_EQ(rows.size(), 443u);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        // Strictly less, so this one test proves both the order and that no key occurs twice.
        EXPECT_LT(rows[i - 1].id, rows[i].id) << rows[i].id;
    }
    for (const ZoneCoordinateRow& row : rows) {
        EXPECT_GE(row.latitude, -90) << row.id;
        EXPECT_LE(row.latitude, 90) << row.id;
        EXPECT_GE(row.longitude, -180) << row.id;
        EXPECT_LE(row.longitude, 180) << row.id;
        // Rounding to hundredths must give back the very same double, so a third decimal place in
        // a row fails here.
        EXPECT_EQ(std::round(row.latitude * 100) / 100, row.latitude) << row.id;
        EXPECT_EQ(std::round(row.longitude * 100) / 100, row.longitude) << row.id;
    }
}

TEST(TreeSkyZones, PrincipalCities) {
    struct Row {
        const char* id;
        double latitude, longitude;
    };
    const std::vector<Row> rows{
        {"Africa/Abidjan", 5.32, -4.03},
        {"America/Los_Angeles", 34.05, -118.24},
        {"America/New_York", 40.71, -74.01},
        {"America/Sao_Paulo", -23.53, -46.62},
        {"Antarctica/McMurdo", -77.83, 166.6},
        {"Asia/Tokyo", 35.65, 139.74},
        {"Australia/Sydney", -33.87, 151.22},
        {"Europe/Berlin", 52.5, 13.37},
        {"Europe/London", 51.51, -0.13},
        {"Pacific/Tongatapu", -21.13, -175.2},
        {"Pacific/Wallis", -13.3, -176.17},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(placeOf(row.id), (ZonePlace{row.latitude, row.longitude})) << row.id;
    }
}

TEST(TreeSkyZones, LinkedAndMergedZonesCarryTheirZonesPlace) {
    const std::vector<std::pair<const char*, std::vector<const char*>>> groups{
        {"America/Toronto", {"America/Montreal", "America/Nipigon", "America/Thunder_Bay"}},
        {"Asia/Kolkata", {"Asia/Calcutta"}},
        {"Europe/Kyiv", {"Europe/Kiev", "Europe/Uzhgorod", "Europe/Zaporozhye"}},
    };
    for (const auto& [zone, aliases] : groups) {
        for (const char* alias : aliases) {
            // Aliases are compared with their zone, not with numbers, so a correction to one row
            // alone is noticed.
            EXPECT_EQ(placeOf(alias), placeOf(zone)) << alias;
        }
    }
    EXPECT_EQ(placeOf("America/Toronto"), (ZonePlace{43.65, -79.38}));
    EXPECT_EQ(placeOf("Asia/Kolkata"), (ZonePlace{22.53, 88.37}));
    EXPECT_EQ(placeOf("Europe/Kyiv"), (ZonePlace{50.43, 30.52}));
}

TEST(TreeSkyZones, TableRowsDoNotMoveWithDaylightSaving) {
    // London is an hour ahead in July; a longitude taken from the offset would shift by 15
    // degrees.
    EXPECT_EQ(placeOf("Europe/London", january2026), placeOf("Europe/London", july2026));
    EXPECT_EQ(placeOf("Europe/London", july2026), (ZonePlace{51.51, -0.13}));
}

TEST(TreeSkyZones, IdentifierIsLookedUpBeforeTheIcuZone) {
    // ICU's own data may not know a zone the table has: the caller's identifier still finds it.
    const icu::TimeZone& unknown = icu::TimeZone::getUnknown();
    EXPECT_EQ(TreeSky::coordinates("America/Coyhaique", unknown, january2026), (ZonePlace{-45.57, -72.07}));
    EXPECT_EQ(TreeSky::coordinates("America/Ciudad_Juarez", unknown, january2026), (ZonePlace{31.73, -106.48}));
}

TEST(TreeSkyZones, UnknownZonesFollowTheirStandardOffset) {
    // 5.5 hours times 15 is 82.5. In the Etc names the sign is reversed, so GMT+3 lies three hours
    // west, at -45.
    EXPECT_EQ(placeOf("GMT+05:30"), (ZonePlace{40, 82.5}));
    EXPECT_EQ(placeOf("Etc/GMT+3"), (ZonePlace{40, -45}));
    EXPECT_EQ(placeOf("Etc/UTC"), (ZonePlace{40, 0}));

    // A +5:30 zone that keeps daylight saving time still sits at 82.5 degrees while it does.
    UErrorCode status = U_ZERO_ERROR;
    // The raw offset is 19,800,000 ms, or 5.5 hours, with saving time from 1 March to 1 October.
    // Counting the extra hour would give 6.5 * 15 = 97.5 in July.
    icu::SimpleTimeZone saving(
        19800000, icu::UnicodeString("Test/Saving"), UCAL_MARCH, 1, 0, 0, UCAL_OCTOBER, 1, 0, 0, status);
    ASSERT_TRUE(U_SUCCESS(status));
    ASSERT_TRUE(saving.inDaylightTime(static_cast<UDate>(july2026), status));
    EXPECT_EQ(TreeSky::coordinates("Test/Saving", saving, july2026), (ZonePlace{40, 82.5}));
    EXPECT_EQ(TreeSky::coordinates("Test/Saving", saving, january2026), (ZonePlace{40, 82.5}));

    // The lookup is case-sensitive: New York in lower case falls back to its rules, summer or winter.
    const auto newYork = icuZone("America/New_York");
    // Five hours behind gives -75. The summer offset of four hours would give -60, so the July
    // case shows that only standard time counts.
    EXPECT_EQ(TreeSky::coordinates("america/new_york", *newYork, january2026), (ZonePlace{40, -75}));
    EXPECT_EQ(TreeSky::coordinates("america/new_york", *newYork, july2026), (ZonePlace{40, -75}));
}

}  // namespace
}  // namespace quillmere::core
