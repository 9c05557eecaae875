/*
 * Finds an agent's program on this computer and works out whether it can be used. check drives the
 * rest in order: locate runs the files from candidates and picks the highest version, accountProbe
 * asks who is signed in, and answerProbe makes a trial call, whose outcome is turned into the
 * flags and the problem text of a CLIInfo. A missing program, or a version below the floor, ends
 * the check before the trial call. The methods are const and share just setup_, with its shell,
 * limits, log and folders.
 */
#include "host/providers/CLIChecks.h"

#include "host/cloud/HostAPI.h"
#include "host/core-link/HostLog.h"
#include "platform/system-info/SystemInfo.h"
#include "core/text/AsciiText.h"

#include <QUuid>

#include <nlohmann/json.hpp>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <system_error>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::host {

namespace {

// Text of nothing but blanks gives an empty string, which answerProbe takes as a program that
// printed nothing.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Empty when the lookup fails or finds no such user. The fields of entry point into buffer, so the
// name is copied into the returned string before the buffer goes away.
std::string userName(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
    return found->pw_name;
}

// A group only the owner belongs to: named like the owner and without listed members.
bool isPrivateGroup(gid_t gid, uid_t owner) {
    std::vector<char> buffer(65536);
    group entry{};
    group* found = nullptr;
    // A failed lookup counts as not private, so a file writable by that group is refused.
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
    if (found->gr_mem && found->gr_mem[0]) return false;
    const std::string name = userName(owner);
    return !name.empty() && name == found->gr_name;
}

// Returns the first reason found, or nothing. The owner must be this user or root. A file with
// mode 0775 passes if its group is the owner's private one and is refused for a shared group,
// since the group may write to it.
std::optional<std::string> writableByOthers(const struct stat& st, const char* what) {
    if (st.st_uid != ::getuid() && st.st_uid != 0) return std::string(what) + " belongs to another user";
    if (st.st_mode & S_IWOTH) return std::string(what) + " is writable by everyone";
    if ((st.st_mode & S_IWGRP) && !isPrivateGroup(st.st_gid, st.st_uid))
        return std::string(what) + " is writable by its group";
    return std::nullopt;
}

double answerLimit(CLIKind kind, const CLIChecks::Limits& limits) {
    switch (kind) {
    case CLIKind::claude: return limits.claudeAnswer;
    case CLIKind::codex: return limits.codexAnswer;
    case CLIKind::antigravity: return limits.antigravityAnswer;
    }
    return limits.claudeAnswer;
}

// These texts are fixed and do not follow Limits, so a change to an answer limit needs a change
// here too.
const char* timeOutText(CLIKind kind) {
    switch (kind) {
    case CLIKind::claude: return "no answer within 90 seconds";
    case CLIKind::codex: return "no answer within two minutes";
    case CLIKind::antigravity: return "no answer within a minute";
    }
    return "no answer within 90 seconds";
}

// codex runs in a new folder that is no git repository, hence the flag that skips that check.
// antigravity is asked for its usage and not for a reply, so answerProbe looks for a certain word
// in its output.
std::vector<std::string> answerArguments(CLIKind kind) {
    switch (kind) {
    case CLIKind::claude: return {"-p", "Reply with exactly: ok", "--model", "haiku", "--output-format", "json"};
    case CLIKind::codex: return {"exec", "--skip-git-repo-check", "-s", "read-only", "Reply with exactly: ok"};
    case CLIKind::antigravity: return {"usage"};
    }
    return {};
}

// The false turns parse exceptions off, and text that is not JSON comes back as discarded. Arrays
// and plain values are refused too, so callers can look up keys without a further check.
std::optional<nlohmann::json> jsonObject(const std::string& text) {
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

}  // namespace

// Judges the file at the end of the links, not the link itself. The folder is checked as well,
// because whoever may write to it can replace the file without having any right to the file.
std::optional<std::string> CLIChecks::unsafeReason(const std::filesystem::path& file) {
    std::error_code ec;
    const auto resolved = std::filesystem::canonical(file, ec);
    if (ec) return "its links cannot be resolved";
    struct stat st { };
    if (::stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "it is not a regular file";
    if (auto reason = writableByOthers(st, "it")) return reason;
    struct stat folder { };
    if (::stat(resolved.parent_path().c_str(), &folder) != 0) return "its folder cannot be read";
    return writableByOthers(folder, "its folder");
}

std::vector<std::string> CLIChecks::candidates(
    CLIKind kind, const std::string& path, const std::optional<std::string>& dir, const std::string& topic) const {
    const std::string name = programName(kind);
    auto executable = [](const std::string& file) { return platform::SystemInfo::isExecutableFile(file); };
    std::vector<std::string> files;
    // An agy in the host's own folder is the sole candidate, and PATH is then not searched. If it
    // is refused below, the list ends up empty.
    if (kind == CLIKind::antigravity && dir && executable(*dir + "/agy")) {
        files.push_back(*dir + "/agy");
    } else {
        std::vector<std::string> folders;
        if (dir) folders.push_back(*dir);
        std::size_t start = 0;
        // Splits PATH at the colons and skips empty pieces: "/a::/b" gives "/a" and "/b". After
        // the last colon find returns npos, which min turns into the end of the text, and start
        // then moves past it and ends the loop.
        while (start <= path.size()) {
            const auto end = std::min(path.find(':', start), path.size());
            if (end > start) folders.push_back(path.substr(start, end - start));
            start = end + 1;
        }
        for (const char* tail : {"/.claude/local", "/.local/bin"}) folders.push_back(setup_.home + tail);
        folders.push_back("/opt/homebrew/bin");
        folders.push_back("/usr/local/bin");
        for (const auto& folder : folders) files.push_back(folder + "/" + name);
        if (kind == CLIKind::codex) {
            files.push_back("/Applications/ChatGPT.app/Contents/Resources/codex");
            files.push_back("/Applications/Codex.app/Contents/Resources/codex");
        }
    }
    std::vector<std::string> kept;
    std::vector<std::filesystem::path> resolvedKept;
    for (const auto& file : files) {
        if (!executable(file)) continue;
        if (auto reason = unsafeReason(file)) {
            if (setup_.log) setup_.log->write(topic + ": " + toString(kind) + " skipped " + file + ": " + *reason);
            continue;
        }
        std::error_code ec;
        // Two paths that lead to the same file, such as a link and its target, are kept once,
        // under the first path found. It is that path, not the resolved one, that is returned and
        // run.
        const auto resolved = std::filesystem::canonical(file, ec);
        if (ec || std::find(resolvedKept.begin(), resolvedKept.end(), resolved) != resolvedKept.end()) continue;
        resolvedKept.push_back(resolved);
        kept.push_back(file);
    }
    return kept;
}

QCoro::Task<std::pair<std::optional<std::string>, std::optional<std::string>>> CLIChecks::locate(
    CLIKind kind, std::string path, std::optional<std::string> dir, std::string topic) const {
    std::optional<std::string> chosen, chosenVersion;
    const auto env = setup_.shell->environment(path);
    const auto files = candidates(kind, path, dir, topic);
    for (const auto& candidate : files) {
        std::vector<std::string> arguments(1, "--version");
        // The candidates run one after another, so the longest wait is the version limit times
        // their number.
        const auto result =
            co_await setup_.shell->run(candidate, std::move(arguments), env, std::nullopt, setup_.limits.version);
        if (result.status != 0 || result.timedOut) continue;
        // A line feed between the streams, so "1.2" and "3.4" never read as 1.23.4.
        const auto version = versionNumber(result.out + "\n" + result.err);
        if (!version) continue;
        // A later candidate replaces the chosen one only if the chosen version does not reach it.
        // With 1.2.0, 1.3.0 and 1.3.0 the second is taken, so among equal versions the order of
        // candidates decides.
        if (!chosen || !HostAPI::meets(*chosenVersion, *version)) {
            chosen = candidate;
            chosenVersion = version;
        }
    }
    co_return std::pair{chosen, chosenVersion};
}

// The exit status is not looked at, only the output. An account that cannot be read is nullopt and
// does not stop the check.
QCoro::Task<std::optional<std::string>> CLIChecks::accountProbe(CLIKind kind, std::string at, std::string path) const {
    const auto env = setup_.shell->environment(path);
    switch (kind) {
    case CLIKind::claude: {
        std::vector<std::string> arguments;
        arguments.push_back("auth");
        arguments.push_back("status");
        const auto result =
            co_await setup_.shell->run(at, std::move(arguments), env, std::nullopt, setup_.limits.account);
        const auto object = jsonObject(result.out);
        if (object && object->contains("email") && (*object)["email"].is_string())
            co_return (*object)["email"].get<std::string>();
        co_return std::nullopt;
    }
    case CLIKind::codex: {
        std::vector<std::string> arguments;
        arguments.push_back("login");
        arguments.push_back("status");
        const auto result =
            co_await setup_.shell->run(at, std::move(arguments), env, std::nullopt, setup_.limits.account);
        co_return codexAccount(result.out + "\n" + result.err);
    }
    case CLIKind::antigravity: co_return std::nullopt;
    }
    co_return std::nullopt;
}

QCoro::Task<AnswerOutcome> CLIChecks::answerProbe(CLIKind kind, std::string at, std::string path) const {
    const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    // The new id gives each call its own folder, so checks that overlap do not remove each
    // other's. The agent works in it, away from the user's projects.
    const auto folder = setup_.tempFolder / ("quillmere-host-check-" + id);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
    auto arguments = answerArguments(kind);
    std::optional<std::string> cwd = folder.string();
    std::optional<Shell::Environment> env = setup_.shell->environment(path);
    const auto result = co_await setup_.shell->run(
        at, std::move(arguments), std::move(env), std::move(cwd), answerLimit(kind, setup_.limits));
    // Removed before the result is judged, so none of the returns below can leave it behind. A
    // failure to remove it lands in ec and does not change the outcome.
    std::filesystem::remove_all(folder, ec);

    if (result.timedOut) co_return NoAnswer{timeOutText(kind)};
    if (kind == CLIKind::claude) {
        // For claude a JSON object decides before the exit status does: is_error true is a failure
        // described by its result text, and another object is an answer. Output that is not an
        // object falls through to the status below.
        if (const auto object = jsonObject(result.out)) {
            const auto isError = object->find("is_error");
            if (isError != object->end() && isError->is_boolean() && isError->get<bool>()) {
                const auto message = object->find("result");
                const std::string text = message != object->end() && message->is_string() ? message->get<std::string>()
                                                                                          : "it refused the call";
                if (isSignInProblem(text)) co_return SignInNeeded{text};
                co_return NoAnswer{text};
            }
            co_return Answered{};
        }
    }
    if (kind == CLIKind::antigravity) {
        // Exit status 0 is not enough here; the usage text must also contain "Remaining".
        if (result.status == 0 && result.out.find("Remaining") != std::string::npos) co_return Answered{};
    } else if (result.status == 0) {
        co_return Answered{};
    }
    // Error output comes first, so it leads the message. If both streams are empty, trimming
    // removes the joining space and the detail becomes, for example, "exit 3".
    const std::string detail = trimmed(result.err + " " + result.out);
    if (isSignInProblem(detail)) co_return SignInNeeded{detail};
    co_return NoAnswer{detail.empty() ? "exit " + std::to_string(result.status) : detail};
}

QCoro::Task<CLIInfo> CLIChecks::check(CLIKind kind, std::optional<std::string> floor, bool wasWorking, std::string path,
    std::optional<std::string> dir, std::string topic) const {
    CLIInfo info;
    const auto located = co_await locate(kind, path, dir, topic);
    // Both names refer into located, which lives in the coroutine's frame across the waits below.
    // locate sets the two together, so a file that was found has a version and *version is valid.
    const auto& file = located.first;
    const auto& version = located.second;
    if (!file) {
        info.problem = displayName(kind) + " is not installed on this computer.";
        co_return info;
    }
    info.path = file;
    info.version = version;
    // Asked before the floor is compared, so a program that is too old is still reported with its
    // account.
    info.account = co_await accountProbe(kind, *file, path);
    if (!HostAPI::meets(*version, floor)) {
        info.problem =
            displayName(kind) + " " + *version + " is older than " + floor.value_or("") + " and needs updating.";
        info.belowFloor = true;
        co_return info;
    }
    const auto outcome = co_await answerProbe(kind, *file, path);
    if (std::holds_alternative<Answered>(outcome)) {
        info.ok = true;
    } else if (const auto* signIn = std::get_if<SignInNeeded>(&outcome)) {
        if (setup_.log)
            setup_.log->write(topic + ": " + toString(kind) +
                " needs sign-in: " + maskTokens(core::text::firstCodePoints(signIn->detail, 300)));
        // The person sees this fixed text; what the program said goes to the log, shortened to 300
        // code points and passed through maskTokens.
        info.problem = "Sign in to your AI subscription to run tasks.";
        info.needsSignIn = true;
    } else {
        const auto& detail = std::get<NoAnswer>(outcome).detail;
        if (setup_.log)
            setup_.log->write(topic + ": " + toString(kind) +
                " did not answer (not a sign-in problem): " + maskTokens(core::text::firstCodePoints(detail, 300)));
        info.limited = mentionsLimit(detail);
        // A limit takes precedence, so a text that mentions both a limit and a missing plan sets
        // limited alone.
        info.planMissing = !info.limited && mentionsMissingPlan(detail);
        info.unreachable = true;
        // An agent that worked before stays ok through a time-out or a limit, with no problem
        // text, and loses ok if its plan is missing. One that did not work before stays not ok and
        // gets the text below. unreachable is set in both cases.
        if (wasWorking) {
            info.ok = !info.planMissing;
        } else {
            info.problem = displayName(kind) + " is not answering. Quillmere will check again shortly.";
        }
    }
    co_return info;
}

}  // namespace quillmere::host
