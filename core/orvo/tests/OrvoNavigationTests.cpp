/*
 * Checks OrvoNavigation as a plain value: a current tab plus at most one selected id per section.
 * Each row of the transition table runs one event on a copy and compares the whole result, so a
 * stray change to another section's selection fails too. The value can be written to a string map
 * and read back, and arrival chooses between a saved one, the tasks tab and a fresh start. The
 * last tests sort typed text and map home names to sections.
 */
#include "core/orvo/OrvoNavigation.h"

#include <gtest/gtest.h>

#include <functional>

using namespace quillmere::core;
using S = OrvoSection;

namespace {

OrvoNavigation nav(S tab, std::map<S, std::string> selections) { return OrvoNavigation{tab, std::move(selections)}; }

TEST(OrvoNavigation, Start) {
    const OrvoNavigation n;
    EXPECT_EQ(n.tab, S::chat);
    EXPECT_FALSE(n.selectedId());
}

// The transition table, one row per event.
TEST(OrvoNavigation, Transitions) {
    struct Row {
        const char* name;
        OrvoNavigation from;
        std::function<void(OrvoNavigation&)> event;
        OrvoNavigation to;
    };
    // Chat and tasks have no entry here, so rows that start on them show an event with no
    // selection of its own to drop.
    const std::map<S, std::string> both{{S::email, "e"}, {S::discover, "d"}};
    // Selecting the tab already open drops its selection: from email with both, only discover's d
    // stays. Selecting another tab drops nothing. Tasks holds no selection, so opening x there
    // changes the tab and leaves the map as it was.
    const Row rows[] = {
        {"second tap closes", nav(S::email, both), [](auto& n) { n.select(S::email, false); },
            nav(S::email, {{S::discover, "d"}})},
        {"second tap narrow", nav(S::discover, both), [](auto& n) { n.select(S::discover, true); },
            nav(S::discover, {{S::email, "e"}})},
        {"other tab keeps all", nav(S::email, both), [](auto& n) { n.select(S::discover, false); },
            nav(S::discover, both)},
        {"tasks tap unchanged", nav(S::tasks, both), [](auto& n) { n.select(S::tasks, false); }, nav(S::tasks, both)},
        {"tasks narrow tap", nav(S::tasks, both), [](auto& n) { n.select(S::tasks, true); }, nav(S::tasks, both)},
        {"open replaces", nav(S::chat, both), [](auto& n) { n.open("x", S::email); },
            nav(S::email, {{S::email, "x"}, {S::discover, "d"}})},
        {"open in tasks", nav(S::chat, both), [](auto& n) { n.open("x", S::tasks); }, nav(S::tasks, both)},
        {"back", nav(S::discover, both), [](auto& n) { n.back(); }, nav(S::discover, {{S::email, "e"}})},
        {"back without selection", nav(S::chat, both), [](auto& n) { n.back(); }, nav(S::chat, both)},
        {"clear google", nav(S::email, {{S::email, "e"}, {S::calendar, "c"}, {S::chat, "h"}}),
            [](auto& n) { n.clearGoogleSelections(); }, nav(S::email, {{S::chat, "h"}})},
    };
    for (const auto& row : rows) {
        // The rows are const, so the event needs a copy to change.
        OrvoNavigation n = row.from;
        row.event(n);
        EXPECT_EQ(n, row.to) << row.name;
    }
}

TEST(OrvoNavigation, SelectedIdAndTwoTasksTaps) {
    OrvoNavigation n;
    n.open("a", S::email);
    EXPECT_EQ(n.selectedId(), "a");
    n.select(S::email, false);
    EXPECT_FALSE(n.selectedId());
    n.open("x", S::tasks);
    EXPECT_EQ(n.tab, S::tasks);
    EXPECT_TRUE(n.selections.empty());
}

TEST(OrvoNavigation, Snapshot) {
    const OrvoNavigation n = nav(S::discover, {{S::email, "e1"}, {S::discover, "d1"}});
    // The tab shares the map with the section names, under a key of its own. Without that key
    // nothing is read back, even when ids are there.
    const std::map<std::string, std::string> snap{{"email", "e1"}, {"discover", "d1"}, {"tab", "discover"}};
    EXPECT_EQ(n.snapshot(), snap);
    EXPECT_EQ(OrvoNavigation::fromSnapshot(snap), n);
    EXPECT_FALSE(OrvoNavigation::fromSnapshot(std::map<std::string, std::string>{{"tab", "board"}}));
    EXPECT_FALSE(OrvoNavigation::fromSnapshot(std::map<std::string, std::string>{{"email", "e1"}}));
    EXPECT_FALSE(OrvoNavigation::fromSnapshot(std::map<std::string, std::string>{}));
    EXPECT_FALSE(OrvoNavigation::fromSnapshot(std::nullopt));
    // An id under tasks and an empty id are dropped while the rest of the map is still accepted.
    EXPECT_EQ(OrvoNavigation::fromSnapshot(
                  std::map<std::string, std::string>{{"tab", "chat"}, {"tasks", "t"}, {"email", ""}}),
        nav(S::chat, {}));
}

// With a saved value at hand, only the call with the first, second and fourth flags set and the
// third clear returns it; the other three go to tasks with no selection. With nothing saved and
// just the fourth flag set, the result is a new navigation on chat.
TEST(OrvoNavigation, Arrival) {
    const OrvoNavigation saved = nav(S::email, {{S::email, "e"}});
    const OrvoNavigation tasks = nav(S::tasks, {});
    EXPECT_EQ(OrvoNavigation::arrival(false, false, false, false, saved), tasks);
    EXPECT_EQ(OrvoNavigation::arrival(false, false, true, true, saved), tasks);
    EXPECT_EQ(OrvoNavigation::arrival(true, false, false, true, saved), tasks);
    EXPECT_EQ(OrvoNavigation::arrival(true, true, false, true, saved), saved);
    EXPECT_EQ(OrvoNavigation::arrival(false, false, false, true, std::nullopt), OrvoNavigation{});
}

// On discover, trimmed http or https text becomes a link whatever the letter case of its scheme,
// and is kept as typed. White space inside, a no-break space included, makes it a task. Email
// takes even an address as a task, while chat and tasks take nothing.
TEST(OrvoNavigation, ListInput) {
    EXPECT_EQ(listInput(S::discover, "  HTTP://A  "), OrvoListInput(OrvoListSaveLink{"HTTP://A"}));
    EXPECT_EQ(listInput(S::discover, "\nhttps://x.org/a?b\t"), OrvoListInput(OrvoListSaveLink{"https://x.org/a?b"}));
    EXPECT_EQ(listInput(S::discover, "https://a b"), OrvoListInput(OrvoListTask{"https://a b"}));
    EXPECT_EQ(listInput(S::discover, "https://a\u00A0b"), OrvoListInput(OrvoListTask{"https://a\u00A0b"}));
    EXPECT_EQ(listInput(S::discover, "ftp://a"), OrvoListInput(OrvoListTask{"ftp://a"}));
    EXPECT_EQ(listInput(S::email, " https://a "), OrvoListInput(OrvoListTask{"https://a"}));
    EXPECT_EQ(listInput(S::calendar, "lunch"), OrvoListInput(OrvoListTask{"lunch"}));
    EXPECT_FALSE(listInput(S::discover, "   "));
    EXPECT_FALSE(listInput(S::chat, "https://a"));
    EXPECT_FALSE(listInput(S::tasks, "x"));
}

TEST(OrvoNavigation, SectionsOfHomesAndScopes) {
    EXPECT_EQ(orvoSectionOfHome("board"), S::tasks);
    EXPECT_EQ(orvoSectionOfHome(""), S::tasks);
    EXPECT_EQ(orvoSectionOfHome("calendar"), S::calendar);
    EXPECT_EQ(listDraftScope(S::email), "new-task/email");
    EXPECT_EQ(listDraftScope(S::tasks), "new-task/tasks");
    const std::map<std::string, std::string> items{{"a", "board"}, {"b", "email"}, {"c", "tasks"}, {"d", "x"}};
    // An item stays when its value maps to tasks, so the unknown x is kept along with board and
    // tasks, and email is dropped.
    const auto kept = OrvoNavigation::boardOnly(items, [](const std::string& v) { return orvoSectionOfHome(v); });
    EXPECT_EQ(kept, (std::map<std::string, std::string>{{"a", "board"}, {"c", "tasks"}, {"d", "x"}}));
    EXPECT_TRUE(OrvoAvailability::creations);
    EXPECT_FALSE(OrvoAvailability::watchWorkCards);
}

}  // namespace
