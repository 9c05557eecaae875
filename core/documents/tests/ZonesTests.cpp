// The zone layer against an independent reading of the same zone database (Python's zoneinfo, run at
// test time so the expectations follow the installed tzdata), and its rules for ids and the device zone.
#include "core/documents/DayCalendar.h"
#include "core/documents/Zones.h"
#include "core/wakes/RecurrenceEvaluator.h"
#include "core/wakes/WakeModel.h"
#include "core/wakes/ZoneCalendar.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

namespace quillmere::core {
namespace {

std::string oracleOutput() {
    const std::string command =
        std::string("python3 ") + QUILLMERE_SOURCE_DIR + "/core/documents/tests/zone_oracle.py 7 200";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    if (::pclose(pipe) != 0) return {};
    return out;
}

// Restores TZ when a test that sets it ends.
class ScopedTZ {
public:
    explicit ScopedTZ(const char* value) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", value, 1);
    }
    ~ScopedTZ() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
    }

private:
    std::optional<std::string> old_;
};

TEST(Zones, AgreesWithPythonZoneinfoOnOffsetsAndWallTimes) {
    const std::string oracle = oracleOutput();
    ASSERT_FALSE(oracle.empty()) << "python3 with zoneinfo is needed to compute the expectations";
    std::istringstream lines(oracle);
    std::string kind, zone;
    long long a = 0, b = 0;
    int offsets = 0, walls = 0, mismatches = 0;
    while (lines >> kind >> zone >> a >> b) {
        if (kind == "offset") {
            ++offsets;
            const auto got = Zones::offsetAt(zone, a);
            if (got != std::optional<std::int64_t>(b) && ++mismatches <= 10)
                ADD_FAILURE() << zone << " at " << a << ": offset " << got.value_or(-1) << ", expected " << b;
        } else {
            ++walls;
            const auto got = Zones::instantOfLocal(zone, a);
            if (got != std::optional<std::int64_t>(b) && ++mismatches <= 10)
                ADD_FAILURE() << zone << " wall " << a << ": instant " << got.value_or(-1) << ", expected " << b;
        }
    }
    EXPECT_GT(offsets, 1000);
    EXPECT_GT(walls, 1000);
    EXPECT_EQ(mismatches, 0);
}

TEST(Zones, AWakeInMexicoCityFollowsTheAbolishedDaylightTime) {
    // Mexico ended daylight saving time in 2022: 9:00 on 2026-07-01 is UTC-6, 15:00Z.
    const DayCalendar mexico{"America/Mexico_City"};
    EXPECT_EQ(ZoneCalendar::instantOf(2026, 7, 1, 9, 0, mexico), 1782918000000);
    EXPECT_EQ(WakeOps::dayAtTime("2026-07-01", {9, 0}, mexico), 1782918000000);
    EXPECT_EQ(RecurrenceEvaluator::localDate("America/Mexico_City", 1782885600000), "2026-07-01");  // 00:00 local
    EXPECT_EQ(RecurrenceEvaluator::localDate("America/Mexico_City", 1782885599999), "2026-06-30");
}

TEST(Zones, KnownIdsAreDatabaseZonesOnly) {
    struct Row {
        const char* id;
        bool known;
    };
    for (const Row& row : {Row{"America/Ciudad_Juarez", true}, Row{"Europe/Kyiv", true}, Row{"UTC", true},
             Row{"Etc/GMT+6", true}, Row{"Not/AZone", false}, Row{"", false}, Row{"../../etc/passwd", false},
             Row{"/usr/share/zoneinfo/UTC", false}, Row{"America/./New_York", false}, Row{"America", false},
             Row{"America/New_York/", false}, Row{"Etc/Unknown", false}}) {
        EXPECT_EQ(Zones::isKnown(row.id), row.known) << row.id;
        EXPECT_EQ(Zones::offsetAt(row.id, 0).has_value(), row.known) << row.id;
    }
}

TEST(Zones, AnUnknownStoredZoneTakesTheNotAZoneBranch) {
    // A repeat rule's local day in a zone the database does not know reads in UTC; a stored wake
    // zone is refused as a zone.
    EXPECT_FALSE(RecurrenceEvaluator::isValidTimeZone("Mars/Olympus_Mons"));
    EXPECT_EQ(RecurrenceEvaluator::localDate("Mars/Olympus_Mons", 1782885599999), "2026-07-01");
    EXPECT_FALSE(ZoneCalendar::isKnownZone("Mars/Olympus_Mons"));
}

