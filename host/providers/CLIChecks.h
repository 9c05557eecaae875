#pragma once
// One check of one AI command-line agent: find its program (refusing files others could replace),
// keep the newest copy, read its account, compare with the service's floor and ask for a one-word
// reply. A check never fails: every fault becomes a field of the CLIInfo.

#include "host/providers/CLIKind.h"
#include "host/providers/Shell.h"

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quillmere::host {

class HostLog;

struct Answered {
    bool operator==(const Answered&) const = default;
};
struct SignInNeeded {
    std::string detail;
    bool operator==(const SignInNeeded&) const = default;
};
struct NoAnswer {
    std::string detail;
    bool operator==(const NoAnswer&) const = default;
};
using AnswerOutcome = std::variant<Answered, SignInNeeded, NoAnswer>;

class CLIChecks {
public:
    struct Limits {
        double version = 20;
        double account = 20;
        double claudeAnswer = 90;
        double codexAnswer = 120;
        double antigravityAnswer = 60;
    };
    struct Setup {
        Shell* shell = nullptr;
        HostLog* log = nullptr;
        std::string home;
        std::filesystem::path tempFolder;  // where each answer probe gets its own working folder
        Limits limits;
    };

    explicit CLIChecks(Setup setup) : setup_(std::move(setup)) { }

    QCoro::Task<CLIInfo> check(CLIKind kind, std::optional<std::string> floor, bool wasWorking, std::string path,
        std::optional<std::string> dir, std::string topic) const;
    // Distinct executable program files of a kind, in search order; an unsafe one is logged and skipped.
    std::vector<std::string> candidates(CLIKind kind, const std::string& path, const std::optional<std::string>& dir,
        const std::string& topic = "checks") const;
    QCoro::Task<std::pair<std::optional<std::string>, std::optional<std::string>>> locate(
        CLIKind kind, std::string path, std::optional<std::string> dir, std::string topic = "checks") const;
    QCoro::Task<std::optional<std::string>> accountProbe(CLIKind kind, std::string at, std::string path) const;
    QCoro::Task<AnswerOutcome> answerProbe(CLIKind kind, std::string at, std::string path) const;

    static std::optional<std::string> versionNumber(std::string_view text);
    static std::optional<std::string> codexAccount(std::string_view text);
    static bool isSignInProblem(std::string_view text);
    static bool mentionsLimit(std::string_view text);
    static bool mentionsMissingPlan(std::string_view text);
    // Why a program file must not be run (others could write it or its folder), or none when it may.
    static std::optional<std::string> unsafeReason(const std::filesystem::path& file);

private:
    Setup setup_;
};

// Pattern work on outside text reads at most this many bytes.
inline constexpr std::size_t patternTextCap = 64 * 1024;

// Text for a log line with token-shaped runs replaced by "[masked]": the value after "Bearer",
// sk- keys and long hexadecimal or base64 runs.
std::string maskTokens(std::string_view text);

}  // namespace quillmere::host
