#include "core/board/BoardModel.h"

#include "core/text/TextOrder.h"
#include "core/board/Unread.h"
#include "core/wakes/WakeModel.h"
#include "core/wakes/ZoneCalendar.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <tuple>
#include <unordered_set>
#include <utility>

namespace quillmere::core {

namespace {

bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The first eight bytes of a text as a number in the bytes' order, missing bytes read as 0. Two
// texts whose prefixes differ are ordered by them; equal prefixes leave the order to the texts.
std::uint64_t prefixOf(std::string_view text, std::size_t from = 0) {
    std::uint64_t value = 0;
    for (std::size_t i = from; i < from + 8; ++i)
        value = value << 8 | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
    return value;
}

// A task as the sorts see it: its position's prefix inline, so most comparisons stay in these
// small records and never reach the document.
struct Keyed {
    std::uint64_t position = 0;  // prefixOf(position)
    const TaskDoc* task = nullptr;
    bool ascii = false;   // the position is ASCII, where text order is byte order
    bool open = false;    // neither completed nor placed as snoozed
    bool pinned = false;  // the document's pin
};

// A child by its parent id, in the byte order of the map's keys; the first sixteen bytes inline,
// and the id itself at hand so making the map's key does not go back to the document.
struct Child {
    std::uint64_t parentHigh = 0;
    std::uint64_t parentLow = 0;
    std::string_view parent;
    Keyed keyed;
};

struct Finished {
    std::int64_t at = 0;  // completed_at, absent counted as 0
    Keyed keyed;
};

// Ids decide only between equal keys, so they are read from the documents then.
bool idBefore(const Keyed& a, const Keyed& b) { return TextOrder::less(a.task->id, b.task->id); }

// Ascending by position, then by id, both in text order.
bool boardBefore(const Keyed& a, const Keyed& b) {
    if (a.ascii && b.ascii) {
        if (a.position != b.position) return a.position < b.position;
        if (const int c = a.task->position.compare(b.task->position); c != 0) return c < 0;
    } else if (const int c = TextOrder::compare(a.task->position, b.task->position); c != 0) {
        return c < 0;
    }
    return idBefore(a, b);
}

bool childBefore(const Child& a, const Child& b) {
    if (a.parentHigh != b.parentHigh) return a.parentHigh < b.parentHigh;
    if (a.parentLow != b.parentLow) return a.parentLow < b.parentLow;
    if (const int c = a.parent.compare(b.parent); c != 0) return c < 0;
    return boardBefore(a.keyed, b.keyed);
}

// Frees a scratch list once its section is filled, so the scratch lists do not all stay beside the model.
template <class T> void release(std::vector<T>& v) { std::vector<T>().swap(v); }

// The instant of the due day's midnight in the zone; the largest time when there is none.
std::int64_t snoozeKey(const TaskDoc& task, const DayCalendar& zone) {
    if (task.next_wake_at) return *task.next_wake_at;
    if (!task.schedule.due) return std::numeric_limits<std::int64_t>::max();
    const std::string_view day = std::string_view(task.schedule.due->wall).substr(0, 10);
    // A part that does not read keeps the calendar's default: 1970, January, the 1st.
    auto part = [&](std::size_t from, std::size_t length, std::int64_t fallback) {
        if (from >= day.size()) return fallback;
        return ZoneCalendar::parseInteger(day.substr(from, length)).value_or(fallback);
    };
    const std::int64_t year = part(0, 4, 1970);
    const std::int64_t month = part(5, 2, 1);
    const std::int64_t dayOfMonth = part(8, 2, 1);
    return ZoneCalendar::instantOf(year, month, dayOfMonth, 0, 0, zone)
        .value_or(std::numeric_limits<std::int64_t>::max());
}

bool sameList(const TaskList& a, const TaskList& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!BoardModel::drawsSame(a[i], b[i])) return false;
    return true;
}

}  // namespace

