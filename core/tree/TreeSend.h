// The short line the tree shows under a task after the user sent it a message from the tree, and when
// that line may go because the message has visibly landed in the task's conversation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/share-delivery/PendingSend.h"

namespace quillmere::core::TreeSend {

// `newest` is the conversation's newest message as (role, text); `before` is how many user texts
// matched the send before it was sent.
bool landed(const PendingSend& send, const std::vector<std::string>& userTexts,
    const std::optional<std::pair<std::string, std::string>>& newest, std::optional<std::int64_t> before,
    std::int64_t nowMs);

std::string stateWords(const PendingSend& send, bool working, bool offline);

}  // namespace quillmere::core::TreeSend
