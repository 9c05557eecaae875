// The agent's two texts for a user (About you and the agent's memory) with the memory's version
// and the stamps of the last changes, as the account overview carries them. Read leniently: a
// field of the wrong type falls back to its default instead of failing the profile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/documents/DayCalendar.h"
#include "core/documents/WireCoding.h"

namespace quillmere::core {

struct AgentProfile {
    std::string aboutMe;
    std::optional<double> aboutMeUpdatedAt;
    std::string memory;
    std::int64_t memoryVersion = 0;
    std::optional<double> memoryUpdatedAt;       // milliseconds since 1970
    std::optional<std::string> memoryUpdatedBy;  // "agent:..." for the agent, "import" for the Mac, else the user

    // Who changed the memory last and when ("Updated by your agent yesterday."), or none when
    // either stamp is missing.
    std::optional<std::string> memoryUpdatedLine(
        std::int64_t nowMs, const DayCalendar& calendar, const std::string& locale) const;

    // "today", "yesterday", or "on" and the weekday (two to six days back) or month and day.
    static std::string day(double momentMs, std::int64_t nowMs, const DayCalendar& calendar, const std::string& locale);

    bool operator==(const AgentProfile&) const = default;
    static auto wireFields() {
        using namespace wire;
        using P = AgentProfile;
        return fields(lenient("about_me", &P::aboutMe, ""), lenient("about_me_updated_at", &P::aboutMeUpdatedAt),
            lenient("memory", &P::memory, ""), lenient("memory_version", &P::memoryVersion, 0),
            lenient("memory_updated_at", &P::memoryUpdatedAt), lenient("memory_updated_by", &P::memoryUpdatedBy));
    }
};

}  // namespace quillmere::core
