/*
 * Checks the list of tasks a share can be sent to, from task documents to the file that stores it.
 * Build turns tasks into destinations, recents and search pick from them, and sealed and opened
 * convert the titles through callbacks that get an id and a text. The file type keeps one such
 * list per board under a version number.
 */
#include "core/share-delivery/ShareDestinations.h"

#include <gtest/gtest.h>

namespace quillmere::core {
namespace {

TaskDoc task(std::string id, std::string title, std::int64_t created, std::optional<std::int64_t> touched = {}) {
    TaskDoc t;
    t.id = std::move(id);
    t.title = std::move(title);
    t.created_at = created;
    t.user_touched_at = touched;
    return t;
}

ShareDestination dest(std::string id, std::int64_t touched) {
    ShareDestination d;
    d.id = std::move(id);
    // The title repeats the id, so a title check in a test also tells which entry it came from.
    d.title = d.id;
    d.touchedAt = touched;
    return d;
}

std::vector<std::string> ids(const std::vector<ShareDestination>& list) {
    std::vector<std::string> out;
    for (const auto& d : list) out.push_back(d.id);
    return out;
}

TEST(ShareDestinationsTest, BuildMarksFlagsAndFindsParentsAmongAllTasks) {
    auto parent = task("P", "Parent", 1);
    // A completed task is not offered as a destination, yet its title must still reach its child.
    parent.completed = true;
    auto child = task("C", "Child", 5, 50);
    child.parent_id = "P";
    child.pinned = true;
    child.color = "rose";
    auto orphan = task("O", "Orphan", 7);
    orphan.parent_id = "missing";
    auto busy = task("B", "Busy", 9);
    busy.agent_state = AgentState::running;
    auto waiting = task("W", "Waiting", 8);
    waiting.agent_state = AgentState::awaiting_input;
    auto snoozed = task("S", "Snoozed", 3);
    // Snoozing is judged against the day passed to build, 2026-01-01, and not the real clock.
    snoozed.schedule.due = WallTime{"2099-01-01T00:00:00", std::nullopt, false};
    auto gone = task("G", "Gone", 100);
    gone.deleted_at = 101;
    // Both tasks have the id D; one entry remains and takes the later copy.
    auto first = task("D", "Old copy", 2);
    auto second = task("D", "New copy", 2);

    auto list =
        ShareDestinations::build({parent, child, orphan, busy, waiting, snoozed, gone, first, second}, "2026-01-01");
    // Newest first by the touched time, or by the created time where there is none: C 50, B 9, W
    // 8, O 7, S 3, D 2. P is completed and G deleted, so both are left out.
    EXPECT_EQ(ids(list), (std::vector<std::string>{"C", "B", "W", "O", "S", "D"}));
    const ShareDestination& c = list[0];
    EXPECT_EQ(c.parentTitle, "Parent");
    EXPECT_EQ(c.pinned, true);
    EXPECT_EQ(c.color, "rose");
    EXPECT_EQ(c.touchedAt, 50);
    EXPECT_EQ(c.working, std::nullopt);  // flags are true or absent, never false
    EXPECT_EQ(list[1].working, true);
    EXPECT_EQ(list[2].needsYou, true);
    // The id of an unknown parent is kept, and only its title is absent.
    EXPECT_EQ(list[3].parentId, "missing");
    EXPECT_EQ(list[3].parentTitle, std::nullopt);
    EXPECT_EQ(list[4].snoozed, true);
    EXPECT_EQ(list[5].title, "New copy");
}

TEST(ShareDestinationsTest, BuildKeepsTheNewest500) {
    std::vector<TaskDoc> tasks;
    // The times run from 10 for t1000 to 510 for t1500. With the extra task below there are 502,
    // so two have to go.
    for (int i = 0; i < 501; ++i) tasks.push_back(task("t" + std::to_string(1000 + i), "T", 10 + i));
    tasks.push_back(task("t0999", "T", 10));  // the same oldest time, a smaller id
    auto list = ShareDestinations::build(tasks, "2026-01-01");
    ASSERT_EQ(list.size(), 500u);
    EXPECT_EQ(list.front().id, "t1500");
    EXPECT_EQ(list.back().id, "t1001");  // t1000 and t0999 (oldest, smallest id last) left out
}

TEST(ShareDestinationsTest, Recents) {
    auto pinned = dest("pinned", 90);
    pinned.pinned = true;
    auto needs = dest("needs", 10);
    needs.needsYou = true;
    auto snoozed = dest("snoozed", 99);
    snoozed.snoozed = true;
    const std::vector<ShareDestination> list{dest("a", 50), pinned, needs, snoozed, dest("b", 50)};
    // What needs the user comes first despite its old time of 10, then the pinned entry, then the
    // rest by time. At the equal time of 50 the larger id wins, so b precedes a. Snoozed entries
    // are left out.
    EXPECT_EQ(ids(ShareDestinations::recents(list, 8, std::nullopt)),
        (std::vector<std::string>{"needs", "pinned", "b", "a"}));
    // The id given as third argument goes to the front, even if its entry is snoozed.
    EXPECT_EQ(ids(ShareDestinations::recents(list, 8, std::string("snoozed"))),
        (std::vector<std::string>{"snoozed", "needs", "pinned", "b", "a"}));
    // The entry put in front uses up one of the two places.
    EXPECT_EQ(ids(ShareDestinations::recents(list, 2, std::string("a"))), (std::vector<std::string>{"a", "needs"}));
    EXPECT_TRUE(ShareDestinations::recents(list, 0, std::nullopt).empty());
}

TEST(ShareDestinationsTest, SearchRanksTitlesOnly) {
    auto parent = dest("x", 1);
    parent.title = "Groceries";
    parent.parentTitle = "Milk";
    auto milk = dest("m", 2);
    milk.title = "Buy milk";
    auto run = dest("r", 3);
    run.title = "Milk run";
    // Spaces around the query are ignored. "Groceries" is no hit, although its parent is called
    // "Milk".
    EXPECT_EQ(ShareDestinations::search(" milk ", {parent, milk, run}), (std::vector<ShareDestination>{run, milk}));
    EXPECT_TRUE(ShareDestinations::search(" \n", {milk}).empty());
    EXPECT_TRUE(ShareDestinations::search("bread", {milk}).empty());
}

// A Searcher keeps its list between queries, and its results must equal those of a plain search
// over the same list, including after an update.
TEST(ShareDestinationsTest, KeptSearcherAnswersAsTheSearch) {
    auto titled = [](std::string id, std::string title) {
        auto d = dest(std::move(id), 1);
        d.title = std::move(title);
        return d;
    };
    auto parent = titled("x", "Groceries");
    parent.parentTitle = "Milk";
    // Two destinations under one id: a hit of either gives the later one.
    const auto first = titled("a", "Milk"), later = titled("a", "Buy bread");
    // The bytes C3 A9 are the UTF-8 form of an accented e. The space after them matters, because a
    // letter from a to f or a digit would become part of the hex escape.
    const std::vector<std::vector<ShareDestination>> lists = {
        {parent, titled("m", "Buy milk"), titled("r", "Milk run")}, {first, later, titled("c", "Caf\xC3\xA9 milk")},
        {}};
    // The mix covers blank, misspelt, unaccented and very short queries. The loop asks only that
    // both searches agree, not that each query finds something.
    const char* queries[] = {" milk ", " \n", "bread", "mlk", "milk run", "CAFE", "b", "buy milk"};
    for (const auto& list : lists) {
        ShareDestinations::Searcher searcher(list);
        for (const char* q : queries)
            EXPECT_EQ(searcher.search(q), ShareDestinations::search(q, list)) << q << " in " << list.size();
    }
    ShareDestinations::Searcher searcher(lists[1]);
    // The query matches "Milk", the earlier title under id a, but the result shows the later entry
    // "Buy bread", and only once.
    EXPECT_EQ(searcher.search("milk"), (std::vector<ShareDestination>{later, titled("c", "Caf\xC3\xA9 milk")}));

    // The list the host writes again a second later: one title edited, one gone, one new.
    auto next = lists[0];
    // The edit comes before the erase because erasing the first entry moves the others down by
    // one.
    next[1].title = "Buy bread";
    next.erase(next.begin());
    next.push_back(titled("n", "Milk and bread"));
    searcher.update(next);
    EXPECT_EQ(searcher.list(), next);
    // Anything still held from the old list would show here: "buy milk" must no longer match m
    // under its former title.
    for (const char* q : queries) EXPECT_EQ(searcher.search(q), ShareDestinations::search(q, next)) << q;
    EXPECT_EQ(ids(searcher.search("bread")), (std::vector<std::string>{"m", "n"}));
}

TEST(ShareDestinationsTest, SealAndOpen) {
    auto withParent = dest("c", 1);
    withParent.parentId = "p";
    withParent.parentTitle = "Parent";
    auto loneParentTitle = dest("d", 2);
    // A parent title without a parent id has no id to be sealed under, so sealing drops it instead
    // of writing it in the clear.
    loneParentTitle.parentTitle = "Stray";
    auto sealed = ShareDestinations::sealed(
        {withParent, loneParentTitle}, [](const std::string& id, const std::string& text) { return id + ":" + text; });
    ASSERT_TRUE(sealed);
    EXPECT_EQ((*sealed)[0].title, "c:c");
    // The parent's title is sealed under the parent's id p, not under the child's id c.
    EXPECT_EQ((*sealed)[0].parentTitle, "p:Parent");
    EXPECT_EQ((*sealed)[1].parentTitle, std::nullopt);
    EXPECT_FALSE(
        ShareDestinations::sealed({withParent, loneParentTitle}, [](const std::string& id, const std::string& t) {
            // One title that cannot be sealed fails the whole list, even though the first entry
            // went through.
            if (id == "d") throw std::runtime_error("no key");
            return t;
        }));
    auto opened = ShareDestinations::opened(
        *sealed, [](const std::string& id, const std::string& text) -> std::optional<std::string> {
            // Opening is more lenient than sealing: entry d is dropped because its own title
            // fails, while c only loses its parent title.
            if (id == "d" || text == "p:Parent") return std::nullopt;
            // Removes the id and the colon that the sealing callback put in front: "c:c" becomes
            // "c".
            return text.substr(id.size() + 1);
        });
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].title, "c");
    EXPECT_EQ(opened[0].parentTitle, std::nullopt);
}

