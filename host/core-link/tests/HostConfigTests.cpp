/*
 * Checks how HostConfig turns its raw inputs (environment variables, OS release fields, hardware
 * and computer names, executable paths) into settings, names and folders. Most tests are tables:
 * each row is fed to the constructor or to a static function, and SCOPED_TRACE often names the row
 * that failed. Inputs are mostly passed in as arguments, so the results don't depend on the
 * machine. The folder test and the shared-instance test change the real process environment and
 * clear their variables afterwards, and the install test builds a throwaway folder tree. Where the
 * real machine is read, only a non-empty answer is asked for.
 */
#include "host/core-link/HostConfig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using quillmere::host::HostConfig;
namespace fs = std::filesystem;

namespace {

// The baseline that strict mode accepts: a profile plus emulators and an API base that are all on
// 127.0.0.1. The strict rows add or replace one thing in it, so a refusal can be put down to that
// one change.
const HostConfig::Environment kDevSet = {
    {"QUILLMERE_HOST_PROFILE", "dev"},
    {"QUILLMERE_HOST_AUTH_EMULATOR", "127.0.0.1:9099"},
    {"QUILLMERE_HOST_FIRESTORE_EMULATOR", "127.0.0.1:8080"},
    {"QUILLMERE_HOST_API_BASE", "http://127.0.0.1:5001"},
};

// Takes env by value, so the caller's map, often the shared kDevSet, stays as it was. On a key
// present in both, the entry from more wins, which is how a row swaps a single address of the set.
HostConfig::Environment with(HostConfig::Environment env, const HostConfig::Environment& more) {
    for (const auto& [k, v] : more) env[k] = v;
    return env;
}

// Points the XDG folders at a throwaway place for the test's lifetime.
struct XdgFolders {
    // The last argument 1 overwrites a value already set, so the expected paths hold whatever the
    // developer's own session exports.
    XdgFolders() {
        setenv("XDG_DATA_HOME", "/xdg/data", 1);
        setenv("XDG_STATE_HOME", "/xdg/state", 1);
    }
    // Clears the variables instead of putting earlier values back; later tests in this process see
    // them as unset.
    ~XdgFolders() {
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_STATE_HOME");
    }
};

}  // namespace

