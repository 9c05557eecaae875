#pragma once
// The board's four sections (pinned, active, snoozed, completed) and the children each task shows,
// fixed alike for every client from the user's task documents and today's day. Two models compare
// equal when they draw the same, so a view can tell from the comparison whether it must redraw.
// Every walk over parent links keeps a visited set, so a looping or very deep tree still ends and
// nothing recurses over it. The sections and children lists point into one snapshot of the task
// documents, which copies of a model share, so a large board is held once. A caller done with its
// map or vector of documents moves it in whole, and the snapshot is that very container.
#include "core/documents/DayCalendar.h"
#include "core/documents/TaskDoc.h"

#include <algorithm>
#include <compare>
#include <deque>
#include <initializer_list>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::core {

struct BoardRow {
    TaskDoc task;
    std::int64_t depth = 0;

    const std::string& id() const { return task.id; }
    bool operator==(const BoardRow&) const = default;
};

// A list of task documents held by pointer into a model's snapshot; reads like a vector of them.
// A list filled or changed by hand (a test's board, say) holds its own copies of the documents it
// was given or had changed, so the snapshot is never written through it.
class TaskList {
public:
    class iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = TaskDoc;
        using difference_type = std::ptrdiff_t;
        using pointer = const TaskDoc*;
        using reference = const TaskDoc&;

        iterator() = default;
        explicit iterator(const TaskDoc* const* at) : at_(at) { }
        reference operator*() const { return **at_; }
        pointer operator->() const { return *at_; }
        reference operator[](difference_type n) const { return *at_[n]; }
        iterator& operator++() {
            ++at_;
            return *this;
        }
        iterator operator++(int) { return iterator(at_++); }
        iterator& operator--() {
            --at_;
            return *this;
        }
        iterator operator--(int) { return iterator(at_--); }
        iterator& operator+=(difference_type n) {
            at_ += n;
            return *this;
        }
        iterator& operator-=(difference_type n) {
            at_ -= n;
            return *this;
        }
        friend iterator operator+(iterator i, difference_type n) { return i += n; }
        friend iterator operator+(difference_type n, iterator i) { return i += n; }
        friend iterator operator-(iterator i, difference_type n) { return i -= n; }
        friend difference_type operator-(iterator a, iterator b) { return a.at_ - b.at_; }
        friend bool operator==(iterator a, iterator b) = default;
        friend auto operator<=>(iterator a, iterator b) = default;

    private:
        const TaskDoc* const* at_ = nullptr;
    };
    using const_iterator = iterator;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using value_type = TaskDoc;
    using size_type = std::size_t;

    TaskList() = default;
    TaskList(std::initializer_list<TaskDoc> tasks);
    TaskList(const TaskList& other);
    TaskList(TaskList&&) noexcept = default;
    TaskList& operator=(const TaskList& other);
    TaskList& operator=(TaskList&&) noexcept = default;

    iterator begin() const { return iterator(tasks_.data()); }
    iterator end() const { return iterator(tasks_.data() + tasks_.size()); }
    reverse_iterator rbegin() const { return reverse_iterator(end()); }
    reverse_iterator rend() const { return reverse_iterator(begin()); }
    std::size_t size() const { return tasks_.size(); }
    bool empty() const { return tasks_.empty(); }
    const TaskDoc& operator[](std::size_t i) const { return *tasks_[i]; }
    // The list's own copy of the i-th document, made on first use.
    TaskDoc& operator[](std::size_t i);
    const TaskDoc& front() const { return *tasks_.front(); }
    const TaskDoc& back() const { return *tasks_.back(); }

    // A document of the snapshot, which must outlive the list.
    void push_back(const TaskDoc* task) {
        tasks_.push_back(task);
        if (!mine_.empty()) mine_.push_back(false);
    }
    // A document the list keeps itself.
    void push_back(TaskDoc task);
    void reserve(std::size_t n) {
        tasks_.reserve(n);
        if (!mine_.empty()) mine_.reserve(n);
    }
    // Reordering the pointers keeps every document where it is.
    template <class Less> void sort(Less less);

