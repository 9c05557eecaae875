// The composer's single action slot (send, stop or voice, with its mark and secondary action) and the
// geometry of the composer box: the growing field's height and the stacked rows.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace quillmere::core {

enum class ComposerSlotKind { send, stop, voice };
enum class ComposerHold { model, stop };

std::string_view toString(ComposerSlotKind kind);
std::optional<ComposerSlotKind> composerSlotKindFromString(std::string_view text);
std::string_view toString(ComposerHold hold);
std::optional<ComposerHold> composerHoldFromString(std::string_view text);

struct ComposerSlotDecision {
    ComposerSlotKind slot = ComposerSlotKind::voice;
    // The user's own voice session is live while text waits to be sent.
    bool edge = false;
    std::optional<ComposerHold> hold;
    bool operator==(const ComposerSlotDecision&) const = default;
};

// `voicePhase` is "off" when no voice session runs; the session is live when it is the user's own
// and not off.
ComposerSlotDecision composerSlot(
    bool hasText, bool working, std::string_view voicePhase, bool voiceMine, bool dictating);

namespace ComposerBox {

struct Frame {
    double top = 0;
    double bottom = 0;
    bool operator==(const Frame&) const = default;
};

struct Layout {
    std::vector<Frame> frames;
    double height = 0;
    bool operator==(const Layout&) const = default;
};

// The natural height, at least one line (rounded up) and at most maxLines lines (the product rounded
// up); the cap wins when maxLines is 0.
double fieldHeight(double natural, double line, double maxLines);
// Rows from the top, `spacing` apart, inside `padding` above and below. Row heights are 0 or more.
Layout layout(const std::vector<double>& rows, double spacing, double padding);

}  // namespace ComposerBox

}  // namespace quillmere::core
