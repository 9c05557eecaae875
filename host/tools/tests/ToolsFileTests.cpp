// The tools file: a golden round trip that keeps stable bytes and every member the host does not
// read, the reading rules, and the checks with the sentences the user sees.
#include "host/tools/ToolsFile.h"

#include "core/sync/DurableFile.h"
#include "host/HostError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillmere::host;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The fixtures are found through the source folder compiled into the test, so the working
// directory of the run does not matter.
const fs::path kData = fs::path(QUILLMERE_SOURCE_DIR) / "host/tools/tests/data";

// Gives a test its own folder and deletes it with everything inside when the test's scope ends,
// also after a failed ASSERT, which only returns early.
class TempFolder {
public:
    TempFolder() {
        // The pattern must end in six X characters and be writable: mkdtemp replaces them in place
        // with a unique suffix. That is why it is a std::string passed through data() and not a
        // literal.
        std::string pattern = (fs::temp_directory_path() / "tools-file-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path); }
    fs::path path;
};

// value() throws when there is no content to return, so a missing file fails the test instead of
// passing as empty text.
std::string slurp(const fs::path& file) { return quillmere::core::readWholeFile(file).value(); }

// Turns an expected failure into a string that can be compared. A call that does not throw yields
// "(no error)", which matches none of the expected sentences, and an exception of another type
// passes through to the test framework.
std::string sentenceOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const HostError& error) {
        EXPECT_EQ(error.code(), HostError::Code::toolsFailed);
        return error.message();
    }
    return "(no error)";
}

// The literal goes through the strict JSON parser, so a typing mistake in a test throws here and
// cannot be mistaken for a reading rule.
ToolEntry entryOf(const std::string& entryJSON, const std::string& name = "t") {
    return ToolEntry::fromJSON(name, json::parse(entryJSON));
}

// Writes the tools back from their records, as a save does.
json rebuilt(json top) {
    // Collected apart from top, because both loops still read the old "servers" member; it is
    // replaced only at the end. The json type keeps object members sorted by key, so the order of
    // these insertions does not affect the written bytes.
    json servers = json::object();
    for (const auto& tool : ToolsFile::entries(top)) servers[tool.name] = tool.jsonObject();
    // A member that is not a tool stays as it is.
    for (const auto& [name, entry] : top["servers"].items())
        if (!entry.is_object()) servers[name] = entry;
    top["servers"] = servers;
    return top;
}

}  // namespace

// Compares against the golden file first, so the narrower checks below mainly say which property
// was lost when the bytes differ. The last part reads the written file and saves it again, to show
// that a save of an already saved file changes nothing.
TEST(ToolsFile, GoldenRoundTripKeepsBytesAndUnknownMembers) {
    TempFolder folder;
    const auto top = ToolsFile::readFile(kData / "catalog-fixture.json");
    const auto tools = ToolsFile::entries(top);
    const fs::path written = folder.path / "catalog.json";
    ToolsFile::writeFile(rebuilt(top), written);
    const std::string bytes = slurp(written);
    EXPECT_EQ(bytes, slurp(kData / "catalog-golden.json"));

    // One comment, "/" unescaped, the large whole number kept, one final line feed.
    EXPECT_EQ(bytes.find("\"_comment\""), bytes.rfind("\"_comment\""));
    // The C++ literal stands for two characters, a backslash and a slash.
    EXPECT_EQ(bytes.find("\\/"), std::string::npos);
    // This number is above the signed 64-bit maximum of 9223372036854775807 but below the unsigned
    // one of 18446744073709551615. Reading it as a double would lose its last digits.
    EXPECT_NE(bytes.find("12345678901234567890"), std::string::npos);
    EXPECT_TRUE(bytes.ends_with("}\n") && !bytes.ends_with("\n\n"));

    // The tools read back as they were; the tool without a "type" now carries the one written for it.
    const auto again = ToolsFile::readFile(written);
    auto expected = tools;
    // Index 1 is "no-type". A "type" found in the file is kept in extraConfig, so the one added by
    // the save appears there on the second read and is the one expected difference.
    expected[1].extraConfig["type"] = "http";
    EXPECT_EQ(ToolsFile::entries(again), expected);
    ToolsFile::writeFile(rebuilt(again), written);
    EXPECT_EQ(slurp(written), bytes);
}

