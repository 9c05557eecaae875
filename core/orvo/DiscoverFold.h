#pragma once
// Folding a long Discover list into fewer rows: the target presets, the caption and the button of
// the fold control, the progress record the user's Mac writes while it folds, and the texts shown
// while a client waits. Pure; the caller passes the time.
#include "core/documents/WireCoding.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::core {

namespace DiscoverFold {

struct Progress {
    std::string phase;  // queued, themes, writing, folding, done, skipped or failed
    std::optional<std::int64_t> done;
    std::optional<std::int64_t> total;
    double at = 0;  // milliseconds since 1970
    std::optional<std::int64_t> target;
    std::optional<std::int64_t> reached;
    std::optional<std::int64_t> stacks;
    std::optional<std::string> reason;
    std::optional<bool> busy;

    bool operator==(const Progress&) const = default;
    bool finished() const { return phase == "done" || phase == "skipped" || phase == "failed"; }
    static auto wireFields() {
        using namespace wire;
        return fields(required("phase", &Progress::phase), optional("done", &Progress::done),
            optional("total", &Progress::total), required("at", &Progress::at), optional("target", &Progress::target),
            optional("reached", &Progress::reached), optional("stacks", &Progress::stacks),
            optional("reason", &Progress::reason), optional("busy", &Progress::busy));
    }
};

// Entry n of `at`, when it holds exactly [rows, stacks], says what folding to n rows gives.
struct Scale {
    std::int64_t total = 0;
    std::vector<std::vector<std::int64_t>> at;
};

struct Preset {
    std::string label;
    std::int64_t count = 0;
    bool operator==(const Preset&) const = default;
};

struct ActionButton {
    std::string label;
    bool disabled = false;
    bool operator==(const ActionButton&) const = default;
};

std::vector<Preset> presets(std::int64_t total);
std::string caption(std::int64_t target, std::int64_t total, const std::optional<Scale>& scale);
ActionButton action(std::int64_t target, std::int64_t total, std::int64_t showing, bool folded);
// Seconds allowed for a phase.
double limit(const std::optional<std::string_view>& phase);
std::optional<std::string> endText(const Progress& progress);
// The record when it belongs to the request sent at `since` for `target`.
std::optional<Progress> progress(
    const std::optional<Progress>& record, double since, std::optional<std::int64_t> target);
std::string phaseText(
    const std::optional<Progress>& record, double since, bool sent, std::optional<std::int64_t> target);

}  // namespace DiscoverFold

}  // namespace quillmere::core
