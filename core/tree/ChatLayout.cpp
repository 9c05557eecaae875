/*
 * Converts layouts and tabs to and from their stored text, and keeps a task's last choice of peek
 * or chat in a defaults store. Reading starts from the caller's fallback, adapts it to whether a
 * split fits, and consults the store only under the conditions in which `choose` would write to
 * it: no split possible, no override and a known user. The shared instance binds to its store on
 * first use, so registration has to come before that.
 */
#include "core/tree/ChatLayout.h"

#include <cmath>
#include <map>

#include "core/documents/DefaultsKey.h"

namespace quillmere::core {

namespace ChatLayouts {

std::string_view toString(ChatLayout layout) {
    switch (layout) {
    case ChatLayout::peek: return "peek";
    case ChatLayout::split: return "split";
    case ChatLayout::chat: return "chat";
    }
    // Reached only by a value outside the enum; peek is also what `fromStored` falls back to.
    return "peek";
}

std::optional<ChatLayout> fromString(std::string_view text) {
    for (ChatLayout layout : allCases) {
        if (toString(layout) == text) return layout;
    }
    return std::nullopt;
}

ChatLayout fromStored(const std::optional<std::string>& stored) {
    if (!stored) return ChatLayout::peek;
    return fromString(*stored).value_or(ChatLayout::peek);
}

bool isFull(ChatLayout layout) { return layout != ChatLayout::peek; }

// Where a split does not fit, it becomes the full chat rather than a peek, so the chat stays open.
ChatLayout resolved(ChatLayout layout, bool canSplit) {
    return layout == ChatLayout::split && !canSplit ? ChatLayout::chat : layout;
}

}  // namespace ChatLayouts

namespace ChatLayoutTransition {

ChatLayout openChat(bool canSplit) { return canSplit ? ChatLayout::split : ChatLayout::chat; }

ChatLayout slotControl(ChatLayout layout) { return layout == ChatLayout::peek ? ChatLayout::chat : ChatLayout::peek; }

double canvasReturnOffset(std::optional<double> saved) {
    // The finite test is there for infinity; not-a-number would already fail the comparison with
    // 0.
    return saved && std::isfinite(*saved) && *saved > 0 ? *saved : 0;
}

}  // namespace ChatLayoutTransition

namespace LayoutTabs {

std::string_view toString(LayoutTab tab) {
    switch (tab) {
    case LayoutTab::tasks: return "tasks";
    case LayoutTab::chat: return "chat";
    case LayoutTab::email: return "email";
    case LayoutTab::calendar: return "calendar";
    case LayoutTab::discover: return "discover";
    }
    return "tasks";
}

std::optional<LayoutTab> fromString(std::string_view text) {
    for (LayoutTab tab : allCases) {
        if (toString(tab) == text) return tab;
    }
    return std::nullopt;
}

// Tasks and chat have keys of their own form, and the rest build theirs from the tab's text, so
// email gives "qm-layout-email". Changing that text changes the key, and a layout stored under the
// old key is no longer found.
std::string key(LayoutTab tab) {
    switch (tab) {
    case LayoutTab::tasks: return "qm-chat-layout";
    case LayoutTab::chat: return "qm-chat-tab-layout";
    default: return "qm-layout-" + std::string(toString(tab));
    }
}

std::string_view initial(LayoutTab tab) { return tab == LayoutTab::chat ? "split" : "peek"; }

}  // namespace LayoutTabs

namespace {

// Keeps values for the life of the process only: the shared preferences before a program registers
// its store.
class ProcessDefaults final : public DefaultsStore {
public:
    std::optional<std::string> stringForKey(std::string_view key) const override {
        const auto it = values_.find(key);
        if (it == values_.end()) return std::nullopt;
        return it->second;
    }
    void setString(std::string_view key, const std::string& value) override { values_[std::string(key)] = value; }

private:
    // The transparent comparison lets `find` take a string_view without building a string first.
    std::map<std::string, std::string, std::less<>> values_;
};

DefaultsStore*& registeredDefaults() {
    static DefaultsStore* store = nullptr;
    return store;
}

}  // namespace

TaskViewPreferences::TaskViewPreferences(DefaultsStore& defaults) : defaults_(&defaults) { }

void TaskViewPreferences::registerSharedDefaults(DefaultsStore& defaults) { registeredDefaults() = &defaults; }

TaskViewPreferences& TaskViewPreferences::shared() {
    // Runs once, on the first call: a store registered later does not reach this instance. The
    // fallback is static because the instance keeps only a pointer to it.
    static TaskViewPreferences instance = [] {
        if (DefaultsStore* store = registeredDefaults()) return TaskViewPreferences(*store);
        static ProcessDefaults fallback;
        return TaskViewPreferences(fallback);
    }();
    return instance;
}

std::string TaskViewPreferences::key(std::string_view uid, std::string_view task) {
    return DefaultsKey::perUser(keyPrefix, {uid, task});
}

ChatLayout TaskViewPreferences::layout(const std::optional<std::string>& uid, std::string_view task,
    std::string_view fallback, bool canSplit, bool overridden, bool itemPage) const {
    ChatLayout l = ChatLayouts::resolved(ChatLayouts::fromStored(std::string(fallback)), canSplit);
    // Comes after the split is resolved, so on an item page without room a fallback of split turns
    // into chat and then into peek. A stored "chat" read below still wins.
    if (itemPage && l == ChatLayout::chat) l = ChatLayout::peek;
    if (canSplit || overridden || !uid) return l;
    const auto stored = defaults_->stringForKey(key(*uid, task));
    // Only these two texts count; a missing or different value leaves the resolved fallback in
    // force.
    if (stored == "peek") return ChatLayout::peek;
    if (stored == "chat") return ChatLayout::chat;
    return l;
}

void TaskViewPreferences::choose(
    ChatLayout layout, const std::optional<std::string>& uid, std::string_view task, bool canSplit, bool overridden) {
    // A split is not remembered, as `layout` takes only peek and chat from the store.
    if (canSplit || overridden || !uid || layout == ChatLayout::split) return;
    defaults_->setString(key(*uid, task), std::string(ChatLayouts::toString(layout)));
    // Raised before the callback runs, so a listener finds `revision` already at the number it is
    // given.
    ++revision_;
    if (onChange_) onChange_(revision_);
}

}  // namespace quillmere::core