// Fixes how each member of the fixture is sorted into the fields of a tool. The tools come back in
// name order, which the indexes below rely on.
TEST(ToolsFile, GoldenEntriesReadAsThePartsOfEachTool) {
    const auto tools = ToolsFile::entries(ToolsFile::readFile(kData / "catalog-fixture.json"));
    // ASSERT and not EXPECT, because the lines below index three elements and would run past the
    // end of a shorter list.
    ASSERT_EQ(tools.size(), 3u);  // "broken" is not an object
    EXPECT_EQ(tools[0].name, "my-tool");
    EXPECT_EQ(tools[1].name, "no-type");
    EXPECT_EQ(tools[2].name, "search");

    const auto& local = tools[0];
    EXPECT_EQ(local.kind, ToolEntry::Kind::local);
    EXPECT_EQ(local.arguments, (std::vector<std::string>{"--port", "8080"}));
    // A stored secret reads with an empty value and its reference, here tool name, slash, key. A
    // plain value carries its text and no reference.
    EXPECT_EQ(local.environment,
        (std::vector<ToolValue>{ToolValue("API_TOKEN", "", true, "my-tool/API_TOKEN"), ToolValue("MODE", "fast")}));
    EXPECT_TRUE(local.disabled);
    EXPECT_EQ(local.allow, std::vector<std::string>{"read_file"});
    // Unread members are kept per level: those beside "config" in extraEntry, those inside it in
    // extraConfig. Each can then be written back where it was found.
    EXPECT_EQ(local.extraEntry, (std::map<std::string, json>{{"note", "kept as written"}}));
    EXPECT_EQ(local.extraConfig, (std::map<std::string, json>{{"timeout", 30}}));

    EXPECT_EQ(tools[1].kind, ToolEntry::Kind::web);
    // A web tool may have an empty address after reading. Reading does not refuse it; the address
    // is judged by the separate checks.
    EXPECT_EQ(tools[1].url, "");
    EXPECT_EQ(tools[2].kind, ToolEntry::Kind::web);
    // The kind only says local or web, so the exact type text has to survive on its own; without
    // that, "sse" would be saved as "http".
    EXPECT_EQ(tools[2].jsonObject()["config"]["type"], "sse");
    EXPECT_EQ(tools[2].secretRefs(), std::vector<std::string>{"search/Authorization"});
    // This list follows other rules than entries(): "broken" is named although it is not an
    // object, and "my-tool" is left out because it is disabled.
    EXPECT_EQ(ToolsFile::enabledServerNames(kData / "catalog-fixture.json"),
        (std::vector<std::string>{"broken", "no-type", "search"}));
}

