/*
 * Words the line that tells who last changed the memory and when, leaving the wording of the day
 * to dayWord.
 */
#include "core/documents/AgentProfile.h"

#include "core/documents/DayWords.h"

namespace quillmere::core {

std::optional<std::string> AgentProfile::memoryUpdatedLine(
    std::int64_t nowMs, const DayCalendar& calendar, const std::string& locale) const {
    if (!memoryUpdatedAt || !memoryUpdatedBy) return std::nullopt;
    const std::string d = day(*memoryUpdatedAt, nowMs, calendar, locale);
    // Whatever follows "agent:" is ignored, while "import" must match in full. Any other value,
    // even an empty one, reads as the user's own edit.
    if (memoryUpdatedBy->starts_with("agent:")) return "Updated by your agent " + d + ".";
    if (*memoryUpdatedBy == "import") return "Brought over from your Mac " + d + ".";
    return "You edited this " + d + ".";
}

std::string AgentProfile::day(
    double momentMs, std::int64_t nowMs, const DayCalendar& calendar, const std::string& locale) {
    return dayWord(momentMs, nowMs, calendar, locale);
}

}  // namespace quillmere::core
