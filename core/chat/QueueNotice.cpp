/*
 * A queued run gets one line of text explaining its wait, chosen from the time waited, the run's
 * own activity and the state of the user's computers. text asks hostWait for a computer-related
 * reason and ranks it against the activity and the general messages. hostWait relies on hostAwake
 * for each host and on since to word the latest report time.
 */
#include "core/chat/QueueNotice.h"

#include <limits>
#include <memory>

#include "core/documents/Saturating.h"
#include "core/documents/IcuZones.h"

#include <unicode/gregocal.h>

namespace quillmere::core::QueueNotice {

namespace { }  // namespace

std::optional<std::string> text(
    const RunDoc& run, std::int64_t now, const std::optional<std::vector<HostPresence>>& hosts, const DayCalendar& tz) {
    if (run.state != RunState::queued) return std::nullopt;
    const std::int64_t waited = saturatingSub(now, run.created_at);
    // No host list gives no host text, while an empty list gives the pairing message.
    const std::optional<std::string> hostText = hosts ? hostWait(*hosts, now, tz, waited) : std::nullopt;
    if (waited < slowMs) return hostText;
    // Once the wait is slow, a specific activity outranks the host text. An empty activity and the
    // two general start-up phrases are passed over so that a more telling message can follow.
    if (run.activity && !run.activity->empty() && *run.activity != "Starting up\u2026" &&
        *run.activity != "Waiting for a runner\u2026")
        return run.activity;
    if (hostText) return hostText;
    if (waited < stuckMs) return "Starting up\u2026 this is taking longer than usual.";
    return "Still starting. Your message is saved and will run as soon as it can.";
}

bool hostAwake(const HostPresence& host, std::int64_t now) {
    if (host.status == "asleep") return false;
    if (!host.last_seen_at) return false;
    // A report time ahead of now gives a negative difference and so counts as awake.
    return saturatingSub(now, *host.last_seen_at) <= hostAsleepAfterMs;
}

std::optional<std::string> hostWait(
    const std::vector<HostPresence>& hosts, std::int64_t now, const DayCalendar& tz, std::int64_t waited) {
    if (hosts.empty()) return "Pair a computer to run agents";
    bool anyAsleep = false;
    std::optional<std::int64_t> latest;
    for (const HostPresence& host : hosts) {
        // One awake host is enough to drop the host text, whatever state the others are in.
        if (hostAwake(host, now)) return std::nullopt;
        if (host.status == "asleep") anyAsleep = true;
        if (host.last_seen_at && (!latest || *host.last_seen_at > *latest)) latest = host.last_seen_at;
    }
    // A host marked asleep is reported at once; hosts that have merely gone silent are mentioned
    // only after the quiet period.
    if (!anyAsleep && waited < hostWaitQuietMs) return std::nullopt;
    if (!latest) return "Waiting for your computer";
    return "Waiting for your computer (asleep since " + since(*latest, now, tz) + ")";
}

std::string since(std::int64_t time, std::int64_t now, const DayCalendar& tz) {
    static constexpr const char* weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    UErrorCode status = U_ZERO_ERROR;
    // The calendar takes ownership of the zone, hence release(). ICU calls do nothing once
    // `status` holds a failure, so the one check after the last read covers them all.
    icu::GregorianCalendar calendar(Zones::icuZoneAt(tz.timeZoneId, time).release(), icu::Locale::getRoot(), status);
    // Both moments are read as dates at milliseconds / 1000 seconds, as the clients read them; each in
    // the offset the zone database gives at that moment.
    calendar.setTime(static_cast<UDate>(time), status);
    const int32_t hour = calendar.get(UCAL_HOUR_OF_DAY, status);
    const int32_t minute = calendar.get(UCAL_MINUTE, status);
    const int32_t weekday = calendar.get(UCAL_DAY_OF_WEEK, status);
    const int32_t day = calendar.get(UCAL_DATE, status);
    const int32_t month = calendar.get(UCAL_MONTH, status);
    // Julian day numbers count local dates, not spans of 24 hours: 23:50 to 00:10 is one day apart
    // and reads as "yesterday". The fields of `time` must be read before the calendar is moved to
    // `now`.
    const int32_t dayOfTime = calendar.get(UCAL_JULIAN_DAY, status);
    calendar.adoptTimeZone(Zones::icuZoneAt(tz.timeZoneId, now).release());
    calendar.setTime(static_cast<UDate>(now), status);
    const int32_t dayOfNow = calendar.get(UCAL_JULIAN_DAY, status);
    if (U_FAILURE(status)) return {};

    // Hour 0 becomes 12 am, 12 stays 12 pm and 13 becomes 1 pm.
    const int32_t dialHour = hour % 12 == 0 ? 12 : hour % 12;
    const std::string clock = std::to_string(dialHour) + ":" + (minute < 10 ? "0" : "") + std::to_string(minute) +
        (hour < 12 ? " am" : " pm");
    const std::int64_t days = static_cast<std::int64_t>(dayOfNow) - dayOfTime;
    // A time later than now gives zero or negative days and shows the clock alone.
    if (days <= 0) return clock;
    if (days == 1) return "yesterday " + clock;
    // ICU numbers Sunday as 1, hence the shift. The limit is six days because the seventh would
    // carry today's weekday name.
    if (days <= 6) return std::string(weekdays[(weekday - 1 + 7) % 7]) + " " + clock;
    return std::to_string(day) + " " + months[(month % 12 + 12) % 12];
}

}  // namespace quillmere::core::QueueNotice
