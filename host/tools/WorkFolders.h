#pragma once
// The extra work folders of tasks, kept in "workspace.json" in the agent runtime's work folder as
// "additional_dirs" (every other member survives a write), and the skills of this computer: the
// entries of ~/.claude/skills that hold a "SKILL.md" with a front matter of "key: value" lines.
#include <unicode/locid.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::core {
class FileOps;
}

namespace quillmere::host {

struct SkillInfo {
    std::string name;
    std::string description;
    std::filesystem::path folder;

    const std::filesystem::path& id() const { return folder; }
    bool operator==(const SkillInfo&) const = default;
};

namespace WorkFolders {

// The non-empty texts of "additional_dirs", in order; anything unreadable reads as none.
std::vector<std::string> folders(const std::filesystem::path& file);
// Writes the list without repeats (first one kept) over the file's other members, through the tools
// file's atomic writer and its sentences.
void writeFolders(const std::vector<std::string>& paths, const std::filesystem::path& file, core::FileOps& ops);
void writeFolders(const std::vector<std::string>& paths, const std::filesystem::path& file);
// Removes every path equal to the given one.
void removeFolder(const std::string& path, const std::filesystem::path& file);

}  // namespace WorkFolders

namespace Skills {

// The keys and values of the front matter at the start of a "SKILL.md".
std::map<std::string, std::string> frontMatter(std::string_view text);
// The skills of a folder, sorted by name with the locale's collation at secondary strength (case is
// ignored), stably; a missing folder gives none.
std::vector<SkillInfo> skills(const std::filesystem::path& folder, const icu::Locale& locale = icu::Locale());

}  // namespace Skills

}  // namespace quillmere::host
