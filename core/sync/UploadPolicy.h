#pragma once
// What follows a failed file upload (retry after a jittered back-off, give up, or wait for the
// network), and which agent runs of a task still need a live listener. Pure rules: the caller owns
// the uploads, the listeners, the attempt counts and the jitter source.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace quillmere::core {

namespace UploadPolicy {

inline constexpr std::int64_t maxAttempts = 6;
inline constexpr double stallSeconds = 45;
inline constexpr double sdkRetrySeconds = 60;
inline constexpr double capSeconds = 30;
inline constexpr std::string_view keptFailing = "Upload kept failing";

struct Fatal {
    std::string reason;
    bool operator==(const Fatal&) const = default;
};
struct Transient {
    bool operator==(const Transient&) const = default;
};
using Failure = std::variant<Fatal, Transient>;

struct Retry {
    double after = 0;
    bool operator==(const Retry&) const = default;
};
struct Fail {
    std::string reason;
    bool operator==(const Fail&) const = default;
};
struct WaitForNetwork {
    bool operator==(const WaitForNetwork&) const = default;
};
using Verdict = std::variant<Retry, Fail, WaitForNetwork>;

using Jitter = std::function<double()>;

// min(2^max(attempt - 1, 0), 30) seconds times the jitter; the cap is taken before the power, so any
// attempt count gives at most 30 s.
double backoffDelay(std::int64_t attempt, const Jitter& random);
Verdict verdict(const Failure& failure, std::int64_t attempts, bool online, const Jitter& random);

}  // namespace UploadPolicy

namespace UnfinishedListenerRule {

// "running", "streaming", "pending".
const std::set<std::string, std::less<>>& states();
std::set<std::string> runs(const std::optional<std::string>& latest,
    const std::map<std::string, std::vector<std::string>>& held, bool preview);

}  // namespace UnfinishedListenerRule

}  // namespace quillmere::core
