/*
 * Keeps one window's front section and its open items, and sorts typed list text into tasks and
 * links. The kSections table gives the names used for saved snapshots, draft scopes and home
 * lookup. select and open move the front section, while back and clearGoogleSelections only drop
 * items and leave it in place. snapshot flattens the state into a string map, fromSnapshot
 * rebuilds it, and arrival chooses between such a restored state and a fresh one.
 */
#include "core/orvo/OrvoNavigation.h"

#include "core/text/TextRules.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>

namespace quillmere::core {
namespace {

// Read in both directions. Renaming an entry makes snapshots saved under the old name lose that
// item, or fail to restore at all if it was the front section.
constexpr std::array<std::pair<OrvoSection, std::string_view>, 5> kSections{{
    {OrvoSection::email, "email"},
    {OrvoSection::calendar, "calendar"},
    {OrvoSection::chat, "chat"},
    {OrvoSection::tasks, "tasks"},
    {OrvoSection::discover, "discover"},
}};

// Decodes whole code points, so white space beyond ASCII such as U+3000 counts too. U8_NEXT
// advances i and yields a negative value for ill-formed bytes, which are skipped.
bool holdsWhiteSpace(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && u_isUWhiteSpace(c)) return true;
    }
    return false;
}

// Folds only ASCII letters of text; lowerPrefix must already be lower case or nothing matches.
bool startsWithNoCase(std::string_view text, std::string_view lowerPrefix) {
    if (text.size() < lowerPrefix.size()) return false;
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerPrefix[i]) return false;
    }
    return true;
}

}  // namespace

std::string_view toString(OrvoSection section) {
    for (const auto& [value, text] : kSections)
        if (value == section) return text;
    return "tasks";
}

std::optional<OrvoSection> orvoSectionFromString(std::string_view text) {
    for (const auto& [value, name] : kSections)
        if (name == text) return value;
    return std::nullopt;
}

OrvoSection orvoSectionOfHome(std::string_view home) {
    return orvoSectionFromString(home).value_or(OrvoSection::tasks);
}

std::string listDraftScope(OrvoSection section) { return "new-task/" + std::string(toString(section)); }

std::optional<OrvoListInput> listInput(OrvoSection section, std::string_view text) {
    if (section == OrvoSection::chat || section == OrvoSection::tasks) return std::nullopt;
    std::string trimmed = text::trimmedWhitespace(text);
    if (trimmed.empty()) return std::nullopt;
    if (section == OrvoSection::discover && !holdsWhiteSpace(trimmed) &&
        (startsWithNoCase(trimmed, "http://") || startsWithNoCase(trimmed, "https://")))
        return OrvoListSaveLink{std::move(trimmed)};
    return OrvoListTask{std::move(trimmed)};
}

void OrvoNavigation::select(OrvoSection section, bool narrow) {
    // Must run before tab changes, or every tap would look like a second tap. Moving to another
    // section keeps the item left behind, so it is open again on return.
    if (section == tab && (section != OrvoSection::tasks || narrow)) selections.erase(section);
    tab = section;
}

std::optional<std::string> OrvoNavigation::selectedId() const {
    const auto it = selections.find(tab);
    if (it == selections.end()) return std::nullopt;
    return it->second;
}

void OrvoNavigation::back() { selections.erase(tab); }

void OrvoNavigation::open(std::string_view id, OrvoSection section) {
    tab = section;
    // For tasks the id is dropped and only the front section changes, which keeps tasks out of the
    // map.
    if (section != OrvoSection::tasks) selections[section] = std::string(id);
}

void OrvoNavigation::clearGoogleSelections() {
    selections.erase(OrvoSection::calendar);
    selections.erase(OrvoSection::email);
}

std::map<std::string, std::string> OrvoNavigation::snapshot() const {
    std::map<std::string, std::string> out;
    for (const auto& [section, id] : selections) out[std::string(toString(section))] = id;
    // No section is named "tab", so this key cannot overwrite a selection.
    out["tab"] = std::string(toString(tab));
    return out;
}

std::optional<OrvoNavigation> OrvoNavigation::fromSnapshot(
    const std::optional<std::map<std::string, std::string>>& snapshot) {
    if (!snapshot) return std::nullopt;
    const auto front = snapshot->find("tab");
    if (front == snapshot->end()) return std::nullopt;
    const auto section = orvoSectionFromString(front->second);
    if (!section) return std::nullopt;
    OrvoNavigation navigation;
    navigation.tab = *section;
    // The list leaves out tasks, so a stored "tasks" entry is ignored and the rule on selections
    // holds after a restore.
    for (OrvoSection s : {OrvoSection::email, OrvoSection::calendar, OrvoSection::chat, OrvoSection::discover}) {
        const auto it = snapshot->find(std::string(toString(s)));
        if (it != snapshot->end() && !it->second.empty()) navigation.selections[s] = it->second;
    }
    return navigation;
}

OrvoNavigation OrvoNavigation::arrival(
    bool hasPath, bool automatic, bool treeOpen, bool verified, const std::optional<OrvoNavigation>& saved) {
    // These cases win over a saved state: an unverified window, an open tree, or a path that was
    // not automatic. An automatic path alone still lets the saved state through.
    if (!verified || treeOpen || (hasPath && !automatic)) return OrvoNavigation{OrvoSection::tasks, {}};
    if (saved) return *saved;
    return OrvoNavigation{};
}

}  // namespace quillmere::core
