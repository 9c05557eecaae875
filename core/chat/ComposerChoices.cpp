/*
 * Remembers a composer pick per task and weighs it against the task's latest run. Effort and model
 * follow the same path: a store function loads the JSON text from the defaults, the shared
 * templates parse it into a list ordered oldest first, a new pick goes to the end, and the whole
 * list is written back. The preference values are never changed in place, since adding a pick
 * returns a new value. The static rules that choose between pick and run touch no storage, so
 * callers supply the run's data themselves.
 */
#include "core/chat/ComposerChoices.h"

#include <algorithm>
#include <unordered_set>

#include "core/chat/StoredNumber.h"
#include "core/documents/CoreError.h"
#include "core/documents/JSONValue.h"
#include "core/documents/WorkSteps.h"

namespace quillmere::core {

namespace {

// An exact, case-sensitive match, here and in the overload for lists known only at run time.
template <std::size_t N> bool among(const std::array<std::string_view, N>& accepted, std::string_view value) {
    return std::find(accepted.begin(), accepted.end(), value) != accepted.end();
}

bool among(const std::vector<std::string>& accepted, std::string_view value) {
    return std::find(accepted.begin(), accepted.end(), value) != accepted.end();
}

// Both preference sets share one stored shape: {"v": 1, "by_task": [{"task_id", <value>, "at"}]}, where
// <value> is "effort" or "model". Entry is the set's element type and `value` its member.
template <class Entry, std::size_t N>
std::vector<Entry> parsedEntries(const std::optional<std::string>& stored, std::string_view valueKey,
    std::string Entry::*value, const std::array<std::string_view, N>& accepted, std::size_t cap) {
    if (!stored) return {};
    JSONValue root;
    try {
        root = readWireJSON(*stored);
    } catch (const CoreError&) {
        return {};
    }
    const JSONValue* version = root.find("v");
    // A missing version compares as no match, as does one that is not a number. The 1 has to stay
    // equal to the one serializedEntries writes, or stored picks would be dropped on the next
    // load.
    if (!version || version->doubleValue() != std::optional<double>(1.0)) return {};
    const JSONValue* list = root.find("by_task");
    if (!list || !list->arrayValue()) return {};
    // A task named again replaces its earlier entry and moves to the end, and only the newest `cap`
    // entries are kept: walking the list from its end, the first entry met for each task is the one
    // that stands, and the walk stops once `cap` tasks are found.
    const JSONArray& elements = *list->arrayValue();
    std::vector<Entry> entries;
    std::unordered_set<std::string> seen;
    // For the entries A1, B1, A2 the walk keeps A2 and B1 and skips A1. Skipped entries do not
    // count towards cap, so bad or repeated ones take no room from good ones.
    for (auto it = elements.rbegin(); it != elements.rend() && entries.size() < cap; ++it) {
        WorkSteps::add();
        const JSONValue& element = *it;
        const JSONValue* task = element.find("task_id");
        const JSONValue* picked = element.find(valueKey);
        if (!task || !task->stringValue() || task->stringValue()->empty()) continue;
        if (!picked || !picked->stringValue() || !among(accepted, *picked->stringValue())) continue;
        // This comes after the validity checks on purpose. If a task's newest entry has an
        // unaccepted value, the task is not yet marked as seen, and its older valid entry can
        // still stand.
        if (!seen.insert(*task->stringValue()).second) continue;
        std::int64_t at = 0;
        // A missing or unreadable time becomes 0, and negative ones are raised to 0 below, so such
        // a pick loses to a run with a positive time.
        if (const JSONValue* stamp = element.find("at")) at = StoredNumber::saturatingInt64(*stamp).value_or(0);
        Entry entry;
        entry.task_id = *task->stringValue();
        entry.*value = *picked->stringValue();
        entry.at = std::max<std::int64_t>(at, 0);
        entries.push_back(std::move(entry));
    }
    // The walk collected newest first; the rest of the code relies on oldest first, as withEntry
    // drops from the front and latestOf searches from the back.
    std::reverse(entries.begin(), entries.end());
    return entries;
}

template <class Entry>
std::string serializedEntries(const std::vector<Entry>& entries, std::string_view valueKey, std::string Entry::*value) {
    JSONArray list;
    list.reserve(entries.size());
    for (const Entry& e : entries) {
        // The member pointer picks the field and valueKey names it, so both must be the same pair
        // that parsedEntries is given for this type.
        list.emplace_back(JSONObject{
            {"task_id", JSONValue(e.task_id)}, {std::string(valueKey), JSONValue(e.*value)}, {"at", JSONValue(e.at)}});
    }
    try {
        return writeWireJSON(JSONValue(JSONObject{{"v", JSONValue(1)}, {"by_task", JSONValue(std::move(list))}}));
    } catch (const CoreError&) {
        return std::string();
    }
}

template <class Entry> std::vector<Entry> withEntry(std::vector<Entry> entries, Entry entry, std::size_t cap) {
    // The erase reads entry.task_id, so it must run before entry is moved into the list. Removing
    // the old pick first also moves a task picked again to the end, which protects it from the
    // cap.
    std::erase_if(entries, [&](const Entry& e) { return e.task_id == entry.task_id; });
    entries.push_back(std::move(entry));
    // A new task added to 100 others makes 101, and the one at the front goes. Picking again for a
    // known task leaves the size unchanged, so nothing is dropped.
    if (entries.size() > cap) entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(cap));
    return entries;
}

template <class Entry> std::optional<Entry> latestOf(const std::vector<Entry>& entries, std::string_view taskId) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->task_id == taskId) return *it;
    }
    return std::nullopt;
}

}  // namespace