TEST(Zones, TheDeviceZoneReadsTZAsTheCLibraryDoes) {
    struct Row {
        const char* tz;
        const char* id;
    };
    for (const Row& row : {Row{"Europe/Paris", "Europe/Paris"}, Row{":Asia/Tokyo", "Asia/Tokyo"},
             Row{"/usr/share/zoneinfo/Asia/Kolkata", "Asia/Kolkata"}, Row{"<-06>6", "Etc/GMT+6"},
             Row{"JST-9", "Etc/GMT-9"}, Row{"UTC0", "Etc/UTC"}, Row{"", "Etc/UTC"}, Row{"Nowhere/City", "Etc/UTC"}}) {
        ScopedTZ tz(row.tz);
        EXPECT_EQ(DayCalendar::device().timeZoneId, row.id) << row.tz;
    }
}

TEST(Zones, APosixDeviceZoneGivesItsOwnDays) {
    {
        ScopedTZ tz("<-06>6");
        // 2026-07-01 03:00Z is still June 30 at six hours behind UTC.
        EXPECT_EQ(WakeOps::localDay(1782874800000, DayCalendar::device()), "2026-06-30");
        EXPECT_EQ(WakeOps::localDay(1782885600000, DayCalendar::device()), "2026-07-01");
    }
    {
        // A rule with daylight time keeps its own text as the id; only the device's TZ reads as a rule.
        ScopedTZ tz("AAA5BBB,M3.2.0,M11.1.0");
        const DayCalendar device = DayCalendar::device();
        EXPECT_EQ(device.timeZoneId, "AAA5BBB,M3.2.0,M11.1.0");
        EXPECT_EQ(Zones::offsetAt(device.timeZoneId, 1782918000000), -4 * 3600000);  // July
        EXPECT_EQ(Zones::offsetAt(device.timeZoneId, 1767268800000), -5 * 3600000);  // January
    }
    EXPECT_FALSE(Zones::isKnown("AAA5BBB,M3.2.0,M11.1.0"));
}

TEST(Zones, PosixRulesBothHemispheresAndOddTimes) {
    struct Row {
        const char* rule;
        std::int64_t at;
        std::optional<std::int64_t> offset;
    };
    constexpr std::int64_t h = 3600000;
    constexpr std::int64_t jan2040 = 2208988800000;  // 2040-01-01T00:00Z
    constexpr std::int64_t jul2040 = 2224713600000;  // 2040-07-01T00:00Z
    for (const Row& row : {
             Row{"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", jan2040, 11 * h},
             Row{"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", jul2040, 10 * h + 30 * 60000},
             Row{"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", jul2040, -2 * h},
             Row{"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", jan2040, -3 * h},
             Row{"EST5EDT,0/0,J365/25", jul2040, -4 * h},  // daylight time all year
             Row{"EST5EDT", jul2040, -4 * h},              // the long-assumed dates
             Row{"XX", 0, std::nullopt},
             Row{"EST5EDT,M3.2.0", 0, std::nullopt},
             Row{"EST5EDT,M13.2.0,M11.1.0", 0, std::nullopt},
             Row{"EST25", 0, std::nullopt},
         }) {
        EXPECT_EQ(Zones::posixOffsetAt(row.rule, row.at), row.offset) << row.rule << " at " << row.at;
    }
}

TEST(Zones, BeyondTheLastTransitionTheFileRuleApplies) {
    // Zone files list transitions up to 2037 at most; later instants follow the rule at their end.
    constexpr std::int64_t jul2100 = 4118083200000;  // 2100-07-01T00:00Z
    EXPECT_EQ(Zones::offsetAt("America/New_York", jul2100), -4 * 3600000);
    EXPECT_EQ(Zones::offsetAt("Australia/Sydney", jul2100), 10 * 3600000);
    EXPECT_EQ(Zones::offsetAt("America/Mexico_City", jul2100), -6 * 3600000);
}

}  // namespace
}  // namespace quillmere::core
