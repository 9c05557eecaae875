/*
 * Tests switching start at login on and off through a desktop-entry file, using real files in a
 * temporary folder. The fixture makes a fresh root for each test and deletes it afterwards, and
 * the entries under test write below that root. The tests compare the written text and the
 * reported status, then change the file behind the entry's back, check how program paths are
 * escaped, and make writes fail.
 */
#include "platform/autostart/LoginItem.h"

#include "core/sync/DurableFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdlib.h>

using namespace quillmere::platform;
namespace fs = std::filesystem;

namespace {

class AutostartTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/autostart-test-XXXXXX";
        // mkdtemp fills in the X's in place, so the pattern has to be a writable array and is read
        // back only after the call.
        ASSERT_TRUE(::mkdtemp(pattern));
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }
    AutostartEntry entry(fs::path program = "/usr/bin/quillmere-host") {
        // The config folder is not created here, so registerItem has to make the missing folders
        // itself.
        return AutostartEntry(root / "config", "quillmere-host.desktop", "Quillmere", program);
    }
    static std::string read(const fs::path& p) { return quillmere::core::readWholeFile(p).value_or("<none>"); }
    fs::path root;
};

}  // namespace

TEST_F(AutostartTest, SwitchingOnWritesTheWholeEntryAndSwitchingOffRemovesIt) {
    auto e = entry();
    EXPECT_EQ(e.status(), LoginItem::Status::notRegistered);
    e.registerItem();
    EXPECT_EQ(e.path(), root / "config" / "autostart" / "quillmere-host.desktop");
    EXPECT_EQ(read(e.path()),
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Quillmere\n"
        "Exec=\"/usr/bin/quillmere-host\"\n"
        "Icon=quillmere-host\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(e.status(), LoginItem::Status::enabled);
    // Nothing but the entry is left in the folder (the temporary name was renamed over it).
    EXPECT_EQ(std::distance(fs::directory_iterator(e.path().parent_path()), fs::directory_iterator()), 1);
    e.registerItem();
    EXPECT_EQ(e.status(), LoginItem::Status::enabled);
    e.unregisterItem();
    EXPECT_FALSE(fs::exists(e.path()));
    EXPECT_EQ(e.status(), LoginItem::Status::notRegistered);
    EXPECT_NO_THROW(e.unregisterItem()) << "switching off what is off is no failure";
}

TEST_F(AutostartTest, TheStateIsReadFromTheFileEachTime) {
    auto e = entry();
    e.registerItem();
    struct Case {
        const char* text;
        LoginItem::Status status;
    };
    // One entry object serves all cases, so a remembered status would fail. Hidden=true counts
    // only inside [Desktop Entry], spaces around the equals sign and a trailing carriage return
    // are tolerated, and an empty file is still enabled.
    const Case cases[] = {
        {"[Desktop Entry]\nExec=x\nHidden=true\n", LoginItem::Status::notRegistered},
        {"[Desktop Entry]\nExec=x\nHidden = true\r\n", LoginItem::Status::notRegistered},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", LoginItem::Status::notRegistered},
        {"[Desktop Entry]\nHidden=false\n", LoginItem::Status::enabled},
        {"[Desktop Action x]\nHidden=true\n", LoginItem::Status::enabled},
        {"", LoginItem::Status::enabled},
    };
    for (const auto& c : cases) {
        // The temporary stream closes at the end of this statement, so the text is on file before
        // status() reads it.
        std::ofstream(e.path(), std::ios::trunc) << c.text;
        EXPECT_EQ(e.status(), c.status) << c.text;
    }
    fs::remove(e.path());
    fs::create_directory(e.path());
    EXPECT_EQ(e.status(), LoginItem::Status::notRegistered) << "a folder in its place is no entry";
}

TEST_F(AutostartTest, ExecQuotesAndEscapesThePath) {
    struct Case {
        const char* path;
        const char* exec;
    };
    // Two escapes stack up: quoting puts a backslash before a dollar sign, quote, backtick or
    // backslash, then each backslash is doubled. So a dollar sign gains two backslashes, and one
    // backslash in the path ends as four. A percent sign is doubled instead.
    const Case cases[] = {
        {"/opt/quillmere/bin/quillmere-host", R"("/opt/quillmere/bin/quillmere-host")"},
        {"/home/ada/My Programs/quillmere-host", R"("/home/ada/My Programs/quillmere-host")"},
        {"/home/ada/100%/q", R"("/home/ada/100%%/q")"},
        {"/home/a$b/\"q`", R"("/home/a\\$b/\\"q\\`")"},
        {"/home/back\\slash/q", R"("/home/back\\\\slash/q")"},
    };
    for (const auto& c : cases) EXPECT_EQ(AutostartEntry::execValue(c.path), c.exec) << c.path;
    EXPECT_THROW(AutostartEntry::execValue("/tmp/line\nbreak"), LoginItemError);
    auto broken = entry("/tmp/line\nbreak");
    EXPECT_THROW(broken.registerItem(), LoginItemError);
    EXPECT_FALSE(fs::exists(broken.path()));
}

TEST_F(AutostartTest, AFolderThatCannotBeWrittenFailsWithATextAndLeavesNothing) {
    // A file where the autostart folder belongs stops the write even for the superuser.
    fs::create_directories(root / "config");
    std::ofstream(root / "config" / "autostart") << "not a folder";
    auto e = entry();
    try {
        e.registerItem();
        FAIL() << "the write cannot succeed";
    } catch (const LoginItemError& error) {
        EXPECT_NE(std::string(error.what()).find((root / "config" / "autostart").string()), std::string::npos)
            << error.what();
    }
    // Asking for the status must not throw either when the parent is a plain file.
    EXPECT_EQ(e.status(), LoginItem::Status::notRegistered);
    EXPECT_EQ(read(root / "config" / "autostart"), "not a folder");
}
