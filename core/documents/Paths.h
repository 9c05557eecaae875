#pragma once
// Addresses and account facts every client shares: document paths under a user, run item ids, the
// sign-in claim names, the test-account and board-kind rules, agent permission policies and the
// sanitising of analytics properties. All pure functions and constants.
#include "core/documents/WireCoding.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillmere::core {

// Every builder inserts its ids as given, so each id is checked first: an id that isValidDocumentId
// (crypto/DocumentId.h) refuses would address another document, and is refused with
// CoreError(invalidId) naming the argument.
namespace Paths {
std::string user(std::string_view uid);
std::string tasks(std::string_view uid);
std::string task(std::string_view uid, std::string_view taskId);
std::string chatPictures(std::string_view uid, std::string_view taskId);
std::string canvasUpdates(std::string_view uid, std::string_view taskId);
std::string presence(std::string_view uid, std::string_view taskId);
std::string appPresence(std::string_view uid, std::string_view taskId);
std::string activity(std::string_view uid, std::string_view taskId);
std::string commands(std::string_view uid, std::string_view taskId);
std::string runs(std::string_view uid, std::string_view taskId);
std::string run(std::string_view uid, std::string_view taskId, std::string_view runId);
std::string items(std::string_view uid, std::string_view taskId, std::string_view runId);
std::string inbox(std::string_view uid, std::string_view taskId, std::string_view runId);
std::string voiceSession(std::string_view uid, std::string_view taskId, std::string_view sessionId);
std::string appliedMutations(std::string_view uid);
std::string hosts(std::string_view uid);
std::string keys(std::string_view uid);
std::string key(std::string_view uid, std::string_view keyId);
std::string deviceStatuses(std::string_view uid);
std::string deviceStatus(std::string_view uid, std::string_view deviceId);
std::string prioritizeJobs(std::string_view uid);
std::string prioritizeJob(std::string_view uid, std::string_view jobId);
}  // namespace Paths

// The document id of a run item: the sequence number zero-padded to at least six digits.
std::string itemId(std::int64_t sequence);

inline constexpr std::string_view CLAIM_MEMBER = "qm_member";
inline constexpr std::string_view CLAIM_HOSTING = "qm_hosting";
inline constexpr std::string_view CLAIM_READABLE = "qm_readable";
inline constexpr std::string_view REVIEW_ACCOUNT_UID = "review_quillmere";

const std::map<std::string, std::string, std::less<>>& EFFORT_LABELS();
inline constexpr std::array<std::string_view, 3> ANTIGRAVITY_MODELS{"neon", "carbon", "hydrogen"};

bool isTestAccount(const std::optional<std::string>& uid, const std::optional<std::string>& email);

namespace BoardKind {
// An encrypted board: hosted on the user's devices and not readable by the service.
bool isSealed(const std::optional<std::string>& hosting, bool readable);
}  // namespace BoardKind

enum class PermissionPolicy { ask, auto_, bypass };

namespace wire {
template <> struct EnumTable<PermissionPolicy> {
    static constexpr std::array<std::pair<PermissionPolicy, std::string_view>, 3> entries{{
        {PermissionPolicy::ask, "ask"},
        {PermissionPolicy::auto_, "auto"},
        {PermissionPolicy::bypass, "bypass"},
    }};
    static constexpr std::optional<PermissionPolicy> fallback = std::nullopt;
};
}  // namespace wire

std::string_view label(PermissionPolicy policy);
std::string_view help(PermissionPolicy policy);
std::optional<PermissionPolicy> coercePermissionPolicy(const std::optional<std::string>& word);

struct AnalyticsPropKind {
    enum class Kind { oneOf, number, boolean, token, currency };
    Kind kind = Kind::token;
    std::vector<std::string> allowed;  // only for oneOf
    bool operator==(const AnalyticsPropKind&) const = default;
};

const std::map<std::string, AnalyticsPropKind, std::less<>>& ANALYTICS_PROPS();

// An analytics value keeps booleans, integers and floating-point numbers apart; JSONValue stands for
// any other value (which every kind drops).
using AnalyticsValue = std::variant<bool, std::int64_t, double, std::string, JSONValue>;
using AnalyticsProps = std::map<std::string, AnalyticsValue, std::less<>>;

AnalyticsProps analyticsProps(const AnalyticsProps& input);

}  // namespace quillmere::core
