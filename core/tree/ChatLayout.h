// How the task pane shows its chat (a peek, split beside the canvas, or the full chat), the defaults
// of each tab, and the per-user, per-task memory of whether a task was last left in peek or full chat.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/documents/Ulid.h"

namespace quillmere::core {

enum class ChatLayout { peek, split, chat };

namespace ChatLayouts {
inline constexpr std::array<ChatLayout, 3> allCases{ChatLayout::peek, ChatLayout::split, ChatLayout::chat};
std::string_view toString(ChatLayout layout);
std::optional<ChatLayout> fromString(std::string_view text);
// Exact, case-sensitive; none and any other text give peek.
ChatLayout fromStored(const std::optional<std::string>& stored);
bool isFull(ChatLayout layout);
ChatLayout resolved(ChatLayout layout, bool canSplit);
}  // namespace ChatLayouts

namespace ChatLayoutTransition {
ChatLayout openChat(bool canSplit);
ChatLayout slotControl(ChatLayout layout);
// The saved offset when present, finite and above 0; otherwise 0.
double canvasReturnOffset(std::optional<double> saved);
}  // namespace ChatLayoutTransition

enum class LayoutTab { tasks, chat, email, calendar, discover };

namespace LayoutTabs {
inline constexpr std::array<LayoutTab, 5> allCases{
    LayoutTab::tasks, LayoutTab::chat, LayoutTab::email, LayoutTab::calendar, LayoutTab::discover};
std::string_view toString(LayoutTab tab);
std::optional<LayoutTab> fromString(std::string_view text);
// The defaults key of the tab's chosen layout.
std::string key(LayoutTab tab);
// The raw value of the layout the tab starts with.
std::string_view initial(LayoutTab tab);
}  // namespace LayoutTabs

// Remembers per user and task whether the task was left in peek or full chat. Main thread only; views
// read `revision` and are told through the change callback whenever a choice is stored.
class TaskViewPreferences {
public:
    static constexpr std::string_view keyPrefix = "qm-task-view-v1:";

    explicit TaskViewPreferences(DefaultsStore& defaults);

    // The instance over the store the program registered (an in-memory store until it does).
    static TaskViewPreferences& shared();
    // Called once at start-up, before the first use of `shared`; the store must outlive the program.
    static void registerSharedDefaults(DefaultsStore& defaults);

    static std::string key(std::string_view uid, std::string_view task);

    ChatLayout layout(const std::optional<std::string>& uid, std::string_view task, std::string_view fallback,
        bool canSplit, bool overridden, bool itemPage) const;
    void choose(ChatLayout layout, const std::optional<std::string>& uid, std::string_view task, bool canSplit,
        bool overridden);

    std::int64_t revision() const { return revision_; }
    // Called with the new revision after each stored choice.
    void setOnChange(std::function<void(std::int64_t)> onChange) { onChange_ = std::move(onChange); }

private:
    DefaultsStore* defaults_;
    std::int64_t revision_ = 0;
    std::function<void(std::int64_t)> onChange_;
};

}  // namespace quillmere::core
