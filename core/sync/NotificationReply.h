#pragma once
// Answers typed or pressed on a task's notification: the categories and actions a client registers,
// the task and run a notification's payload names, and the mutation an answer becomes. The caller
// queues the mutation through its outbox and seals its arguments when shouldSeal says so.
#include "core/documents/Mutation.h"
#include "core/wakes/SealHint.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::core::NotificationReply {

inline constexpr std::string_view category = "TASK_REPLY";
inline constexpr std::string_view action = "REPLY";
inline constexpr std::string_view approvalCategory = "TASK_APPROVAL";
inline constexpr std::string_view allowAction = "ALLOW";
inline constexpr std::string_view denyAction = "DENY";

struct Target {
    std::string taskId;
    std::string runId;
    std::optional<std::string> uid;
    bool sealed = false;
    std::optional<std::int64_t> seq;

    bool operator==(const Target&) const = default;

    // What a notification's payload names; none without a non-empty "task_id" and "run_id".
    static std::optional<Target> fromUserInfo(const JSONObject& userInfo);
};

// The reply trimmed of white space and line breaks at both ends; none when nothing is left.
std::optional<std::string> text(std::string_view reply);

Mutation mutation(const Target& target, const std::string& text, std::int64_t intentTs, const std::string& deviceId,
    const std::string& id);

// None without a sequence number above 0.
std::optional<Mutation> decision(
    const Target& target, bool approve, std::int64_t intentTs, const std::string& deviceId, const std::string& id);

// A payload's "enc" may add sealing, never remove it: the reply is sealed when the payload says so or
// the client itself knows the board is sealed, so a payload without "enc" never sends a plain reply
// to a sealed board.
bool shouldSeal(const Target& target, const SealContext& seals);

}  // namespace quillmere::core::NotificationReply
