#include "core/sync/Overlay.h"

#include "core/board/FractionalIndex.h"
#include "core/documents/DayCalendar.h"
#include "core/documents/WireAssign.h"
#include "core/documents/WireCoding.h"
#include "core/sync/DoneHold.h"
#include "core/wakes/RecurrenceEvaluator.h"
#include "core/wakes/Snooze.h"
#include "core/wakes/WakeModel.h"
#include "core/wakes/WakeOps.h"
#include "core/wakes/ZoneCalendar.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <deque>
#include <memory_resource>
#include <unordered_set>
#include <utility>

namespace quillmere::core {

namespace {

using Overlay::TaskMap;

constexpr std::size_t kAncestorLimit = 20;
constexpr std::int64_t kRepeatLimitDays = 400;

// The device's calendar, read once per projection and only when an argument does not name one.
class Context {
public:
    explicit Context(const Overlay::WallClock& clock) : clock_(clock) { }
    const DayCalendar& device() {
        if (!device_) device_ = DayCalendar::device();
        return *device_;
    }
    std::int64_t now() const { return clock_ ? clock_() : Overlay::systemNowMs(); }

private:
    const Overlay::WallClock& clock_;
    std::optional<DayCalendar> device_;
};

std::optional<bool> boolArg(const JSONObject& args, std::string_view key) {
    auto it = args.find(key);
    return it == args.end() ? std::nullopt : it->second.boolValue();
}

DayCalendar zoneOf(const JSONObject& args, Context& ctx) {
    if (const auto* tz = stringMember(args, "tz"); tz && ZoneCalendar::isKnownZone(*tz)) return DayCalendar{*tz};
    return ctx.device();
}

// The defaults of a created document (Overlay::creationDefaults) as a typed document, with an empty
// id and title and its two times 0, the only parts of the defaults that vary.
const TaskDoc& createdDefaults() {
    static const TaskDoc defaults = [] {
        JSONObject object = Overlay::creationDefaults(0);
        object["id"] = "";
        object["title"] = "";
        return wire::fromJSON<TaskDoc>(JSONValue(std::move(object)));
    }();
    return defaults;
}

// The record a value describes, read straight from the tree; none when it does not decode or the
// writer refuses it.
template <class T> std::optional<T> fromValue(const JSONValue& value) {
    if (!isWireWritable(value)) return std::nullopt;
    try {
        return wire::fromJSON<T>(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

WallTime snoozeOf(std::string_view day) { return WallTime{std::string(day) + "T00:00:00", std::nullopt, true}; }

void raiseRead(TaskDoc& task) {
    if (task.output_at && *task.output_at >= 1 && (!task.read_output_at || *task.read_output_at < *task.output_at))
        task.read_output_at = task.output_at;
}

void replaceWakes(TaskDoc& task) {
    if (auto kept = DoneHold::anywayWakes(task)) {
        task.wakes = std::move(*kept);
        task.next_wake_at.reset();
    }
}

using Entry = TaskMap::value_type;

// The projection's nodes by id, for the lookups its steps make. Steps name the same few tasks again
// and again, and each walk down the map's tree to one of them meets nodes all over the board. A node
// once found is kept: nodes stay put, and a projection takes none out. An id not found is looked up
// in the map again next time, as a later step may add it; the place such a lookup found is kept for
// adding that id at once.
class Nodes {
public:
    explicit Nodes(TaskMap& tasks) : tasks_(tasks), slots_(kStartSlots, Slot{0, tasks.end()}), place_(tasks.end()) { }
    Nodes(const Nodes&) = delete;
    Nodes& operator=(const Nodes&) = delete;

    TaskMap::iterator end() const { return tasks_.end(); }
    std::size_t size() const { return tasks_.size(); }

    TaskMap::iterator find(std::string_view id) {
        const std::size_t hash = std::hash<std::string_view>{}(id);
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = hash & mask;
        for (; slots_[i].node != tasks_.end(); i = (i + 1) & mask)
            if (slots_[i].hash == hash && slots_[i].node->first == id) return slots_[i].node;
        const auto at = tasks_.lower_bound(id);
        if (at != tasks_.end() && at->first == id) {
            keep(Slot{hash, at});
            return at;
        }
        missed_ = id;
        place_ = at;
        return tasks_.end();
    }

    // Adds a document under an id the map lacks.
    TaskMap::iterator add(const std::string& id, TaskDoc&& doc) {
        const auto hint = id == missed_ ? place_ : tasks_.lower_bound(id);
        const auto at = tasks_.emplace_hint(hint, id, std::move(doc));
        keep(Slot{std::hash<std::string_view>{}(id), at});
        return at;
    }

private:
    struct Slot {
        std::size_t hash = 0;
        TaskMap::iterator node;
    };
    static constexpr std::size_t kStartSlots = 64;

    // Open addressing with linear probing, at most half full; the map's end marks a free slot.
    void keep(const Slot& slot) {
        if ((kept_ + 1) * 2 > slots_.size()) {
            std::vector<Slot> old(slots_.size() * 2, Slot{0, tasks_.end()});
            old.swap(slots_);
            for (const Slot& s : old)
                if (s.node != tasks_.end()) put(s);
        }
        put(slot);
        ++kept_;
    }
    void put(const Slot& slot) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = slot.hash & mask;
        while (slots_[i].node != tasks_.end()) i = (i + 1) & mask;
        slots_[i] = slot;
    }

    TaskMap& tasks_;
    std::vector<Slot> slots_;
    std::size_t kept_ = 0;
    std::string missed_;
    TaskMap::iterator place_;
};

// Which tasks name each parent, kept current as steps move, add or reparent tasks, so finding a
// task's children or siblings costs the size of that family, not of the board. The entries are the
// projection's own map nodes, which stay put while their documents change; each list is in id order,
// the map's order.
// A projection asks for the families of only the tasks its steps reach, a few of the board's, so the
// pass over the board files each task under the hash of its parent in one chain per bucket, a
// sequential append with no lookup; a family is gathered from its bucket's chain the first time it is
// asked for, and from then on is a list of its own, which steps change. The index lives only as long
// as its projection, so its lists and keys are carved from one arena that is let go at once.
class Family {
public:
    // One task of a family. Subtree walks ask every task they meet for its own family, most of them
    // leaves, and walk the same subtrees again step after step, so the answer is kept with the
    // member and its id is hashed only when the index has gained a family since.
    struct Member {
        const Entry* entry = nullptr;
        mutable const std::pmr::vector<Member>* own = nullptr;
        mutable std::uint64_t seen = 0;
    };
    using Members = std::pmr::vector<Member>;

    // Filled in the projection's first pass over the documents: `add` each entry in id order.
    explicit Family(std::size_t tasks)
        : arena_(kArenaStartBytes), families_(&arena_), slots_(kStartSlots, &arena_), top_(&arena_), none_(&arena_),
          keepLimit_(tasks + kKeptWalkSlack) {
        std::size_t buckets = 16;
        while (buckets < tasks) buckets *= 2;
        heads_.assign(buckets, kNoLink);
        links_.reserve(tasks);
        std::size_t words = 16;
        while (words * 64 < tasks * kFilterBitsPerTask) words *= 2;
        parents_.assign(words, 0);
    }
    Family(const Family&) = delete;
    Family& operator=(const Family&) = delete;
    explicit Family(const TaskMap& tasks) : Family(tasks.size()) {
        for (const Entry& entry : tasks) add(entry, entry.second.parent_id);
    }
    // Files an entry under `parent`, the parent it starts with. The text must stay as it is while the
    // index lives: the projection passes the parent of the board's own document, not of its copy,
    // which steps change.
    void add(const Entry& entry, const std::optional<std::string>& parent) {
        if (!parent) {
            top_.push_back(Member{&entry});
            return;
        }
        const std::size_t hash = hashOf(*parent);
        std::size_t& head = heads_[hash & (heads_.size() - 1)];
        parents_[(hash >> 6) & (parents_.size() - 1)] |= std::uint64_t{1} << (hash & 63);
        Link& link = links_.emplace_back();
        link.hash = hash;
        link.entry = &entry;
        link.next = head;
        // The text is checked when the family is gathered, long after this pass has left the
        // document, so a short one is kept in the link itself.
        if (parent->size() <= kInlineParent) {
            link.size = static_cast<std::uint32_t>(parent->size());
            std::memcpy(link.text, parent->data(), parent->size());
        } else {
            link.size = kInlineParent + 1;
            const std::string* text = &*parent;
            std::memcpy(link.text, &text, sizeof text);
        }
        head = links_.size() - 1;
    }

    // The buffers of a subtree walk, kept from one walk to the next: a projection walks subtrees
    // step after step, and each walk would otherwise grow its lists afresh.
    struct WalkBuffers {
        std::vector<const Members*> families;
        std::vector<const Entry*> entries;
    };
    WalkBuffers& walkBuffers() const { return walk_; }

    const Members& childrenOf(std::string_view parent) const {
        const Members* found = find(parent, hashOf(parent));
        return found ? *found : none_;
    }
    const Members& childrenOf(const std::optional<std::string>& parent) const {
        return parent ? childrenOf(std::string_view(*parent)) : top_;
    }
    // The children of a task in the map, by its place in its parent's family.
    const Members& childrenOf(const Member& member) const {
        if (member.seen != generation_) {
            member.own = find(member.entry->first, hashOf(member.entry->first));
            member.seen = generation_;
        }
        return member.own ? *member.own : none_;
    }

    // Whether `childrenOf(member)` answers without reading the member's id.
    bool knowsChildrenOf(const Member& member) const { return member.seen == generation_; }
    // Asks ahead for what `childrenOf(member)` reads: far ahead (`Stage::id`) the member's id, then
    // (`Stage::buckets`) the slot and the bucket its hash picks, then (`Stage::chain`) the first task
    // filed in that bucket. Each stage reads only what the one before asked for.
    enum class Stage { id, buckets, chain };
    void fetchChildrenOf(const Member& member, Stage stage) const {
        if (knowsChildrenOf(member)) return;
        if (stage == Stage::id) {
            __builtin_prefetch(&member.entry->first);
            return;
        }
        const std::size_t hash = hashOf(member.entry->first);
        const std::size_t bucket = hash & (heads_.size() - 1);
        if (stage == Stage::buckets) {
            __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
            __builtin_prefetch(&heads_[bucket]);
        } else if (const std::size_t head = heads_[bucket]; head != kNoLink) {
            __builtin_prefetch(&links_[head]);
        }
    }

    // Brings the index up to date for one task after a step that may have added it (`before` absent)
    // or changed its parent (`before` holds the parent it had).
    void sync(Nodes& tasks, TaskMap::const_iterator it, const std::optional<std::optional<std::string>>& before) {
        if (it == tasks.end()) return;
        const Entry* entry = &*it;
        if (before) {
            if (*before == entry->second.parent_id) return;
            auto& old = listOf(*before);
            auto at = std::lower_bound(old.begin(), old.end(), entry, byId);
            if (at != old.end() && at->entry == entry) {
                old.erase(at);
                changedBelow(tasks, *before);
            }
        }
        auto& list = listOf(entry->second.parent_id);
        auto at = std::lower_bound(list.begin(), list.end(), entry, byId);
        if (at == list.end() || at->entry != entry) {
            list.insert(at, Member{entry});
            changedBelow(tasks, entry->second.parent_id);
        }
    }

    // The last walk from a parent's family, kept while no family below it changes: a projection
    // deletes and completes the same subtrees step after step. None when there is none to reuse.
    const std::vector<const Entry*>* keptWalk(std::string_view parent, const Entry* root) const {
        const Kin* kin = findKin(parent, hashOf(parent));
        if (!kin || kin->walk == kNoWalk) return nullptr;
        const Walk& walk = walks_[kin->walk];
        return walk.root == root && walk.version == kin->version ? &walk.entries : nullptr;
    }
    // Walks are kept up to about one entry per task in all, so that walking from every task of a
    // long chain stays linear in memory.
    void keepWalk(std::string_view parent, const Entry* root, const std::vector<const Entry*>& entries) const {
        Kin* kin = findKin(parent, hashOf(parent));
        if (!kin) return;
        const std::size_t held = kin->walk == kNoWalk ? 0 : walks_[kin->walk].entries.size();
        if (keptEntries_ - held + entries.size() > keepLimit_) return;
        keptEntries_ = keptEntries_ - held + entries.size();
        if (kin->walk == kNoWalk) {
            kin->walk = walks_.size();
            walks_.emplace_back();
        }
        Walk& walk = walks_[kin->walk];
        walk.root = root;
        walk.version = kin->version;
        walk.entries.assign(entries.begin(), entries.end());
    }

private:
    static bool byId(const Member& a, const Entry* b) { return a.entry->first < b->first; }

    // A parent and its children, once gathered or first given one. Families are only ever added, to a
    // deque, so each stays where it is. `version` changes whenever this family or one below it gains
    // or loses a member; `walk` is the kept walk from it, if any.
    static constexpr std::size_t kNoWalk = static_cast<std::size_t>(-1);
    struct Kin {
        std::pmr::string parent;
        Members members;
        std::uint64_t version = 0;
        std::size_t walk = kNoWalk;
    };
    struct Walk {
        const Entry* root = nullptr;
        std::uint64_t version = 0;
        std::vector<const Entry*> entries;
    };
    // One task as the pass over the board filed it: the hash of its parent and that parent's text,
    // and the task filed before it in the same bucket. A text of up to `kInlineParent` bytes (a
    // UUID's length) is held in the link, one cache line; a longer one stays in the document.
    static constexpr std::size_t kNoLink = static_cast<std::size_t>(-1);
    static constexpr std::uint32_t kInlineParent = 36;
    struct Link {
        std::size_t hash = 0;
        const Entry* entry = nullptr;
        std::size_t next = kNoLink;
        // The text's length when it is held here, else `kInlineParent` + 1, and `text` holds the
        // address of the document's own.
        std::uint32_t size = 0;
        char text[kInlineParent] = {};
        std::string_view parentText() const {
            if (size <= kInlineParent) return std::string_view(text, size);
            const std::string* parent = nullptr;
            std::memcpy(&parent, text, sizeof parent);
            return *parent;
        }
    };
    static_assert(sizeof(Link) == 64, "a link fills one cache line");

    // A family gained or lost a member: every walk that reaches it, from it or from any task above
    // it, is out of date. The tasks above are followed by their parent links, each once however the
    // links loop. Only families already gathered can hold a walk.
    void changedBelow(Nodes& tasks, const std::optional<std::string>& parent) {
        ++changes_;
        std::optional<std::string_view> at;
        if (parent) at = *parent;
        for (std::size_t steps = 0; at && steps <= tasks.size(); ++steps) {
            if (Kin* kin = findKin(*at, hashOf(*at))) {
                if (kin->version == changes_) return;
                kin->version = changes_;
            }
            const auto it = tasks.find(*at);
            if (it == tasks.end() || !it->second.parent_id) return;
            at = *it->second.parent_id;
        }
    }
    // The gathered families by the hash of their parent, open addressing with linear probing, at
    // most half full.
    struct Slot {
        std::size_t hash = 0;
        Kin* kin = nullptr;
    };

    static std::size_t hashOf(std::string_view parent) noexcept { return std::hash<std::string_view>{}(parent); }

    Kin* findKin(std::string_view parent, std::size_t hash) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (!slot.kin) return nullptr;
            if (slot.hash == hash && slot.kin->parent == parent) return slot.kin;
        }
    }
    // The family of a parent: the gathered one, else the one gathered now from the tasks the pass
    // filed under it; none when the board had no task under it and no step gave it one.
    Members* find(std::string_view parent, std::size_t hash) const {
        Kin* kin = findKin(parent, hash);
        if (!kin) kin = gather(parent, hash);
        return kin ? &kin->members : nullptr;
    }
    Kin* gather(std::string_view parent, std::size_t hash) const {
        // Most tasks a walk meets are leaves: their bit in the filter, small enough to stay in the
        // cache, answers for most of them without a trip to the chains.
        if (!(parents_[(hash >> 6) & (parents_.size() - 1)] & (std::uint64_t{1} << (hash & 63)))) return nullptr;
        std::vector<const Entry*>& found = gathered_;
        found.clear();
        for (std::size_t at = heads_[hash & (heads_.size() - 1)]; at != kNoLink; at = links_[at].next) {
            const Link& link = links_[at];
            if (link.hash == hash && link.parentText() == parent) found.push_back(link.entry);
        }
        if (found.empty()) return nullptr;
        Kin& kin = makeKin(parent, hash);
        kin.members.reserve(found.size());
        // A chain runs from the last task filed to the first.
        for (auto it = found.rbegin(); it != found.rend(); ++it) kin.members.push_back(Member{*it});
        return &kin;
    }

    void place(const Slot& slot) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = slot.hash & mask;
        while (slots_[i].kin) i = (i + 1) & mask;
        slots_[i] = slot;
    }
    Kin& makeKin(std::string_view parent, std::size_t hash) const {
        Kin& kin = families_.emplace_back(Kin{std::pmr::string(parent, &arena_), Members(&arena_)});
        if (families_.size() * 2 > slots_.size()) {
            std::pmr::vector<Slot> old(slots_.size() * 2, &arena_);
            old.swap(slots_);
            for (const Slot& slot : old)
                if (slot.kin) place(slot);
        }
        place(Slot{hash, &kin});
        return kin;
    }

