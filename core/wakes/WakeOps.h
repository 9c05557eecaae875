#pragma once
// The operations that change a task's wakes and mode, as pure functions from a small model (mode and
// wakes) to a result: the new model, or a refusal with the exact text to show. The client's optimistic
// overlay and the seal hints run the same operations on the same input so their results agree:
// model(of:) takes the model out of a task document, one operation runs, and apply writes it back.
#include "core/documents/DayCalendar.h"
#include "core/documents/JSONValue.h"
#include "core/documents/TaskDoc.h"
#include "core/wakes/WakeModel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quillmere::core::WakeOps {

inline constexpr std::int64_t kMinimumLeadMs = 45'000;
inline constexpr std::size_t kPendingLimit = 20;
inline constexpr std::int64_t kRepeatSearchDays = 400;
inline constexpr std::string_view kIdAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

inline constexpr std::string_view kErrTooSoon = "A wake must be at least a minute from now.";
inline constexpr std::string_view kErrTooMany = "This task already has 20 wakes. Remove one first.";
inline constexpr std::string_view kErrNotPending = "That wake is not pending any more. List the wakes again.";
inline constexpr std::string_view kErrSnoozeDay = "Snooze to a day after today.";

struct Model {
    std::string mode;
    std::vector<TaskWake> wakes;

    bool operator==(const Model&) const = default;
};

struct Ok {
    Model model;
    bool operator==(const Ok&) const = default;
};
struct Refused {
    std::string text;
    bool operator==(const Refused&) const = default;
};

struct Result {
    std::variant<Ok, Refused> value;

    static Result ok(Model model) { return Result{Ok{std::move(model)}}; }
    static Result refused(std::string_view text) { return Result{Refused{std::string(text)}}; }
    // The carried model of ok, none for a refusal.
    std::optional<Model> model() const;
    // The refusal text, none for ok.
    std::optional<std::string> refusal() const;
    bool operator==(const Result&) const = default;
};

// A new wake read from mutation arguments.
struct Input {
    std::string id;
    std::optional<std::int64_t> at;
    std::optional<std::string> day;
    std::optional<std::string> time;
    std::optional<TaskWake::WakeRepeat> repeat;
    std::string reason;
    std::string note;
    bool agent = false;

    bool operator==(const Input&) const = default;
};

// A field of an edit with three states: the outer none is "not given", an inner none is "given as
// nothing" (clear it), a value is "given with it".
template <class T> using Edit = std::optional<std::optional<T>>;

struct Change {
    Edit<std::int64_t> at;
    Edit<std::string> day;
    std::optional<std::string> time;
    Edit<TaskWake::WakeRepeat> repeat;
    std::optional<std::string> reason;
    std::optional<std::string> note;
    std::optional<bool> agent;

    bool operator==(const Change&) const = default;
};

// None without a text "id". An "at" that is not a number, not finite or outside 64 bits is absent.
std::optional<Input> input(const JSONObject& args);
// Never fails. An "at" that is not a number, not finite or outside 64 bits is given as nothing.
Change change(const JSONObject& args);

// A clock text "h:mm" (blanks and tabs around allowed): hour 0 to 23, minute 0 to 59.
std::optional<std::pair<int, int>> parseClock(std::string_view text);

// When a wake fires: its time and, for a day wake, its day; none when too early or not worked out.
struct Resolved {
    std::int64_t at = 0;
    std::optional<std::string> day;
    bool operator==(const Resolved&) const = default;
};
std::optional<Resolved> resolveTime(
    const Input& input, std::string_view taskId, const DayCalendar& tz, std::int64_t now);

Result add(const Model& model, const Input& input, std::string_view taskId, const DayCalendar& tz, std::int64_t now);
Result edit(const Model& model, std::string_view id, const Change& change, std::string_view taskId,
    const DayCalendar& tz, std::int64_t now);
Result remove(const Model& model, const std::optional<std::vector<std::string>>& ids, bool all);
Result skip(const Model& model, std::string_view id, std::string_view taskId, const DayCalendar& tz, std::int64_t now);
Result wakeUp(const Model& model);
Result setMode(const Model& model, std::string_view mode);
Result snoozeUntil(const Model& model, std::string_view day, std::string_view wakeId, std::string_view taskId,
    const DayCalendar& tz, std::int64_t now);

// 32-bit FNV-1a over whole UTF-16 code units, from `start`.
std::uint32_t wholeUnitHash(std::string_view text, std::uint32_t start = 2166136261u);
// A 26-character wake id that every client derives alike from the task id and a seed.
std::string derivedWakeId(std::string_view taskId, std::string_view seed);

// The model of a task document on the given day.
Model model(const TaskDoc& task, std::string_view today);
// The document with the model written back, with everything that follows from it: completion,
// the snoozed-until mark, the repeat rule, the next wake time, the pin and the edit stamps.
TaskDoc apply(const Model& model, const TaskDoc& task, const DayCalendar& tz, std::int64_t now);

}  // namespace quillmere::core::WakeOps
