/*
 * Two independent sets of pure functions serve the composer. The first picks the action slot from
 * the text, work, voice and dictation flags, and maps the slot and hold values to and from their
 * names. The second computes the field's height and the positions of stacked rows.
 */
#include "core/chat/ComposerSlot.h"

#include <algorithm>
#include <cmath>

namespace quillmere::core {

std::string_view toString(ComposerSlotKind kind) {
    switch (kind) {
    case ComposerSlotKind::send: return "send";
    case ComposerSlotKind::stop: return "stop";
    case ComposerSlotKind::voice: return "voice";
    }
    return "voice";
}

std::optional<ComposerSlotKind> composerSlotKindFromString(std::string_view text) {
    // Matching goes through toString, so each name is spelled in one place; an unknown name gives
    // none.
    for (const auto kind : {ComposerSlotKind::send, ComposerSlotKind::stop, ComposerSlotKind::voice}) {
        if (toString(kind) == text) return kind;
    }
    return std::nullopt;
}

std::string_view toString(ComposerHold hold) { return hold == ComposerHold::model ? "model" : "stop"; }

std::optional<ComposerHold> composerHoldFromString(std::string_view text) {
    if (text == "model") return ComposerHold::model;
    if (text == "stop") return ComposerHold::stop;
    return std::nullopt;
}

ComposerSlotDecision composerSlot(
    bool hasText, bool working, std::string_view voicePhase, bool voiceMine, bool dictating) {
    // Dictation is tested first and overrides waiting text, running work and a live voice session.
    if (dictating) return {ComposerSlotKind::voice, false, std::nullopt};
    const bool voiceLive = voiceMine && voicePhase != "off";
    if (hasText) {
        // Text wins over both stop and voice, so send stays available while work runs; only the
        // model hold is dropped then.
        return {ComposerSlotKind::send, voiceLive, working ? std::nullopt : std::optional(ComposerHold::model)};
    }
    if (voiceLive) return {ComposerSlotKind::voice, false, working ? std::optional(ComposerHold::stop) : std::nullopt};
    return {working ? ComposerSlotKind::stop : ComposerSlotKind::voice, false, std::nullopt};
}

namespace ComposerBox {

double fieldHeight(double natural, double line, double maxLines) {
    // The floor is one line rounded up; the cap is the product rounded up, not a rounded line times
    // the count (17.5 × 3 caps at 53, not 54).
    const double floor = std::ceil(line);
    const double cap = std::ceil(line * maxLines);
    // The cap is applied last, so it beats the floor. With a line of 17.5 and 3 lines, a natural
    // height of 40.2 gives 41, 10 gives 18 and 80 gives 53.
    return std::min(std::max(std::ceil(natural), floor), cap);
}

Layout layout(const std::vector<double>& rows, double spacing, double padding) {
    Layout result;
    if (rows.empty()) {
        result.height = 2 * padding;
        return result;
    }
    double top = padding;
    for (const double row : rows) {
        result.frames.push_back({top, top + row});
        top = top + row + spacing;
    }
    // The height is taken from the last bottom because `top` already includes a gap after the last
    // row. Rows 20 and 30 with spacing 4 and padding 8 lie at 8 to 28 and 32 to 62, giving 70.
    result.height = result.frames.back().bottom + padding;
    return result;
}

}  // namespace ComposerBox

}  // namespace quillmere::core
