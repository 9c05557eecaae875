/*
 * Maps an agent kind to its key, its label and its program file name, and reads the key back into
 * a kind.
 */
#include "host/providers/CLIKind.h"

namespace quillmere::host {

std::string toString(CLIKind kind) {
    switch (kind) {
    case CLIKind::claude: return "claude";
    case CLIKind::codex: return "codex";
    case CLIKind::antigravity: return "antigravity";
    }
    return "claude";
}

// Reuses toString over allCLIKinds, so a kind left out of that array is not found; the match is
// exact, and "Claude" gives none.
std::optional<CLIKind> cliKindFromString(const std::string& text) {
    for (auto kind : allCLIKinds)
        if (toString(kind) == text) return kind;
    return std::nullopt;
}

std::string displayName(CLIKind kind) {
    switch (kind) {
    case CLIKind::claude: return "Claude";
    case CLIKind::codex: return "ChatGPT";
    case CLIKind::antigravity: return "Gemini";
    }
    return "Claude";
}

std::string programName(CLIKind kind) {
    switch (kind) {
    case CLIKind::claude: return "claude";
    case CLIKind::codex: return "codex";
    case CLIKind::antigravity: return "agy";
    }
    return "claude";
}

}  // namespace quillmere::host