    Members& listOf(const std::optional<std::string>& parent) {
        if (!parent) return top_;
        const std::size_t hash = hashOf(*parent);
        if (Members* found = find(*parent, hash)) return *found;
        // A family the board did not have: a member may hold that its task has no children.
        ++generation_;
        return makeKin(*parent, hash).members;
    }

    static constexpr std::size_t kArenaStartBytes = 64 * 1024;
    static constexpr std::size_t kStartSlots = 64;

    // The families are gathered while the steps only read the index, so these change under `const`.
    mutable std::pmr::monotonic_buffer_resource arena_;
    mutable std::pmr::deque<Kin> families_;
    mutable std::pmr::vector<Slot> slots_;
    Members top_;
    Members none_;
    // The tasks as the pass filed them, and the last one filed in each bucket.
    std::vector<Link> links_;
    std::vector<std::size_t> heads_;
    // A bit for each parent hash the pass met (a Bloom filter of one hash): clear means no task of
    // the board names that parent.
    static constexpr std::size_t kFilterBitsPerTask = 8;
    std::vector<std::uint64_t> parents_;
    mutable std::vector<const Entry*> gathered_;
    // Counts the families that appeared with no task of the board under them; a member's cached
    // family is good while it was found in the current count (families are only ever added, and
    // each list stays put as the index grows).
    std::uint64_t generation_ = 1;
    mutable WalkBuffers walk_;
    // Counts the changes to the families, each change the version it gives the families it reaches.
    std::uint64_t changes_ = 0;
    mutable std::vector<Walk> walks_;
    static constexpr std::size_t kKeptWalkSlack = 1'024;
    std::size_t keepLimit_;
    mutable std::size_t keptEntries_ = 0;
};

// Live siblings of a parent (absent: the top level) in id order; callers find what they need by
// position in one pass instead of sorting.
std::vector<const TaskDoc*> liveSiblings(
    const Family& family, const std::optional<std::string>& parent, std::string_view without = {}) {
    std::vector<const TaskDoc*> out;
    const Family::Members& members = family.childrenOf(parent);
    // The siblings' documents lie scattered over the board's memory: the two parts read here are
    // asked for some siblings ahead.
    constexpr std::size_t kAhead = 8;
    const auto fetch = [&](std::size_t k) {
        const TaskDoc& doc = members[k].entry->second;
        __builtin_prefetch(&doc.deleted_at);
        __builtin_prefetch(&doc.parent_id);
    };
    for (std::size_t k = 0; k < std::min(members.size(), kAhead); ++k) fetch(k);
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i + kAhead < members.size()) fetch(i + kAhead);
        const Entry* entry = members[i].entry;
        if (entry->second.deleted_at || entry->second.parent_id != parent) continue;
        if (!without.empty() && entry->first == without) continue;
        out.push_back(&entry->second);
    }
    return out;
}

