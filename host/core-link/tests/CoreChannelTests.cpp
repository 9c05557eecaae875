/*
 * Pins the exact bytes the host writes to the runtime: the launch line, the base64url text inside
 * it, and one line per command together with what the log says of it. The expected texts are
 * compared whole, so a change of key order, slash escaping or null handling shows up as a failure.
 * A launch that holds text outside UTF-8 throws, while a command falls back to an emptier record
 * or to no line.
 */
#include "host/core-link/CoreCommand.h"
#include "host/core-link/CoreLaunch.h"

#include "core/documents/CoreError.h"

#include <gtest/gtest.h>

using namespace quillmere::host;
namespace core = quillmere::core;

namespace {

// Leaves the optional parts unset, so the golden test can show which keys vanish without them. The
// 16 secret bytes 0 to 15 encode to the 22 characters "AARBQzMONluMUJxQMD0THd".
CoreLaunch minimalLaunch() {
    CoreLaunch l;
    l.uid = "u1";
    l.hostId = "h1";
    l.refreshToken = "rt";
    l.accountSecret = CoreLaunch::base64URLNoPadding({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    l.apiBase = "https://quillmere.app";
    l.firebase = {"key", "proj", "bucket", std::nullopt, std::nullopt, std::nullopt};
    l.catalogPath = "/home/u/.local/share/Quillmere Host/catalog.json";
    l.workRoot = "/home/u/.local/share/Quillmere Host/work";
    l.appVersion = "1.2.3";
    l.cli = {{"claude", {}}, {"codex", {"/usr/bin/codex", "0.9", "a@b.example", true}}};
    l.logPath = "/home/u/.local/state/Quillmere Host/logs/core.log";
    return l;
}

}  // namespace

// Keys stand in sorted order at each level, whatever the order of assignment. Slashes are written
// plain, and a default CLI entry shrinks to {"ok":false}.
TEST(CoreLaunchTests, GoldenLines) {
    const std::string minimal =
        R"({"accountSecret":"AAECAwQFBgcICQoLDA0ODw","apiBase":"https://quillmere.app","appVersion":"1.2.3",)"
        R"("catalogPath":"/home/u/.local/share/Quillmere Host/catalog.json","claiming":true,)"
        R"("cli":{"claude":{"ok":false},"codex":{"account":"a@b.example","ok":true,"path":"/usr/bin/codex","version":"0.9"}},)"
        R"("firebase":{"apiKey":"key","projectId":"proj","storageBucket":"bucket"},"hostId":"h1","hostProtocol":1,)"
        R"("logPath":"/home/u/.local/state/Quillmere Host/logs/core.log","messagesAvailable":false,"protocol":1,)"
        R"("refreshToken":"rt","uid":"u1","workRoot":"/home/u/.local/share/Quillmere Host/work"})";
    EXPECT_EQ(minimalLaunch().encode(), minimal);

    CoreLaunch full = minimalLaunch();
    full.email = "a@b.example";
    full.firebase.authEmulatorHost = "127.0.0.1:9099";
    full.firebase.firestoreEmulatorHost = "127.0.0.1:8080";
    full.firebase.storageEmulatorHost = "[::1]:9199";
    full.claiming = false;
    full.computer = CoreLaunch::Computer{"/opt/quillmere/libexec/computer", true, false};
    full.orvoEnabled = true;
    full.messagesAvailable = true;
    full.toolSecrets = std::map<std::string, std::string>{{"GITHUB_TOKEN", "t/1"}};
    // The bits of fb ff split into 62, 63 and 60, so this text is "-_8" and uses both characters
    // that plain base64 writes as + and /.
    full.previousSecret = CoreLaunch::base64URLNoPadding({0xfb, 0xff});
    // An unset epoch is still written, as null, unlike the unset fields of the minimal launch,
    // which are left out.
    full.orvoRotation = CoreLaunch::Rotation{"r1", "p1", "v0", std::nullopt};
    full.orvoQueueKey = "q/k";
    const std::string fullLine =
        R"({"accountSecret":"AAECAwQFBgcICQoLDA0ODw","apiBase":"https://quillmere.app","appVersion":"1.2.3",)"
        R"("catalogPath":"/home/u/.local/share/Quillmere Host/catalog.json","claiming":false,)"
        R"("cli":{"claude":{"ok":false},"codex":{"account":"a@b.example","ok":true,"path":"/usr/bin/codex","version":"0.9"}},)"
        R"("computer":{"accessibility":true,"path":"/opt/quillmere/libexec/computer","screen":false},)"
        R"("email":"a@b.example","firebase":{"apiKey":"key","authEmulatorHost":"127.0.0.1:9099",)"
        R"("firestoreEmulatorHost":"127.0.0.1:8080","projectId":"proj","storageBucket":"bucket",)"
        R"("storageEmulatorHost":"[::1]:9199"},"hostId":"h1","hostProtocol":1,)"
        R"("logPath":"/home/u/.local/state/Quillmere Host/logs/core.log","messagesAvailable":true,)"
        R"("orvoQueueKey":"q/k","orvoRotation":{"epoch":null,"id":"r1","pairing":"p1","previous":"v0"},)"
        R"("previousSecret":"-_8","protocol":1,"refreshToken":"rt","toolSecrets":{"GITHUB_TOKEN":"t/1"},)"
        R"("uid":"u1","workRoot":"/home/u/.local/share/Quillmere Host/work"})";
    EXPECT_EQ(full.encode(), fullLine);
    full.orvoRotation->epoch = "e7";
    EXPECT_NE(full.encode().find(R"("orvoRotation":{"epoch":"e7",)"), std::string::npos);
    // The flag stays off the line; the process tests show it acting on the child's environment
    // instead.
    EXPECT_EQ(full.encode().find("orvoEnabled"), std::string::npos);
}

// Covers each remainder of the length by three: one byte left over gives two characters, two give
// three, and no "=" follows.
TEST(CoreLaunchTests, Base64URLWithoutPadding) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string want;
    };
    std::vector<Case> cases = {
        {{}, ""},
        {{'a'}, "YQ"},
        {{'a', 'b'}, "YWI"},
        {{'a', 'b', 'c'}, "YWJj"},
        {{0xfb, 0xff, 0xfe}, "-__-"},
    };
    for (const auto& c : cases) EXPECT_EQ(CoreLaunch::base64URLNoPadding(c.bytes), c.want);
    // Five groups of three give 20 characters, and the last byte gives two more.
    EXPECT_EQ(CoreLaunch::base64URLNoPadding(std::vector<std::uint8_t>(16, 0x7f)).size(), 22u);
}

