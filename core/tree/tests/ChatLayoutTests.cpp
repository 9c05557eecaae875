/*
 * Pins how chat layouts are read, resolved against the room for a split, and remembered per user
 * and task. The preference tests run over an in-memory store whose map is public, so they can
 * check what was written and plant values of their own. The long preference test is one sequence:
 * its later expectations depend on the single choice saved near its start and on the revision
 * staying at 1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "core/documents/DefaultsKey.h"
#include "core/tree/ChatLayout.h"

using namespace quillmere::core;

namespace {

// Keeps strings in a map the tests reach directly, which lets them compare the whole store before
// and after a call.
class MemoryDefaults final : public DefaultsStore {
public:
    std::optional<std::string> stringForKey(std::string_view key) const override {
        const auto it = values.find(std::string(key));
        // An absent key gives nullopt, which stays distinct from a stored empty string.
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
    void setString(std::string_view key, const std::string& value) override { values[std::string(key)] = value; }

    std::map<std::string, std::string> values;
};

}  // namespace

TEST(ChatLayout, StoredRawValuesAndTransitions) {
    // fromStored falls back to peek for a missing or unknown value, while fromString reports the
    // failure. Both match case, so "Chat" is unknown.
    EXPECT_EQ(ChatLayouts::fromStored(std::nullopt), ChatLayout::peek);
    EXPECT_EQ(ChatLayouts::fromStored("Chat"), ChatLayout::peek);
    EXPECT_EQ(ChatLayouts::fromStored("split"), ChatLayout::split);
    EXPECT_FALSE(ChatLayouts::fromString("Chat"));
    // The flag says whether a split is possible; without it split becomes chat, and peek stays as
    // it is.
    EXPECT_EQ(ChatLayouts::resolved(ChatLayout::split, false), ChatLayout::chat);
    EXPECT_EQ(ChatLayouts::resolved(ChatLayout::split, true), ChatLayout::split);
    EXPECT_EQ(ChatLayouts::resolved(ChatLayout::peek, false), ChatLayout::peek);
    EXPECT_EQ(ChatLayouts::resolved(ChatLayout::chat, true), ChatLayout::chat);
    EXPECT_FALSE(ChatLayouts::isFull(ChatLayout::peek));
    EXPECT_TRUE(ChatLayouts::isFull(ChatLayout::split));
    EXPECT_EQ(ChatLayoutTransition::openChat(true), ChatLayout::split);
    EXPECT_EQ(ChatLayoutTransition::openChat(false), ChatLayout::chat);
    EXPECT_EQ(ChatLayoutTransition::slotControl(ChatLayout::peek), ChatLayout::chat);
    EXPECT_EQ(ChatLayoutTransition::slotControl(ChatLayout::split), ChatLayout::peek);
    // Zero, negative, infinite, NaN and absent offsets must all return the canvas to 0; a positive
    // finite one comes back unchanged.
    for (std::optional<double> saved : {std::optional<double>(0), std::optional<double>(-1),
             std::optional<double>(std::numeric_limits<double>::infinity()), std::optional<double>(std::nan("")),
             std::optional<double>()}) {
        EXPECT_EQ(ChatLayoutTransition::canvasReturnOffset(saved), 0);
    }
    EXPECT_EQ(ChatLayoutTransition::canvasReturnOffset(12.5), 12.5);
}

TEST(ChatLayout, TabsKeysAndInitials) {
    // The tasks and chat keys do not share the calendar key's pattern, so they cannot be built
    // from the tab's name. A changed key would no longer find layouts saved under the old one.
    EXPECT_EQ(LayoutTabs::key(LayoutTab::tasks), "qm-chat-layout");
    EXPECT_EQ(LayoutTabs::key(LayoutTab::chat), "qm-chat-tab-layout");
    EXPECT_EQ(LayoutTabs::key(LayoutTab::calendar), "qm-layout-calendar");
    EXPECT_EQ(LayoutTabs::initial(LayoutTab::chat), "split");
    EXPECT_EQ(LayoutTabs::initial(LayoutTab::discover), "peek");
    EXPECT_EQ(LayoutTabs::fromString("email"), LayoutTab::email);
    EXPECT_EQ(LayoutTabs::allCases.size(), 5u);
}

TEST(TaskViewPreferences, KeysEscapeSlashes) {
    // Whole keys are spelled out because any change in the encoding would leave saved choices
    // under keys that are no longer looked up.
    EXPECT_EQ(TaskViewPreferences::key("u1", "a/b"), "qm-task-view-v1:WyJ1MSIsImFcL2IiXQ==");
    EXPECT_EQ(TaskViewPreferences::key("u1", "a?"), "qm-task-view-v1:WyJ1MSIsImE/Il0=");
    // Quotes, backslashes and control characters in the parts must also give one fixed key.
    EXPECT_EQ(DefaultsKey::perUser("p:", {"\"q\\", "\n\x01"}),
        "p:"
        "WyJcInFcXCIsIlxuXHUwMDAxIl0=");
}

TEST(TaskViewPreferences, RemembersPeekOrChatPerUserAndTask) {
    MemoryDefaults defaults;
    TaskViewPreferences prefs(defaults);
    std::vector<std::int64_t> seen;
    prefs.setOnChange([&](std::int64_t r) { seen.push_back(r); });
    const std::optional<std::string> uid = "u1";

    // After the fallback text the flags are: a split is possible, the layout is overridden, and
    // the task is on an item page. Nothing is stored yet, so the fallback decides.
    EXPECT_EQ(prefs.layout(uid, "t", "peek", false, false, false), ChatLayout::peek);
    prefs.choose(ChatLayout::chat, uid, "t", false, false);
    EXPECT_EQ(prefs.revision(), 1);
    // The listener is called once per saved choice and receives the new revision.
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1}));
    EXPECT_EQ(defaults.values.at(TaskViewPreferences::key("u1", "t")), "chat");
    EXPECT_EQ(prefs.layout(uid, "t", "peek", false, false, false), ChatLayout::chat);
    EXPECT_EQ(prefs.layout(uid, "t", "peek", false, false, true), ChatLayout::chat);  // also on an item page
    EXPECT_EQ(prefs.layout(uid, "t", "peek", false, true, false), ChatLayout::peek);  // overridden
    // Without a user there is no key to look under, so the chat saved for u1 must not show.
    EXPECT_EQ(prefs.layout(std::nullopt, "t", "peek", false, false, false), ChatLayout::peek);
    EXPECT_EQ(prefs.layout(uid, "t", "split", true, false, false), ChatLayout::split);  // canSplit reads nothing

    // Fallback chat on an item page without a stored choice is a peek.
    EXPECT_EQ(prefs.layout(uid, "other", "chat", false, false, true), ChatLayout::peek);
    // A fallback of split resolves to chat when no split is possible.
    EXPECT_EQ(prefs.layout(uid, "other", "split", false, false, false), ChatLayout::chat);

    // Each of the four calls has one reason not to save: the choice is split, one of the two flags
    // is set, or there is no user. Neither the store nor the revision may move.
    const auto before = defaults.values;
    prefs.choose(ChatLayout::split, uid, "x", false, false);
    prefs.choose(ChatLayout::peek, uid, "x", true, false);
    prefs.choose(ChatLayout::peek, uid, "x", false, true);
    prefs.choose(ChatLayout::peek, std::nullopt, "x", false, false);
    EXPECT_EQ(defaults.values, before);
    EXPECT_EQ(prefs.revision(), 1);

    // A planted value that differs from a layout name only by case must not be read as chat.
    defaults.values[TaskViewPreferences::key("u1", "junk")] = "Chat";
    EXPECT_EQ(prefs.layout(uid, "junk", "peek", false, false, false), ChatLayout::peek);
}

TEST(TaskViewPreferences, SharedInstanceOverTheRegisteredStore) {
    // Static because the shared instance lives on after this test and writes to this store. It is
    // registered before the first call to shared().
    static MemoryDefaults defaults;
    TaskViewPreferences::registerSharedDefaults(defaults);
    TaskViewPreferences& shared = TaskViewPreferences::shared();
    EXPECT_EQ(&shared, &TaskViewPreferences::shared());
    shared.choose(ChatLayout::chat, std::string("u9"), "t9", false, false);
    EXPECT_EQ(defaults.values.at(TaskViewPreferences::key("u9", "t9")), "chat");
}