// ---- effort ------------------------------------------------------------------------------------

ComposerEffortPrefs ComposerEffortPrefs::parse(const std::optional<std::string>& stored) {
    return {parsedEntries(stored, "effort", &TaskEffort::effort, PICKS, TASK_CAP)};
}

std::string ComposerEffortPrefs::serialized() const {
    return serializedEntries(by_task, "effort", &TaskEffort::effort);
}

ComposerEffortPrefs ComposerEffortPrefs::withTaskEffort(
    std::string_view taskId, std::string_view effort, std::int64_t at) const {
    // A refused pick returns an unchanged copy, so callers cannot tell it from an accepted one
    // except by comparing.
    if (taskId.empty() || !among(PICKS, effort)) return *this;
    return {withEntry(by_task, TaskEffort{std::string(taskId), std::string(effort), at}, TASK_CAP)};
}

std::optional<ComposerEffortPrefs::TaskEffort> ComposerEffortPrefs::taskPick(std::string_view taskId) const {
    return latestOf(by_task, taskId);
}

std::string ComposerEffortPrefs::effectiveEffort(const std::optional<std::string>& picked,
    std::optional<std::int64_t> pickedAt, const std::optional<std::string>& latestRunEffort,
    std::optional<std::int64_t> latestRunAt) {
    // A run counts by its time alone, even without an effort. wire sends "auto" as no value, so a
    // run lacking an effort is read as "auto" instead of being ignored.
    const bool runCounts = latestRunAt.has_value();
    const std::string runEffort = latestRunEffort && among(PICKS, *latestRunEffort) ? *latestRunEffort : "auto";
    if (picked && among(PICKS, *picked)) {
        // A pick without a time counts as made at 0. Pick at 50 and run at 60 gives the run's
        // effort; both at 60 gives the pick.
        if (runCounts && pickedAt.value_or(0) < *latestRunAt) return runEffort;
        return *picked;
    }
    return runCounts ? runEffort : "auto";
}

std::optional<std::string> ComposerEffortPrefs::wire(std::string_view effort) {
    if (effort == "auto") return std::nullopt;
    return std::string(effort);
}

namespace ComposerEffortStore {

ComposerEffortPrefs load(const DefaultsStore& defaults) {
    return ComposerEffortPrefs::parse(defaults.stringForKey(ComposerEffortPrefs::KEY));
}

std::optional<ComposerEffortPrefs::TaskEffort> chatPick(std::string_view taskId, const DefaultsStore& defaults) {
    return load(defaults).taskPick(taskId);
}

void rememberChat(std::string_view taskId, std::string_view effort, std::int64_t at, DefaultsStore& defaults) {
    // The full list is read, changed and rewritten, so entries that parsing rejected vanish from
    // the store here, even when the new pick itself is refused.
    defaults.setString(ComposerEffortPrefs::KEY, load(defaults).withTaskEffort(taskId, effort, at).serialized());
}

}  // namespace ComposerEffortStore

