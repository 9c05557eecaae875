// The live indicators of a working run: its progress clock, the row for summarizing earlier
// messages, the look of a thinking block, and a status line held briefly after it clears so that
// it does not flicker. Times are milliseconds since 1970; nothing here reads a clock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/documents/ItemDoc.h"
#include "core/documents/Schema.h"
#include "core/documents/WireCoding.h"

namespace quillmere::core {

namespace ProgressFace {

struct Face {
    std::string clock;
    std::optional<double> fraction;  // 0 to 1
    bool over = false;
    bool operator==(const Face&) const = default;
};

Face face(const RunProgress& progress, std::int64_t now);

}  // namespace ProgressFace

namespace FoldRow {

struct Face {
    std::string text;
    std::optional<double> progress;  // 0 to 1
    bool over = false;
    bool operator==(const Face&) const = default;
};

Face face(std::string_view status, std::optional<std::int64_t> tsStart, std::optional<std::int64_t> durationMs,
    std::optional<std::int64_t> expectedMs, std::optional<bool> foldCut, std::int64_t now);
Face face(const ItemDoc& item, std::int64_t now);

}  // namespace FoldRow

enum class ThinkingFace { live, stopped, done };

namespace wire {
template <> struct EnumTable<ThinkingFace> {
    static constexpr std::array<std::pair<ThinkingFace, std::string_view>, 3> entries{
        {{ThinkingFace::live, "live"}, {ThinkingFace::stopped, "stopped"}, {ThinkingFace::done, "done"}}};
    static constexpr std::optional<ThinkingFace> fallback = std::nullopt;
};
}  // namespace wire

ThinkingFace thinkingFace(std::string_view status, std::optional<bool> cutShort, bool settled);

namespace StatusHold {

inline constexpr std::int64_t lineHoldMs = 250;
inline constexpr std::int64_t closeMs = 220;

struct State {
    std::optional<std::string> shown;
    bool open = false;
    std::optional<std::string> row;
    std::optional<std::int64_t> clearedAt;
    bool operator==(const State&) const = default;
};

struct Output {
    State state;
    std::optional<std::string> show;
    bool keep = false;
    bool closing = false;
    std::optional<std::int64_t> wakeAt;
    bool operator==(const Output&) const = default;
};

Output step(const State& state, const std::optional<std::string>& line, const std::optional<std::string>& row,
    bool live, std::int64_t now);

}  // namespace StatusHold

}  // namespace quillmere::core