TaskList::TaskList(std::initializer_list<TaskDoc> tasks) {
    for (const TaskDoc& t : tasks) push_back(TaskDoc(t));
}

TaskList::TaskList(const TaskList& other) : tasks_(other.tasks_), mine_(other.mine_) {
    // Documents of the snapshot are shared; the other list's own ones are copied.
    for (std::size_t i = 0; i < mine_.size(); ++i) {
        if (!mine_[i]) continue;
        if (!own_) own_ = std::make_unique<std::deque<TaskDoc>>();
        own_->push_back(*tasks_[i]);
        tasks_[i] = &own_->back();
    }
}

TaskList& TaskList::operator=(const TaskList& other) {
    if (this != &other) *this = TaskList(other);
    return *this;
}

void TaskList::markAll() {
    if (mine_.empty()) mine_.assign(tasks_.size(), false);
}

TaskDoc& TaskList::operator[](std::size_t i) {
    markAll();
    if (!mine_[i]) {
        if (!own_) own_ = std::make_unique<std::deque<TaskDoc>>();
        own_->push_back(*tasks_[i]);
        tasks_[i] = &own_->back();
        mine_[i] = true;
    }
    // It points into own_, whose documents are not const.
    return *const_cast<TaskDoc*>(tasks_[i]);
}

void TaskList::push_back(TaskDoc task) {
    markAll();
    if (!own_) own_ = std::make_unique<std::deque<TaskDoc>>();
    own_->push_back(std::move(task));
    tasks_.push_back(&own_->back());
    mine_.push_back(true);
}

bool BoardModel::isSnoozed(const TaskDoc& task, std::string_view today) {
    return WakeModel::mode(task, today) == "snoozed";
}

namespace {

using TaskMap = std::map<std::string, TaskDoc, std::less<>>;

const TaskDoc& documentOf(const TaskDoc& task) { return task; }
const TaskDoc& documentOf(const TaskMap::value_type& entry) { return entry.second; }

}  // namespace

BoardModel::BoardModel(const TaskMap& tasks, std::string_view today, const DayCalendar& zone) {
    // One vector of the documents is a single allocation for all of them; a copy of the map would
    // be one node each.
    auto list = std::make_shared<std::vector<TaskDoc>>();
    list->reserve(tasks.size());
    for (const auto& [key, task] : tasks) list->push_back(task);
    build(*list, today, zone);
    snapshot_ = std::move(list);
}

BoardModel::BoardModel(TaskMap&& tasks, std::string_view today, const DayCalendar& zone) {
    // Moving a map hands over its nodes, so every document stays where the caller had it.
    auto map = std::make_shared<const TaskMap>(std::move(tasks));
    build(*map, today, zone);
    snapshot_ = std::move(map);
}

BoardModel::BoardModel(const std::vector<TaskDoc>& tasks, std::string_view today, const DayCalendar& zone) {
    auto list = std::make_shared<const std::vector<TaskDoc>>(tasks);
    build(*list, today, zone);
    snapshot_ = std::move(list);
}

BoardModel::BoardModel(std::vector<TaskDoc>&& tasks, std::string_view today, const DayCalendar& zone) {
    auto list = std::make_shared<const std::vector<TaskDoc>>(std::move(tasks));
    build(*list, today, zone);
    snapshot_ = std::move(list);
}

BoardModel::BoardModel(
    std::shared_ptr<const std::vector<TaskDoc>> tasks, std::string_view today, const DayCalendar& zone) {
    if (!tasks) tasks = std::make_shared<const std::vector<TaskDoc>>();
    build(*tasks, today, zone);
    snapshot_ = std::move(tasks);
}

