#pragma once
// The user's listening preferences as the user document stores them: how much is spoken and how fast.
// The user document only stores, reads and compares them.
#include "core/documents/WireCoding.h"

namespace quillmere::core {

enum class SpeakDepth { brief, summary, full };

namespace wire {
template <>
struct EnumTable<SpeakDepth> {
    static constexpr std::array<std::pair<SpeakDepth, std::string_view>, 3> entries{{
        {SpeakDepth::brief, "brief"}, {SpeakDepth::summary, "summary"}, {SpeakDepth::full, "full"},
    }};
    static constexpr std::optional<SpeakDepth> fallback = std::nullopt;
};
} // namespace wire

struct SpeakPrefs {
    SpeakDepth depth = SpeakDepth::summary;
    double speed = 1.0;

    bool operator==(const SpeakPrefs&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(required("depth", &SpeakPrefs::depth), required("speed", &SpeakPrefs::speed));
    }
};

} // namespace quillmere::core