// The siblings ordered by position, ties kept in id order: `before(a, b)` for indices into the list.
bool positionedBefore(const std::vector<const TaskDoc*>& siblings, std::size_t a, std::size_t b) {
    const std::string& pa = siblings[a]->position;
    const std::string& pb = siblings[b]->position;
    return pa < pb || (pa == pb && a < b);
}

// The index of the last sibling in that order, or none.
std::optional<std::size_t> lastSibling(const std::vector<const TaskDoc*>& siblings) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < siblings.size(); ++i)
        if (!best || positionedBefore(siblings, *best, i)) best = i;
    return best;
}

// The sibling right after (or right before) sibling k in that order, or none.
std::optional<std::size_t> nextSibling(const std::vector<const TaskDoc*>& siblings, std::size_t k) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < siblings.size(); ++i)
        if (positionedBefore(siblings, k, i) && (!best || positionedBefore(siblings, i, *best))) best = i;
    return best;
}
std::optional<std::size_t> previousSibling(const std::vector<const TaskDoc*>& siblings, std::size_t k) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < siblings.size(); ++i)
        if (positionedBefore(siblings, i, k) && (!best || positionedBefore(siblings, *best, i))) best = i;
    return best;
}

std::optional<std::string> keyBetween(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    try {
        return FractionalIndex::keyBetween(a ? std::optional<std::string_view>(*a) : std::nullopt,
            b ? std::optional<std::string_view>(*b) : std::nullopt);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string keyAfterLast(const std::vector<const TaskDoc*>& siblings) {
    const auto last = lastSibling(siblings);
    auto key = keyBetween(last ? std::optional<std::string>(siblings[*last]->position) : std::nullopt, std::nullopt);
    return key ? *key : std::string("a0");
}

// The entries below the root, level by level, each once. Every task sits in exactly one family (its
// parent's), so a walk from the root meets each task at most once; only the root itself can come
// round again, when the parent links loop through it. `root` is the root's node in the map the index
// was built over (none when the map lacks it), so the walk compares no ids. The list is the index's
// own and holds until the next walk.
const std::vector<const Entry*>& descendantsOf(const Family& family, const Entry* root, std::string_view rootId) {
    if (const auto* kept = family.keptWalk(rootId, root)) return *kept;
    Family::WalkBuffers& buffers = family.walkBuffers();
    std::vector<const Entry*>& out = buffers.entries;
    out.clear();
    // The families still to walk, in the order their parents were found: taking them in turn gives
    // the level order. The walk reads the index only, so the lists stay where they are until it ends.
    std::vector<const Family::Members*>& families = buffers.families;
    families.assign(1, &family.childrenOf(rootId));
    for (std::size_t next = 0; next < families.size(); ++next) {
        // Finding a task's own family reads its id, in its node far from the others, then a slot and
        // a bucket its hash picks and a chain: asked for in stages, families ahead.
        using Stage = Family::Stage;
        for (const auto& [ahead, stage] : {std::pair{3, Stage::id}, {2, Stage::buckets}, {1, Stage::chain}})
            if (next + ahead < families.size())
                for (const Family::Member& member : *families[next + ahead]) family.fetchChildrenOf(member, stage);
        for (const Family::Member& child : *families[next]) {
            if (child.entry == root) continue;
            out.push_back(child.entry);
            if (const Family::Members& own = family.childrenOf(child); !own.empty()) families.push_back(&own);
        }
    }
    family.keepWalk(rootId, root, out);
    return out;
}

// Asks for the parts of the documents of a subtree that a step over it reads or writes first, some
// entries ahead of the one it is at: a subtree's documents lie scattered over the board's memory, and
// fetching each only when the step reaches it is most of the cost of such a step. Made, it asks for
// the entries the step starts with; `ahead(i)`, in the step's turn at entry `i`, for one further on.
// The requests are reads: the portable target has no prefetch for writing (the compiler drops one
// without a word), and a line read ahead is there to be written as well.
template <class Parts> class FetchAhead {
public:
    FetchAhead(const std::vector<const Entry*>& entries, Parts parts) : entries_(entries), parts_(parts) {
        for (std::size_t k = 0; k < std::min(entries_.size(), kAhead); ++k) parts_(entries_[k]->second);
    }
    void ahead(std::size_t i) const {
        if (i + kAhead < entries_.size()) parts_(entries_[i + kAhead]->second);
    }

private:
    static constexpr std::size_t kAhead = 16;
    const std::vector<const Entry*>& entries_;
    Parts parts_;
};

// The node stored under `id`, or none.
const Entry* entryAt(const TaskMap& tasks, std::string_view id) {
    const auto it = tasks.find(id);
    return it == tasks.end() ? nullptr : &*it;
}

// The projection's document behind an entry of its index: the index holds the nodes of the map
// passed here read-only, and the map is the caller's to change.
TaskDoc& docOf(TaskMap&, const Entry* entry) { return const_cast<TaskDoc&>(entry->second); }

bool isSnoozed(const TaskDoc& task, std::string_view today) {
    if (task.mode && (*task.mode == "active" || *task.mode == "snoozed" || *task.mode == "done"))
        return *task.mode == "snoozed";
    if (!task.schedule.due) return false;
    const std::string_view wall = task.schedule.due->wall;
    return today < wall.substr(0, std::min<std::size_t>(10, wall.size()));
}

std::int64_t scheduleEditedAt(const TaskDoc& task) {
    if (!task._fm) return 0;
    auto it = task._fm->find("schedule");
    return it == task._fm->end() ? 0 : it->second.t;
}

bool wakes(const TaskDoc& task, std::int64_t completionEdited, std::int64_t t) {
    const std::int64_t s = scheduleEditedAt(task);
    if (task.mode) return std::max(completionEdited, s) < t;
    return (s >= 1 && s < t) || (s < 1 && t >= 1);
}

void wake(TaskDoc& task) {
    task.schedule.due.reset();
    if (task.mode) task.mode = "active";
    if (task.pin_restore) {
        if (!task.pinned) {
            task.pinned = true;
            task.pinned_at = task.pin_restore;
        }
        task.pin_restore.reset();
    }
}

void revive(TaskMap& tasks, const Family& family, const std::string& x, std::int64_t t, Context& ctx) {
    auto found = tasks.find(x);
    if (found == tasks.end()) return;
    const std::string today = Snooze::todayYmd(t, ctx.device());
    const std::optional<std::int64_t> edited = found->second.completion_edited_at;
    TaskDoc copy = found->second;
    bool changed = false;
    bool reopened = false;
    bool reachable = true;
    if (copy.completed) {
        if ((!edited && t > 0) || (edited && *edited < t)) {
            copy.completed = false;
            copy.completed_at.reset();
            copy.completion_edited_at = t;
            if (copy.mode) copy.mode = "active";
            reopened = changed = true;
        } else {
            reachable = false;
        }
    }
    if (reachable && isSnoozed(copy, today) && wakes(copy, edited.value_or(0), t)) {
        wake(copy);
        changed = true;
    }

    bool stoppedAtParent = false;
    std::unordered_set<std::string> visited{x};
    std::optional<std::string> next = copy.parent_id;
    for (std::size_t depth = 0; depth < kAncestorLimit && next; ++depth) {
        auto ancestor = tasks.find(*next);
        if (ancestor == tasks.end() || ancestor->second.deleted_at || ancestor->second.completed) {
            stoppedAtParent = depth == 0;
            break;
        }
        if (!visited.insert(ancestor->first).second) break;
        TaskDoc& doc = ancestor->second;
        if (isSnoozed(doc, today) && wakes(doc, doc.completion_edited_at.value_or(0), t)) wake(doc);
        next = doc.parent_id;
    }

    if (stoppedAtParent && reopened) {
        copy.parent_id.reset();
        copy.position = keyAfterLast(liveSiblings(family, std::nullopt, x));
        changed = true;
    }
    if (changed) tasks[x] = std::move(copy);
}

void completeTask(TaskMap& tasks, const Family& family, Entry& named, const PendingMutation& p, const JSONObject& args,
    Context& ctx) {
    const std::int64_t ts = p.mutation.intent_ts;
    // The document is changed where it is stored. One stored under a key other than its own id is
    // changed as a copy that is then stored under its id, and the document under the other key stays
    // as it was.
    std::optional<TaskDoc> copy;
    if (named.first != named.second.id) copy = named.second;
    TaskDoc& task = copy ? *copy : named.second;
    const auto store = [&] {
        if (copy) tasks[copy->id] = std::move(*copy);
    };
    if (task.repeat) {
        const auto* todayArg = stringMember(args, "today");
        const std::string today = todayArg ? *todayArg : Snooze::todayYmd(ts, ctx.device());
        const std::string next =
            RecurrenceEvaluator::nextRepeatDate(task.repeat->cadence, task.id, today, kRepeatLimitDays);
        task.completed = false;
        task.completed_at.reset();
        task.pinned = false;
        task.pinned_at.reset();
        task.schedule.due = snoozeOf(next);
        task.repeat->last_done_on = today;
        task.updated_at = ts;
        raiseRead(task);
        store();
        return;
    }
    const auto& below = descendantsOf(family, copy ? entryAt(tasks, task.id) : &named, task.id);
    const bool cancel = boolArg(args, "cancel_wakes").value_or(false);
    if (!cancel) {
        std::vector<TaskDoc> copies;
        copies.reserve(below.size());
        for (const Entry* entry : below) copies.push_back(entry->second);
        if (auto h = DoneHold::hold(task, copies, zoneOf(args, ctx))) {
            task.completed = false;
            task.completed_at.reset();
            task.pinned = false;
            task.pinned_at.reset();
            task.schedule.due = snoozeOf(h->until);
            task.updated_at = ts;
            store();
            return;
        }
    }
    const auto complete = [&](TaskDoc& doc) {
        doc.completed = true;
        doc.completed_at = ts;
        raiseRead(doc);
        if (cancel) replaceWakes(doc);
    };
    complete(task);
    store();
    const FetchAhead fetch(below, [](const TaskDoc& doc) {
        __builtin_prefetch(&doc.completed);
        __builtin_prefetch(&doc.deleted_at);
    });
    for (std::size_t i = 0; i < below.size(); ++i) {
        fetch.ahead(i);
        TaskDoc& doc = docOf(tasks, below[i]);
        if (doc.completed || doc.deleted_at) continue;
        complete(doc);
    }
}

void markDeleted(TaskMap& tasks, const Family& family, Entry& root, std::int64_t at) {
    root.second.deleted_at = at;
    const auto& below = descendantsOf(family, &root, root.first);
    const FetchAhead fetch(below, [](const TaskDoc& doc) { __builtin_prefetch(&doc.deleted_at); });
    for (std::size_t i = 0; i < below.size(); ++i) {
        fetch.ahead(i);
        docOf(tasks, below[i]).deleted_at = at;
    }
}

void agentStart(TaskMap& tasks, const Family& family, const std::string& id, const PendingMutation& p,
    const JSONObject& args, Context& ctx) {
    const std::int64_t ts = p.mutation.intent_ts;
    if (auto it = tasks.find(id); it != tasks.end() && it->second.agent_intent) {
        const auto& intent = *it->second.agent_intent;
        if (intent.stop_at ? ts < *intent.stop_at : intent.stopped ? ts < intent.at : ts < 0) return;
    }
    revive(tasks, family, id, ts, ctx);
    auto it = tasks.find(id);
    if (it == tasks.end()) return;
    TaskDoc& task = it->second;
    if ((!task.agent_intent && ts < 0) || (task.agent_intent && ts < task.agent_intent->at)) return;
    if (task.agent_state != AgentState::running) task.agent_state = AgentState::queued;
    AgentIntent fresh;
    const auto* runId = stringMember(args, "run_id");
    fresh.run_id = runId ? *runId : std::string();
    fresh.at = ts;
    fresh.stopped = false;
    if (task.agent_intent) {
        if (task.agent_intent->stop_at)
            fresh.stop_at = task.agent_intent->stop_at;
        else if (task.agent_intent->stopped)
            fresh.stop_at = task.agent_intent->at;
    }
    task.agent_intent = std::move(fresh);
}

void agentStop(TaskDoc& task, const PendingMutation& p, const JSONObject& args) {
    const std::int64_t ts = p.mutation.intent_ts;
    if (!((!task.agent_intent && ts >= 0) || (task.agent_intent && ts >= task.agent_intent->at))) return;
    task.agent_state = AgentState::stopped;
    AgentIntent fresh;
    if (const auto* runId = stringMember(args, "run_id"))
        fresh.run_id = *runId;
    else if (task.agent_intent)
        fresh.run_id = task.agent_intent->run_id;
    fresh.at = ts;
    fresh.stopped = true;
    fresh.stop_at = std::max(task.agent_intent && task.agent_intent->stop_at ? *task.agent_intent->stop_at : 0, ts);
    task.agent_intent = std::move(fresh);
}

void wakeVerb(TaskMap& tasks, const Family& family, const std::string& id, const PendingMutation& p,
    const JSONObject& args, Context& ctx) {
    const MutationVerb verb = p.mutation.verb;
    const std::int64_t ts = p.mutation.intent_ts;
    const DayCalendar zone = zoneOf(args, ctx);
    const std::string today = WakeOps::localDay(ts, zone);
    const TaskDoc& task = tasks.at(id);
    if (verb == MutationVerb::taskMode || verb == MutationVerb::taskWakeUp || verb == MutationVerb::taskSnooze) {
        if (task.completion_edited_at ? *task.completion_edited_at >= ts : ts < 1) return;
    }
    const WakeOps::Model model = WakeOps::model(task, today);
    std::optional<WakeOps::Result> result;
    switch (verb) {
    case MutationVerb::wakeAdd: {
        const auto* object = objectMember(args, "wake");
        if (!object) return;
        auto input = WakeOps::input(*object);
        if (!input) return;
        result = WakeOps::add(model, *input, id, zone, ts);
        break;
    }
    case MutationVerb::wakeEdit: {
        const auto* wakeId = stringMember(args, "wake_id");
        const auto* change = objectMember(args, "change");
        if (!wakeId || !change) return;
        result = WakeOps::edit(model, *wakeId, WakeOps::change(*change), id, zone, ts);
        break;
    }
    case MutationVerb::wakeRemove: {
        std::optional<std::vector<std::string>> ids;
        if (auto it = args.find("wake_ids"); it != args.end() && it->second.arrayValue()) {
            ids.emplace();
            for (const auto& element : *it->second.arrayValue())
                if (const auto* s = element.stringValue()) ids->push_back(*s);
        }
        result = WakeOps::remove(model, ids, boolArg(args, "all") == std::optional<bool>(true));
        break;
    }
    case MutationVerb::wakeSkip: {
        const auto* wakeId = stringMember(args, "wake_id");
        if (!wakeId) return;
        result = WakeOps::skip(model, *wakeId, id, zone, ts);
        break;
    }
    case MutationVerb::taskMode: {
        const auto* mode = stringMember(args, "mode");
        if (!mode) return;
        if (auto refusal = WakeModel::check(*mode, model.wakes))
            result = WakeOps::Result::refused(*refusal);
        else
            result = WakeOps::Result::ok(WakeOps::Model{*mode, model.wakes});
        break;
    }
    case MutationVerb::taskWakeUp: result = WakeOps::wakeUp(model); break;
    case MutationVerb::taskSnooze: {
        const auto* day = stringMember(args, "day");
        if (!day) return;
        result = WakeOps::snoozeUntil(model, *day, WakeOps::derivedWakeId(id, "snooze:" + *day), id, zone, ts);
        break;
    }
    default: return;
    }
    const auto next = result->model();
    if (!next) return;
    if (verb == MutationVerb::taskMode && next->mode == "done") {
        std::vector<const Entry*> open;
        for (const Entry* entry : descendantsOf(family, entryAt(tasks, id), id)) {
            const TaskDoc& child = entry->second;
            if (child.completed || child.deleted_at) continue;
            if (!WakeModel::pending(child.wakes).empty()) return;
            open.push_back(entry);
        }
        for (const Entry* entry : open) {
            TaskDoc& child = docOf(tasks, entry);
            child =
                WakeOps::apply(WakeOps::Model{"done", child.wakes.value_or(std::vector<TaskWake>{})}, child, zone, ts);
            raiseRead(child);
        }
    }
    TaskDoc updated = WakeOps::apply(*next, tasks.at(id), zone, ts);
    if (next->mode == "done") raiseRead(updated);
    tasks[id] = std::move(updated);
}

void shareEnable(TaskDoc& task, const std::string& token, const PendingMutation& p, const JSONObject& args) {
    const std::int64_t ts = p.mutation.intent_ts;
    const bool hasTitle = args.contains("preview_title");
    const bool titled = hasTitle && stringMember(args, "preview_title");
    if (task.share && task.share->token == token &&
        (task.share->sealed == std::optional<bool>(true) || hasTitle || args.contains("edit"))) {
        if (hasTitle) task.share->preview = titled;
        if (auto edit = boolArg(args, "edit")) task.share->edit = *edit;
    } else {
        ShareRef fresh;
        fresh.token = token;
        fresh.created_at = ts;
        if (const auto* key = stringMember(args, "key")) {
            fresh.sealed = true;
            fresh.key = *key;
            fresh.preview = titled;
        }
        task.share = std::move(fresh);
    }
    task.updated_at = ts;
}

template <class T> bool addById(std::vector<T>& list, const JSONObject& args, std::string_view key) {
    auto it = args.find(key);
    if (it == args.end()) return false;
    auto item = fromValue<T>(it->second);
    if (!item) return false;
    if (std::any_of(list.begin(), list.end(), [&](const T& x) { return x.id == item->id; })) return false;
    list.push_back(std::move(*item));
    return true;
}

template <class T> bool removeById(std::vector<T>& list, const JSONObject& args, std::string_view key) {
    const auto* id = stringMember(args, key);
    if (!id) return false;
    std::erase_if(list, [&](const T& x) { return x.id == *id; });
    return true;
}

// `named` is where the task the mutation names sits in `tasks` (the end when it is not there).
void applyOne(TaskMap& tasks, Nodes& nodes, TaskMap::iterator named, const Family& family, const PendingMutation& p,
    Context& ctx) {
    const JSONObject& args = p.mutation.args;
    const std::int64_t ts = p.mutation.intent_ts;
    const MutationVerb verb = p.mutation.verb;

    if (verb == MutationVerb::taskCreate) {
        const auto* task = objectMember(args, "task");
        if (!task) return;
        const auto* id = stringMember(*task, "id");
        if (!id || named != tasks.end()) return;
        std::optional<std::string> parent;
        if (const auto* named = stringMember(*task, "parent_id")) parent = *named;
        const std::string position = keyAfterLast(liveSiblings(family, parent));
        // The new document is the defaults with the caller's fields read over them, each straight
        // from the tree into the typed document. The defaults give every required field but the id
        // and the title, so a create without a title makes no document.
        if (!task->contains("title") || !isWireWritable(*task)) return;
        TaskDoc doc = createdDefaults();
        doc.created_at = ts;
        doc.updated_at = ts;
        try {
            if (!wire::assignFields(doc, *task, {"position"})) return;
        } catch (const std::exception&) {
            return;
        }
        doc.position = position;
        if (doc.id != *id) return;
        nodes.add(*id, std::move(doc));
        return;
    }

    const auto* idArg = stringMember(args, "task_id");
    if (!idArg) return;
    const std::string& id = *idArg;
    const auto found = named;
    if (found == tasks.end()) return;

    switch (verb) {
    case MutationVerb::taskPatch: {
        const auto* fields = objectMember(args, "fields");
        if (!fields) return;
        // Each field is read into the typed document as reading the whole patched document would;
        // one the document refuses drops the patch. The document stays under its own id: an "id"
        // among the fields would store it under a key that is not its id, and a document already
        // stored under another key is not the task the patch names.
        if (found->second.id != id || !isWireWritable(*fields)) return;
        try {
            // Its update time is the patch's own, whatever the fields say.
            if (!wire::assignFields(found->second, *fields, {"id", "updated_at"})) return;
        } catch (const std::exception&) {
            return;
        }
        found->second.updated_at = ts;
        return;
    }
    case MutationVerb::taskDelete: markDeleted(tasks, family, *found, ts); return;
    case MutationVerb::taskMove: {
        std::optional<std::string> parent = found->second.parent_id;
        if (auto it = args.find("parent_id"); it != args.end())
            parent = it->second.stringValue() ? std::optional<std::string>(*it->second.stringValue()) : std::nullopt;
        const auto siblings = liveSiblings(family, parent, id);
        const auto indexOf = [&](std::string_view key) -> std::optional<std::size_t> {
            const auto* named = stringMember(args, key);
            if (!named) return std::nullopt;
            for (std::size_t i = 0; i < siblings.size(); ++i)
                if (siblings[i]->id == *named) return i;
            return std::nullopt;
        };
        const auto pos = [&](std::optional<std::size_t> i) {
            return i ? std::optional<std::string>(siblings[*i]->position) : std::nullopt;
        };
        std::optional<std::string> key;
        if (auto i = indexOf("after_id"))
            key = keyBetween(pos(i), pos(nextSibling(siblings, *i)));
        else if (auto j = indexOf("before_id"))
            key = keyBetween(pos(previousSibling(siblings, *j)), pos(j));
        else
            key = keyBetween(pos(lastSibling(siblings)), std::nullopt);
        if (!key) return;
        found->second.parent_id = std::move(parent);
        found->second.position = std::move(*key);
        return;
    }
    case MutationVerb::taskComplete: completeTask(tasks, family, *found, p, args, ctx); return;
    case MutationVerb::taskReopen: {
        TaskDoc& task = found->second;
        task.completed = false;
        task.completed_at.reset();
        if (task.parent_id) {
            auto parent = tasks.find(*task.parent_id);
            if (parent == tasks.end() || parent->second.deleted_at || parent->second.completed) {
                task.parent_id.reset();
                task.position = keyAfterLast(liveSiblings(family, std::nullopt, id));
            }
        }
        return;
    }
    case MutationVerb::taskPin: {
        const auto pinned = boolArg(args, "pinned");
        if (!pinned) return;
        TaskDoc& task = found->second;
        task.pinned = *pinned;
        task.pinned_at = *pinned ? std::optional<std::int64_t>(ts) : std::nullopt;
        task.pin_restore.reset();
        return;
    }
    case MutationVerb::attachmentAdd:
        if (addById(found->second.attachments, args, "attachment")) found->second.updated_at = ts;
        return;
    case MutationVerb::attachmentRemove:
        if (removeById(found->second.attachments, args, "attachment_id")) found->second.updated_at = ts;
        return;
    case MutationVerb::linkAdd:
        if (addById(found->second.links, args, "link")) found->second.updated_at = ts;
        return;
    case MutationVerb::linkRemove:
        if (removeById(found->second.links, args, "link_id")) found->second.updated_at = ts;
        return;
    case MutationVerb::shareEnable: {
        const auto* token = stringMember(args, "token");
        if (token) shareEnable(found->second, *token, p, args);
        return;
    }
    case MutationVerb::shareDisable:
        found->second.share.reset();
        found->second.updated_at = ts;
        return;
    case MutationVerb::taskRead: {
        auto it = args.find("through");
        if (it == args.end()) return;
        const auto through = it->second.doubleValue();
        if (!through) return;
        const auto n = toInt64(*through, IntRounding::towardZero);
        if (!n) return;
        TaskDoc& task = found->second;
        const std::int64_t v = std::min(task.output_at.value_or(0), *n);
        if (task.read_output_at ? *task.read_output_at >= v : v < 1) return;
        task.read_output_at = v;
        return;
    }
    case MutationVerb::agentStart:
    case MutationVerb::agentMessage: agentStart(tasks, family, id, p, args, ctx); return;
    case MutationVerb::agentStop: agentStop(found->second, p, args); return;
    case MutationVerb::wakeAdd:
    case MutationVerb::wakeEdit:
    case MutationVerb::wakeRemove:
    case MutationVerb::wakeSkip:
    case MutationVerb::taskMode:
    case MutationVerb::taskWakeUp:
    case MutationVerb::taskSnooze: wakeVerb(tasks, family, id, p, args, ctx); return;
    default: return;
    }
}

// The task a mutation adds or changes: the created task's id, else "task_id".
const std::string* namedTask(const PendingMutation& p) {
    const JSONObject& args = p.mutation.args;
    if (p.mutation.verb == MutationVerb::taskCreate) {
        const auto* task = objectMember(args, "task");
        return task ? stringMember(*task, "id") : nullptr;
    }
    return stringMember(args, "task_id");
}

// now - then, held at the ends of the 64-bit range instead of wrapping.
std::int64_t age(std::int64_t now, std::int64_t then) {
    std::int64_t out = 0;
    if (!__builtin_sub_overflow(now, then, &out)) return out;
    return then < 0 ? INT64_MAX : INT64_MIN;
}

void sendStep(
    TaskMap& tasks, const Family& family, const std::string& id, const Overlay::TimeMap& sendTimes, Context& ctx) {
    if (auto it = tasks.find(id); it != tasks.end() && it->second.agent_intent && it->second.agent_intent->stopped) {
        auto& intent = *it->second.agent_intent;
        auto s = sendTimes.find(id);
        if ((s != sendTimes.end() && intent.at < s->second) || (s == sendTimes.end() && intent.at < 0))
            intent.stopped = false;
        else
            return;
    }
    revive(tasks, family, id, ctx.now(), ctx);
    if (auto it = tasks.find(id); it != tasks.end()) {
        auto& state = it->second.agent_state;
        if (state != AgentState::queued && state != AgentState::running) state = AgentState::queued;
    }
}

}  // namespace

std::int64_t Overlay::systemNowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

JSONObject Overlay::creationDefaults(std::int64_t ts) {
    return JSONObject{
        {"parent_id", nullptr},
        {"position", "a0"},
        {"status_label", nullptr},
        {"completed", false},
        {"completed_at", nullptr},
        {"canceled_at", nullptr},
        {"priority", 0},
        {"labels", JSONArray{}},
        {"pinned", false},
        {"pinned_at", nullptr},
        {"schedule", JSONObject{{"start", nullptr}, {"due", nullptr}, {"deadline", nullptr}, {"rrule", nullptr}}},
        {"links", JSONArray{}},
        {"attachments", JSONArray{}},
        {"engine", nullptr},
        {"auto_start", nullptr},
        {"canvas_rev", 0},
        {"agent_state", "idle"},
        {"created_at", ts},
        {"updated_at", ts},
        {"deleted_at", nullptr},
    };
}

Overlay::TaskMap Overlay::project(const TaskMap& server, const std::vector<PendingMutation>& pending,
    const IdSet& sending, const TimeMap& sendTimes, const TimeMap& held, const TimeMap& heldReads,
    const WallClock& wallClock) {
    Context ctx(wallClock);
    // The copy is made node by node in id order, each indexed while its document is still in the
    // cache: a second walk over the whole board would meet every node cold.
    TaskMap tasks;
    Family family(server.size());
    for (const auto& source : server) {
        auto& entry = *tasks.emplace_hint(tasks.end(), source);
        TaskDoc& doc = entry.second;
        if (doc.agent_intent && doc.agent_intent->stopped) doc.agent_state = AgentState::stopped;
        family.add(entry, source.second.parent_id);
    }
    // A step adds or reparents at most the task it names; the index follows that one task.
    // The task is looked up once per step: map positions stay put while steps add and change tasks.
    Nodes nodes(tasks);
    const auto step = [&](const std::string* id, const auto& run) {
        const auto it = id ? nodes.find(*id) : tasks.end();
        std::optional<std::optional<std::string>> before;
        if (it != tasks.end()) before = it->second.parent_id;
        run(it);
        if (id) family.sync(nodes, it != tasks.end() ? it : nodes.find(*id), before);
    };
    for (const auto& p : pending)
        step(namedTask(p), [&](TaskMap::iterator named) { applyOne(tasks, nodes, named, family, p, ctx); });
    for (const auto& id : sending) step(&id, [&](TaskMap::iterator) { sendStep(tasks, family, id, sendTimes, ctx); });
    for (const auto& [id, at] : held) {
        auto it = nodes.find(id);
        if (it == tasks.end() || it->second.deleted_at) continue;
        markDeleted(tasks, family, *it, at);
    }
    for (const auto& [id, at] : heldReads) {
        auto it = nodes.find(id);
        if (it == tasks.end()) continue;
        TaskDoc& task = it->second;
        const std::int64_t v = std::min(task.output_at.value_or(0), at);
        if ((!task.read_output_at && v >= 1) || (task.read_output_at && *task.read_output_at < v))
            task.read_output_at = v;
    }
    return tasks;
}

std::vector<TaskDoc> Overlay::descendants(const TaskMap& tasks, std::string_view rootId) {
    std::vector<TaskDoc> out;
    const Family family(tasks);
    for (const Entry* entry : descendantsOf(family, entryAt(tasks, rootId), rootId)) out.push_back(entry->second);
    return out;
}

const std::set<MutationVerb>& Overlay::TASK_VERBS() {
    using V = MutationVerb;
    static const std::set<MutationVerb> kVerbs{V::taskCreate, V::taskPatch, V::taskDelete, V::taskMove, V::taskComplete,
        V::taskReopen, V::taskPin, V::attachmentAdd, V::attachmentRemove, V::linkAdd, V::linkRemove, V::shareEnable,
        V::shareDisable, V::agentStart, V::agentMessage, V::agentStop};
    return kVerbs;
}

std::vector<PendingMutation> Overlay::retire(
    const std::vector<PendingMutation>& pending, std::int64_t deliveryTs, const TaskMap& server) {
    std::vector<PendingMutation> out;
    for (const auto& p : pending) {
        bool keep = true;
        if (p.verb() == MutationVerb::agentStop) {
            if (p.acked == BatchItemStatus::applied) {
                const auto* id = stringMember(p.mutation.args, "task_id");
                auto it = server.find(id ? std::string_view(*id) : std::string_view());
                std::int64_t stopAt = 0;
                if (it != server.end() && it->second.agent_intent) {
                    const auto& intent = *it->second.agent_intent;
                    stopAt = intent.stop_at ? *intent.stop_at : intent.stopped ? intent.at : 0;
                }
                keep = stopAt < p.mutation.intent_ts;
            } else if (p.acked) {
                keep = false;
            }
        } else {
            keep = !(p.acked && p.ackAt && *p.ackAt < deliveryTs && TASK_VERBS().contains(p.verb()));
        }
        if (keep) out.push_back(p);
    }
    return out;
}

std::vector<PendingMutation> Overlay::sweepAcked(const std::vector<PendingMutation>& pending, std::int64_t now,
    std::int64_t maxAgeMs, std::int64_t taskMaxAgeMs, const IdSet& keeping) {
    std::vector<PendingMutation> out;
    for (const auto& p : pending) {
        const std::int64_t limit = TASK_VERBS().contains(p.verb()) ? taskMaxAgeMs : maxAgeMs;
        const bool young = age(now, p.ackAt.value_or(0)) < limit;
        const bool keep = !p.acked || (p.acked == BatchItemStatus::applied && p.verb() == MutationVerb::agentStop) ||
            keeping.contains(p.id()) || young;
        if (keep) out.push_back(p);
    }
    return out;
}

std::set<std::string> Overlay::unconfirmedCreates(
    const std::vector<PendingMutation>& pending, const TaskMap& serverTasks, std::int64_t now, std::int64_t minAgeMs) {
    std::set<std::string> out;
    for (const auto& p : pending) {
        if (p.verb() != MutationVerb::taskCreate || p.acked != BatchItemStatus::applied || !p.ackAt) continue;
        const bool oldEnough = age(now, *p.ackAt) >= minAgeMs;
        if (!oldEnough) continue;
        const auto* task = objectMember(p.mutation.args, "task");
        if (!task) continue;
        const auto* id = stringMember(*task, "id");
        if (!id || serverTasks.contains(*id)) continue;
        out.insert(p.id());
    }
    return out;
}

std::optional<TaskDoc> Overlay::standIn(
    std::string_view id, std::string_view title, std::string_view home, std::int64_t ts) {
    JSONObject object = creationDefaults(ts);
    object["id"] = id;
    object["title"] = title;
    object["parent_id"] = nullptr;
    object["home"] = home;
    object["position"] = "a0";
    return fromValue<TaskDoc>(JSONValue(std::move(object)));
}

const Overlay::TaskMap& EffectiveMemo::value(const Key& key, const std::function<Overlay::TaskMap()>& project) {
    if (key_ && *key_ == key) return cached_;
    cached_ = project();
    key_ = key;
    ++projections_;
    return cached_;
}

void EffectiveMemo::reset() {
    key_.reset();
    cached_.clear();
}

Overlay::TaskMap EffectiveMemo::project(const Overlay::TaskMap& server, const std::vector<PendingMutation>& pending,
    const Overlay::IdSet& sending, const Overlay::TimeMap& sendTimes, const Overlay::TimeMap& held,
    const Overlay::TimeMap& heldReads, const Overlay::TaskMap& standIns, const Overlay::WallClock& wallClock) {
    auto result = Overlay::project(server, pending, sending, sendTimes, held, heldReads, wallClock);
    for (const auto& [id, doc] : standIns) result.try_emplace(id, doc);
    return result;
}

}  // namespace quillmere::core