template <class Tasks> void BoardModel::build(const Tasks& tasks, std::string_view today, const DayCalendar& zone) {
    // One pass reads every task's placement and keys; the sorts after it work on these small
    // records, so they seldom reach the large documents and never ask a task's status twice.
    std::vector<Keyed> top;
    std::vector<Child> children;
    std::vector<std::pair<std::int64_t, Keyed>> snoozedKeys;
    std::vector<Finished> finished;
    for (const auto& entry : tasks) {
        const TaskDoc& task = documentOf(entry);
        if (task.deleted_at) continue;
        const bool isSnoozedTask = !task.completed && isSnoozed(task, today);
        const Keyed keyed{
            prefixOf(task.position), &task, isASCII(task.position), !task.completed && !isSnoozedTask, task.pinned};
        if (task.completed)
            finished.push_back(Finished{task.completed_at.value_or(0), keyed});
        else if (isSnoozedTask)
            snoozedKeys.emplace_back(snoozeKey(task, zone), keyed);
        if (!task.parent_id)
            top.push_back(keyed);
        else if (!task.completed && !isSnoozedTask)
            children.push_back(Child{prefixOf(*task.parent_id), prefixOf(*task.parent_id, 8), *task.parent_id, keyed});
    }

    std::sort(snoozedKeys.begin(), snoozedKeys.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return boardBefore(a.second, b.second);
    });
    snoozed.reserve(snoozedKeys.size());
    for (const auto& [key, k] : snoozedKeys) snoozed.push_back(k.task);
    release(snoozedKeys);

    std::sort(finished.begin(), finished.end(), [](const Finished& a, const Finished& b) {
        if (a.at != b.at) return a.at > b.at;
        return idBefore(a.keyed, b.keyed);
    });
    completed.reserve(finished.size());
    for (const Finished& f : finished) completed.push_back(f.keyed.task);
    release(finished);

    // The absent key sorts first, and the children come grouped by parent in the map's own key
    // order, so every entry goes in at the end of the map without a search.
    if (!top.empty()) {
        std::sort(top.begin(), top.end(), boardBefore);
        TaskList& list = byParent.emplace_hint(byParent.end(), std::nullopt, TaskList())->second;
        list.reserve(top.size());
        for (const Keyed& k : top) {
            list.push_back(k.task);
            if (k.open) (k.pinned ? pinned : active).push_back(k.task);
        }
    }
    release(top);

    std::sort(children.begin(), children.end(), childBefore);
    for (std::size_t from = 0; from < children.size();) {
        const std::string_view parent = children[from].parent;
        std::size_t to = from + 1;
        while (to < children.size() && children[to].parentHigh == children[from].parentHigh &&
            children[to].parentLow == children[from].parentLow && children[to].parent == parent)
            ++to;
        TaskList& list = byParent
                             .emplace_hint(byParent.end(), std::piecewise_construct,
                                 std::forward_as_tuple(std::in_place, parent), std::forward_as_tuple())
                             ->second;
        list.reserve(to - from);
        for (; from < to; ++from) list.push_back(children[from].keyed.task);
    }
}

const TaskList* BoardModel::childrenOf(std::string_view id) const {
    auto it = byParent.find(id);
    return it == byParent.end() ? nullptr : &it->second;
}

template <class F> bool BoardModel::walkDescendants(std::string_view id, F&& visit) const {
    std::unordered_set<std::string_view> visited{id};
    std::vector<const TaskDoc*> stack;
    auto pushChildren = [&](std::string_view parent) {
        if (const auto* children = childrenOf(parent))
            for (auto it = children->rbegin(); it != children->rend(); ++it) stack.push_back(&*it);
    };
    pushChildren(id);
    while (!stack.empty()) {
        const TaskDoc* task = stack.back();
        stack.pop_back();
        if (!visited.insert(task->id).second) continue;
        if (visit(*task)) return true;
        pushChildren(task->id);
    }
    return false;
}

std::vector<BoardRow> BoardModel::flattened(const TaskList& list) const {
    std::vector<BoardRow> rows;
    std::unordered_set<std::string_view> visited;
    std::vector<std::pair<const TaskDoc*, std::int64_t>> stack;
    for (const TaskDoc& top : list) {
        stack.emplace_back(&top, 0);
        while (!stack.empty()) {
            const auto [task, depth] = stack.back();
            stack.pop_back();
            if (!visited.insert(task->id).second) continue;
            rows.push_back(BoardRow{*task, depth});
            if (const auto* children = childrenOf(task->id))
                for (auto it = children->rbegin(); it != children->rend(); ++it) stack.emplace_back(&*it, depth + 1);
        }
    }
    return rows;
}