TEST(ToolsFile, ReadingRules) {
    // A "type" that is text decides alone and is compared with case, so "HTTP" is not a web type
    // and the "url" beside it does not change that.
    EXPECT_EQ(entryOf(R"({"config": {"type": "HTTP", "url": "https://h"}})").kind, ToolEntry::Kind::local);
    EXPECT_EQ(entryOf(R"({"config": {"type": "http"}})").kind, ToolEntry::Kind::web);
    // A "type" that is not text is ignored, and then the mere presence of "url" makes the tool a
    // web one, even when its value is a number.
    EXPECT_EQ(entryOf(R"({"config": {"type": 5, "url": 1}})").kind, ToolEntry::Kind::web);
    EXPECT_EQ(entryOf(R"({"config": []})").kind, ToolEntry::Kind::local);
    // One element of the wrong type empties the whole list; "a" is not kept on its own.
    EXPECT_TRUE(entryOf(R"({"allow": ["a", 1]})").allow.empty());
    // Only the JSON value true switches a flag on; the text "yes" leaves the tool enabled.
    EXPECT_FALSE(entryOf(R"({"disabled": "yes", "permit_runner": 1})").disabled);

    struct Case {
        json text;
        ToolValue expected;
    };
    // The prefix is matched with its case, so "Keychain:abc" is plain text. A bare "keychain:" is
    // still a secret, with an empty reference rather than none. Numbers and booleans become their
    // JSON text, such as 42 to "42".
    const std::vector<Case> values = {
        {"keychain:", ToolValue("K", "", true, "")},
        {"Keychain:abc", ToolValue("K", "Keychain:abc")},
        {"keychain:a/b", ToolValue("K", "", true, "a/b")},
        {42, ToolValue("K", "42")},
        {true, ToolValue("K", "true")},
    };
    for (const auto& c : values) EXPECT_EQ(ToolValue::fromFile("K", c.text), c.expected) << c.text.dump();

    // A plain value that looks like a reference is written as it is and reads back as a secret.
    const ToolValue plain("K", "keychain:x/Y");
    EXPECT_EQ(plain.fileText(), "keychain:x/Y");
    EXPECT_TRUE(ToolValue::fromFile("K", plain.fileText()).secret);
    // Each value gets an id of its own, even when the contents are the same. The comparisons above
    // still hold between separately built values, so equality does not depend on the id.
    EXPECT_NE(ToolValue().id, ToolValue().id);
}

TEST(ToolsFile, ReadFileFailuresAndTheMissingFile) {
    TempFolder folder;
    const fs::path file = folder.path / "catalog.json";
    // A missing file reads as an empty catalogue, and reading does not create it.
    EXPECT_EQ(ToolsFile::readFile(file), json({{"servers", json::object()}}));
    EXPECT_FALSE(fs::exists(file));
    // The empty optional means that no list could be read, which callers can tell apart from a
    // list with no enabled tools.
    EXPECT_EQ(ToolsFile::enabledServerNames(file), std::nullopt);

    const auto write = [&](const std::string& text) {
        quillmere::core::writeFileDurably(file, text, quillmere::core::FileOps::system());
    };
    write("[1, 2]");
    // This text is valid JSON but its top level is not an object, so it gets a different sentence
    // from text that does not parse.
    EXPECT_EQ(sentenceOf([&] { ToolsFile::readFile(file); }), "The tools file is not readable. Open it to fix it.");
    EXPECT_EQ(ToolsFile::enabledServerNames(file), std::nullopt);
    write("{\"servers\": ");
    EXPECT_EQ(sentenceOf([&] { ToolsFile::readFile(file); }), "The tools file is not valid JSON. Open it to fix it.");
    // The brackets balance, so it is the nesting depth of 600 that is refused.
    write(std::string(600, '[') + std::string(600, ']'));
    EXPECT_EQ(sentenceOf([&] { ToolsFile::readFile(file); }), "The tools file is not valid JSON. Open it to fix it.");
    // Three objects and 400 arrays make a depth of 403, which is accepted. The limit therefore
    // lies between 403 and 600, and an unread member may be deeply nested.
    write(R"({"servers": {"a": {"x": )" + std::string(400, '[') + std::string(400, ']') + "}}}");
    EXPECT_EQ(ToolsFile::entries(ToolsFile::readFile(file)).size(), 1u);
    // 1e999 is too large for a double. It is refused at reading, since JSON has no way to write an
    // infinity back.
    write(R"({"servers": {"a": {"config": {"timeout": 1e999}}}})");
    EXPECT_EQ(sentenceOf([&] { ToolsFile::readFile(file); }), "The tools file is not valid JSON. Open it to fix it.");
    // A "servers" member of the wrong type counts as no tools and is not an error.
    write(R"({"servers": []})");
    EXPECT_TRUE(ToolsFile::entries(ToolsFile::readFile(file)).empty());
    // Only "a" is left out. The text "true" does not disable "b", and "c" is listed although it is
    // not an object.
    write(R"({"servers": {"a": {"disabled": true}, "b": {"disabled": "true"}, "c": 3}})");
    EXPECT_EQ(ToolsFile::enabledServerNames(file), (std::vector<std::string>{"b", "c"}));
}

// What another program of this user may plant at the tools file is never read through: a link
// (to a catalogue holding values), a pipe nobody writes to, a file past the size cap.
TEST(ToolsFile, PlantedLinksPipesAndOversizedFilesAreRefused) {
    TempFolder folder;
    const fs::path file = folder.path / "catalog.json";
    // The content is a valid catalogue, so a refusal can only come from the kind of file or its
    // size.
    const std::string valid = R"({"servers": {"a": {"env": {"TOKEN": "planted-value"}}}})";
    // JSON allows blanks after the document, so padding changes the size and nothing else. The
    // size must be at least that of the valid text, or the unsigned subtraction would wrap around.
    const auto padded = [&](std::size_t size) { return valid + std::string(size - valid.size(), ' '); };
    struct Case {
        std::string name;
        std::function<void()> plant;
        std::string sentence;
    };
    // Opening a pipe for reading normally waits for a writer, so a reader without protection would
    // hang in the second case instead of failing. A file over the cap shares the sentence for
    // invalid JSON.
    const std::vector<Case> cases = {
        {"link",
            [&] {
                quillmere::core::writeFileDurably(
                    folder.path / "elsewhere.json", valid, quillmere::core::FileOps::system());
                fs::create_symlink(folder.path / "elsewhere.json", file);
            },
            "Could not read the tools file."},
        {"pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "Could not read the tools file."},
        {"one byte over the cap",
            [&] {
                quillmere::core::writeFileDurably(
                    file, padded(ToolsFile::maxFileBytes + 1), quillmere::core::FileOps::system());
            },
            "The tools file is not valid JSON. Open it to fix it."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the link itself and not its target, and does nothing in the first round, when no
        // file is there yet. Without it the next case would meet what the last one planted.
        fs::remove(file);
        c.plant();
        EXPECT_EQ(sentenceOf([&] { ToolsFile::readFile(file); }), c.sentence);
        EXPECT_EQ(ToolsFile::enabledServerNames(file), std::nullopt);
    }
    fs::remove(file);
    // Together with the case above this fixes the limit as inclusive: exactly maxFileBytes is
    // read, one byte more is not.
    quillmere::core::writeFileDurably(file, padded(ToolsFile::maxFileBytes), quillmere::core::FileOps::system());
    EXPECT_EQ(ToolsFile::enabledServerNames(file), (std::vector<std::string>{"a"})) << "a file at the cap is read";
}

TEST(ToolsFile, EntryObjectWritesFlagsTypeAndKeptMembers) {
    ToolEntry tool = entryOf(R"({"config": {"type": "stdio", "command": "  run  ", "env": {"A": "1"}, "timeout": 5},
                                  "disabled": true, "permit_runner": true, "note": "n"})");
    // Turning the flag off removes "disabled" from the output instead of writing false. The empty
    // "allow" and "args" lists are written, and the blanks around the command are kept.
    tool.disabled = false;
    const json written = tool.jsonObject();
    EXPECT_EQ(written, json::parse(R"({"allow": [], "note": "n", "permit_runner": true,
        "config": {"type": "stdio", "command": "  run  ", "args": [], "env": {"A": "1"}, "timeout": 5}})"));

    // Built by hand without a "type", so the save supplies "http". Unlike the command, the address
    // is trimmed, tabs included, and "headers" is absent because there are none.
    ToolEntry web;
    web.name = "w";
    web.kind = ToolEntry::Kind::web;
    web.url = " \thttps://h/x\t ";
    EXPECT_EQ(web.jsonObject(), json::parse(R"({"allow": [], "config": {"type": "http", "url": "https://h/x"}})"));
    // Kept members do not override the edited list: "Old" disappears once web.headers has rows. Of
    // two rows with the same key the later wins, giving "2".
    web.extraConfig["headers"] = json::object({{"Old", "1"}});
    web.headers = {ToolValue("A", "1"), ToolValue("A", "2")};
    EXPECT_EQ(web.jsonObject()["config"]["headers"], json::parse(R"({"A": "2"})"));
    // With no rows left, the "headers" member that was kept is written as an empty object, so the
    // removed headers do not return from extraConfig.
    web.headers.clear();
    EXPECT_EQ(web.jsonObject()["config"]["headers"], json::object());
}

// The third argument of checkName is the name the tool had before editing. It lets "my-tool" keep
// its own name, while a change to "other" still meets the duplicate.
TEST(ToolsFile, NameAndAddressChecks) {
    const std::set<std::string> existing = {"my-tool", "other"};
    EXPECT_EQ(ToolsFile::checkName("", existing, std::nullopt), "Give the tool a name.");
    EXPECT_EQ(ToolsFile::checkName("My-Tool", {}, std::nullopt), "Use lowercase letters, numbers, - and _ only.");
    EXPECT_EQ(ToolsFile::checkName("a/b", {}, std::nullopt), "Use lowercase letters, numbers, - and _ only.");
    EXPECT_EQ(ToolsFile::checkName("my-tool", {}, std::nullopt), std::nullopt);
    EXPECT_EQ(ToolsFile::checkName("my-tool", existing, std::string("my-tool")), std::nullopt);
    EXPECT_EQ(ToolsFile::checkName("other", existing, std::string("my-tool")), "There is already a tool called other.");

    const std::string https = "Use an https:// address.";
    const std::string full = "Enter a full web address, starting with https://.";
    // The sentence repeats the parameter name with the case used in the address.
    const auto key = [](const std::string& name) {
        return "This address carries a key (" + name + "=). Remove it and add it as a header marked secret.";
    };
    // Plain http passes only for the local hosts listed here. Parameter names are compared whole
    // and without case: "Token" is caught even without "=", while "monkey" and "keys" pass. In
    // "a=1&token=2#c?d" the fragment is cut first, then the split at "&" finds "token"; in
    // "a=1?token=2" the second "?" is part of the value of "a".
    const std::vector<std::pair<std::string, std::optional<std::string>>> addresses = {
        {"http://localhost:8080", std::nullopt},
        {"http://localhost", std::nullopt},
        {"http://[::1]/", std::nullopt},
        {"http://127.0.0.1:3000/mcp", std::nullopt},
        {" https://example.com/mcp\t", std::nullopt},
        {"HTTPS://example.com", std::nullopt},
        {"http://h", https},
        {"ftp://h", https},
        {"https://u:p@h", "Put the sign-in in a header instead of the address."},
        {"https://h/x?X-Api-Key=1", key("X-Api-Key")},
        {"https://h/x?a=1&access_token=2", key("access_token")},
        {"https://h/x?Token", key("Token")},
        {"https://h/x?monkey=1", std::nullopt},
        {"https://h/x?keys=1#token=2", std::nullopt},
        // A query ends at the first "#", and a "?" after it belongs to the fragment.
        {"https://h.example.com/mcp#section?token=1", std::nullopt},
        {"https://h/x#?token=1", std::nullopt},
        {"https://h/x?#token=1", std::nullopt},
        {"https://h/x?token=1#section", key("token")},
        {"https://h/x?a=1#b?token=2", std::nullopt},
        {"https://h/x?a=1?token=2#c", std::nullopt},
        {"https://h/x?a=1&token=2#c?d", key("token")},
        {"https://h/x#a#b?access_token=1", std::nullopt},
        {"example.com", full},
        {"https://", full},
        {"", full},
        {"https://exa mple.com", full},
    };
    for (const auto& [address, expected] : addresses) EXPECT_EQ(ToolsFile::checkAddress(address), expected) << address;
}

TEST(ToolsFile, EntryChecksInOrder) {
    ToolEntry local;
    local.name = "tool";
    local.command = "run";
    // The blank inside the name is what makes it invalid; the value is present.
    local.environment = {ToolValue("MY VAR", "1")};
    EXPECT_EQ(ToolsFile::check(local, {}, std::nullopt), "\"MY VAR\" is not a valid name for a value.");
    local.environment = {ToolValue("TOKEN", "1"), ToolValue("TOKEN", "2")};
    EXPECT_EQ(ToolsFile::check(local, {}, std::nullopt), "Each value needs its own name.");
    local.environment = {ToolValue("TOKEN", "")};
    EXPECT_EQ(ToolsFile::check(local, {}, std::nullopt), "Enter a value for TOKEN.");
    // An empty value is accepted when a stored secret stands behind it. Blanks count as a value,
    // so "MODE" passes too, unlike the command below, which must have something besides blanks.
    local.environment = {ToolValue("TOKEN", "", true, "tool/TOKEN"), ToolValue("MODE", "  ")};
    EXPECT_EQ(ToolsFile::check(local, {}, std::nullopt), std::nullopt);
    local.command = " \t ";
    EXPECT_EQ(ToolsFile::check(local, {}, std::nullopt), "Enter the command to run.");
    local.command = "  run ";
    local.headers = {ToolValue("bad key", "")};  // a local tool's headers are not looked at
    EXPECT_EQ(ToolsFile::check(local, {}, std::nullopt), std::nullopt);
    local.name = "Tool";
    EXPECT_EQ(ToolsFile::check(local, {}, std::nullopt), "Use lowercase letters, numbers, - and _ only.");

    ToolEntry web;
    web.name = "web";
    web.kind = ToolEntry::Kind::web;
    web.url = "http://h";
    web.environment = {ToolValue("bad key", "")};
    EXPECT_EQ(ToolsFile::check(web, {}, std::nullopt), "Use an https:// address.");
    web.headers = {ToolValue("Authorization", "", true, std::nullopt)};
    EXPECT_EQ(ToolsFile::check(web, {}, std::nullopt), "Enter a value for Authorization.");
}
