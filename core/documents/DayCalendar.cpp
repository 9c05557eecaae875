/*
 * Builds the day-counting frame from the zone id Zones reports.
 */
#include "core/documents/DayCalendar.h"

#include "core/documents/Zones.h"

namespace quillmere::core {

DayCalendar DayCalendar::device() { return DayCalendar{Zones::deviceId()}; }

}  // namespace quillmere::core
