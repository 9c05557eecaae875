// What the desk tells the voice model when a call begins, and when the agent stops to ask.
#include "core/text/IcuText.h"
#include "core/text/TextRules.h"
#include "core/voice/DeviceDeskText.h"

namespace quillmere::core::DeviceDeskText {

namespace {

// Signed, so the budgets below can drop under zero without wrapping round.
std::int64_t units(std::string_view text) { return static_cast<std::int64_t>(text::utf16Units(text)); }

std::string joinedLines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

std::string chatLine(const DeviceSnapshot::Message& message, std::string_view userName) {
    // Built on the first call and reused. Folding each run of white space into one space keeps a
    // message on a single line of the transcript.
    static const icutext::Pattern white(u"\\s+");
    const std::string words =
        text::trimmedWhitespace(icutext::toUTF8(white.replaceAll(icutext::fromUTF8(message.text), u" ")));
    const std::string speaker = message.role == "user" ? std::string(userName) : std::string("You (Quillmere)");
    return speaker + ": " + slice(words, 500);
}

}  // namespace

// The first entry describes the task, its subtasks, a pending question and the canvas. The recent
// messages follow in further entries, oldest first, and are left out altogether if none fits.
std::vector<std::string> seedAppends(const DeviceSnapshot& snapshot, std::string_view userName) {
    std::vector<std::string> lines;
    lines.push_back("This call is about the task \"" + snapshot.title + "\"" +
        (snapshot.completed ? " (marked done)" : "") + ". Right now " + describeAgentState(snapshot.agent_state) + ".");
    if (!snapshot.subtasks.empty()) {
        const std::size_t n = snapshot.subtasks.size();
        std::string line = std::to_string(n) + (n == 1 ? " subtask: " : " subtasks: ");
        // Only the first 12 titles are named, but the count stays the full one: 15 subtasks read
        // "15 subtasks: " and then 12 titles.
        for (std::size_t i = 0; i < n && i < 12; ++i) {
            if (i > 0) line += "; ";
            line += snapshot.subtasks[i].title;
            if (snapshot.subtasks[i].completed) line += " (done)";
        }
        lines.push_back(line + ".");
    }
    if (const auto& pending = snapshot.pending) {
        if (pending->kind == "approval") {
            std::string line = "The agent is waiting for approval to use " + pending->detail;
            if (pending->input && !pending->input->empty()) line += " with " + slice(*pending->input, 200);
            lines.push_back(
                line + ". Ask " + std::string(userName) + " whether to approve; the backend can pass the decision on.");
        } else {
            lines.push_back("The agent asked: \"" + slice(pending->detail, 300) + "\". Ask " + std::string(userName) +
                " for the answer; the backend can pass it on.");
        }
    }
    const std::string outline = outlineOf(snapshot.canvas_text);
    if (outline.empty()) {
        lines.push_back("The canvas is empty.");
    } else {
        const std::int64_t taken = units(joinedLines(lines));
        // The outline gets what the earlier lines leave over. The 60 covers the label and the
        // newlines on either side of it, 39 characters together; max keeps the budget from going
        // negative after long titles.
        const std::int64_t budget = std::max<std::int64_t>(0, appendMaxChars - taken - 60);
        lines.push_back("What is on the canvas, as an outline:\n" + slice(outline, budget));
    }
    // Long titles can fill the limit before the outline is added, so the whole text is clipped as
    // well.
    std::vector<std::string> out{clip(joinedLines(lines), appendMaxChars)};

    const std::string heading(DeviceDeskText::lines().at("recentFollows"));
    // One budget for all the messages together, however many entries they are spread over.
    std::int64_t budget = 3000 - units(heading) - 4;
    std::vector<std::string> taken;  // newest first
    for (auto it = snapshot.recent.rbegin(); it != snapshot.recent.rend(); ++it) {
        std::string line = chatLine(*it, userName);
        const std::int64_t length = units(line);
        // The walk goes from newest to oldest and stops at the first message that does not fit, so
        // the kept ones form an unbroken run up to the latest. The extra 1 is the newline: with
        // 300 units left, a line of 300 needs 301 and ends the walk.
        if (length + 1 > budget) break;
        budget -= length + 1;
        taken.push_back(std::move(line));
    }
    if (taken.empty()) return out;
    std::string chunk = heading;
    std::int64_t chunkUnits = units(heading);
    // Reversed again, so the model reads the messages in the order they were written.
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
        const std::int64_t length = units(*it);
        if (chunkUnits + 1 + length <= appendMaxChars) {
            chunk += '\n';
            chunk += *it;
            chunkUnits += 1 + length;
        } else {
            // A message that would overflow starts a new entry instead of being split. Only the
            // first entry carries the heading.
            out.push_back(std::move(chunk));
            chunk = *it;
            chunkUnits = length;
        }
    }
    out.push_back(std::move(chunk));
    return out;
}

// Any kind other than "approval" is worded as a question. The quoted input and detail are cut to
// 200 and 400, so a long tool call cannot swamp the instruction.
std::string askInstruction(const PendingAsk& pending) {
    if (pending.kind == "approval") {
        const std::string tool = pending.detail.empty() ? std::string("a tool") : pending.detail;
        const std::string input =
            pending.input && !pending.input->empty() ? " with " + slice(*pending.input, 200) : std::string();
        return "Permission is needed to use " + tool + input +
            ". Tell the user in a sentence, as yourself, and ask whether to approve, then wait. Their decision "
            "goes to the backend.";
    }
    return "There is a question for the user: \"" + slice(pending.detail, 400) +
        "\". Put it to them as your own question and wait; their answer goes to the backend.";
}

}  // namespace quillmere::core::DeviceDeskText
