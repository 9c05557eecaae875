// The composer's view of one of the user's computers that run tasks: which AI engines it offers,
// whether it is online, and whether its host application is recent enough to run jobs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/documents/Schema.h"

namespace quillmere::core {

struct ProviderHost {
    std::string id;
    std::string status;  // "ready" and "running" count as online
    std::int64_t seen = 0;
    std::vector<Engine> providers;
    std::optional<std::string> appVersion;  // "major.minor.patch"

    // How long after its last report a host still counts as connected, and how far ahead of now a
    // report may lie.
    static constexpr std::int64_t lifetime = 600000;
    static constexpr std::int64_t aheadAllowance = 60000;

    bool operator==(const ProviderHost&) const = default;

    // The version is three decimal parts, at least 1.0.152.
    bool supportsJobs() const;

    // The engines of the connected hosts (only the pinned one when given), in the order claude,
    // codex, antigravity, each once.
    static std::vector<Engine> connected(
        const std::vector<ProviderHost>& hosts, std::int64_t now, const std::optional<std::string>& pinned);
    // Whether the user should be asked to update a host application.
    static bool needsUpdate(const std::vector<ProviderHost>& hosts, bool claude, std::int64_t now);
    static std::optional<std::string> defaultModel(const std::vector<Engine>& engines);
};

}  // namespace quillmere::core
