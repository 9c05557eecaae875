/*
 * Turns UTC instants into local offsets and wall times back into instants, using the system's zone
 * files or the POSIX rule held in TZ. Times cross the public functions in milliseconds and are
 * worked on in seconds. Functions that take a zone id get its parsed ZoneData from zoneFor, which
 * caches zones per thread. Within the file's transitions a binary search finds the offset; after
 * the last one the file's footer rule decides, if there is one. posixOffsetAt evaluates a rule
 * text directly, and deviceId works out the device's zone from TZ, /etc/localtime or
 * /etc/timezone, with Etc/UTC as the fallback.
 */
#include "core/documents/Zones.h"

#include "core/documents/CivilDays.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quillmere::core::Zones {

namespace {

constexpr std::int64_t kDaySeconds = 86'400;
// Zone files are a few kilobytes; anything far larger is not one.
constexpr std::size_t kMaxZoneFile = 1 << 20;
constexpr std::size_t kMaxCachedZones = 64;
constexpr const char* kZoneFolder = "/usr/share/zoneinfo/";

using CivilDays::floorDiv;

std::int64_t daysFromCivil(std::int64_t year, int month, int day) noexcept {
    return CivilDays::fromCivil(year, month, day);
}

std::int64_t yearOfDays(std::int64_t days) noexcept { return CivilDays::toCivil(days).year; }

bool isLeap(std::int64_t year) noexcept { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(std::int64_t year, int month) noexcept {
    static constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : lengths[month - 1];
}

// ---- POSIX TZ rules ("EST5EDT,M3.2.0,M11.1.0", "<-06>6", "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0") ----

struct RuleDate {
    // Jn never counts 29 February, while n does. Only the M form sets month and week.
    enum class Kind { julianNoLeap, zeroBased, monthWeekDay } kind = Kind::monthWeekDay;
    int day = 0;  // Jn: 1..365; n: 0..365; M: weekday 0..6
    int month = 0;
    int week = 0;
    std::int64_t time = 7200;  // seconds after local midnight, -167 to 167 hours
};

// Offsets are what is added to UTC to get local time, the reverse of the sign in the text, so EST5
// gives standard = -18000. The last three fields have meaning only when hasDaylight is true.
struct PosixRule {
    std::int64_t standard = 0;  // seconds east of UTC
    bool hasDaylight = false;
    std::int64_t daylight = 0;
    RuleDate start;
    RuleDate end;
};

// One cursor moves left to right and never back. A helper that fails may already have advanced
// at_, so read() gives up at the first failure. The reader keeps only a view, so the text must
// outlive it, and each reader serves a single read().
class RuleReader {
public:
    explicit RuleReader(std::string_view text) : text_(text) { }

    std::optional<PosixRule> read() {
        PosixRule rule;
        if (!name()) return std::nullopt;
        const auto standard = offset(24);
        if (!standard) return std::nullopt;
        rule.standard = -*standard;
        if (done()) return rule;
        if (!name()) return std::nullopt;
        rule.hasDaylight = true;
        // A daylight name without its own offset means one hour ahead of standard: EST5EDT gives
        // -18000 + 3600 = -14400.
        rule.daylight = rule.standard + 3600;
        if (!done() && peek() != ',') {
            const auto daylight = offset(24);
            if (!daylight) return std::nullopt;
            rule.daylight = -*daylight;
        }
        if (done()) {
            // No dates given: the rule POSIX systems have long assumed.
            rule.start = RuleDate{RuleDate::Kind::monthWeekDay, 0, 3, 2, 7200};
            rule.end = RuleDate{RuleDate::Kind::monthWeekDay, 0, 11, 1, 7200};
            return rule;
        }
        if (!take(',')) return std::nullopt;
        const auto start = date();
        if (!start || !take(',')) return std::nullopt;
        const auto end = date();
        // Text left over after the second date makes the whole rule invalid, so a rule is never
        // accepted in part.
        if (!end || !done()) return std::nullopt;
        rule.start = *start;
        rule.end = *end;
        return rule;
    }

private:
    bool done() const { return at_ >= text_.size(); }
    char peek() const { return done() ? '\0' : text_[at_]; }
    bool take(char c) {
        // At the end of the text peek() gives '\0', so taking a real character fails there without
        // reading past the view.
        if (peek() != c) return false;
        ++at_;
        return true;
    }
    static bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // Checks the zone's abbreviation and drops it, since only offsets are needed. A bare name ends
    // at the first character that is not a letter, where its offset begins; a quoted one may hold
    // digits and signs, so it needs the closing '>'. Both need at least three characters.
    bool name() {
        if (take('<')) {
            const std::size_t from = at_;
            while (!done() && peek() != '>') {
                const char c = peek();
                if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-') return false;
                ++at_;
            }
            return at_ - from >= 3 && take('>');
        }
        const std::size_t from = at_;
        while (!done() && isAlpha(peek())) ++at_;
        return at_ - from >= 3;
    }

    std::optional<std::int64_t> number(int maxDigits) {
        std::int64_t value = 0;
        int digits = 0;
        while (!done() && isDigit(peek()) && digits < maxDigits) {
            value = value * 10 + (peek() - '0');
            ++at_;
            ++digits;
        }
        // A digit beyond the limit is an error and not the start of the next field: number(2)
        // refuses "123" where it could have stopped at 12.
        if (digits == 0 || (!done() && isDigit(peek()))) return std::nullopt;
        return value;
    }

    // [+-]hh[:mm[:ss]] in seconds, hours at most maxHours.
    std::optional<std::int64_t> offset(std::int64_t maxHours) {
        std::int64_t sign = 1;
        if (take('-'))
            sign = -1;
        else
            take('+');
        const auto hours = number(3);
        // The cap applies to the hours alone, so with maxHours 24 the text 24:59:59 still passes
        // and gives 89999 seconds.
        if (!hours || *hours > maxHours) return std::nullopt;
        std::int64_t seconds = *hours * 3600;
        if (take(':')) {
            const auto minutes = number(2);
            if (!minutes || *minutes > 59) return std::nullopt;
            seconds += *minutes * 60;
            if (take(':')) {
                const auto secs = number(2);
                if (!secs || *secs > 59) return std::nullopt;
                seconds += *secs;
            }
        }
        // The sign covers the minutes and seconds too: -10:30 is -(36000 + 1800) = -37800.
        return sign * seconds;
    }

    std::optional<RuleDate> date() {
        RuleDate out;
        if (take('J')) {
            const auto n = number(3);
            if (!n || *n < 1 || *n > 365) return std::nullopt;
            out.kind = RuleDate::Kind::julianNoLeap;
            out.day = static_cast<int>(*n);
        } else if (take('M')) {
            const auto m = number(2);
            if (!m || *m < 1 || *m > 12 || !take('.')) return std::nullopt;
            const auto w = number(1);
            if (!w || *w < 1 || *w > 5 || !take('.')) return std::nullopt;
            const auto d = number(1);
            if (!d || *d > 6) return std::nullopt;
            out.kind = RuleDate::Kind::monthWeekDay;
            out.month = static_cast<int>(*m);
            out.week = static_cast<int>(*w);
            out.day = static_cast<int>(*d);
        } else {
            const auto n = number(3);
            if (!n || *n > 365) return std::nullopt;
            out.kind = RuleDate::Kind::zeroBased;
            out.day = static_cast<int>(*n);
        }
        if (take('/')) {
            // The time shares the offset syntax, so it may be negative or run past a day: /-1
            // gives -3600, which is 23:00 on the day before the date.
            const auto time = offset(167);
            if (!time) return std::nullopt;
            out.time = *time;
        }
        return out;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// Seconds since 1970 on the local clock at which the rule's date and time fall in `year`.
std::int64_t localMoment(const RuleDate& rule, std::int64_t year) {
    std::int64_t days = 0;
    switch (rule.kind) {
    case RuleDate::Kind::julianNoLeap:
        // J60 is 1 March in every year. Counting from 1 January it lies 59 days on in a common
        // year, and the extra day steps over 29 February in a leap year.
        days = daysFromCivil(year, 1, 1) + rule.day - 1 + (isLeap(year) && rule.day >= 60 ? 1 : 0);
        break;
    case RuleDate::Kind::zeroBased: days = daysFromCivil(year, 1, 1) + rule.day; break;
    case RuleDate::Kind::monthWeekDay: {
        const std::int64_t first = daysFromCivil(year, rule.month, 1);
        // Day 0, 1 January 1970, was a Thursday, so adding 4 makes Sunday 0. The remainder is
        // negative for some dates before 1970, which the next line corrects.
        const std::int64_t w = (first + 4) % 7;
        const int firstWeekday = static_cast<int>(w < 0 ? w + 7 : w);
        // First the day of the month's first matching weekday, then whole weeks. For M3.2.0 in
        // 2024, 1 March is a Friday (5), so day = 1 + (0 - 5 + 7) % 7 + 7 = 10, and daylight time
        // starts on 10 March.
        int day = 1 + (rule.day - firstWeekday + 7) % 7 + (rule.week - 1) * 7;
        // Week 5 means the last such weekday of the month. The sum is at most 1 + 6 + 28 = 35, so
        // stepping back one week is enough for any month.
        if (day > daysInMonth(year, rule.month)) day -= 7;
        days = first + day - 1;
        break;
    }
    }
    return days * kDaySeconds + rule.time;
}

std::int64_t ruleOffset(const PosixRule& rule, std::int64_t at) {
    if (!rule.hasDaylight) return rule.standard;
    // The rule's dates belong to a local year, so the year is taken from the local standard clock:
    // at -18000, the first instant of 1970 in UTC still falls in 1969.
    const std::int64_t year = yearOfDays(floorDiv(at + rule.standard, kDaySeconds));
    // Daylight time starts at a local standard time and ends at a local daylight time.
    const std::int64_t start = localMoment(rule.start, year) - rule.standard;
    // Each change is turned into UTC with the offset in force just before it. For EST5EDT in 2024
    // the start is 02:00 + 5 h = 07:00 UTC on 10 March and the end is 02:00 + 4 h = 06:00 UTC on 3
    // November.
    const std::int64_t end = localMoment(rule.end, year) - rule.daylight;
    // In the southern hemisphere daylight time spans the new year, so start comes after end within
    // one year. Daylight time is then everything outside the stretch from end to start.
    const bool daylight = start < end ? (at >= start && at < end) : !(at >= end && at < start);
    return daylight ? rule.daylight : rule.standard;
}

// ---- Zone files (TZif, RFC 8536) ----

struct ZoneData {
    std::vector<std::int64_t> transitions;  // seconds since 1970, ascending
    std::vector<std::uint8_t> typeOf;       // the type in force from each transition
    std::vector<std::int64_t> offsets;      // seconds east of UTC, by type
    std::vector<bool> daylight;             // whether the type is daylight-saving time
    std::optional<PosixRule> footer;        // for instants after the last transition

    std::int64_t offsetAt(std::int64_t at) const {
        // Without a footer an instant after the last transition falls through to the search below
        // and keeps the last type. The checks for an empty list must come before front() is used.
        if (transitions.empty() || at >= transitions.back()) {
            if (footer) return ruleOffset(*footer, at);
            if (transitions.empty()) return offsets.empty() ? 0 : offsets.front();
        }
        if (at < transitions.front()) return offsets.front();
        const auto it = std::upper_bound(transitions.begin(), transitions.end(), at);
        // upper_bound finds the first transition after the instant, so the one before it is in
        // force, and an instant exactly on a transition already has the new offset. The instant is
        // not before the first transition here, so the index cannot go below zero.
        return offsets[typeOf[static_cast<std::size_t>(it - transitions.begin()) - 1]];
    }

    // The part of the offset that is daylight saving: the offset less the standard offset in force
    // around it (the nearest standard type before, else after).
    std::int64_t savingAt(std::int64_t at) const {
        // Follows the same order as offsetAt, so both answer from the same source for an instant.
        // A rule's saving is measured against its own standard offset.
        if (transitions.empty() || at >= transitions.back()) {
            if (footer) {
                const std::int64_t o = ruleOffset(*footer, at);
                return o == footer->standard ? 0 : o - footer->standard;
            }
        }
        if (transitions.empty() || at < transitions.front()) return 0;
        const auto it = std::upper_bound(transitions.begin(), transitions.end(), at);
        const std::size_t index = static_cast<std::size_t>(it - transitions.begin()) - 1;
        if (!daylight[typeOf[index]]) return 0;
        // Looks backward first, so daylight time is compared with the standard time it replaced:
        // -14400 after a standard -18000 gives 3600. The forward search serves a zone whose list
        // opens with daylight time; with no standard type in the list the answer is 0.
        for (std::size_t i = index; i-- > 0;)
            if (!daylight[typeOf[i]]) return offsets[typeOf[index]] - offsets[typeOf[i]];
        for (std::size_t i = index + 1; i < typeOf.size(); ++i)
            if (!daylight[typeOf[i]]) return offsets[typeOf[index]] - offsets[typeOf[i]];
        return 0;
    }
};

std::uint32_t be32(const unsigned char* p) {
    // Each byte is widened to unsigned before the shift; as a promoted int, a high first byte
    // shifted by 24 could reach the sign bit.
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::int64_t be64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return static_cast<std::int64_t>(v);
}

// Returns nothing for a malformed header, block, transition or type. A footer that does not parse
// only leaves the zone without a rule for later instants.
std::optional<ZoneData> parseZoneFile(const std::string& bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    struct Counts {
        std::uint32_t isut, isstd, leap, time, type, chars;
    };
    auto header = [&](std::size_t at) -> std::optional<Counts> {
        // The length is checked before any byte is read. It also guarantees that at + 44 is within
        // the file, so the later size - at cannot wrap around.
        if (size < at + 44 || std::memcmp(data + at, "TZif", 4) != 0) return std::nullopt;
        const unsigned char* c = data + at + 20;
        return Counts{be32(c), be32(c + 4), be32(c + 8), be32(c + 12), be32(c + 16), be32(c + 20)};
    };
    auto blockSize = [](const Counts& c, std::size_t timeSize) -> std::uint64_t {
        // The sum is done in 64 bits because the counts come straight from the file and their
        // products could overflow 32 bits.
        return std::uint64_t{c.time} * timeSize + c.time + std::uint64_t{c.type} * 6 + c.chars +
            std::uint64_t{c.leap} * (timeSize + 4) + c.isstd + c.isut;
    };
    const auto first = header(0);
    if (!first) return std::nullopt;
    const unsigned char version = data[4];
    std::size_t at = 44;
    std::size_t timeSize = 4;
    Counts counts = *first;
    // From version 2 on, the file repeats its data with 64-bit times after the 32-bit block. The
    // first block is measured and skipped, and the second header's counts replace the first's.
    if (version >= '2') {
        const std::uint64_t skip = blockSize(*first, 4);
        if (skip > size - at) return std::nullopt;
        at += static_cast<std::size_t>(skip);
        const auto second = header(at);
        if (!second) return std::nullopt;
        counts = *second;
        at += 44;
        timeSize = 8;
    }
    // This one check covers the whole block, so the loops below read without further bounds
    // checks. At least one type must exist because offsetAt uses offsets.front(), and type indexes
    // are single bytes, so more than 256 types could not be addressed.
    if (counts.type == 0 || counts.type > 256 || blockSize(counts, timeSize) > size - at) return std::nullopt;
    ZoneData zone;
    zone.transitions.reserve(counts.time);
    for (std::uint32_t i = 0; i < counts.time; ++i) {
        const unsigned char* p = data + at + i * timeSize;
        // The 32-bit form is cast to signed before it is widened; otherwise times before 1970
        // would turn into large positive ones.
        const std::int64_t t = timeSize == 8 ? be64(p) : static_cast<std::int32_t>(be32(p));
        // Strict order is what the binary searches in ZoneData rely on; a repeated time is refused
        // too.
        if (!zone.transitions.empty() && t <= zone.transitions.back()) return std::nullopt;
        zone.transitions.push_back(t);
    }
    at += std::size_t{counts.time} * timeSize;
    for (std::uint32_t i = 0; i < counts.time; ++i) {
        // Lets typeOf index offsets and daylight later without a check.
        if (data[at + i] >= counts.type) return std::nullopt;
        zone.typeOf.push_back(data[at + i]);
    }
    at += counts.time;
    for (std::uint32_t i = 0; i < counts.type; ++i) {
        const std::int64_t offset = static_cast<std::int32_t>(be32(data + at + i * 6));
        if (offset < -25 * 3600 || offset > 26 * 3600) return std::nullopt;
        zone.offsets.push_back(offset);
        zone.daylight.push_back(data[at + i * 6 + 4] != 0);
    }
    // Steps over the types, abbreviations, leap seconds and indicators in one go, to land on the
    // newline that opens the footer. These sizes must match those in blockSize.
    at += std::size_t{counts.type} * 6 + counts.chars + std::size_t{counts.leap} * (timeSize + 4) + counts.isstd +
        counts.isut;
    if (version >= '2' && at < size && data[at] == '\n') {
        // The rule stands between two newlines. An empty one, or one with no closing newline,
        // leaves footer unset.
        const std::size_t close = bytes.find('\n', at + 1);
        if (close != std::string::npos && close > at + 1)
            zone.footer = RuleReader(std::string_view(bytes).substr(at + 1, close - at - 1)).read();
    }
    return zone;
}

// A name inside the zone database: relative, no "." or ".." part, only the characters zone names use.
bool isDatabaseName(std::string_view id) {
    if (id.empty() || id.size() > 255 || id.front() == '/' || id.back() == '/') return false;
    std::size_t part = 0;
    // Runs one step past the end so that the end closes the last part just as a slash does;
    // otherwise a trailing ".." would go unchecked.
    for (std::size_t i = 0; i <= id.size(); ++i) {
        if (i == id.size() || id[i] == '/') {
            const std::string_view piece = id.substr(part, i - part);
            if (piece.empty() || piece == "." || piece == "..") return false;
            part = i + 1;
            continue;
        }
        const char c = id[i];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
            c == '-' || c == '+' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// Reads a regular file whole (never a FIFO or a device planted in its place), up to the size cap.
std::optional<std::string> readZoneFile(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info { };
    std::optional<std::string> out;
    // The check is made on the open descriptor, so it describes the very file that is read. A
    // negative size becomes huge in the cast and fails the cap.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) <= kMaxZoneFile) {
        std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
        std::size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            // A read error or an early end of file stops the loop short, and the length check
            // below then yields nothing instead of a partial file.
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got == bytes.size()) out = std::move(bytes);
    }
    ::close(fd);
    return out;
}

// Drops a leading ':' just as readDeviceId does, so a rule returned by deviceId() compares equal
// to this text.
std::string deviceRuleText() {
    const char* tz = std::getenv("TZ");
    if (!tz) return {};
    std::string_view text(tz);
    if (!text.empty() && text.front() == ':') text.remove_prefix(1);
    return std::string(text);
}

// An id shaped like a database name is looked up only as a file, even if it could also be read as
// a rule. An empty id gives null, even when TZ is unset and deviceRuleText() is empty as well.
std::shared_ptr<const ZoneData> loadZone(std::string_view id) {
    if (isDatabaseName(id)) {
        if (const auto bytes = readZoneFile(kZoneFolder + std::string(id)))
            if (auto zone = parseZoneFile(*bytes)) return std::make_shared<const ZoneData>(std::move(*zone));
        return nullptr;
    }
    // The device's own POSIX rule, which no database file holds.
    if (!id.empty() && id == deviceRuleText())
        if (auto rule = RuleReader(id).read()) {
            ZoneData zone;
            // With no transitions, offsetAt and savingAt go straight to the footer, so the rule
            // answers for all instants.
            zone.offsets.push_back(rule->standard);
            zone.daylight.push_back(false);
            zone.footer = std::move(*rule);
            return std::make_shared<const ZoneData>(std::move(zone));
        }
    return nullptr;
}

// This thread's zones by id (unknown ids included, as null).
const ZoneData* zoneFor(std::string_view id) {
    // std::less<> lets find() take the string_view without building a string. A cached null spares
    // reading the disk again for an unknown id, but a file added later goes unseen by this thread
    // until the map is cleared.
    thread_local std::map<std::string, std::shared_ptr<const ZoneData>, std::less<>> zones;
    // A rule read from TZ stands only while TZ still holds it.
    if (!isDatabaseName(id) && id != deviceRuleText()) return nullptr;
    if (auto it = zones.find(id); it != zones.end()) return it->second.get();
    // Clearing frees the zones, so a pointer from zoneFor must not be kept across another call to
    // it on the same thread.
    if (zones.size() >= kMaxCachedZones) zones.clear();
    return zones.emplace(std::string(id), loadZone(id)).first->second.get();
}

std::int64_t secondsOf(std::int64_t ms) { return floorDiv(ms, 1000); }

}  // namespace

bool isKnown(std::string_view id) { return zoneFor(id) != nullptr; }

std::optional<std::int64_t> offsetAt(std::string_view id, std::int64_t at) {
    const ZoneData* zone = zoneFor(id);
    if (!zone) return std::nullopt;
    return zone->offsetAt(secondsOf(at)) * 1000;
}

std::optional<std::int64_t> savingAt(std::string_view id, std::int64_t at) {
    const ZoneData* zone = zoneFor(id);
    if (!zone) return std::nullopt;
    return zone->savingAt(secondsOf(at)) * 1000;
}

std::optional<std::int64_t> instantOfLocal(std::string_view id, std::int64_t local) {
    const ZoneData* zone = zoneFor(id);
    if (!zone) return std::nullopt;
    // Offsets are at most a day or so; keep the arithmetic far inside the 64-bit range.
    constexpr std::int64_t kLimit = INT64_MAX / 4;
    if (local < -kLimit || local > kLimit) return std::nullopt;
    const std::int64_t localSeconds = secondsOf(local);
    // What is lost in going to seconds is added back to the result, so milliseconds survive the
    // conversion.
    const std::int64_t fraction = local - localSeconds * 1000;
    auto offsetOf = [&](std::int64_t seconds) { return zone->offsetAt(seconds); };
    // A wall time's instants are local - o for each offset o with offsetAt(local - o) == o; the offsets
    // in force around it are the candidates.
    const std::array<std::int64_t, 3> candidates{
        offsetOf(localSeconds - kDaySeconds), offsetOf(localSeconds), offsetOf(localSeconds + kDaySeconds)};
    // When clocks go back, a wall time occurs twice and the earlier instant wins. In New York's
    // autumn change 01:30 fits both -14400 (05:30 UTC) and -18000 (06:30 UTC), and 05:30 is
    // returned.
    std::optional<std::int64_t> best;
    for (const std::int64_t o : candidates)
        if (offsetOf(localSeconds - o) == o && (!best || localSeconds - o < *best)) best = localSeconds - o;
    if (!best) {
        // In a gap: of the two offsets on either side of the change, the one before it is the smaller.
        const std::int64_t o = candidates[1];
        // The smaller offset moves a skipped time forward by the length of the gap. In New York's
        // spring change 02:30 fits neither offset; with -18000 it becomes 07:30 UTC, which the
        // clock shows as 03:30.
        best = localSeconds - std::min(o, offsetOf(localSeconds - o));
    }
    return *best * 1000 + fraction;
}

std::optional<std::int64_t> startOfDay(std::string_view id, std::int64_t at) {
    const auto offset = offsetAt(id, at);
    if (!offset) return std::nullopt;
    constexpr std::int64_t kDayMs = kDaySeconds * 1000;
    // The range is checked before the offset is added, so the sum cannot overflow.
    if (at < INT64_MIN / 4 || at > INT64_MAX / 4) return std::nullopt;
    // Where the clock skips midnight, this gives the moment of the change, the first instant of
    // that day; where midnight comes twice, the earlier one.
    return instantOfLocal(id, floorDiv(at + *offset, kDayMs) * kDayMs);
}

// Parses the rule anew on each call and, unlike offsetAt, accepts any valid rule whether or not TZ
// holds it.
std::optional<std::int64_t> posixOffsetAt(std::string_view rule, std::int64_t at) {
    const auto read = RuleReader(rule).read();
    if (!read) return std::nullopt;
    return ruleOffset(*read, secondsOf(at)) * 1000;
}

namespace {

// The device's zone as TZ and /etc/localtime's link say; `link` is that link's target, empty when
// /etc/localtime is no link.
std::string readDeviceId(const char* tz, std::string_view link) {
    // Once TZ is set it decides alone: text that is neither a known zone nor a rule gives Etc/UTC,
    // and the link is not consulted.
    if (tz) {
        std::string_view text(tz);
        if (!text.empty() && text.front() == ':') text.remove_prefix(1);
        if (text.empty()) return "Etc/UTC";
        if (text.starts_with(kZoneFolder)) text.remove_prefix(std::strlen(kZoneFolder));
        // Database names are tried before rules, because a text such as EST5EDT can be both.
        if (isDatabaseName(text) && isKnown(text)) return std::string(text);
        if (const auto rule = RuleReader(text).read()) {
            // A fixed whole-hour rule becomes a database name where one exists, from Etc/GMT+12 to
            // Etc/GMT-14: <-06>6 has standard -21600, so hours is 6 and the name is Etc/GMT+6.
            if (!rule->hasDaylight && rule->standard % 3600 == 0 && rule->standard >= -12 * 3600 &&
                rule->standard <= 14 * 3600) {
                // Etc/GMT+6 is six hours behind UTC: the POSIX sign, as the database names it.
                const std::int64_t hours = -rule->standard / 3600;
                if (hours == 0) return "Etc/UTC";
                return "Etc/GMT" + std::string(hours > 0 ? "+" : "-") + std::to_string(hours > 0 ? hours : -hours);
            }
            return std::string(text);
        }
        return "Etc/UTC";
    }
    if (!link.empty()) {
        const std::string_view path = link;
        // Searches for the folder name anywhere in the target, so relative links work too; the 9
        // below is the length of "zoneinfo/".
        const std::size_t at = path.find("zoneinfo/");
        if (at != std::string_view::npos) {
            const std::string_view name = path.substr(at + 9);
            if (isDatabaseName(name) && isKnown(name)) return std::string(name);
        }
    }
    // Reached when TZ is unset and the link is missing or names no known zone.
    if (const auto name = readZoneFile("/etc/timezone")) {
        std::string_view text(*name);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
        if (isDatabaseName(text) && isKnown(text)) return std::string(text);
    }
    return "Etc/UTC";
}

}  // namespace

std::string deviceId() {
    // Read again only when TZ or /etc/localtime's link changed since this thread last read it: the
    // day rules ask for the device zone on every call.
    const char* tz = std::getenv("TZ");
    // The first letter keeps a TZ value apart from a link target with the same text, and a TZ that
    // is set but empty apart from one that is unset.
    std::string key = tz ? std::string("T") + tz : std::string("L");
    if (!tz) {
        char target[PATH_MAX];
        // readlink adds no terminator, so the returned length is used. On failure the key stays
        // "L" and the link is passed on as empty.
        const ssize_t n = ::readlink("/etc/localtime", target, sizeof target - 1);
        if (n > 0) key.append(target, static_cast<std::size_t>(n));
    }
    // A change to /etc/timezone alone is not part of the key, so this thread keeps its earlier
    // answer.
    thread_local std::optional<std::pair<std::string, std::string>> cached;
    if (!cached || cached->first != key) {
        const std::string_view link = tz ? std::string_view() : std::string_view(key).substr(1);
        // link is a view into key, so key is copied into the cache and not moved.
        cached.emplace(key, readDeviceId(tz, link));
    }
    return cached->second;
}

}  // namespace quillmere::core::Zones