TEST(CoreLaunchTests, RefusesTextThatIsNotUTF8) {
    CoreLaunch l = minimalLaunch();
    // Neither byte can occur in UTF-8, and encode refuses the launch rather than replace them.
    l.refreshToken = "\xff\xfe";
    EXPECT_THROW((void)l.encode(), core::CoreError);
}

// Commands escape slashes, which the launch line does not, and sort their keys too, so the clip
// built with "cmd" first is written with "card" first. The log names just the command: both drains
// read alike, a Cli command yields no log text, and a Raw record without "cmd" leaves the name
// blank after the arrow.
TEST(CoreCommandTests, GoldenLinesAndLogTexts) {
    struct Case {
        CoreCommand command;
        std::string line;  // without the line feed
        std::optional<std::string> log;
    };
    core::JSONObject clip{{"cmd", "clip"}, {"card", core::JSONObject{{"url", "https://x.example/a"}}}};
    std::vector<Case> cases = {
        {CoreCommand::Drain{CoreCommand::DrainMode::now, "quit"}, R"({"cmd":"drain","mode":"now","reason":"quit"})",
            "-> core drain"},
        {CoreCommand::Drain{CoreCommand::DrainMode::finish, "reload"},
            R"({"cmd":"drain","mode":"finish","reason":"reload"})", "-> core drain"},
        {CoreCommand::Network{"path/changed"}, R"({"cmd":"network","reason":"path\/changed"})", "-> core network"},
        {CoreCommand::Cli{}, R"({"cli":{},"cmd":"cli"})", std::nullopt},
        {CoreCommand::Cli{{{"claude", {"/usr/bin/claude", "1.0", std::nullopt, true}}, {"codex", {}}}},
            R"({"cli":{"claude":{"ok":true,"path":"\/usr\/bin\/claude","version":"1.0"},"codex":{"ok":false}},"cmd":"cli"})",
            std::nullopt},
        {CoreCommand::Computer{}, R"({"cmd":"computer","computer":null})", "-> core computer"},
        {CoreCommand::Computer{CoreLaunch::Computer{"/opt/q/computer", false, true}},
            R"({"cmd":"computer","computer":{"accessibility":false,"path":"\/opt\/q\/computer","screen":true}})",
            "-> core computer"},
        {CoreCommand::FakeRun{30}, R"({"cmd":"fake-run","seconds":30})", "-> core fake-run"},
        {CoreCommand::Raw{clip}, R"({"card":{"url":"https:\/\/x.example\/a"},"cmd":"clip"})", "-> core clip"},
        {CoreCommand::Raw{{{"text", "hi"}}}, R"({"text":"hi"})", "-> core "},
        {CoreCommand::ToolSecrets{{{"API_TOKEN", "s3cr/t"}}},
            R"({"cmd":"tool-secrets","secrets":{"API_TOKEN":"s3cr\/t"}})", "-> core tool-secrets"},
        {CoreCommand::Resume{}, R"({"cmd":"resume"})", "-> core resume"},
        {CoreCommand::UnpairWipe{}, R"({"cmd":"unpair-wipe"})", "-> core unpair-wipe"},
        {CoreCommand::BoardMoveToSealed{}, R"({"cmd":"board-move","to":"sealed"})", "-> core board-move"},
        {CoreCommand::Rekey{}, R"({"cmd":"rekey"})", "-> core rekey"},
        {CoreCommand::RekeyCheck{}, R"({"cmd":"rekey-check"})", "-> core rekey-check"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // line() brings its own line feed, by which the channel is cut into lines.
        EXPECT_EQ(c.command.line(), c.line + "\n");
        EXPECT_EQ(c.command.logText(), c.log);
    }
}

// A path outside UTF-8 empties the whole Cli or Computer record, while a Raw record with such text
// yields no line at all.
TEST(CoreCommandTests, RecordsThatCannotBeWrittenFallBack) {
    CoreCommand cli = CoreCommand::Cli{{{"claude", {"/bad/\xff", std::nullopt, std::nullopt, true}}}};
    EXPECT_EQ(cli.line(), std::optional<std::string>("{\"cli\":{},\"cmd\":\"cli\"}\n"));
    CoreCommand computer = CoreCommand::Computer{CoreLaunch::Computer{"\xff", true, true}};
    EXPECT_EQ(computer.line(), std::optional<std::string>("{\"cmd\":\"computer\",\"computer\":null}\n"));
    // The byte c3 opens a two-byte sequence that never gets its second byte.
    CoreCommand raw = CoreCommand::Raw{{{"cmd", "clip"}, {"text", "\xc3"}}};
    EXPECT_EQ(raw.line(), std::nullopt);
    // The log text does not depend on the line being writable.
    EXPECT_EQ(raw.logText(), "-> core clip");
}

TEST(CoreCommandTests, LogTextNeverCarriesSecrets) {
    CoreCommand secrets = CoreCommand::ToolSecrets{{{"API_TOKEN", "very-secret-value"}}};
    ASSERT_TRUE(secrets.line().has_value());
    // The value has to be on the line itself, or the next check would also pass for a command that
    // had merely lost it.
    EXPECT_NE(secrets.line()->find("very-secret-value"), std::string::npos);
    EXPECT_EQ(secrets.logText()->find("very-secret-value"), std::string::npos);
}
