#pragma once
// The AI command-line agents the host can hand tasks to, and what a check found about one.

#include <array>
#include <optional>
#include <string>

namespace quillmere::host {

enum class CLIKind { claude, codex, antigravity };

inline constexpr std::array<CLIKind, 3> allCLIKinds = {CLIKind::claude, CLIKind::codex, CLIKind::antigravity};

std::string toString(CLIKind kind);  // "claude", "codex", "antigravity"
std::optional<CLIKind> cliKindFromString(const std::string& text);
std::string displayName(CLIKind kind);  // "Claude", "ChatGPT", "Gemini"
std::string programName(CLIKind kind);  // "claude", "codex", "agy"

// What one check found. No path and every flag false: the agent is not on this computer.
struct CLIInfo {
    std::optional<std::string> path;
    std::optional<std::string> version;
    std::optional<std::string> account;
    bool ok = false;
    std::optional<std::string> problem;
    bool belowFloor = false;
    bool needsSignIn = false;
    bool unreachable = false;
    bool limited = false;
    bool planMissing = false;

    bool operator==(const CLIInfo&) const = default;
};

}  // namespace quillmere::host
