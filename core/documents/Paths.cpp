/*
 * Joins checked ids and fixed segments into document paths, formats run item ids, and reduces
 * analytics properties to listed keys with values of the listed kind. A path function starts a
 * Builder from the uid, or takes one from inTask or inRun, and appends what is left.
 * analyticsProps looks each key up in ANALYTICS_PROPS and judges the value by its kind, with
 * lowercase and sanitizeToken doing the text work. The only state kept between calls is the two
 * constant maps, built on first use.
 */
#include "core/documents/Paths.h"

#include "core/documents/CoreError.h"
#include "crypto/DocumentId.h"

#include <cmath>
#include <cstdio>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

namespace quillmere::core {

namespace Paths {

namespace {

// Hands back the caller's own view, not a copy, so the check can sit inside the expression that
// appends the id. The name is used only for the error.
std::string_view checked(std::string_view id, std::string_view name) {
    if (!crypto::isValidDocumentId(id)) {
        throw CoreError(
            CoreError::Code::invalidId, std::string(name), "an id must not be empty, \".\" or \"..\", nor hold \"/\"");
    }
    return id;
}

// Joins "users/" uid and then pairs of (literal segment, id); every id is checked.
struct Builder {
    std::string path;
    // This prefix ends in a slash, while add and id put theirs in front, so a finished path has no
    // trailing slash: "users/" and "u1", then add("tasks"), give "users/u1/tasks".
    explicit Builder(std::string_view uid) : path("users/") { path += checked(uid, "uid"); }
    // Appends the segment unchecked, so pass only literals here; a value from a caller belongs in
    // id.
    Builder& add(std::string_view segment) {
        path += '/';
        path += segment;
        return *this;
    }
    Builder& id(std::string_view value, std::string_view name) {
        path += '/';
        path += checked(value, name);
        return *this;
    }
};

// "users/<uid>/tasks/<taskId>", the root of everything a task holds.
Builder inTask(std::string_view uid, std::string_view taskId) {
    Builder b(uid);
    // The calls change b in place. Returning the chain itself would copy the Builder, since add
    // and id return a reference.
    b.add("tasks").id(taskId, "taskId");
    return b;
}

// "users/<uid>/tasks/<taskId>/runs/<runId>", the root of everything a run holds.
Builder inRun(std::string_view uid, std::string_view taskId, std::string_view runId) {
    Builder b = inTask(uid, taskId);
    b.add("runs").id(runId, "runId");
    return b;
}

}  // namespace

std::string user(std::string_view uid) { return Builder(uid).path; }
// The temporary Builder lives until the end of the full expression, and the result is a copy of
// its path, so nothing dangles.
std::string tasks(std::string_view uid) { return Builder(uid).add("tasks").path; }
std::string task(std::string_view uid, std::string_view taskId) { return inTask(uid, taskId).path; }
std::string chatPictures(std::string_view uid, std::string_view taskId) {
    return inTask(uid, taskId).add("pictures").path;
}
std::string canvasUpdates(std::string_view uid, std::string_view taskId) {
    return inTask(uid, taskId).add("canvas_updates").path;
}
std::string presence(std::string_view uid, std::string_view taskId) { return inTask(uid, taskId).add("presence").path; }
std::string appPresence(std::string_view uid, std::string_view taskId) {
    return inTask(uid, taskId).add("app_presence").path;
}
std::string activity(std::string_view uid, std::string_view taskId) { return inTask(uid, taskId).add("activity").path; }
std::string commands(std::string_view uid, std::string_view taskId) { return inTask(uid, taskId).add("commands").path; }
std::string runs(std::string_view uid, std::string_view taskId) { return inTask(uid, taskId).add("runs").path; }
std::string run(std::string_view uid, std::string_view taskId, std::string_view runId) {
    return inRun(uid, taskId, runId).path;
}
std::string items(std::string_view uid, std::string_view taskId, std::string_view runId) {
    return inRun(uid, taskId, runId).add("items").path;
}
std::string inbox(std::string_view uid, std::string_view taskId, std::string_view runId) {
    return inRun(uid, taskId, runId).add("inbox").path;
}
// For "u1", "t1" and "s1" this gives "users/u1/tasks/t1/voice/s1". The ids are checked from left
// to right, so with several bad ones the error names the first.
std::string voiceSession(std::string_view uid, std::string_view taskId, std::string_view sessionId) {
    return inTask(uid, taskId).add("voice").id(sessionId, "sessionId").path;
}
std::string appliedMutations(std::string_view uid) { return Builder(uid).add("applied_mutations").path; }
std::string hosts(std::string_view uid) { return Builder(uid).add("hosts").path; }
std::string keys(std::string_view uid) { return Builder(uid).add("keys").path; }
std::string key(std::string_view uid, std::string_view keyId) {
    return Builder(uid).add("keys").id(keyId, "keyId").path;
}
std::string deviceStatuses(std::string_view uid) { return Builder(uid).add("device_status").path; }
std::string deviceStatus(std::string_view uid, std::string_view deviceId) {
    return Builder(uid).add("device_status").id(deviceId, "deviceId").path;
}
std::string prioritizeJobs(std::string_view uid) { return Builder(uid).add("prioritize_jobs").path; }
std::string prioritizeJob(std::string_view uid, std::string_view jobId) {
    return Builder(uid).add("prioritize_jobs").id(jobId, "jobId").path;
}

}  // namespace Paths

std::string itemId(std::int64_t sequence) {
    char buffer[32];
    // 42 gives "000042" and 1234567 gives "1234567", so text order equals number order only from 0
    // to 999999. The width counts a minus sign: -5 gives "-00005". The cast is needed because
    // std::int64_t need not be long long, which %lld expects.
    std::snprintf(buffer, sizeof buffer, "%06lld", static_cast<long long>(sequence));
    return buffer;
}

const std::map<std::string, std::string, std::less<>>& EFFORT_LABELS() {
    // Built once, on the first call, even when threads race for it; std::less<> lets callers
    // search with a string_view without making a string.
    static const std::map<std::string, std::string, std::less<>> labels{
        {"low", "Light"}, {"high", "Deep"}, {"max", "Max"}};
    return labels;
}

namespace {
// Compares without regard to ASCII case: "Test_anna" matches, "test" is too short. The size check
// must come before the loop, which indexes the text up to the prefix length.
bool startsWithTestPrefix(const std::optional<std::string>& text) {
    if (!text) return false;
    static constexpr std::string_view prefix = "test_";
    if (text->size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = (*text)[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}
}  // namespace

// Either text is enough on its own, and an absent one does not match.
bool isTestAccount(const std::optional<std::string>& uid, const std::optional<std::string>& email) {
    return startsWithTestPrefix(uid) || startsWithTestPrefix(email);
}

namespace BoardKind {
// Absent hosting, or any word other than exactly "device", is not sealed, whatever readable says.
bool isSealed(const std::optional<std::string>& hosting, bool readable) {
    return hosting && *hosting == "device" && !readable;
}
}  // namespace BoardKind

std::string_view label(PermissionPolicy policy) {
    switch (policy) {
    case PermissionPolicy::ask: return "Ask";
    case PermissionPolicy::auto_: return "Auto";
    case PermissionPolicy::bypass: return "Bypass";
    }
    // Reached only by a value outside the enum. The switch has no default, so compilers can warn
    // when a new policy lacks a case.
    return "";
}

std::string_view help(PermissionPolicy policy) {
    switch (policy) {
    case PermissionPolicy::ask: return "Every action that reaches outside your board asks first.";
    case PermissionPolicy::auto_: return "Approvals are handled for you.";
    case PermissionPolicy::bypass: return "No approval step. Fastest.";
    }
    return "";
}

std::optional<PermissionPolicy> coercePermissionPolicy(const std::optional<std::string>& word) {
    if (!word) return std::nullopt;
    // "dont_ask" is a second word for bypass that the enum table does not hold, so it must be
    // caught before the lookup.
    if (*word == "dont_ask") return PermissionPolicy::bypass;
    return fromString<PermissionPolicy>(*word);
}

// Works as an allow-list: analyticsProps drops a key that is not here, so a new property needs an
// entry before it gets through. The inner list matters only for oneOf.
const std::map<std::string, AnalyticsPropKind, std::less<>>& ANALYTICS_PROPS() {
    using K = AnalyticsPropKind::Kind;
    static const std::map<std::string, AnalyticsPropKind, std::less<>> props{
        {"platform", {K::oneOf, {"web", "ios"}}},
        {"seats", {K::number, {}}},
        {"price", {K::number, {}}},
        {"currency", {K::currency, {}}},
        {"source", {K::token, {}}},
    };
    return props;
}

namespace {

// Spaces, tabs and the other Unicode space separators; line breaks stay.
bool isTrimmedSpace(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

// The root locale keeps the result the same on every device; under Turkish rules "I" would become
// a dotless i and fail the ASCII letter checks of the callers.
std::string lowercase(const std::string& text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Has three outcomes: nothing for blank text, the trimmed lowercase token if it fits, and "other"
// if it does not. "  App.Store " gives "app.store", while "my app" gives "other" because of the
// inner space.
std::optional<std::string> sanitizeToken(const std::string& raw) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(raw);
    // Both are UTF-16 indexes, with end exclusive. moveIndex32 steps by whole code points, so a
    // surrogate pair is not split.
    int32_t start = 0, end = u.length();
    while (start < end && isTrimmedSpace(u.char32At(start))) start = u.moveIndex32(start, 1);
    while (end > start) {
        int32_t previous = u.moveIndex32(end, -1);
        if (!isTrimmedSpace(u.char32At(previous))) break;
        end = previous;
    }
    std::string trimmed;
    u.tempSubStringBetween(start, end).toUTF8String(trimmed);
    std::string lower = lowercase(trimmed);
    if (lower.empty()) return std::nullopt;
    // Counts UTF-8 bytes, which for an accepted token equals its characters, as the loop below
    // lets only ASCII through.
    bool ok = lower.size() <= 40;
    for (char c : lower) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
            c == '.' || c == '-';
        if (!allowed) ok = false;
    }
    return ok ? lower : std::string("other");
}

}  // namespace

// Drops a value of the wrong type instead of converting it: "seats" with the text "3" is left out.
// The input stays unchanged.
AnalyticsProps analyticsProps(const AnalyticsProps& input) {
    using K = AnalyticsPropKind::Kind;
    AnalyticsProps out;
    for (const auto& [key, value] : input) {
        auto prop = ANALYTICS_PROPS().find(key);
        if (prop == ANALYTICS_PROPS().end()) continue;
        // Null unless the value holds a string; the token, currency and oneOf cases rely on this.
        const std::string* text = std::get_if<std::string>(&value);
        switch (prop->second.kind) {
        case K::number:
            // Integers pass as they are, doubles only when finite, so NaN and infinity are
            // dropped. A bool is a separate alternative and does not count as a number.
            if (std::holds_alternative<std::int64_t>(value))
                out.emplace(key, value);
            else if (const double* d = std::get_if<double>(&value); d && std::isfinite(*d))
                out.emplace(key, value);
            break;
        case K::boolean:
            if (std::holds_alternative<bool>(value)) out.emplace(key, value);
            break;
        case K::token:
            if (text)
                if (auto token = sanitizeToken(*text)) out.emplace(key, *token);
            break;
        case K::currency:
            if (text) {
                std::string lower = lowercase(*text);
                // The size is in bytes, so the letter check is needed too: "€" is three bytes long
                // but holds no letters. "USD" becomes "usd"; " usd" is dropped, as nothing is
                // trimmed here.
                bool ok = lower.size() == 3;
                for (char c : lower) ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
                if (ok) out.emplace(key, lower);
            }
            break;
        // The match is exact, so "iOS" is dropped although "ios" is listed.
        case K::oneOf:
            if (text)
                for (const std::string& allowed : prop->second.allowed)
                    if (*text == allowed) {
                        out.emplace(key, *text);
                        // Leaves only the loop; the break after it ends the case.
                        break;
                    }
            break;
        }
    }
    return out;
}

}  // namespace quillmere::core