TEST(ShareDestinationsTest, ConversationIds) {
    EXPECT_EQ(ShareDestinations::conversationId("u1", "T1"), "u1/T1");
    EXPECT_EQ(ShareDestinations::parseConversationId(std::string("u1/T1")),
        (std::pair<std::string, std::string>{"u1", "T1"}));
    // Exactly one slash with text on both sides is accepted; other forms give no result instead of
    // a partial one.
    for (const char* bad : {"u1/T1/x", "/T1", "u1/", "u1T1", "/"})
        EXPECT_EQ(ShareDestinations::parseConversationId(std::string(bad)), std::nullopt) << bad;
    EXPECT_EQ(ShareDestinations::parseConversationId(std::nullopt), std::nullopt);
}

TEST(ShareDestinationsFileTest, VersionsReplacingAndPruning) {
    EXPECT_EQ(ShareDestinationsFile::decode(std::string(R"({"boards":[]})")), std::nullopt);
    EXPECT_EQ(ShareDestinationsFile::decode(std::string(R"({"v":2,"boards":[]})")), std::nullopt);
    // The task has an id but lacks other fields. One such entry makes the whole file undecodable,
    // so no shortened list is returned.
    EXPECT_EQ(ShareDestinationsFile::decode(std::string(R"({"v":1,"boards":[{"uid":"a","tasks":[{"id":"x"}]}]})")),
        std::nullopt);
    EXPECT_EQ(ShareDestinationsFile::decode(std::nullopt), std::nullopt);
    auto empty = ShareDestinationsFile::decode(std::string(R"({"v":1,"boards":[]})"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->boards.empty());

    ShareBoardDestinations a{"a", true, std::nullopt, 5, {dest("x", 1)}};
    ShareBoardDestinations b{"b", std::nullopt, std::nullopt, std::nullopt, {}};
    ShareBoardDestinations a2{"a", std::nullopt, true, std::nullopt, {dest("y", 2)}};
    ShareDestinationsFile file({a, b});
    auto replaced = file.replacing(a2, {"a", "b"});
    // The old entry for a is removed and the new one added at the end, which puts b first.
    EXPECT_EQ(replaced.boards, (std::vector<ShareBoardDestinations>{b, a2}));
    // The second argument names the boards to keep. The new board stays even when its uid is not
    // listed, while the others go.
    EXPECT_EQ(file.replacing(a2, {}).boards, (std::vector<ShareBoardDestinations>{a2}));
    EXPECT_EQ(file.pruned({"b"}).boards, (std::vector<ShareBoardDestinations>{b}));
    EXPECT_EQ(replaced.board(std::string("a")), a2);
    EXPECT_EQ(replaced.board(std::nullopt), std::nullopt);

    auto bytes = replaced.encoded();
    ASSERT_TRUE(bytes);
    // Absent values are left out of the JSON and not written as null, and decoding must bring them
    // back as absent.
    EXPECT_EQ(bytes->find("null"), std::string::npos);
    EXPECT_EQ(ShareDestinationsFile::decode(bytes), replaced);
}

}  // namespace
}  // namespace quillmere::core
