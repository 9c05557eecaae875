#pragma once
// How often something repeats: the repeat of a task and of a repeating wake. Only the record, its
// presets and its JSON form; the rules that fire on days belong to the repeat rules.
#include "core/documents/WireCoding.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::core {

// The device id that marks changes made by the service's own sweep.
inline constexpr std::string_view SWEEP_DEVICE_ID = "server-sweep";

enum class CadenceKind { daily, every_n_days, days_of_week, random, unknown };

namespace wire {
template <> struct EnumTable<CadenceKind> {
    static constexpr std::array<std::pair<CadenceKind, std::string_view>, 5> entries{{
        {CadenceKind::daily, "daily"},
        {CadenceKind::every_n_days, "every_n_days"},
        {CadenceKind::days_of_week, "days_of_week"},
        {CadenceKind::random, "random"},
        {CadenceKind::unknown, "unknown"},
    }};
    static constexpr std::optional<CadenceKind> fallback = CadenceKind::unknown;
};
}  // namespace wire

struct Cadence {
    using Kind = CadenceKind;
    // The kinds a user may choose, never unknown.
    static constexpr std::array<Kind, 4> selectable{Kind::daily, Kind::every_n_days, Kind::days_of_week, Kind::random};

    Kind kind = Kind::daily;
    std::optional<std::int64_t> n{};                  // every_n_days: days between firings (below 2 is every day)
    std::optional<std::string> anchor_on{};           // every_n_days: local yyyy-MM-dd the days count from
    std::optional<std::vector<std::int64_t>> days{};  // days_of_week: 0 Sunday to 6 Saturday
    std::optional<std::int64_t> chance{};             // random: percentage of days

    bool operator==(const Cadence&) const = default;

    static Cadence daily() { return Cadence{Kind::daily, {}, {}, {}, {}}; }
    static Cadence everyNDays(std::int64_t n, std::string anchorOn) {
        return Cadence{Kind::every_n_days, n, std::move(anchorOn), {}, {}};
    }
    static Cadence daysOfWeek(std::vector<std::int64_t> days) {
        return Cadence{Kind::days_of_week, {}, {}, std::move(days), {}};
    }
    static Cadence random(std::int64_t chance) { return Cadence{Kind::random, {}, {}, {}, chance}; }

    static auto wireFields() {
        using namespace wire;
        return fields(required("kind", &Cadence::kind), optional("n", &Cadence::n),
            optional("anchor_on", &Cadence::anchor_on), optional("days", &Cadence::days),
            optional("chance", &Cadence::chance));
    }
};

}  // namespace quillmere::core
