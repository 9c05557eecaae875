// Work folders in "workspace.json" and the skills of the home folder with their front matter.
#include "host/tools/WorkFolders.h"

#include "core/sync/DurableFile.h"
#include "host/HostError.h"
#include "host/tools/ToolsFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace quillmere::host;
using nlohmann::json;
namespace fs = std::filesystem;
using Map = std::map<std::string, std::string>;

namespace {

// Each test works in a fresh folder that is deleted when its scope ends. mkdtemp fills in the X
// characters of the pattern in place, so the string must be writable.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "tools-work-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path); }
    fs::path path;
};

// The stream is a temporary, so the text is flushed and the file closed at the end of the
// statement. Binary mode keeps line ends exactly as given.
void put(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

}  // namespace

TEST(WorkFolders, WritesKeepOtherMembersAndDropRepeats) {
    TempFolder root;
    const fs::path file = root.path / "work" / "workspace.json";
    // Neither the file nor its folder exists yet, and that reads as no work folders.
    EXPECT_TRUE(WorkFolders::folders(file).empty());
    // Empty text and values that are not text are skipped when reading, while their neighbours are
    // kept.
    put(file, R"({"additional_dirs": ["/a", "", 3, "/b"], "model": {"name": "x/y"}})");
    EXPECT_EQ(WorkFolders::folders(file), (std::vector<std::string>{"/a", "/b"}));

    WorkFolders::writeFolders({"/a", "/b", "/c"}, file);
    // The new list replaces the old one, and the first place of a repeated folder counts: "/c",
    // "/a", "/c", "/b", "/a" becomes "/c", "/a", "/b".
    WorkFolders::writeFolders({"/c", "/a", "/c", "/b", "/a"}, file);
    EXPECT_EQ(quillmere::core::readWholeFile(file),
        "{\n  \"additional_dirs\": [\n    \"/c\",\n    \"/a\",\n    \"/b\"\n  ],\n"
        "  \"model\": {\n    \"name\": \"x/y\"\n  }\n}\n");
    struct stat st { };
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // After a write, only the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    WorkFolders::writeFolders({"/a", "/b", "/a"}, file);
    WorkFolders::removeFolder("/a", file);
    EXPECT_EQ(WorkFolders::folders(file), std::vector<std::string>{"/b"});
    EXPECT_EQ(ToolsFile::parse(*quillmere::core::readWholeFile(file))->at("model"), json({{"name", "x/y"}}));

    // A top level that is not an object has no members to keep, so the write starts a new object
    // and reports no error.
    put(file, "[1]");
    WorkFolders::writeFolders({"/z"}, file);
    EXPECT_EQ(quillmere::core::readWholeFile(file), "{\n  \"additional_dirs\": [\n    \"/z\"\n  ]\n}\n");
}

TEST(WorkFolders, FailedWriteUsesTheWritersWords) {
    TempFolder root;
    // An ordinary file stands where a folder is needed, so the write fails with the system's "Not
    // a directory".
    const fs::path blocker = root.path / "file";
    put(blocker, "x");
    try {
        WorkFolders::writeFolders({"/a"}, blocker / "workspace.json");
        FAIL() << "the write went through";
    } catch (const HostError& error) {
        EXPECT_EQ(error.message(), "Could not save the tools file (Not a directory).");
    }
}

TEST(Skills, FrontMatter) {
    // Quotes are removed only as a matching pair, so a lone quote and 'x" stay. Indented lines
    // join the value above with one blank, for ">", "|-" and plain values alike, but not after a
    // line without a colon. The first colon splits, a repeated key takes the later value, and a
    // missing closing line is accepted. Text that does not begin with the marker has no front
    // matter.
    const std::vector<std::pair<std::string, Map>> cases = {
        {"---\nname: report\ndescription: >\n  Builds the weekly\n  report.\n---\n",
            {{"name", "report"}, {"description", "Builds the weekly report."}}},
        {"---\r\nname: 'quoted'\r\nother: \"double\"\r\n---\r\n", {{"name", "quoted"}, {"other", "double"}}},
        {"---\nname: '\nb: \"\nc: ''\nd: 'x\"\n---", {{"name", "'"}, {"b", "\""}, {"c", ""}, {"d", "'x\""}}},
        {"---\na: 1\nno colon here\n  not a continuation\nb: 2\n---", {{"a", "1"}, {"b", "2"}}},
        {"  ---  \nname: x\nname: y\nurl: https://h:1/p\n", {{"name", "y"}, {"url", "https://h:1/p"}}},
        {"---\nd: |-\n\tfirst\n  second\n---\nlater: no", {{"d", "first second"}}},
        {"---\nd: start\n  more\n", {{"d", "start more"}}},
        {"name: x\n---\n", {}},
        {"", {}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(Skills::frontMatter(text), expected) << text;
}

TEST(Skills, ListedFromTheirFoldersInTheLocalesOrder) {
    TempFolder root;
    const fs::path skills = root.path / ".claude" / "skills";
    put(skills / "one" / "SKILL.md", "---\nname: Beta\ndescription: Second.\n---\nbody\n");
    put(skills / "two" / "SKILL.md", "---\nname: alpha\n---\n");
    put(skills / ".hidden" / "SKILL.md", "no front matter\n");
    // A name that is present but empty stays empty; the folder's name is used only when no name is
    // given, as with ".hidden".
    put(skills / "empty-name" / "SKILL.md", "---\nname:\n---\n");
    // The byte 0xFF cannot occur in UTF-8, and this skill is left out. So are the folder without a
    // SKILL.md and the loose file, which leaves four.
    put(skills / "bad" / "SKILL.md", "---\nname: \xff\n---\n");
    fs::create_directories(skills / "nothing");
    put(skills / "loose.md", "---\nname: loose\n---\n");

    // Sorting by bytes would put "Beta" before "alpha", since capitals come first; the locale's
    // order does not.
    const auto found = Skills::skills(skills, icu::Locale("en_US"));
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0], (SkillInfo{"", "", skills / "empty-name"}));
    EXPECT_EQ(found[1], (SkillInfo{".hidden", "", skills / ".hidden"}));
    EXPECT_EQ(found[2], (SkillInfo{"alpha", "", skills / "two"}));
    EXPECT_EQ(found[3], (SkillInfo{"Beta", "Second.", skills / "one"}));

    EXPECT_TRUE(Skills::skills(root.path / "missing", icu::Locale("en_US")).empty());
}
