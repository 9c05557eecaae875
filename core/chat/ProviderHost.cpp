/*
 * Plain host records are turned into the engines a composer can offer, a default model and an
 * update hint. connected filters hosts by pin, status and report time before merging their
 * engines. needsUpdate first splits the hosts by supportsJobs and then asks connected about the
 * capable ones. The current time is passed in, in the same unit as `seen`.
 */
#include "core/chat/ProviderHost.h"

#include "core/documents/Saturating.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace quillmere::core {

namespace {

// A part of digits only, read as a decimal number that fits a signed 64-bit integer.
std::optional<std::int64_t> versionPart(std::string_view part) {
    // The digit test refuses a sign, since from_chars would read "-1" as a number. Digits too
    // large for 64 bits fail in the conversion below.
    if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    return value;
}

bool hasEngine(const std::vector<Engine>& engines, Engine engine) {
    return std::find(engines.begin(), engines.end(), engine) != engines.end();
}

// now - lifetime <= seen <= now + allowance, without overflow at the ends of the range.
bool seenRecently(std::int64_t seen, std::int64_t now) {
    // With now at 1000000, reports from 400000 to 1060000 count, both ends included.
    return saturatingSub(now, ProviderHost::lifetime) <= seen &&
        seen <= saturatingAdd(now, ProviderHost::aheadAllowance);
}

}  // namespace

bool ProviderHost::supportsJobs() const {
    if (!appVersion) return false;
    std::array<std::int64_t, 3> parts{};
    std::string_view rest = *appVersion;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::size_t dot = rest.find('.');
        const bool last = i + 1 == parts.size();
        if (last != (dot == std::string_view::npos)) return false;
        const auto part = versionPart(rest.substr(0, dot));
        if (!part) return false;
        parts[i] = *part;
        if (!last) rest.remove_prefix(dot + 1);
    }
    // Arrays compare part by part as numbers, so 1.1.0 passes and 1.0.99 does not.
    return parts >= std::array<std::int64_t, 3>{1, 0, 152};
}

std::vector<Engine> ProviderHost::connected(
    const std::vector<ProviderHost>& hosts, std::int64_t now, const std::optional<std::string>& pinned) {
    std::vector<Engine> offered;
    for (const ProviderHost& host : hosts) {
        if (pinned && *pinned != host.id) continue;
        if (host.status != "ready" && host.status != "running") continue;
        if (!seenRecently(host.seen, now)) continue;
        offered.insert(offered.end(), host.providers.begin(), host.providers.end());
    }
    std::vector<Engine> engines;
    // Walking this fixed list gives the order and removes duplicates when several hosts offer the
    // same engine.
    for (const Engine engine : {Engine::claude, Engine::codex, Engine::antigravity}) {
        if (hasEngine(offered, engine)) engines.push_back(engine);
    }
    return engines;
}

bool ProviderHost::needsUpdate(const std::vector<ProviderHost>& hosts, bool claude, std::int64_t now) {
    if (hosts.empty()) return false;
    std::vector<ProviderHost> capable;
    std::copy_if(hosts.begin(), hosts.end(), std::back_inserter(capable),
        [](const ProviderHost& h) { return h.supportsJobs(); });
    if (capable.empty()) return true;
    if (capable.size() == hosts.size()) return false;
    // Some hosts are capable and some are not. The hint is dropped only if `claude` is set and a
    // capable host that is connected offers that engine; with `claude` false the answer is true.
    return !(claude && hasEngine(connected(capable, now, std::nullopt), Engine::claude));
}

// The first match in this fixed order decides, whatever the order of `engines`; an empty list
// gives none.
std::optional<std::string> ProviderHost::defaultModel(const std::vector<Engine>& engines) {
    if (hasEngine(engines, Engine::claude)) return "opus";
    if (hasEngine(engines, Engine::codex)) return "sol";
    if (hasEngine(engines, Engine::antigravity)) return "neon";
    return std::nullopt;
}

}  // namespace quillmere::core
