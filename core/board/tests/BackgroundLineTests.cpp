#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/board/BackgroundLine.h"
#include "core/text/TextRules.h"

namespace quillmere::core {
namespace {

using Agent = RunDoc::BackgroundAgent;

Agent agent(std::optional<std::string> kind, std::optional<std::string> description,
    std::optional<std::string> activity = std::nullopt) {
    JSONObject object;
    if (kind) object.emplace("kind", JSONValue(*kind));
    if (description) object.emplace("description", JSONValue(*description));
    if (activity) object.emplace("activity", JSONValue(*activity));
    return wire::fromJSON<Agent>(JSONValue(object));
}

Agent command(std::string line) { return agent("command", std::move(line)); }
Agent subAgent(std::string description) { return agent(std::nullopt, std::move(description)); }

std::size_t characters(const std::string& text) {
    std::size_t n = 0;
    while (text::firstCharacters(text, n) != text) ++n;
    return n;
}

TEST(BackgroundLine, CommandLabels) {
    const std::string sixty(60, 'x');
    struct Case {
        std::string line;
        std::string label;
    };
    const std::vector<Case> cases{
        {"cd /tmp", "cd /tmp"},
        {"export A=1; make build > build.log", "make build"},
        {"echo hi   >> log.txt", "echo hi"},
        {"git status && cd ..", "git status"},
        {"npm test 2>&1 &> all.log", "npm test"},
        {"> out.txt", "> out.txt"},
        {sixty, std::string(47, 'x') + "\u2026"},
        {"make 2>&1 | tee build.log", "make | tee build.log"},
        {"false || pushd src; cargo build", "cargo build"},
        {"  source env.sh\n\tpytest -q\u2003tests\u3000-x  ", "source env.sh pytest -q tests -x"},
        {"cd repo\n&& \u2003 ls  -la", "ls -la"},
        {"set -e;;; ", "set -e;;;"},  // only setup pieces: the normalised line
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BackgroundLine::commandLabel(c.line), c.label) << c.line;
    }
    // Graphemes, not bytes: 47 family emoji and the ellipsis.
    std::string families;
    for (int i = 0; i < 50; ++i) families += "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    const std::string label = BackgroundLine::commandLabel(families);
    EXPECT_EQ(characters(label), 48u);
    EXPECT_TRUE(label.ends_with("\u2026"));
}

TEST(BackgroundLine, DurationTexts) {
    const std::vector<std::pair<std::int64_t, std::string>> cases{
        {-5000, "0 s"},
        {0, "0 s"},
        {499, "0 s"},
        {500, "1 s"},
        {59'499, "59 s"},
        {59'500, "1 min"},
        {89'999, "2 min"},
        {3'569'999, "1 h"},
        {5'400'000, "1 h 30 min"},
        {7'200'000, "2 h"},
        {INT64_MIN, "0 s"},
        {INT64_MAX, "2562047788015 h 13 min"},
    };
    for (const auto& [ms, text] : cases) {
        EXPECT_EQ(BackgroundLine::ranFor(ms), text) << ms;
    }
}

TEST(BackgroundLine, NamesAndLines) {
    EXPECT_EQ(BackgroundLine::name(agent("command", std::nullopt)), "A command");
    EXPECT_EQ(BackgroundLine::name(agent("Command", "Explore the tree")), "Explore the tree");
    EXPECT_EQ(BackgroundLine::name(agent(std::nullopt, std::nullopt)), "A background agent");

    EXPECT_EQ(BackgroundLine::line({}), "");
    EXPECT_EQ(BackgroundLine::line({command("cd /repo && npm test 2>&1")}), "npm test");
    EXPECT_EQ(BackgroundLine::line({agent(std::nullopt, std::nullopt, "Reading files")}),
        "A background agent: Reading files");
    EXPECT_EQ(BackgroundLine::line({agent(std::nullopt, "Scan", "")}), "Scan: ");
    EXPECT_EQ(BackgroundLine::line({subAgent("Research"), subAgent("Review")}), "2 agents working: Research, Review");
    EXPECT_EQ(BackgroundLine::line({command("make"), command("ls"), command("cd x && pwd")}),
        "3 commands running: make, ls, pwd");
    EXPECT_EQ(BackgroundLine::line({command("make"), subAgent("Review")}), "2 background tasks: make, Review");
    EXPECT_EQ(BackgroundLine::line({subAgent("a"), subAgent("b"), subAgent("c"), subAgent("d")}),
        "4 agents working: a, b, c");
}

TEST(BackgroundLine, LinesAreCutAtGraphemesWithoutEllipsis) {
    std::string flags;
    for (int i = 0; i < 100; ++i) flags += "\U0001F1EB\U0001F1F7";
    const std::string one = BackgroundLine::line({agent(std::nullopt, "Flags", flags)});
    EXPECT_EQ(characters(one), 80u);
    EXPECT_EQ(one, "Flags: " + text::firstCharacters(flags, 73));

    const std::string many = BackgroundLine::line({subAgent(flags), subAgent("b")});
    EXPECT_EQ(characters(many), 90u);
    EXPECT_EQ(many, "2 agents working: " + text::firstCharacters(flags, 72));
    EXPECT_EQ(many.find("\u2026"), std::string::npos);
}

}  // namespace
}  // namespace quillmere::core
