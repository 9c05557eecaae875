/*
 * Turns tool names and ready-made row titles into short action texts, and recognises the output of
 * refused built-in tools. A raw tool name goes through label, which tries an exact table, then the
 * mcp__server__tool shape, then gives the name back unchanged; of only formats that result. Titles
 * already written go through row, where the subtype picks the rewriting. Both paths share appName
 * for the server's display name, while the phrase table is reached only from row, through
 * humanized.
 */
#include "core/chat/ToolWords.h"

#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/text/AsciiText.h"
#include "core/text/IcuText.h"

namespace quillmere::core {

namespace ToolWords {

namespace {

using icutext::fromUTF8;
using icutext::toUTF8;

// Keys match exactly, including case, and are tried before the general mcp__ split, so
// "mcp__web__search" reads "Search the web" with no app beside it. The views point at string
// literals, which live as long as the program, so the table owns no text.
const std::unordered_map<std::string_view, std::string_view>& builtinTable() {
    static const std::unordered_map<std::string_view, std::string_view> table{
        {"Bash", "Run a command"},
        {"Write", "Write a file"},
        {"Edit", "Edit a file"},
        {"MultiEdit", "Edit a file"},
        {"NotebookEdit", "Edit a notebook"},
        {"Read", "Read a file"},
        {"Glob", "List files"},
        {"Grep", "Search files"},
        {"WebFetch", "Read a web page"},
        {"WebSearch", "Search the web"},
        {"Task", "Start a helper agent"},
        {"Agent", "Start a helper agent"},
        {"mcp__web__search", "Search the web"},
        {"mcp__web__fetch", "Read a web page"},
        {"mcp__web__image_search", "Search for images"},
    };
    return table;
}

// Keys must be lower case with single spaces and no underscores, because humanized brings its
// input to that form before the lookup; a key written otherwise would never be found.
const std::unordered_map<std::string_view, std::string_view>& phraseTable() {
    static const std::unordered_map<std::string_view, std::string_view> table{
        {"canvas edit", "Edit canvas"},
        {"canvas write", "Update canvas"},
        {"canvas append", "Write to canvas"},
        {"canvas read", "Read canvas"},
        {"canvas app preview", "Preview app"},
        {"canvas image create", "Create image"},
        {"canvas audio create", "Create audio"},
        {"task link add", "Attach a link"},
        {"task link remove", "Remove a link"},
        {"task sign off", "Report back"},
        {"task complete", "Mark task complete"},
        {"task retitle", "Retitle task"},
        {"task snooze", "Snooze task"},
        {"task wake", "Set a wake"},
        {"memory read", "Read memory"},
        {"memory append", "Remember"},
        {"memory edit", "Edit memory"},
        {"board search", "Search tasks"},
        {"board task read", "Read task"},
        {"board task create", "Create task"},
        {"board task update", "Update task"},
        {"board task snooze", "Snooze task"},
        {"board task canvas write", "Update another task's canvas"},
        {"board task canvas edit", "Edit another task's canvas"},
        {"board task link add", "Attach a link to a task"},
        {"board task link remove", "Remove a link from a task"},
        {"board agent start", "Start subtask agents"},
        {"board agent send", "Message a subtask agent"},
        {"board agent stop", "Stop subtask agents"},
        {"board agent status", "Check subtask agents"},
        {"board agent history", "Read a subtask agent's history"},
    };
    return table;
}

std::string capitalize(std::string_view text) { return toUTF8(icutext::capitalized(fromUTF8(text))); }

std::string underscoresToSpaces(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '_') c = ' ';
    return out;
}

// "Canvas__edit" becomes "Canvas edit", is looked up as "canvas edit" and returns "Edit canvas".
// White space is collapsed before the trim, so a leading line break has already become a space
// that the trim can remove. On a miss the text from before lowering goes to capitalize.
std::string humanized(std::string_view phrase) {
    static const icutext::Pattern whiteRuns(u"\\s+");
    const std::string spaced = underscoresToSpaces(phrase);
    const std::string collapsed(text::trimmedSpacesTabs(toUTF8(whiteRuns.replaceAll(fromUTF8(spaced), u" "))));
    const std::string lower = toUTF8(icutext::lowered(fromUTF8(collapsed)));
    const auto& table = phraseTable();
    if (auto it = table.find(lower); it != table.end()) return std::string(it->second);
    return capitalize(collapsed);
}

}  // namespace

std::string appName(std::string_view serverName) {
    static const icutext::Pattern affix(u"^mcp[-_]+|[-_]+mcp$", UREGEX_CASE_INSENSITIVE);
    const std::string rest = toUTF8(affix.replaceAll(fromUTF8(serverName), u""));
    std::string out;
    std::size_t start = 0;
    // Start may equal the size after a trailing separator; substr then gives an empty piece, which
    // is skipped, and the next start lies past the end and stops the loop.
    while (start <= rest.size()) {
        std::size_t end = rest.find_first_of("-_", start);
        if (end == std::string::npos) end = rest.size();
        const std::string piece = rest.substr(start, end - start);
        // The pattern above removes "mcp" only together with a separator at either end, so this
        // test also drops it from the middle or when it stands alone: "my-mcp-server" reads "My
        // Server", and plain "mcp" leaves nothing and falls back to "A tool".
        if (!piece.empty() && toUTF8(icutext::lowered(fromUTF8(piece))) != "mcp") {
            if (!out.empty()) out += ' ';
            out += capitalize(piece);
        }
        start = end + 1;
    }
    return out.empty() ? "A tool" : out;
}

Label label(std::string_view toolName) {
    const auto& builtins = builtinTable();
    if (auto it = builtins.find(toolName); it != builtins.end()) return {std::string(it->second), std::nullopt};
    constexpr std::string_view prefix = "mcp__";
    if (toolName.starts_with(prefix)) {
        const std::string_view rest = toolName.substr(prefix.size());
        // The first "__" ends the server name, so single underscores may appear in it:
        // "mcp__my_server__browser_click" splits into "my_server" and "browser_click", and gives
        // the title "Click" with the app "My Server".
        if (const std::size_t split = rest.find("__"); split != std::string_view::npos) {
            const std::string_view server = rest.substr(0, split);
            static const icutext::Pattern toolPrefix(u"^(tool_|browser_)");
            const std::string bare = toUTF8(toolPrefix.replaceAll(fromUTF8(rest.substr(split + 2)), u""));
            const std::string tool(text::trimmedSpacesTabs(underscoresToSpaces(bare)));
            // If either part is empty, as in "mcp__x__tool_" where nothing follows the removed
            // prefix, control falls through to the raw name instead of showing a blank title.
            if (!server.empty() && !tool.empty()) return {capitalize(tool), appName(server)};
        }
    }
    return {std::string(toolName), std::nullopt};
}

std::string of(std::string_view toolName) {
    const Label l = label(toolName);
    return l.app ? l.title + " (" + *l.app + ")" : l.title;
}

Label row(std::string_view title, const std::optional<std::string>& subtype) {
    if (!subtype) return {std::string(title), std::nullopt};
    if (*subtype == "web_search" || *subtype == "file_read") return {unquoteDoubled(title), std::nullopt};
    if (*subtype == "canvas") {
        // At least one underscore between lower-case words is required, so "canvas_edit" is
        // rewritten but a title such as "Quarterly notes" is kept as it stands.
        static const icutext::Pattern snake(u"^[a-z]+(_[a-z]+)+$");
        if (snake.matches(fromUTF8(title))) return {humanized(title), std::nullopt};
    }
    if (*subtype == "mcp" && title.ends_with(")")) {
        // The last " (" is used, so "Search (old) (notes-mcp)" keeps "Search (old)" as its title
        // and gets the app "Notes". As the title ends in ")", the length taken for the inner text
        // cannot go below zero.
        if (const std::size_t open = title.rfind(" ("); open != std::string_view::npos) {
            const std::string_view inner = title.substr(open + 2, title.size() - 1 - (open + 2));
            // Nested parentheses mean the ending is not a plain server name: "Run (f(x))" stays
            // whole.
            if (!inner.empty() && inner.find_first_of("()") == std::string_view::npos) {
                const std::string_view head = title.substr(0, open);
                // This server's own tools are shown without an app: "task_wake (quillmere)" reads
                // "Set a wake".
                if (inner == "quillmere") return {humanized(head), std::nullopt};
                return {std::string(head), appName(inner)};
            }
        }
    }
    return {std::string(title), std::nullopt};
}

std::string unquoteDoubled(std::string_view text) {
    // The whole text must read as `^([^"]*? )"(.*".*)"$`: the head runs to the first quote and ends
    // in a space, the text ends in a quote, and a quote lies between the two. Found with two searches
    // instead of a backtracking match, which costs quadratic time on a long near-miss.
    const icu::UnicodeString input = fromUTF8(text);
    const int32_t n = input.length();
    const int32_t open = input.indexOf(u'"');
    // The shortest accepted text has three quotes after the space, hence open + 3. Every rejection
    // returns the original bytes, not a copy converted to UTF-16 and back.
    if (open < 1 || input.charAt(open - 1) != u' ' || n < open + 3 || input.charAt(n - 1) != u'"')
        return std::string(text);
    // The search stops before the closing quote, so that one cannot count as the inner quote: Read
    // "notes" stays unchanged, while Search "a "b" c" becomes Search a "b" c.
    if (input.indexOf(u'"', open + 1, n - 1 - (open + 1)) < 0) return std::string(text);
    icu::UnicodeString out(input, 0, open);
    out.append(input, open + 1, n - 1 - (open + 1));
    return toUTF8(out);
}

}  // namespace ToolWords

