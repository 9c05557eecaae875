/*
 * Decides when a delivered send counts as landed, by matching texts or by elapsed time, and words
 * the send's current phase for display.
 */
#include "core/tree/TreeSend.h"

#include "core/documents/Saturating.h"
#include "core/documents/Overloaded.h"

namespace quillmere::core::TreeSend {

bool landed(const PendingSend& send, const std::vector<std::string>& userTexts,
    const std::optional<std::pair<std::string, std::string>>& newest, std::optional<std::int64_t> before,
    std::int64_t nowMs) {
    if (!send.deliveredAt) return false;
    // When the earlier count is known it alone decides: with 2 matches before, a third is needed,
    // however long that takes.
    if (before) return countLike(send, userTexts) > *before;
    // Without that count, a matching newest user message is enough; otherwise more than 60 seconds
    // must have passed since delivery.
    if (newest && newest->first == "user" && isThisSend(send, newest->second)) return true;
    // A difference past the 64-bit range is as far past (or before) the delivery as time goes.
    return saturatingSub(nowMs, *send.deliveredAt) > 60000;
}

std::string stateWords(const PendingSend& send, bool working, bool offline) {
    return std::visit(
        Overloaded{
            [](const SendPhase::Uploading&) -> std::string { return "Sending"; },
            [&](const SendPhase::NeedsAttention&) -> std::string {
                return sendStatusLine(send, offline).value_or("Didn\u2019t send");
            },
            [](const SendPhase::Ready&) -> std::string { return "Sending"; },
            [&](const SendPhase::Delivered&) -> std::string { return working ? "Working on it" : "Sent"; },
        },
        sendPhase(send).value);
}

}  // namespace quillmere::core::TreeSend
