/*
 * Checks how raw tool names and titles become words for a person to read. label splits a tool name
 * into an action and an optional app, of joins the two into one line, and row does similar work
 * for finished titles, guided by a subtype. Text that fits no known pattern comes back unchanged
 * rather than half converted. The last test covers recognizing a built-in tool call that was
 * refused, judged by the item's kind and the wording of its output.
 */
#include "core/chat/ToolWords.h"

#include <gtest/gtest.h>

namespace quillmere::core {
namespace {

using ToolWords::Label;

TEST(ToolWords, LabelsToolNames) {
    // A name of the form mcp__server__tool gives the tool as action and the server as app, and a
    // leading "tool_" or "browser_" is dropped from the action. If the server is empty or nothing
    // readable remains of the tool, as in "mcp__srv__tool_", the whole name stays. The image
    // search has a fixed wording of its own and shows no app.
    const std::pair<const char*, Label> cases[] = {
        {"Grep", {"Search files", std::nullopt}},
        {"Bash", {"Run a command", std::nullopt}},
        {"bash", {"bash", std::nullopt}},  // the built-in table is case-sensitive
        {"mcp__web__image_search", {"Search for images", std::nullopt}},
        {"mcp__linear__create_issue", {"Create issue", "Linear"}},
        {"mcp__github__tool_list_repos", {"List repos", "Github"}},
        {"mcp__pw__browser_click", {"Click", "Pw"}},
        {"mcp__google-calendar-mcp__list", {"List", "Google Calendar"}},
        {"mcp__weird", {"mcp__weird", std::nullopt}},
        {"mcp____x", {"mcp____x", std::nullopt}},
        {"mcp__srv__tool_", {"mcp__srv__tool_", std::nullopt}},
        {"mcp__srv__  ", {"mcp__srv__  ", std::nullopt}},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(ToolWords::label(name), want) << name;
    EXPECT_EQ(ToolWords::of("mcp__linear__create_issue"), "Create issue (Linear)");
    EXPECT_EQ(ToolWords::of("Read"), "Read a file");
}

TEST(ToolWords, NamesApps) {
    // The name is split at hyphens and underscores, the parts equal to "mcp" in any letter case
    // are dropped, wherever they stand, and the rest are capitalized. "A tool" stands in when no
    // part is left. "istanbul" must get a plain I, whatever a locale's rules say.
    const std::pair<const char*, const char*> cases[] = {
        {"google-calendar-mcp", "Google Calendar"},
        {"mcp_github", "Github"},
        {"MCP", "A tool"},
        {"-mcp-", "A tool"},
        {"", "A tool"},
        {"Mcp--slack__MCP", "Slack"},
        {"my-mcp-server", "My Server"},
        {"istanbul", "Istanbul"},
    };
    for (const auto& [server, want] : cases) EXPECT_EQ(ToolWords::appName(server), want) << server;
}

TEST(ToolWords, RowsKeepOrHumanizeTheRuntimesTitles) {
    struct Case {
        const char* title;
        std::optional<std::string> subtype;
        Label want;
    };
    // The subtype decides which rewriting applies; without one the title stays as it is. For "mcp"
    // only the last pair of parentheses names the app, so "Do (it) (x)" splits before "(x)", while
    // empty or nested ones leave the title whole. The product's own server is not shown as an app,
    // and its tools are matched regardless of case or spaces, so "Board Search" finds its wording.
    const Case cases[] = {
        {"board_task_create", std::nullopt, {"board_task_create", std::nullopt}},
        {"board_task_create", "canvas", {"Create task", std::nullopt}},
        {"canvas_edit", "canvas", {"Edit canvas", std::nullopt}},
        {"Canvas edit", "canvas", {"Canvas edit", std::nullopt}},
        {"fancy_new_thing", "canvas", {"Fancy new thing", std::nullopt}},
        {"Send message (slack-mcp)", "mcp", {"Send message", "Slack"}},
        {"memory_read (quillmere)", "mcp", {"Read memory", std::nullopt}},
        {"Board Search (quillmere)", "mcp", {"Search tasks", std::nullopt}},
        {"Do (it) (x)", "mcp", {"Do (it)", "X"}},
        {"Do ()", "mcp", {"Do ()", std::nullopt}},
        {"Do (a(b))", "mcp", {"Do (a(b))", std::nullopt}},
        {"Searched \"say \"hi\" now\"", "web_search", {"Searched say \"hi\" now", std::nullopt}},
        {"Read \"notes.md\"", "file_read", {"Read \"notes.md\"", std::nullopt}},
        {"Other (x)", "bash", {"Other (x)", std::nullopt}},
    };
    for (const Case& c : cases) EXPECT_EQ(ToolWords::row(c.title, c.subtype), c.want) << c.title;
}

TEST(ToolWords, UnquotesOneLevel) {
    // Only the outer pair goes, and only when there are quotes inside it; a title quoted once,
    // such as the one for Read, keeps its quotes. The quoted part may span lines.
    EXPECT_EQ(ToolWords::unquoteDoubled("Searched \"a \"b\" c\""), "Searched a \"b\" c");
    EXPECT_EQ(ToolWords::unquoteDoubled("Searched \"line\none \"b\"\""), "Searched line\none \"b\"");
    EXPECT_EQ(ToolWords::unquoteDoubled("Read \"x\""), "Read \"x\"");
    EXPECT_EQ(ToolWords::unquoteDoubled("\"a \"b\" c\""), "\"a \"b\" c\"");  // no space before the first quote
    EXPECT_EQ(ToolWords::unquoteDoubled(""), "");
}

TEST(ToolWords, RefusedBuiltinCalls) {
    const std::string refusal = "Error: denied by pre-tool hook: Built-in Bash and Read are off in this workspace.";
    // Leaving the output unset, rather than empty, covers an item that has none at all.
    auto item = [](ItemKind kind, std::optional<std::string> output) {
        ItemDoc d(1, 1, kind, "complete", 0);
        if (output) d.output = *output;
        return d;
    };
    EXPECT_TRUE(isRefusedBuiltin(item(ItemKind::tool_call, refusal)));
    EXPECT_FALSE(isRefusedBuiltin(item(ItemKind::error, refusal)));
    EXPECT_FALSE(isRefusedBuiltin(item(ItemKind::tool_call, std::nullopt)));

    // The opening words and "are off in this workspace" must stand in that order on one line, with
    // exact letter case. A line feed between them breaks the match, but a carriage return or tab
    // does not. An opening that fails must not end the search, since a later one can still match,
    // and any length of text may come before it.
    const std::pair<std::string, bool> outputs[] = {
        {refusal, true},
        {"denied by pre-tool hook: Built-in are off in this workspace", true},
        {"denied by pre-tool hook: Built-in Bash\nare off in this workspace", false},
        {"denied by pre-tool hook: built-in Bash are off in this workspace", false},
        {"denied by pre-tool hook: Built-in X denied by pre-tool hook: Built-in Y are off in this workspace", true},
        {"denied by pre-tool hook: Built-in X\nnoise\ndenied by pre-tool hook: Built-in Y are off in this workspace",
            true},
        {"are off in this workspace denied by pre-tool hook: Built-in X", false},
        {std::string(5000, 'a') + "denied by pre-tool hook: Built-in \r\t are off in this workspace", true},
        {"", false},
    };
    for (const auto& [output, want] : outputs) EXPECT_EQ(isRefusedBuiltinOutput(output), want) << output;
}

}  // namespace
}  // namespace quillmere::core