bool isRefusedBuiltinOutput(std::string_view output) {
    // Equivalent to a search for "denied by pre-tool hook: Built-in [^\n]*are off in this workspace",
    // without running a regular expression over outputs of several megabytes: the fixed head is
    // found with memmem, and only the rest of its line is looked at.
    static constexpr std::string_view head = "denied by pre-tool hook: Built-in ";
    static constexpr std::string_view tail = "are off in this workspace";
    std::size_t from = 0;
    while (from < output.size()) {
        // The search is bounded by lengths, so a NUL byte inside the output does not end it early.
        const void* hit = memmem(output.data() + from, output.size() - from, head.data(), head.size());
        if (!hit) return false;
        const std::size_t after = static_cast<std::size_t>(static_cast<const char*>(hit) - output.data()) + head.size();
        std::size_t lineEnd = output.find('\n', after);
        if (lineEnd == std::string_view::npos) lineEnd = output.size();
        // A later head on the same line sees only part of this line's rest, so the line is done.
        if (output.substr(after, lineEnd - after).find(tail) != std::string_view::npos) return true;
        // The line end lies at or after the end of the head just found, so each round moves
        // forward; resuming on the line break itself is harmless because the head contains none.
        from = lineEnd;
    }
    return false;
}

bool isRefusedBuiltin(const ItemDoc& item) {
    // The kind and the presence of an output are tested first, so the optional is never read while
    // empty and other items are not scanned.
    return item.kind == ItemKind::tool_call && item.output && isRefusedBuiltinOutput(*item.output);
}

}  // namespace quillmere::core
