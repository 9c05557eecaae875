/*
 * Applies stateless rules: one turns a failed upload into a wait, a final failure or a delayed
 * retry, the other picks the runs that still need a listener, each from its arguments alone.
 */
#include "core/sync/UploadPolicy.h"

#include <algorithm>

namespace quillmere::core {

namespace {

// min(2^exponent, 30) for any exponent: from 5 on the power is past the cap, so it is never formed.
double cappedPower(std::int64_t exponent) {
    // Negative exponents stop here, since they must not reach the shift; the largest that does is
    // 4, giving 16.
    if (exponent <= 0) return 1;
    if (exponent >= 5) return UploadPolicy::capSeconds;
    return std::min(static_cast<double>(std::int64_t{1} << exponent), UploadPolicy::capSeconds);
}

}  // namespace

double UploadPolicy::backoffDelay(std::int64_t attempt, const Jitter& random) {
    const std::int64_t exponent = attempt > 1 ? attempt - 1 : 0;
    return cappedPower(exponent) * random();
}

UploadPolicy::Verdict UploadPolicy::verdict(
    const Failure& failure, std::int64_t attempts, bool online, const Jitter& random) {
    // Being offline outranks even a fatal failure and a used-up attempt count.
    if (!online) return WaitForNetwork{};
    if (const auto* fatal = std::get_if<Fatal>(&failure)) return Fail{fatal->reason};
    if (attempts >= maxAttempts) return Fail{std::string(keptFailing)};
    // With 3 attempts and a jitter of 0.5 this gives 8 * 0.5 = 4 seconds.
    return Retry{cappedPower(attempts) * random()};
}

const std::set<std::string, std::less<>>& UnfinishedListenerRule::states() {
    static const std::set<std::string, std::less<>> kStates{"running", "streaming", "pending"};
    return kStates;
}

std::set<std::string> UnfinishedListenerRule::runs(const std::optional<std::string>& latest,
    const std::map<std::string, std::vector<std::string>>& held, bool preview) {
    std::set<std::string> result;
    if (preview) return result;
    // The latest run is kept whatever its state; a held run needs at least one unfinished state in
    // its list.
    if (latest) result.insert(*latest);
    for (const auto& [runId, seen] : held) {
        const bool unfinished =
            std::any_of(seen.begin(), seen.end(), [](const std::string& s) { return states().contains(s); });
        if (unfinished) result.insert(runId);
    }
    return result;
}

}  // namespace quillmere::core
