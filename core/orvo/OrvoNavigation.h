#pragma once
// The navigation state of an Orvo client window: the section in front, the item open in each
// section, how taps, opening and going back change it, its saved flat form, where a window starts,
// and what a text typed into a section's list input means. Values only; each window owns its copy.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quillmere::core {

enum class OrvoSection { email, calendar, chat, tasks, discover };

std::string_view toString(OrvoSection section);
std::optional<OrvoSection> orvoSectionFromString(std::string_view text);
// The section of a home text; any text that names no section, "board" included, gives tasks.
OrvoSection orvoSectionOfHome(std::string_view home);
// "new-task/" and the section's raw value.
std::string listDraftScope(OrvoSection section);

// What a text typed into a section's list input means.
struct OrvoListTask {
    std::string text;
    bool operator==(const OrvoListTask&) const = default;
};
struct OrvoListSaveLink {
    std::string link;
    bool operator==(const OrvoListSaveLink&) const = default;
};
using OrvoListInput = std::variant<OrvoListTask, OrvoListSaveLink>;

// None in chat and tasks and for a text of white space only; a link to save in discover when the
// trimmed text holds no white space and starts with "http://" or "https://" in any case; else a task.
std::optional<OrvoListInput> listInput(OrvoSection section, std::string_view text);

namespace OrvoAvailability {
inline constexpr bool creations = true;
inline constexpr bool watchWorkCards = false;
}  // namespace OrvoAvailability

struct OrvoNavigation {
    OrvoSection tab = OrvoSection::chat;
    // The section tasks never holds an entry.
    std::map<OrvoSection, std::string> selections;

    bool operator==(const OrvoNavigation&) const = default;

    // Tapping a section's tab: a second tap on the front tab closes its item (for tasks only when narrow).
    void select(OrvoSection section, bool narrow);
    std::optional<std::string> selectedId() const;
    void back();
    void open(std::string_view id, OrvoSection section);
    void clearGoogleSelections();

    // "tab" with the front section and one entry per selection.
    std::map<std::string, std::string> snapshot() const;
    // None without a "tab" naming a section; empty selections and other keys are not restored.
    static std::optional<OrvoNavigation> fromSnapshot(
        const std::optional<std::map<std::string, std::string>>& snapshot);

    static OrvoNavigation arrival(
        bool hasPath, bool automatic, bool treeOpen, bool verified, const std::optional<OrvoNavigation>& saved);

    // The entries whose value's section is tasks.
    template <class V, class Compare, class HomeOf>
    static std::map<std::string, V, Compare> boardOnly(
        const std::map<std::string, V, Compare>& entries, HomeOf&& home) {
        std::map<std::string, V, Compare> kept;
        for (const auto& [key, value] : entries)
            if (home(value) == OrvoSection::tasks) kept.emplace(key, value);
        return kept;
    }
};

}  // namespace quillmere::core
