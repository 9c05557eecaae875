/*
 * Checks the parser on literal text, the folder lookups by changing the process environment, and
 * the executable lookup against the test binary's own name.
 */
#include "platform/system-info/SystemInfo.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace quillmere::platform;

TEST(SystemInfoTests, ParsesOsReleaseValues) {
    auto values = SystemInfo::parseOsRelease("# comment\n"
                                             "NAME=\"Debian GNU/Linux\"\n"
                                             "VERSION_ID=\"12\"\n"
                                             "ID=debian\n"
                                             "PRETTY_NAME='It''s'\n"
                                             "QUOTED=\"a \\\"b\\\" \\$c\"\n"
                                             "BROKEN=\"unterminated\n"
                                             "bad key=x\n"
                                             "noequals\n");
    EXPECT_EQ(values["NAME"], "Debian GNU/Linux");
    EXPECT_EQ(values["VERSION_ID"], "12");
    EXPECT_EQ(values["ID"], "debian");
    // The parser sees "a \"b\" \$c" with its backslashes, and each escape loses one.
    EXPECT_EQ(values["QUOTED"], "a \"b\" $c");
    // count() is used for absent keys because operator[] would insert them.
    EXPECT_EQ(values.count("BROKEN"), 0u);
    EXPECT_EQ(values.count("bad key"), 0u);
    EXPECT_EQ(values.count("noequals"), 0u);
}

TEST(SystemInfoTests, XdgFoldersHonourOnlyAbsolutePaths) {
    struct Case {
        const char* value;  // nullptr: unset
        std::string wantData;
        std::string wantState;
    };
    // An absolute HOME keeps homeFolder() away from the password database, so the expected paths
    // are the same on every machine.
    setenv("HOME", "/home/tester", 1);
    // Both variables get the same value in each case, which is why the absolute path is expected
    // twice.
    std::vector<Case> cases = {
        {nullptr, "/home/tester/.local/share", "/home/tester/.local/state"},
        {"/xdg/here", "/xdg/here", "/xdg/here"},
        {"relative/path", "/home/tester/.local/share", "/home/tester/.local/state"},
        {"", "/home/tester/.local/share", "/home/tester/.local/state"},
    };
    for (const auto& c : cases) {
        if (c.value) {
            setenv("XDG_DATA_HOME", c.value, 1);
            setenv("XDG_STATE_HOME", c.value, 1);
        } else {
            unsetenv("XDG_DATA_HOME");
            unsetenv("XDG_STATE_HOME");
        }
        // A null pointer can't be put in the trace message, so the unset case needs its own text.
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(SystemInfo::dataHome().string(), c.wantData);
        EXPECT_EQ(SystemInfo::stateHome().string(), c.wantState);
    }
}

TEST(SystemInfoTests, ExecutablePathIsThisProgram) {
    auto path = SystemInfo::executablePath();
    ASSERT_TRUE(path.has_value());
    // This name must match the built test binary, so renaming that binary means changing it here
    // too.
    EXPECT_EQ(path->filename().string(), "platform_system_info_tests");
}
