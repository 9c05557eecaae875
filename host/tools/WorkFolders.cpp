/*
 * Keeps the list of work folders inside a JSON file it shares with other settings, and lists the
 * skills found in a directory. Folder changes are read, modify and write: the whole object is
 * read, one key is replaced and the result is written atomically. Reading is lenient and gives an
 * empty list on trouble, while saving reports failure by throwing. For skills, each subfolder's
 * SKILL.md is read, its front matter parsed into keys, and the results sorted by name for the
 * given locale.
 */
#include "host/tools/WorkFolders.h"

#include "core/sync/DurableFile.h"
#include "crypto/Utf8.h"
#include "host/HostError.h"
#include "host/tools/ToolEntry.h"
#include "host/tools/ToolsFile.h"

#include <unicode/coll.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <set>

namespace quillmere::host {

using nlohmann::json;
namespace fs = std::filesystem;

namespace WorkFolders {

namespace {

// A file that cannot be read, does not parse or holds something other than an object gives the
// same empty result, so callers cannot tell these cases apart.
std::optional<json> readObject(const fs::path& file) {
    const auto bytes = core::readWholeFile(file);
    if (!bytes) return std::nullopt;
    auto top = ToolsFile::parse(*bytes);
    if (!top || !top->is_object()) return std::nullopt;
    return top;
}

}  // namespace

// Keeps the file's order and any duplicates, but skips what is not a non-empty string: ["/a", 3,
// "", "/b"] gives "/a" and "/b".
std::vector<std::string> folders(const fs::path& file) {
    std::vector<std::string> paths;
    const auto top = readObject(file);
    if (!top) return paths;
    const auto dirs = top->find("additional_dirs");
    if (dirs == top->end() || !dirs->is_array()) return paths;
    for (const auto& item : *dirs)
        if (item.is_string() && !item.get_ref<const std::string&>().empty()) paths.push_back(item.get<std::string>());
    return paths;
}

void writeFolders(const std::vector<std::string>& paths, const fs::path& file, core::FileOps& ops) {
    // Starting from the object read from the file carries its other keys over. If no object was
    // read, an empty one is used.
    json top = readObject(file).value_or(json::object());
    // Removes duplicates but keeps first occurrences in order: /b, /a, /b becomes /b, /a. The set
    // alone would sort them. Paths are compared as exact text, so "/a" and "/a/" both stay.
    std::vector<std::string> unique;
    std::set<std::string> seen;
    for (const auto& path : paths)
        if (seen.insert(path).second) unique.push_back(path);
    top["additional_dirs"] = unique;
    std::string bytes;
    // The JSON library throws when it dumps a string that is not valid UTF-8, which a path may
    // contain. This happens before anything is written, so the file keeps its old content.
    try {
        bytes = ToolsFile::serialise(top);
    } catch (const json::exception&) {
        throw HostError(HostError::Code::toolsFailed, "Could not save the tools file.");
    }
    ToolsFile::writeAtomically(bytes, file, ops);
}

void writeFolders(const std::vector<std::string>& paths, const fs::path& file) {
    writeFolders(paths, file, core::FileOps::system());
}

// Removes every exact match. The file is written even when nothing matched.
void removeFolder(const std::string& path, const fs::path& file) {
    auto paths = folders(file);
    std::erase(paths, path);
    writeFolders(paths, file);
}

}  // namespace WorkFolders

namespace Skills {

namespace {

// Every line-break character ends a line: LF, VT, FF, CR, NEL, LINE and PARAGRAPH SEPARATOR.
std::vector<std::string_view> splitLines(std::string_view text) {
    // The pieces are views into `text` and must not outlive it. Empty text has no lines; otherwise
    // there is one more line than there are breaks, so "a\n" gives "a" and an empty last line.
    std::vector<std::string_view> lines;
    if (text.empty()) return lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The length in bytes of the break at `i`, or 0 for none. The size checks come first so
        // that a sequence cut off at the end of the text is not read past it.
        std::size_t width = 0;
        if (c == '\n' || c == '\v' || c == '\f' || c == '\r')
            width = 1;
        else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85)
            width = 2;
        else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
            width = 3;
        if (width == 0) {
            ++i;
            continue;
        }
        lines.push_back(text.substr(start, i - start));
        i += width;
        start = i;
    }
    lines.push_back(text.substr(start));
    return lines;
}

std::optional<std::string> readSkillFile(const fs::path& file) {
    std::error_code ec;
    // Follows symbolic links, and reports false for a missing file or a failed check, so a folder
    // without a SKILL.md is simply passed over.
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    auto text = core::readWholeFile(file);
    if (!text || !crypto::isValidUtf8(*text)) return std::nullopt;
    return text;
}

}  // namespace