private:
    // Marks every entry as the snapshot's, so the first own document can be flagged.
    void markAll();

    std::vector<const TaskDoc*> tasks_;
    // Per entry: whether it points into own_. Empty while every entry is the snapshot's, which is
    // how a built model's lists stay one allocation each.
    std::vector<bool> mine_;
    std::unique_ptr<std::deque<TaskDoc>> own_;  // stable addresses as it grows
};

template <class Less> void TaskList::sort(Less less) {
    if (mine_.empty()) {
        std::sort(tasks_.begin(), tasks_.end(), [&](const TaskDoc* a, const TaskDoc* b) { return less(*a, *b); });
        return;
    }
    std::vector<std::size_t> order(tasks_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return less(*tasks_[a], *tasks_[b]); });
    std::vector<const TaskDoc*> tasks(order.size());
    std::vector<bool> mine(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        tasks[i] = tasks_[order[i]];
        mine[i] = mine_[order[i]];
    }
    tasks_ = std::move(tasks);
    mine_ = std::move(mine);
}

struct BoardModel {
    TaskList pinned;     // top-level pinned open tasks, in board order
    TaskList active;     // top-level unpinned open tasks, in board order
    TaskList snoozed;    // snoozed tasks of any depth, in snooze order
    TaskList completed;  // completed tasks of any depth, newest completion first
    // The absent key: every top-level task that is not deleted; a task id: the children shown under it.
    // Found by a plain view of an id as well, so a walk over the tree copies no id to look it up.
    std::map<std::optional<std::string>, TaskList, std::less<>> byParent;

    BoardModel() = default;
    // `zone` is the calendar in which a due day's midnight orders the snoozed tasks. Documents
    // passed by reference are copied once into the model's snapshot; a container passed by rvalue
    // becomes the snapshot itself, none of its documents copied or moved; a caller that holds them
    // shared hands them over.
    BoardModel(
        const std::vector<TaskDoc>& tasks, std::string_view today, const DayCalendar& zone = DayCalendar::device());
    BoardModel(std::vector<TaskDoc>&& tasks, std::string_view today, const DayCalendar& zone = DayCalendar::device());
    BoardModel(std::shared_ptr<const std::vector<TaskDoc>> tasks, std::string_view today,
        const DayCalendar& zone = DayCalendar::device());
    BoardModel(const std::map<std::string, TaskDoc, std::less<>>& tasks, std::string_view today,
        const DayCalendar& zone = DayCalendar::device());
    BoardModel(std::map<std::string, TaskDoc, std::less<>>&& tasks, std::string_view today,
        const DayCalendar& zone = DayCalendar::device());

    // Each task of the list at depth 0 followed, depth first, by the children it shows.
    std::vector<BoardRow> flattened(const TaskList& list) const;
    std::vector<TaskDoc> descendants(std::string_view id) const;
    bool snoozedUnread(const TaskDoc& task) const;
    std::vector<TaskDoc> snoozedUnreadTasks() const;
    bool snoozedHasUnread() const;
    std::optional<TaskDoc> firstActiveTask() const;

    // Whether two documents draw the same: only the fields the board shows take part.
    static bool drawsSame(const TaskDoc& a, const TaskDoc& b);
    friend bool operator==(const BoardModel& a, const BoardModel& b);

    // The status that places a task: "snoozed" exactly when the wake model's mode says so.
    static bool isSnoozed(const TaskDoc& task, std::string_view today);

private:
    // Owns the documents the lists point into: a vector of them or a map of id to them.
    std::shared_ptr<const void> snapshot_;

    // `tasks` is the container snapshot_ owns.
    template <class Tasks> void build(const Tasks& tasks, std::string_view today, const DayCalendar& zone);
    const TaskList* childrenOf(std::string_view id) const;
    // Visits the descendants of `id` in pre-order; stops early when `visit` returns true.
    template <class F> bool walkDescendants(std::string_view id, F&& visit) const;
};

}  // namespace quillmere::core
