#include "platform/windows/DesktopEntries.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>

namespace quillmere::platform {
namespace {

void write(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

std::string entry(const std::string& name, const std::string& extra = {}) {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nIcon=" + name + "-icon\n" + extra;
}

class DesktopEntriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.path().toStdString();
        user_ = root_ / "user" / "applications";
        system_ = root_ / "system" / "applications";
        write(user_ / "viewer.desktop", entry("Viewer (mine)"));
        write(system_ / "viewer.desktop", entry("Viewer"));
        write(system_ / "fixture-pad.desktop", entry("Pad"));
        write(system_ / "org.example.Browser.desktop", entry("Browser", "StartupWMClass=ExampleBrowser\n"));
        write(user_ / "mailer.desktop", entry("Old Mailer", "Hidden=true\n"));
        write(system_ / "mailer.desktop", entry("Mailer"));
        write(system_ / "links.desktop", "[Desktop Entry]\nType=Link\nName=Links\nURL=https://example.com\n");
        write(system_ / "atlas.desktop",
            entry("Atlas", "Name[de]=Weltatlas\nName[de_AT]=Atlas (AT)\n[Desktop Action New]\nName=New atlas\n"));
        // A file outside the application folders that a crafted class would name.
        write(root_ / "user" / "secret.desktop", entry("Secret"));
        write(system_ / "spoof.desktop", entry("Spoof", "StartupWMClass=../secret\n"));
    }

    std::vector<std::filesystem::path> folders() const { return {user_, system_}; }

    QTemporaryDir dir_;
    std::filesystem::path root_, user_, system_;
};

TEST_F(DesktopEntriesTest, MatchesAWindowClassToItsApplicationEntry) {
    struct Case {
        const char* instance;
        const char* windowClass;
        const char* locale;
        std::optional<DesktopEntry> expected;
    };
    const std::vector<Case> cases = {
        // The user's folder comes first.
        {"viewer", "Viewer", "en_US", DesktopEntry{"viewer", "Viewer (mine)", "Viewer (mine)-icon"}},
        // The class lower-cased names the file.
        {"pad", "Fixture-Pad", "en_US", DesktopEntry{"fixture-pad", "Pad", "Pad-icon"}},
        // No file of that name: the entry that names the class as its StartupWMClass.
        {"navigator", "ExampleBrowser", "en_US", DesktopEntry{"org.example.Browser", "Browser", "Browser-icon"}},
        // A hidden entry hides nothing of the other folders' entries of the same name.
        {"mailer", "Mailer", "en_US", DesktopEntry{"mailer", "Mailer", "Mailer-icon"}},
        // Only applications name a program.
        {"links", "Links", "en_US", std::nullopt},
        // The locale's own name, then its language's, then the plain one; other groups are not the entry.
        {"atlas", "Atlas", "de_AT", DesktopEntry{"atlas", "Atlas (AT)", "Atlas-icon"}},
        {"atlas", "Atlas", "de_DE", DesktopEntry{"atlas", "Weltatlas", "Atlas-icon"}},
        {"atlas", "Atlas", "fr_FR", DesktopEntry{"atlas", "Atlas", "Atlas-icon"}},
        // A class that climbs out of the folders names no file; only an entry's own StartupWMClass matches it.
        {"x", "../secret", "en_US", DesktopEntry{"spoof", "Spoof", "Spoof-icon"}},
        {"unknown", "Unknown", "en_US", std::nullopt},
    };
    for (const Case& c : cases) {
        auto found = DesktopEntries::find(c.instance, c.windowClass, folders(), c.locale);
        EXPECT_EQ(found, c.expected) << c.windowClass << " " << c.locale;
    }
}

TEST(DesktopEntries, ApplicationFoldersFollowTheXDGVariables) {
    setenv("XDG_DATA_HOME", "/data/home", 1);
    setenv("XDG_DATA_DIRS", "/one:relative:/two", 1);
    EXPECT_EQ(DesktopEntries::applicationFolders(),
        (std::vector<std::filesystem::path>{"/data/home/applications", "/one/applications", "/two/applications"}));
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_DATA_DIRS");
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(DesktopEntries::applicationFolders(),
        (std::vector<std::filesystem::path>{
            "/home/someone/.local/share/applications", "/usr/local/share/applications", "/usr/share/applications"}));
}

TEST(DesktopEntries, TheLargestIconOfAWindowIconProperty) {
    const std::vector<std::uint32_t> twoIcons = {
        3, 1, 0xff000001, 0xff000002, 0xff000003, 2, 2, 0xff0000aa, 0xff0000bb, 0xff0000cc, 0xff0000dd};
    const QImage best = DesktopEntries::largestIcon(twoIcons);
    ASSERT_EQ(best.size(), QSize(2, 2));
    EXPECT_EQ(best.pixel(0, 0), 0xff0000aau);
    EXPECT_EQ(best.pixel(1, 0), 0xff0000bbu);
    EXPECT_EQ(best.pixel(0, 1), 0xff0000ccu);
    EXPECT_EQ(best.pixel(1, 1), 0xff0000ddu);

    struct Case {
        const char* what;
        std::vector<std::uint32_t> value;
        QSize expected;  // 0 x 0: no picture
    };
    const std::vector<Case> cases = {
        {"empty", {}, QSize(0, 0)},
        {"a header without its pixels", {4, 4, 1, 2, 3}, QSize(0, 0)},
        {"a good icon, then one that overruns the value", {1, 1, 0xff000000, 9, 9, 1}, QSize(1, 1)},
        {"a side over 1024", {2000, 1, 0}, QSize(0, 0)},
        {"a zero side", {0, 5}, QSize(0, 0)},
        // width x height would wrap in 32 bits: never read as a small icon.
        {"an area that wraps", {0x10000, 0x10000, 1}, QSize(0, 0)},
    };
    for (const Case& c : cases) EXPECT_EQ(DesktopEntries::largestIcon(c.value).size(), c.expected) << c.what;
}

}  // namespace
}  // namespace quillmere::platform