std::vector<TaskDoc> BoardModel::descendants(std::string_view id) const {
    std::vector<TaskDoc> out;
    walkDescendants(id, [&](const TaskDoc& task) {
        out.push_back(task);
        return false;
    });
    return out;
}

bool BoardModel::snoozedUnread(const TaskDoc& task) const {
    if (Unread::isUnread(task)) return true;
    return walkDescendants(task.id, [](const TaskDoc& d) { return Unread::isUnread(d); });
}

std::vector<TaskDoc> BoardModel::snoozedUnreadTasks() const {
    std::vector<TaskDoc> out;
    std::unordered_set<std::string_view> taken;
    // A subtree already walked from an earlier snoozed task gives nothing new when met again.
    std::unordered_set<std::string_view> walked;
    for (const TaskDoc& task : snoozed) {
        if (Unread::isUnread(task) && taken.insert(task.id).second) out.push_back(task);
        if (!walked.insert(task.id).second) continue;
        std::vector<const TaskDoc*> stack;
        auto pushChildren = [&](std::string_view parent) {
            if (const auto* children = childrenOf(parent))
                for (auto it = children->rbegin(); it != children->rend(); ++it) stack.push_back(&*it);
        };
        pushChildren(task.id);
        while (!stack.empty()) {
            const TaskDoc* d = stack.back();
            stack.pop_back();
            if (!walked.insert(d->id).second) continue;
            if (Unread::isUnread(*d) && taken.insert(d->id).second) out.push_back(*d);
            pushChildren(d->id);
        }
    }
    return out;
}

bool BoardModel::snoozedHasUnread() const {
    return std::any_of(snoozed.begin(), snoozed.end(), [&](const TaskDoc& task) { return snoozedUnread(task); });
}

std::optional<TaskDoc> BoardModel::firstActiveTask() const {
    if (!pinned.empty()) return pinned.front();
    if (!active.empty()) return active.front();
    return std::nullopt;
}

bool BoardModel::drawsSame(const TaskDoc& a, const TaskDoc& b) {
    return a.id == b.id && a.parent_id == b.parent_id && a.position == b.position && a.title == b.title &&
        a.status_label == b.status_label && a.completed == b.completed && a.completed_at == b.completed_at &&
        a.canceled_at == b.canceled_at && a.priority == b.priority && a.labels == b.labels && a.pinned == b.pinned &&
        a.pinned_at == b.pinned_at && a.schedule == b.schedule && a.links == b.links &&
        a.attachments == b.attachments && a.engine == b.engine && a.auto_start == b.auto_start &&
        a.agent_state == b.agent_state && a.canvas_kind == b.canvas_kind && a.repeat == b.repeat &&
        a.share == b.share && a.deleted_at == b.deleted_at && a.canvas_text == b.canvas_text && a.color == b.color &&
        a.output_at == b.output_at && a.read_output_at == b.read_output_at;
}

bool operator==(const BoardModel& a, const BoardModel& b) {
    if (!sameList(a.pinned, b.pinned) || !sameList(a.active, b.active) || !sameList(a.snoozed, b.snoozed) ||
        !sameList(a.completed, b.completed))
        return false;
    if (a.byParent.size() != b.byParent.size()) return false;
    // Both maps keep their keys in one order, so with as many keys they hold the same keys exactly
    // when they agree entry by entry; walking them side by side needs no search per key.
    for (auto i = a.byParent.begin(), j = b.byParent.begin(); i != a.byParent.end(); ++i, ++j)
        if (i->first != j->first || !sameList(i->second, j->second)) return false;
    return true;
}

}  // namespace quillmere::core
