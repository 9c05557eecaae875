/*
 * Pins the exact wording and size limits of the texts that brief a voice call about a task.
 * seedAppends gives a summary first (title, agent state, subtasks, pending ask, canvas) and then,
 * if there is recent chat that fits, one or more chunks of it; askInstruction words a single
 * pending ask. Each test starts from the bare snapshot made by task and fills in only the fields
 * it is about.
 */
#include "core/voice/DeviceDeskText.h"

#include <gtest/gtest.h>

#include "core/text/TextRules.h"

namespace quillmere::core {
namespace {

using namespace DeviceDeskText;

// Limits are counted in UTF-16 units, not bytes: "…" is one unit but three bytes in UTF-8, so
// size() would be off by two on clipped texts.
std::size_t units(const std::string& s) { return text::utf16Units(s); }

DeviceSnapshot task(std::string title = "Trip") {
    DeviceSnapshot s;
    s.id = "t1";
    s.title = std::move(title);
    return s;
}

TEST(CallInstructions, BlankTaskIsTwoLines) {
    EXPECT_EQ(seedAppends(task(), "Ann"),
        std::vector<std::string>{
            "This call is about the task \"Trip\". Right now the agent is idle.\nThe canvas is empty."});
    DeviceSnapshot done = task();
    done.completed = true;
    // A canvas of nothing but white space must count as empty.
    done.canvas_text = " \n\t";
    EXPECT_EQ(seedAppends(done, "Ann")[0],
        "This call is about the task \"Trip\" (marked done). Right now the agent is idle.\nThe canvas is empty.");
}

TEST(CallInstructions, Subtasks) {
    DeviceSnapshot one = task();
    one.agent_state = "running";
    one.subtasks = {{"s1", "Book flights", true}};
    EXPECT_EQ(seedAppends(one, "Ann")[0],
        "This call is about the task \"Trip\". Right now the agent is working right now.\n"
        "1 subtask: Book flights (done).\nThe canvas is empty.");
    // The count covers all 15 subtasks while only the first 12 titles are listed, with nothing to
    // mark the other three.
    DeviceSnapshot fifteen = task();
    std::string titles;
    for (int i = 1; i <= 15; ++i) {
        fifteen.subtasks.push_back({"s" + std::to_string(i), "T" + std::to_string(i), false});
        if (i <= 12) titles += (i > 1 ? "; T" : "T") + std::to_string(i);
    }
    EXPECT_EQ(seedAppends(fifteen, "Ann")[0],
        "This call is about the task \"Trip\". Right now the agent is idle.\n15 subtasks: " + titles +
            ".\nThe canvas is empty.");
}

TEST(CallInstructions, PendingAsks) {
    DeviceSnapshot s = task();
    // The detail is longer than the 200 units that both the summary and askInstruction keep of it.
    s.pending = PendingAsk{"r1", 4, "approval", "Bash", std::string(250, 'i')};
    EXPECT_EQ(seedAppends(s, "Ann")[0],
        "This call is about the task \"Trip\". Right now the agent is idle.\n"
        "The agent is waiting for approval to use Bash with " +
            std::string(200, 'i') +
            ". Ask Ann whether to approve; the backend can pass the decision on.\nThe canvas is empty.");
    EXPECT_EQ(askInstruction(*s.pending),
        "Permission is needed to use Bash with " + std::string(200, 'i') +
            ". Tell the user in a sentence, as yourself, and ask whether to approve, "
            "then wait. Their decision goes to the backend.");
    // Without a detail the words "with ..." are left out. askInstruction also has its own wording,
    // "a tool", for an empty name.
    s.pending = PendingAsk{"r1", 4, "approval", "", std::nullopt};
    EXPECT_NE(seedAppends(s, "Ann")[0].find("approval to use . Ask Ann"), std::string::npos);
    EXPECT_EQ(askInstruction(*s.pending).substr(0, 45), "Permission is needed to use a tool. Tell the ");

    // 350 units lie above the summary's limit of 300 for a question; askInstruction passes the
    // same question on whole.
    const std::string question(350, 'q');
    s.pending = PendingAsk{"r1", 4, "question", question, std::nullopt};
    EXPECT_NE(seedAppends(s, "Ann")[0].find("The agent asked: \"" + std::string(300, 'q') +
                  "\". Ask Ann for the answer; the backend can pass it on."),
        std::string::npos);
    EXPECT_EQ(askInstruction(*s.pending),
        "There is a question for the user: \"" + question +
            "\". Put it to them as your own question and wait; their answer goes to "
            "the backend.");
}

TEST(CallInstructions, CanvasBudget) {
    DeviceSnapshot s = task();
    s.canvas_text = "# Plan\nfly";
    EXPECT_EQ(seedAppends(s, "Ann")[0],
        "This call is about the task \"Trip\". Right now the agent is idle.\n"
        "What is on the canvas, as an outline:\nPlan (1 word): fly");
    // The first lines take 1,440 units: the outline has no room left after its heading.
    const std::string head = "This call is about the task \"\". Right now the agent is idle.";
    s = task(std::string(1440 - units(head), 't'));
    s.canvas_text = "# Plan\nfly";
    const std::string summary = seedAppends(s, "Ann")[0];
    EXPECT_TRUE(summary.ends_with("\nWhat is on the canvas, as an outline:\n")) << summary.substr(1400);
    // The first line, its line break, then 37 units of outline heading with a line break of its
    // own. The sum of 1,479 is under 1,500, so it is the outline's budget that is tested here and
    // not the final clipping.
    EXPECT_EQ(units(summary), 1440u + 1 + 38);
    // A summary of 1,501 units keeps 1,499 of them and ends in "…".
    const std::string fixed = "This call is about the task \"\". Right now the agent is idle.\nThe canvas is empty.";
    s = task(std::string(1501 - units(fixed), 'z'));
    const std::string over = seedAppends(s, "Ann")[0];
    // Dropping "y." leaves 1,499 units, and the "…" brings the text to 1,500.
    EXPECT_EQ(over,
        "This call is about the task \"" + s.title + "\". Right now the agent is idle.\nThe canvas is empt\u2026");
    EXPECT_EQ(units(over), 1500u);
    // Long subtask titles are never shortened; the summary is clipped to 1,500.
    s = task();
    s.subtasks = {{"a", std::string(2000, 'x'), false}};
    const std::string clipped = seedAppends(s, "Ann")[0];
    EXPECT_EQ(units(clipped), 1500u);
    EXPECT_TRUE(clipped.ends_with("x\u2026"));
}

TEST(CallInstructions, ChatChunks) {
    const std::string heading(lines().at("recentFollows"));
    DeviceSnapshot s = task();
    // Runs of white space inside a message become one space, and a blank message still keeps its
    // speaker label.
    s.recent = {{"user", "  hi\n\tthere  "}, {"assistant", " \n "}};
    auto seeds = seedAppends(s, "Ann");
    ASSERT_EQ(seeds.size(), 2u);
    EXPECT_EQ(seeds[1], heading + "\nAnn: hi there\nYou (Quillmere): ");

    // Lines of 500 units: the heading and two lines make a chunk, the third starts one without the heading.
    s.recent.clear();
    // "Ann: " adds 5 units to each 495. Heading and two lines take 149 + 1 + 500 + 1 + 500 = 1,151
    // units; a third would make 1,652, over the 1,500 a chunk may hold.
    for (int i = 0; i < 3; ++i) s.recent.push_back({"user", std::string(495, static_cast<char>('a' + i))});
    seeds = seedAppends(s, "Ann");
    ASSERT_EQ(seeds.size(), 3u);
    EXPECT_EQ(seeds[1], heading + "\nAnn: " + std::string(495, 'a') + "\nAnn: " + std::string(495, 'b'));
    EXPECT_EQ(seeds[2], "Ann: " + std::string(495, 'c'));

    // A chunk may reach exactly 1,500 units: heading (149) + 1 + 1,350.
    const std::string name(1350 - 2 - 500, 'N');
    // The message of 600 units is cut to 500, so with the name of 848 and ": " its line has the
    // 1,350 units needed. The short line then has to open a new chunk.
    s.recent = {{"user", std::string(600, 'x')}, {"user", "short"}};
    seeds = seedAppends(s, name);
    ASSERT_EQ(seeds.size(), 3u);
    EXPECT_EQ(units(seeds[1]), 1500u);
    EXPECT_EQ(seeds[1], heading + "\n" + name + ": " + std::string(500, 'x'));
    EXPECT_EQ(seeds[2], name + ": short");

    // The newest line alone does not fit the chat budget: no chat, even though older lines are short.
    s.recent = {{"user", "old"}, {"user", "new"}};
    // The label alone brings the newest line to 2,905 units, so only the summary is left.
    EXPECT_EQ(seedAppends(s, std::string(2900, 'L')).size(), 1u);

    // Older lines are taken only while the budget lasts; the walk stops at the first that does not
    // fit, even when an older one would.
    const std::string user(1300, 'U');
    // The list runs from oldest to newest, and the walk starts at "a" with 1,303 units. The middle
    // line would bring the total to 3,105 and ends the walk, though "b" in its place would make
    // only 2,606.
    s.recent = {{"user", "b"}, {"user", std::string(500, 'y')}, {"user", "a"}};
    seeds = seedAppends(s, user);
    ASSERT_EQ(seeds.size(), 2u);
    EXPECT_EQ(seeds[1], heading + "\n" + user + ": a");
}

}  // namespace
}  // namespace quillmere::core