// ---- model -------------------------------------------------------------------------------------

ComposerModelPrefs ComposerModelPrefs::parse(const std::optional<std::string>& stored) {
    return {parsedEntries(stored, "model", &TaskModel::model, AGENT_MODELS, TASK_CAP)};
}

std::string ComposerModelPrefs::serialized() const { return serializedEntries(by_task, "model", &TaskModel::model); }

ComposerModelPrefs ComposerModelPrefs::withTaskModel(
    std::string_view taskId, std::string_view model, std::int64_t at) const {
    // Checked against AGENT_MODELS, the full accepted set; whether a model is on offer at the
    // moment is decided later, in effectiveChatModel.
    if (taskId.empty() || !among(AGENT_MODELS, model)) return *this;
    return {withEntry(by_task, TaskModel{std::string(taskId), std::string(model), at}, TASK_CAP)};
}

std::optional<std::string> ComposerModelPrefs::taskModel(std::string_view taskId) const {
    const auto entry = latestOf(by_task, taskId);
    if (!entry) return std::nullopt;
    return entry->model;
}

std::optional<ComposerModelPrefs::Pick> ComposerModelPrefs::taskPick(std::string_view taskId) const {
    const auto entry = latestOf(by_task, taskId);
    if (!entry) return std::nullopt;
    return Pick{entry->model, entry->at};
}

std::string ComposerModelPrefs::effectiveChatModel(const std::optional<std::string>& picked,
    std::optional<std::int64_t> pickedAt, const std::optional<std::string>& latestRunModel,
    std::optional<std::int64_t> latestRunAt, const std::vector<std::string>& models, std::string_view fallback) {
    // Unlike for effort, a run whose model is missing or not on offer does not count at all. A
    // pick at 10 therefore stands against a run at 20 if that run's model is no longer in models.
    const bool pickCounts = picked && among(models, *picked);
    const bool runCounts = latestRunModel && among(models, *latestRunModel);
    // Missing times are 0 on both sides, so two undated choices tie and the pick wins.
    if (pickCounts && runCounts) return pickedAt.value_or(0) < latestRunAt.value_or(0) ? *latestRunModel : *picked;
    if (pickCounts) return *picked;
    if (runCounts) return *latestRunModel;
    // The fallback is returned without a check against models.
    return std::string(fallback);
}

std::string ComposerModelPrefs::chatModel(std::string_view taskId, const std::optional<std::string>& latestRunModel,
    std::optional<std::int64_t> latestRunAt, const std::vector<std::string>& models, std::string_view fallback) const {
    const auto pick = taskPick(taskId);
    // Without a remembered pick both the model and its time are passed as none, leaving the choice
    // to the run and the fallback.
    return effectiveChatModel(pick ? std::optional<std::string>(pick->model) : std::nullopt,
        pick ? std::optional<std::int64_t>(pick->at) : std::nullopt, latestRunModel, latestRunAt, models, fallback);
}

namespace ComposerModelStore {

ComposerModelPrefs load(const DefaultsStore& defaults) {
    return ComposerModelPrefs::parse(defaults.stringForKey(ComposerModelPrefs::KEY));
}

void save(const ComposerModelPrefs& prefs, DefaultsStore& defaults) {
    defaults.setString(ComposerModelPrefs::KEY, prefs.serialized());
}

std::optional<std::string> chatPick(std::string_view taskId, const DefaultsStore& defaults) {
    return load(defaults).taskModel(taskId);
}

std::optional<ComposerModelPrefs::Pick> chatPickTimed(std::string_view taskId, const DefaultsStore& defaults) {
    return load(defaults).taskPick(taskId);
}

void rememberChat(std::string_view taskId, std::string_view model, std::int64_t at, DefaultsStore& defaults) {
    save(load(defaults).withTaskModel(taskId, model, at), defaults);
}

}  // namespace ComposerModelStore

std::string newTaskModel(const std::vector<std::string>& models, std::string_view defaultModel) {
    // The empty test also guards front(), which is undefined on an empty vector. With models b and
    // c, default a gives b and default c gives c.
    if (models.empty() || among(models, defaultModel)) return std::string(defaultModel);
    return models.front();
}

}  // namespace quillmere::core