// Reads a small subset of YAML. The first line must be "---"; without a closing "---" the keys run
// to the end of the text. A key given twice keeps its last value.
std::map<std::string, std::string> frontMatter(std::string_view text) {
    std::map<std::string, std::string> result;
    const auto lines = splitLines(text);
    if (lines.empty() || trimBlanks(lines.front()) != "---") return result;
    std::optional<std::string> current;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (trimBlanks(line) == "---") return result;
        // Tested before the colon search, so an indented "note: x" below a key continues that
        // key's text and does not start a new one. Lines are joined by one space: "description: >"
        // followed by "  Sorts files" and "  by date" gives "Sorts files by date".
        if (current && !line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            std::string& value = result[*current];
            const std::string more = trimBlanks(line);
            if (value.empty())
                value = more;
            else
                value += " " + more;
            continue;
        }
        // Only the first colon separates, so "description: Use: daily" has the value "Use: daily".
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            current.reset();
            continue;
        }
        const std::string key = trimBlanks(line.substr(0, colon));
        std::string value = trimBlanks(line.substr(colon + 1));
        // A block marker is not part of the text; clearing it lets the indented lines that follow
        // start from an empty value.
        if (value == ">" || value == "|" || value == ">-" || value == "|-") value.clear();
        // The length check keeps a lone quote character from counting as both the opening and the
        // closing one.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        result[key] = std::move(value);
        current = key;
    }
    return result;
}

std::vector<SkillInfo> skills(const fs::path& folder, const icu::Locale& locale) {
    std::vector<SkillInfo> found;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return found;
    for (const auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
        // An error midway ends the listing, but the skills found so far are still sorted and
        // returned.
        if (ec) break;
        const fs::path entry = it->path();
        const auto text = readSkillFile(entry / "SKILL.md");
        if (!text) continue;
        const auto keys = frontMatter(*text);
        const auto name = keys.find("name");
        const auto description = keys.find("description");
        // Without a name key the folder's own name is used, and without a description the text is
        // empty.
        found.push_back(SkillInfo{name != keys.end() ? name->second : entry.filename().string(),
            description != keys.end() ? description->second : std::string(), entry});
    }
    // The listing's own order is the file system's; sort the paths first so equal names keep one order.
    std::sort(found.begin(), found.end(), [](const SkillInfo& a, const SkillInfo& b) { return a.folder < b.folder; });
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !collator) {
        // With no collator for the locale, names are sorted by their bytes.
        std::stable_sort(
            found.begin(), found.end(), [](const SkillInfo& a, const SkillInfo& b) { return a.name < b.name; });
        return found;
    }
    // At secondary strength accents count but case does not: "tidy" and "Tidy" compare equal, and
    // the stable sort then leaves them in path order.
    collator->setStrength(icu::Collator::SECONDARY);
    std::stable_sort(found.begin(), found.end(), [&](const SkillInfo& a, const SkillInfo& b) {
        // ICU calls do nothing when handed a status that already holds a failure, so each
        // comparison starts with a fresh one.
        UErrorCode compareStatus = U_ZERO_ERROR;
        return collator->compare(icu::UnicodeString::fromUTF8(a.name), icu::UnicodeString::fromUTF8(b.name),
                   compareStatus) == UCOL_LESS;
    });
    return found;
}

}  // namespace Skills

}  // namespace quillmere::host
