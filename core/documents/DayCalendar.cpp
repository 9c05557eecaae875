#include "core/documents/DayCalendar.h"

#include <memory>

#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace quillmere::core {

DayCalendar DayCalendar::device() {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    icu::UnicodeString id;
    if (zone) zone->getID(id);
    std::string out;
    id.toUTF8String(out);
    return DayCalendar{out.empty() ? std::string("Etc/UTC") : out};
}

}  // namespace quillmere::core