// Strict mode treats the test variables as one set: either the set is taken or every one is
// dropped. Non-strict mode takes each variable by itself.
TEST(HostConfigTests, BuildsFromTheEnvironment) {
    struct Case {
        std::string name;
        HostConfig::Environment env;
        bool strict;
        std::string apiBase;  // empty: the built-in origin
        std::optional<std::string> profile;
        // True when test variables were present but the set was refused. The row then expects the
        // production folder, service and API base.
        bool ignored;
        std::string folder;
        std::string service;
        // Only whether an override exists is compared, not its path.
        bool nodeOverride;
        std::optional<std::string> storage;
    };
    // Read from a default-built config, so the table needs no copy of the built-in origin.
    const std::string builtIn = HostConfig().apiBase.toString().toStdString();
    // Example of a refusal: kDevSet plus storage at "localhost:9199" in strict mode gives the
    // built-in API base, no profile, ignored = true and the plain "Quillmere Host" folder, though
    // the other four values were acceptable. The same storage value passes in the non-strict row.
    // The profile is filtered before use: "my profile!" becomes "myprofile", which then appears in
    // both the folder and the service name.
    std::vector<Case> cases = {
        {"nothing set", {}, true, "", std::nullopt, false, "Quillmere Host", "org.quillmere.host", false, std::nullopt},
        {"unrelated variables only", {{"HOME", "/h"}, {"QUILLMERE_OTHER", "1"}}, true, "", std::nullopt, false,
            "Quillmere Host", "org.quillmere.host", false, std::nullopt},
        {"strict, api base alone is refused", {{"QUILLMERE_HOST_API_BASE", "http://127.0.0.1:5001"}}, true, "",
            std::nullopt, true, "Quillmere Host", "org.quillmere.host", false, std::nullopt},
        {"strict, an empty test variable still counts as present", {{"QUILLMERE_HOST_APPCAST", ""}}, true, "",
            std::nullopt, true, "Quillmere Host", "org.quillmere.host", false, std::nullopt},
        {"strict, the loopback set is accepted and the node override ignored",
            with(kDevSet, {{"QUILLMERE_HOST_NODE", "/usr/bin/node"}, {"QUILLMERE_HOST_CORE_JS", "/tmp/core.mjs"}}),
            true, "http://127.0.0.1:5001", "dev", false, "Quillmere Host (dev)", "org.quillmere.host.dev", false,
            std::nullopt},
        {"strict, localhost storage refuses the whole set",
            with(kDevSet, {{"QUILLMERE_HOST_STORAGE_EMULATOR", "localhost:9199"}}), true, "", std::nullopt, true,
            "Quillmere Host", "org.quillmere.host", false, std::nullopt},
        {"strict, [::1] storage is accepted", with(kDevSet, {{"QUILLMERE_HOST_STORAGE_EMULATOR", "[::1]:9199"}}), true,
            "http://127.0.0.1:5001", "dev", false, "Quillmere Host (dev)", "org.quillmere.host.dev", false,
            "[::1]:9199"},
        {"strict, an emulator with a path refuses the set",
            with(kDevSet, {{"QUILLMERE_HOST_AUTH_EMULATOR", "127.0.0.1:9099/"}}), true, "", std::nullopt, true,
            "Quillmere Host", "org.quillmere.host", false, std::nullopt},
        {"strict, a non-loopback update feed refuses the set",
            with(kDevSet, {{"QUILLMERE_HOST_APPCAST", "https://example.com/appcast.xml"}}), true, "", std::nullopt,
            true, "Quillmere Host", "org.quillmere.host", false, std::nullopt},
        {"strict, a profile of punctuation only refuses the set", with(kDevSet, {{"QUILLMERE_HOST_PROFILE", "!!"}}),
            true, "", std::nullopt, true, "Quillmere Host", "org.quillmere.host", false, std::nullopt},
        {"strict, capital scheme on the api base passes",
            with(kDevSet, {{"QUILLMERE_HOST_API_BASE", "HTTPS://127.0.0.1:5001"}}), true, "https://127.0.0.1:5001",
            "dev", false, "Quillmere Host (dev)", "org.quillmere.host.dev", false, std::nullopt},
        {"non-strict takes each variable alone and filters the profile",
            {{"QUILLMERE_HOST_PROFILE", "my profile!"}, {"QUILLMERE_HOST_NODE", "/opt/node"},
                {"QUILLMERE_HOST_STORAGE_EMULATOR", "localhost:9199"}},
            false, "", "myprofile", false, "Quillmere Host (myprofile)", "org.quillmere.host.myprofile", true,
            "localhost:9199"},
        {"non-strict without a profile is the debug folder", {{"QUILLMERE_HOST_API_BASE", "https://staging.example"}},
            false, "https://staging.example", std::nullopt, false, "Quillmere Host (debug)", "org.quillmere.host",
            false, std::nullopt},
        {"non-strict keeps letters of other scripts", {{"QUILLMERE_HOST_PROFILE", "t\u00e9st-\u0661 \u2603"}}, false,
            "", "t\u00e9st-\u0661", false, "Quillmere Host (t\u00e9st-\u0661)", "org.quillmere.host.t\u00e9st-\u0661",
            false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostConfig config(c.env, c.strict);
        EXPECT_EQ(config.apiBase.toString().toStdString(), c.apiBase.empty() ? builtIn : c.apiBase);
        // The web origin stays built-in in every row, including those that move the API base.
        EXPECT_EQ(config.webBase.toString().toStdString(), builtIn);
        EXPECT_EQ(config.profile, c.profile);
        EXPECT_EQ(config.ignoredOverrides, c.ignored);
        EXPECT_EQ(config.debugBuild, !c.strict);
        EXPECT_EQ(config.appFolderName(), c.folder);
        EXPECT_EQ(config.keychainService(), c.service);
        EXPECT_EQ(config.nodeOverride.has_value(), c.nodeOverride);
        EXPECT_EQ(config.storageEmulatorHost, c.storage);
    }
}

TEST(HostConfigTests, AcceptedSetCarriesEmulatorsAndFeed) {
    auto env = with(kDevSet, {{"QUILLMERE_HOST_APPCAST", "http://[::1]:8000/appcast.xml"}});
    HostConfig config(env, true);
    EXPECT_EQ(config.authEmulatorHost, "127.0.0.1:9099");
    EXPECT_EQ(config.firestoreEmulatorHost, "127.0.0.1:8080");
    ASSERT_TRUE(config.appcastOverride.has_value());
    EXPECT_EQ(config.appcastOverride->toString().toStdString(), "http://[::1]:8000/appcast.xml");
    EXPECT_FALSE(config.coreOverride.has_value());
    HostConfig refused(with(env, {{"QUILLMERE_HOST_FIRESTORE_EMULATOR", "10.0.0.1:8080"}}), true);
    EXPECT_FALSE(refused.authEmulatorHost.has_value());
    EXPECT_FALSE(refused.appcastOverride.has_value());
}

// The two checks accept different shapes: one a bare host with an optional port, the other a full
// http or https URL. In this table no text passes both.
TEST(HostConfigTests, LoopbackTests) {
    struct Case {
        std::string text;
        bool hostPort;
        bool url;
    };
    std::vector<Case> cases = {
        {"127.0.0.1:8080", true, false}, {"[::1]:8080", true, false}, {"127.0.0.1", true, false},
        {"localhost:8080", false, false}, {"10.0.0.1:8080", false, false}, {"127.0.0.1:8080/", false, false},
        {"127.0.0.1:8080?x=1", false, false}, {"u@127.0.0.1:8080", false, false}, {"127.1:8080", false, false},
        {"", false, false}, {"http://127.0.0.1:5001", false, true},
        {"HTTPS://127.0.0.1:5001/some/path?q=1", false, true}, {"http://[::1]:5001", false, true},
        {"http://localhost:5001", false, false}, {"ftp://127.0.0.1", false, false},
        {"http://u:p@127.0.0.1:5001", false, false}, {"http://127.0.0.1.example.com", false, false},
        {"127.0.0.1:5001", true, false},  // a host and port, not a URL
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(HostConfig::isLoopbackHostPort(c.text), c.hostPort);
        EXPECT_EQ(HostConfig::isLoopbackURL(c.text), c.url);
    }
    EXPECT_TRUE(HostConfig::isLoopbackHost("[::1]"));
    EXPECT_TRUE(HostConfig::isLoopbackHost("127.0.0.1"));
    EXPECT_FALSE(HostConfig::isLoopbackHost("localhost"));
    // This is ::1 written out in full; it is refused because the spelling has to match, not just
    // the address.
    EXPECT_FALSE(HostConfig::isLoopbackHost("0:0:0:0:0:0:0:1"));
}

// Text that isn't wholly a finite number falls back to 300 seconds, and a number below 5 is raised
// to 5. So "2" and "-3" give 5, "1e2" gives 100, while "10s", " 10" and "inf" give 300.
TEST(HostConfigTests, WatchIntervalRules) {
    struct Case {
        std::optional<std::string> value;
        double want;
    };
    std::vector<Case> cases = {
        {std::nullopt, 300},
        {"", 300},
        {"2", 5},
        {"5", 5},
        {"-3", 5},
        {"7.5", 7.5},
        {"600", 600},
        {"+10", 10},
        {" 10", 300},
        {"10 ", 300},
        {"ten", 300},
        {"1e2", 100},
        {"inf", 300},
        {"nan", 300},
        {"10s", 300},
        {"+-1", 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        HostConfig::Environment env;
        // Leaves the variable out for nullopt, so unset and empty are tested as separate inputs.
        if (c.value) env["QUILLMERE_HOST_WATCH_SECONDS"] = *c.value;
        HostConfig config(env, true);
        EXPECT_EQ(config.watchInterval, c.want);
        // The watch interval is not one of the test variables: setting it alone in strict mode
        // must not count as an ignored override.
        EXPECT_FALSE(config.ignoredOverrides);
        // Honoured also beside a refused test set.
        env["QUILLMERE_HOST_API_BASE"] = "http://127.0.0.1:1";
        // An API base alone is refused in strict mode, which makes this a config with a dropped
        // set whose interval must still hold.
        HostConfig refused(env, true);
        EXPECT_EQ(refused.watchInterval, c.want);
        EXPECT_TRUE(refused.ignoredOverrides);
    }
}

TEST(HostConfigTests, FoldersFollowTheProfile) {
    // Must be in place before the folder methods are called, since the expected paths start at the
    // two folders it sets. Logs go under the state folder; work, catalog and programs go under the
    // data folder.
    XdgFolders xdg;
    HostConfig production;
    EXPECT_EQ(production.logsFolder(), fs::path("/xdg/state/Quillmere Host/logs"));
    EXPECT_EQ(production.workFolder(), fs::path("/xdg/data/Quillmere Host/work"));
    EXPECT_EQ(production.catalogFile(), fs::path("/xdg/data/Quillmere Host/catalog.json"));
    EXPECT_EQ(production.programsFolder(), fs::path("/xdg/data/Quillmere Host/programs"));
    HostConfig dev(kDevSet, true);
    EXPECT_EQ(dev.logsFolder(), fs::path("/xdg/state/Quillmere Host (dev)/logs"));
    EXPECT_EQ(dev.workFolder(), fs::path("/xdg/data/Quillmere Host (dev)/work"));
    EXPECT_EQ(dev.catalogFile(), fs::path("/xdg/data/Quillmere Host (dev)/catalog.json"));
    EXPECT_EQ(dev.programsFolder(), fs::path("/xdg/data/Quillmere Host (dev)/programs"));
    // A profile cannot climb out of the data folder: "/" and "." are filtered away.
    HostConfig sneaky({{"QUILLMERE_HOST_PROFILE", "../../etc"}}, false);
    // "../../etc" is filtered down to "etc", which ends up inside one folder name and not as a
    // path of its own.
    EXPECT_EQ(sneaky.workFolder(), fs::path("/xdg/data/Quillmere Host (etc)/work"));
}

// Changes the environment between two calls and compares addresses, so a second object built from
// the new value would fail the test.
TEST(HostConfigTests, CurrentIsBuiltOnce) {
    const HostConfig& first = HostConfig::current();
    setenv("QUILLMERE_HOST_WATCH_SECONDS", "42", 1);
    const HostConfig& second = HostConfig::current();
    unsetenv("QUILLMERE_HOST_WATCH_SECONDS");
    EXPECT_EQ(&first, &second);
    EXPECT_FALSE(first.debugBuild);
}

TEST(HostConfigTests, OsVersion) {
    struct Case {
        std::map<std::string, std::string> release;
        std::string want;
    };
    // The name falls back to "Linux" and the version is added after a space only when there is
    // one: a lone VERSION_ID of 40 gives "Linux 40".
    std::vector<Case> cases = {
        {{{"NAME", "Debian GNU/Linux"}, {"VERSION_ID", "12"}}, "Debian GNU/Linux 12"},
        {{{"NAME", "Arch Linux"}}, "Arch Linux"},
        {{{"VERSION_ID", "40"}}, "Linux 40"},
        {{}, "Linux"},
    };
    for (const auto& c : cases) EXPECT_EQ(HostConfig::osVersionFrom(c.release), c.want);
    EXPECT_FALSE(HostConfig::osVersion().empty());
}

TEST(HostConfigTests, ModelNames) {
    struct Case {
        std::optional<std::string> product;
        std::string model;
        std::string family;
    };
    // The raw product text is trimmed and cut at a NUL byte, and "Computer" stands in when nothing
    // readable is left. The explicit length 13 is needed for the OptiPlex row: 8 letters, the NUL
    // and 4 more letters. Without it the string would end at the NUL and the cut would go
    // untested.
    std::vector<Case> cases = {
        {"MacBookPro18,1\n", "MacBook Pro", "MacBook Pro"},
        {"Macmini9,1", "Mac mini", "Mac mini"},
        {"iMacPro1,1", "iMac Pro", "iMac Pro"},
        {"  ThinkPad X1 Carbon Gen 9\n", "ThinkPad X1 Carbon Gen 9", "Computer"},
        {std::string("OptiPlex\0junk", 13), "OptiPlex", "Computer"},
        {"\xff\xfe", "Computer", "Computer"},
        {"  \n", "Computer", "Computer"},
        {std::nullopt, "Computer", "Computer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        // The family is worked out from the cleaned model name, not from the raw product text.
        std::string model = HostConfig::modelNameFrom(c.product);
        EXPECT_EQ(model, c.model);
        EXPECT_EQ(HostConfig::modelFamily(model), c.family);
    }
    EXPECT_EQ(HostConfig::modelFamily("MacBook Air (M2)"), "MacBook Air");
    // An unknown model gives nullopt here, whereas modelFamily answers "Computer" for one, as in
    // the ThinkPad row above.
    EXPECT_EQ(HostConfig::hardwareFamily("Watch"), std::nullopt);
}

TEST(HostConfigTests, ComputerNames) {
    struct Case {
        std::optional<std::string> configured;
        std::optional<std::string> fullName;
        std::string model;
        std::string want;
    };
    // A configured name that is accepted is used trimmed, as in "Kitchen iMac". Otherwise the name
    // is built from the first word of the full name and the model: "debian-12" with "Ada Lovelace"
    // gives "Ada’s computer". When the full name is missing or unsuitable, as with "user1", the
    // model stands alone. A model outside the Mac families is written as "computer" in the
    // possessive form, so "ThinkPad" doesn't appear.
    std::vector<Case> cases = {
        {"MacBook-Pro-3", "Lab Admin", "MacBook Pro", "Lab\u2019s MacBook Pro"},
        {"m-office", "Lab Admin", "Mac mini", "Lab\u2019s Mac mini"},
        {"_admin", std::nullopt, "iMac", "iMac"},
        {"", "  Ada   Lovelace ", "ThinkPad", "Ada\u2019s computer"},
        {"debian-12", "Ada Lovelace", "Computer", "Ada\u2019s computer"},
        {"debian-12", "user1", "Computer", "Computer"},
        {std::nullopt, "x2", "iMac", "iMac"},
        {"Studio-MBSetupUser", "Lab Admin", "iMac", "Lab\u2019s iMac"},
        {"mac-mini", "Lab Admin", "iMac", "mac-mini"},
        {"Studio", std::nullopt, "iMac", "Studio"},
        {"  Kitchen iMac \n", std::nullopt, "iMac", "Kitchen iMac"},
        {"Büro 2", std::nullopt, "iMac", "Büro 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(HostConfig::computerNameFrom(c.configured, c.fullName, c.model), c.want);
    }
    EXPECT_FALSE(HostConfig::computerName().empty());
}

TEST(HostConfigTests, InstallLocation) {
    // The process id keeps test processes running at the same time out of each other's tree; the
    // removal below clears what an earlier process with the same id may have left.
    const fs::path root = fs::temp_directory_path() / ("quillmere-install-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path home = root / "home";
    fs::create_directories(home / ".local/bin/sub");
    fs::create_directories(root / "build/host");
    for (auto p : {home / ".local/bin/quillmere-host", home / ".local/bin/sub/quillmere-host",
             root / "build/host/quillmere-host"}) {
        // One byte is enough: the expected answers differ by where a file lies, not by what it
        // contains. The temporary stream closes at the end of the statement, so the file is
        // complete before links point to it.
        std::ofstream(p) << "x";
    }
    // One link to the file and one to its folder, so that both ways of reaching the installed
    // program through a link are covered.
    fs::create_symlink(home / ".local/bin/quillmere-host", root / "link-to-installed");
    fs::create_symlink(home / ".local/bin", root / "bin-link");
    // A prefix that an install filled, and one that only looks like it.
    for (auto prefix : {root / "prefix", root / "half"}) {
        fs::create_directories(prefix / "bin");
        fs::create_directories(prefix / "share/quillmere");
        std::ofstream(prefix / "bin/quillmere-host") << "x";
    }
    // The desktop entry is the only difference between the two prefixes, so it alone decides that
    // "prefix" counts as installed and "half" does not.
    fs::create_directories(root / "prefix/share/applications");
    std::ofstream(root / "prefix/share/applications/quillmere-host.desktop") << "[Desktop Entry]\n";

    struct Case {
        fs::path exe;
        bool installed;
    };
    // Under .local/bin only the folder itself counts: the copy in sub is refused. An empty path is
    // simply not installed.
    std::vector<Case> cases = {
        {home / ".local/bin/quillmere-host", true},
        {home / ".local/bin/sub/quillmere-host", false},
        {root / "build/host/quillmere-host", false},
        {root / "link-to-installed", true},
        {root / "bin-link/quillmere-host", true},
        {root / "prefix/bin/quillmere-host", true},
        {root / "half/bin/quillmere-host", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exe.string());
        EXPECT_EQ(HostConfig::isInstalledInApplications(c.exe, home), c.installed);
    }
    auto report = HostConfig::installReport(home / ".local/bin/quillmere-host", home);
    // The extra parentheses keep the preprocessor from splitting the braced JSON at its commas.
    // Whole objects are compared, so an additional key in the report would fail here.
    EXPECT_EQ(report, (nlohmann::json{{"in_applications", true}, {"path", "~/.local/bin/quillmere-host"}}));
    // Reached even after a failed row, because the checks above are EXPECT and not ASSERT.
    fs::remove_all(root);
}

TEST(HostConfigTests, InstallReportPath) {
    struct Case {
        fs::path exe;
        fs::path home;
        std::string want;
    };
    // Home is matched by whole path components, so /home/u10 is not shortened for the home
    // /home/u1. A trailing slash on home makes no difference, and "." and ".." are resolved before
    // "~" is put in.
    std::vector<Case> cases = {
        {"/home/u1/.local/bin/quillmere-host", "/home/u1", "~/.local/bin/quillmere-host"},
        {"/home/u10/quillmere-host", "/home/u1", "/home/u10/quillmere-host"},
        {"/home/u1", "/home/u1/", "~"},
        {"/home/u1/./bin/../bin/q", "/home/u1", "~/bin/q"},
        {"/usr/bin/quillmere-host", "/home/u1", "/usr/bin/quillmere-host"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HostConfig::installReport(c.exe, c.home)["path"], c.want) << c.exe;
    }
    // 601 characters with the slash, which the report cuts to 512.
    std::string longPath = "/" + std::string(600, 'a');
    EXPECT_EQ(HostConfig::installReport(longPath, "/home/u1")["path"].get<std::string>().size(), 512u);
}
