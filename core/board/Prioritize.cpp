/*
 * Turns a prioritize job and the board into the texts, ranges and yes-or-no answers a client
 * shows. logView picks title, state and lines by the job's state, and builds them from clock, ago
 * and reportSentence, which in turn words its counts through numberWord. liftable counts the
 * nested tasks that targetBounds takes to size the range on offer. Times are in milliseconds and
 * the current time is passed in as `now`, so the same input gives the same answer.
 */
#include "core/board/Prioritize.h"

#include "core/documents/Saturating.h"
#include "core/text/TextRules.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <unordered_set>

namespace quillmere::core::Prioritize {

namespace {

// How long after finishing a job can still be undone; see canUndo.
constexpr std::int64_t kDayMs = 86'400'000;

// n / d rounded to the nearest whole number, halves away from zero, for n >= 0 and d > 0.
std::int64_t roundedQuotient(std::int64_t n, std::int64_t d) {
    // Comparing r with d - r finds the half without doubling r, which could overflow: 90 / 60 has
    // q = 1 and r = 30, and 30 >= 30 rounds up to 2.
    const std::int64_t q = n / d;
    const std::int64_t r = n % d;
    return r >= d - r ? q + 1 : q;
}

std::string counted(std::int64_t n, std::string_view singular, std::string_view plural) {
    return numberWord(n) + " " + std::string(n == 1 ? singular : plural);
}

std::string unitAgo(std::int64_t n, std::string_view unit) {
    return std::to_string(n) + " " + std::string(unit) + (n == 1 ? "" : "s") + " ago";
}

std::string lowered(std::string text) {
    // std::tolower is undefined for negative values other than EOF, and a plain char may be
    // negative, hence the cast through unsigned char.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

PrioritizeLogLine line(std::int64_t t, std::string text, std::optional<std::string> tone) {
    return PrioritizeLogLine{t, std::move(text), std::move(tone)};
}

// The last resort of both failureSentence and logView, so the two agree when a job gives no
// reason.
constexpr std::string_view kDidNotWork = "That didn't work. Try again in a moment.";

}  // namespace

std::string_view toString(LogState state) {
    switch (state) {
    case LogState::waiting: return "waiting";
    case LogState::running: return "running";
    case LogState::done: return "done";
    case LogState::undone: return "undone";
    case LogState::failed: return "failed";
    }
    // Reached only by a value outside the enumeration, which reads as waiting.
    return "waiting";
}

// Searches through toString, so each spelling exists in one place. A new state has to be added to
// this list as well, or its text will not be recognised. The match is exact, including case.
std::optional<LogState> logStateFromString(std::string_view text) {
    for (LogState s : {LogState::waiting, LogState::running, LogState::done, LogState::undone, LogState::failed})
        if (toString(s) == text) return s;
    return std::nullopt;
}

std::string numberWord(std::int64_t n) {
    static constexpr std::array<std::string_view, 13> words{
        "Zero", "One", "Two", "Three", "Four", "Five", "Six", "Seven", "Eight", "Nine", "Ten", "Eleven", "Twelve"};
    if (n >= 0 && n <= 12) return std::string(words[static_cast<std::size_t>(n)]);
    return std::to_string(n);
}

// Rounds to whole seconds before splitting, so 59,500 ms shows as 1:00 and not as 0:60. Minutes do
// not roll over into hours: 3,725,000 ms is 62:05. Zero and negative durations give 0:00.
std::string clock(std::int64_t durationMs) {
    const std::int64_t s = durationMs <= 0 ? 0 : roundedQuotient(durationMs, 1000);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
    return buffer;
}

// Minutes are cut off, while each larger unit is rounded from an already rounded one. 90 minutes
// become "2 hours ago"; 23 and a half hours round to 24 hours and so to "1 day ago". A negative
// duration, as when two clocks disagree, reads "just now".
std::string ago(std::int64_t durationMs) {
    const std::int64_t m = std::max<std::int64_t>(durationMs, 0) / 60'000;
    if (m < 1) return "just now";
    if (m <= 59) return std::to_string(m) + " min ago";
    const std::int64_t h = roundedQuotient(m, 60);
    if (h <= 23) return unitAgo(h, "hour");
    const std::int64_t days = roundedQuotient(h, 24);
    if (days <= 13) return unitAgo(days, "day");
    if (days <= 59) return unitAgo(roundedQuotient(days, 7), "week");
    // Years are tested before months, so months end at 12: 364 days is "12 months ago" and 365 is
    // "1 year ago".
    if (days >= 365) return unitAgo(roundedQuotient(days, 365), "year");
    return unitAgo(roundedQuotient(days, 30), "month");
}

// Collects a sentence for each kind of result that is present, in a fixed order, and joins them
// with blanks. Counts below 1 for moved, done and audio add nothing; if no sentence comes about,
// the text is the same as for a missing summary.
std::string reportSentence(const std::optional<PrioritizeSummary>& summary) {
    static const std::string nothing = "Nothing to group or move.";
    if (!summary) return nothing;
    std::vector<std::string> sentences;
    const bool grouped = !summary->groups.empty();
    if (summary->groups.size() == 1) {
        const auto& group = summary->groups.front();
        std::string s = counted(group.count, "task", "tasks");
        s += group.title.empty() ? " became one." : " became one: " + group.title + ".";
        sentences.push_back(std::move(s));
    } else if (grouped) {
        // Several groups are reported as totals without titles: two groups of 3 and 4 tasks give
        // "Two groups formed from seven tasks."
        std::int64_t tasks = 0;
        for (const auto& group : summary->groups) tasks += group.count;
        sentences.push_back(counted(static_cast<std::int64_t>(summary->groups.size()), "group", "groups") +
            " formed from " + lowered(counted(tasks, "task", "tasks")) + ".");
    }
    // After a sentence about groups the word "tasks" is already there, so 3 moved tasks read
    // "Three moved."; on their own they read "Three tasks moved."
    if (summary->moved >= 1)
        sentences.push_back(
            (grouped ? numberWord(summary->moved) : counted(summary->moved, "task", "tasks")) + " moved.");
    if (summary->done && *summary->done >= 1)
        sentences.push_back(*summary->done == 1
                ? "One was already handled and is ticked off."
                : numberWord(*summary->done) + " were already handled and are ticked off.");
    if (summary->audio >= 1) sentences.push_back(counted(summary->audio, "summary", "summaries") + " added.");
    if (summary->target) {
        const auto& t = *summary->target;
        std::string s = std::to_string(t.reached) + (t.reached == 1 ? " task" : " tasks") + " now, not counting pinned";
        // The asked number appears only when it was missed: reaching 12 for 10 ends in "the
        // closest it could get to 10".
        if (t.asked != t.reached) s += ", the closest it could get to " + std::to_string(t.asked);
        sentences.push_back(s + ".");
    }
    if (sentences.empty()) return nothing;
    std::string out;
    for (const std::string& s : sentences) {
        if (!out.empty()) out += ' ';
        out += s;
    }
    return out;
}

// Looks for the reason in the log first, then in the trimmed error, then falls back to the fixed
// sentence.
std::string failureSentence(const PrioritizeJobDoc& job) {
    if (job.log) {
        // Read from the end, so the latest failure decides. If its text is empty the search stops
        // there: an older failure line is not shown in its place.
        for (auto it = job.log->rbegin(); it != job.log->rend(); ++it) {
            if (it->tone != "fail") continue;
            if (!it->text.empty()) return it->text;
            break;
        }
    }
    if (job.error) {
        std::string trimmed = text::trimmedWhitespace(*job.error);
        if (!trimmed.empty()) return trimmed;
    }
    return std::string(kDidNotWork);
}

// Works on a copy of the log and adds lines where the state calls for them. Times later than `now`
// do no harm to the titles, since clock and ago treat negative durations as zero.
LogView logView(const PrioritizeJobDoc& job, std::int64_t now, bool work) {
    LogView view;
    view.lines = job.log.value_or(std::vector<PrioritizeLogLine>{});
    const std::int64_t c = job.created_at;
    // Taken before any line is added, so it tells whether the job itself logged anything.
    const bool empty = view.lines.empty();
    // Differences of outside times are taken without overflow.
    const auto since = saturatingSub;
    switch (job.state) {
    case PrioritizeJobState::queued:
        // For the first eight seconds waiting counts as normal; after that the line becomes a
        // warning that says what the job waits for. Either line goes after whatever the log
        // already holds.
        if (since(now, c) <= 8'000)
            view.lines.push_back(line(c, "Starting.", std::nullopt));
        else
            view.lines.push_back(line(c,
                work ? "Waiting for your Mac to pick this up. It needs to be awake and online "
                       "with the Quillmere Mac app open."
                     : "Waiting for a free slot to start.",
                "warn"));
        view.title = "Waiting to start, " + clock(since(now, c));
        view.state = LogState::waiting;
        break;
    case PrioritizeJobState::running:
    // An unknown state is shown as running. The placeholder line appears only for an empty log,
    // and the title counts from creation, so it includes the time spent waiting.
    case PrioritizeJobState::unknown:
        if (empty) view.lines.push_back(line(job.started_at.value_or(c), "Working on it.", std::nullopt));
        view.title = "Prioritizing, " + clock(since(now, c));
        view.state = LogState::running;
        break;
    case PrioritizeJobState::done: {
        // Without a finish time the creation time stands in, and the title then reports a duration
        // of 0:00.
        const std::int64_t f = job.finished_at.value_or(c);
        const std::optional<PrioritizeSummary> summary = job.record ? job.record->summary : std::nullopt;
        if (empty) view.lines.push_back(line(f, reportSentence(summary), "done"));
        // An undone job keeps the state done and is told apart by undone_at alone. The undo line
        // follows the job's own lines, and title and state change with it.
        if (job.undone_at) {
            view.lines.push_back(line(*job.undone_at, "Undone: everything was put back as it was.", "done"));
            view.title = "Undone, " + ago(since(now, *job.undone_at));
            view.state = LogState::undone;
        } else {
            view.title = "Prioritized " + ago(since(now, f)) + ", in " + clock(since(f, c));
            view.state = LogState::done;
        }
        break;
    }
    case PrioritizeJobState::failed: {
        const std::int64_t f = job.finished_at.value_or(c);
        const bool hasFail = std::any_of(
            view.lines.begin(), view.lines.end(), [](const PrioritizeLogLine& l) { return l.tone == "fail"; });
        // Ensures that a failed job shows at least one failure line; one already in the log is not
        // doubled.
        if (!hasFail)
            view.lines.push_back(
                line(f, job.error && !job.error->empty() ? *job.error : std::string(kDidNotWork), "fail"));
        view.title = "Didn't finish, " + ago(since(now, f));
        view.state = LogState::failed;
        break;
    }
    }
    return view;
}

// Gives no range when fewer than two tasks could stand at the top, as there is nothing to choose.
// A negative `liftable` counts as 0.
std::optional<ClosedRange> targetBounds(std::int64_t active, std::int64_t liftable) {
    const std::int64_t total = saturatingAdd(active, std::max<std::int64_t>(liftable, 0));
    if (total < 2) return std::nullopt;
    // The cap limits what lifting may add but does not push the range below the present number: 5
    // active and 40 liftable give 1 to 30, while 35 active and 10 liftable give 1 to 35.
    return ClosedRange{1, std::max(std::min(total, targetCap), active)};
}

// Walks down from each active task with an explicit stack, so deep nesting does not use up the
// call stack. If A has children B and a pinned C, B has D and C has E, the result is 2, for B and
// D. The sets and stack refer to strings and tasks inside `board`, which must not change during
// the walk.
std::int64_t liftable(const BoardModel& board) {
    std::int64_t count = 0;
    std::unordered_set<std::string_view> visited;
    std::vector<const TaskDoc*> stack;
    for (const TaskDoc& top : board.active) {
        visited.insert(top.id);
        stack.push_back(&top);
        while (!stack.empty()) {
            const TaskDoc* task = stack.back();
            stack.pop_back();
            auto it = board.byParent.find(std::optional<std::string>(task->id));
            if (it == board.byParent.end()) continue;
            for (const TaskDoc& child : it->second) {
                // A pinned child is neither counted nor descended into. The visited set keeps a
                // task from being counted twice and ends the walk when parent links form a circle.
                if (child.pinned || !visited.insert(child.id).second) continue;
                ++count;
                stack.push_back(&child);
            }
        }
    }
    return count;
}

// Needs a finished job that was not undone, less than 24 hours after its finish; at exactly 24
// hours the offer ends.
bool canUndo(const std::optional<PrioritizeJobDoc>& job, std::int64_t now) {
    if (!job || job->state != PrioritizeJobState::done || job->undone_at || !job->finished_at) return false;
    std::int64_t elapsed = 0;
    // When the difference does not fit in 64 bits its sign still decides: a finish far in the
    // future counts as recent, one far in the past as expired.
    if (__builtin_sub_overflow(now, *job->finished_at, &elapsed)) return now < *job->finished_at;
    return elapsed < kDayMs;
}

// A live job counts as sweeping for less than ten minutes from its creation, so one that got stuck
// does not hold the board in that state for good.
bool isSweeping(const std::optional<PrioritizeJobDoc>& job, std::int64_t now) {
    if (!job || !isLive(job->state)) return false;
    std::int64_t elapsed = 0;
    if (__builtin_sub_overflow(now, job->created_at, &elapsed)) return now < job->created_at;
    return elapsed < 600'000;
}

std::string undoLabel(std::int64_t, std::int64_t) { return "Undo last prioritize"; }

std::optional<std::string> summaryAudioURL(const std::optional<std::string>& canvasText) {
    if (!canvasText) return std::nullopt;
    std::string_view rest = *canvasText;
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\n' || rest.front() == '\t'))
        rest.remove_prefix(1);
    if (!rest.starts_with("[audio player")) return std::nullopt;
    // Only the first line is read, up to its last closing bracket, so text further down the canvas
    // has no influence.
    const std::string_view first = rest.substr(0, rest.find('\n'));
    const std::size_t close = first.rfind(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view before = first.substr(0, close);
    // The last colon followed by a blank marks the start of the address, so a title may contain
    // such a pair itself. The colon after a scheme has no blank behind it and does not match.
    const std::size_t colon = before.rfind(": ");
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view address = before.substr(colon + 2);
    while (!address.empty() && (address.front() == ' ' || address.front() == '\t')) address.remove_prefix(1);
    while (!address.empty() && (address.back() == ' ' || address.back() == '\t')) address.remove_suffix(1);
    if (address.empty()) return std::nullopt;
    // An address: a scheme (a letter, then letters, digits, "+", "-" or "."), ":", then printable
    // characters without blanks or the characters an address never holds.
    const std::size_t schemeEnd = address.find(':');
    if (schemeEnd == std::string_view::npos || schemeEnd == 0 || !std::isalpha(static_cast<unsigned char>(address[0])))
        return std::nullopt;
    for (char c : address.substr(0, schemeEnd))
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    for (char c : address) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
            c == '{' || c == '|' || c == '}')
            return std::nullopt;
    }
    // The scheme is compared in lower case, so capitals are accepted, but the address is returned
    // as it was written.
    const std::string scheme = lowered(std::string(address.substr(0, schemeEnd)));
    if (scheme != "https" && scheme != "http") return std::nullopt;
    return std::string(address);
}

}  // namespace quillmere::core::Prioritize
