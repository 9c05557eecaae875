/*
 * Checks the JSON that the voice desk's read and search functions build from a task snapshot or a
 * list of board tasks. Most read tests start from one rich snapshot and alter their own copy,
 * while the search tests build boards whose order, flags and size decide what is returned. Exact
 * keys, limits and fallback texts are compared, so a change in the shape of a result fails here.
 */
#include "core/voice/DeviceDeskText.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quillmere::core {
namespace {

using namespace DeviceDeskText;

// Returns a fresh value on each call, so a test may empty or replace fields freely.
DeviceSnapshot snapshot() {
    DeviceSnapshot s;
    s.id = "t1";
    s.title = "Trip";
    s.agent_state = "running";
    s.subtasks = {{"a", "Book flights", true}, {"b", "Find hotel", false}};
    // Eight messages of 409 units each exceed both the message count and the length limits of the
    // two reads, so both kinds of cut are exercised. Odd numbers come from the user.
    for (int i = 1; i <= 8; ++i)
        s.recent.push_back({i % 2 ? "user" : "assistant", "message " + std::to_string(i) + std::string(400, '.')});
    s.pending = PendingAsk{"r1", 3, "approval", "Bash", "ls -la"};
    s.canvas_text = "# Plan\nfly out\n# Budget\n300";
    return s;
}

TEST(ReadResults, ReadTask) {
    const JSONValue result = readTaskResult(snapshot(), std::nullopt, std::nullopt, std::nullopt);
    const JSONObject& o = *result.objectValue();
    // Counting the keys catches an entry added by accident, which the lookups below would miss.
    EXPECT_EQ(o.size(), 7u);
    EXPECT_EQ(o.at("title"), JSONValue("Trip"));
    EXPECT_EQ(o.at("completed"), JSONValue(false));
    EXPECT_EQ(o.at("agent"), JSONValue("the agent is working right now"));
    EXPECT_EQ(o.at("subtasks"), JSONValue(JSONArray{"Book flights (done)", "Find hotel"}));
    // The counts cover the words of each section's body, without its heading, and one word takes
    // the singular.
    EXPECT_EQ(o.at("canvas_outline"), JSONValue("Plan (2 words): fly out\nBudget (1 word): 300"));
    const JSONArray& chat = *o.at("recent_chat").arrayValue();
    ASSERT_EQ(chat.size(), 6u);
    // Six of the eight messages are kept, oldest first, so the list starts at message 3. The limit
    // of 300 applies to the message alone; the speaker label comes on top.
    EXPECT_EQ(chat.front(), JSONValue("User: " + slice("message 3" + std::string(400, '.'), 300)));
    EXPECT_EQ(chat.back(), JSONValue("Agent: " + slice("message 8" + std::string(400, '.'), 300)));
    EXPECT_EQ(o.at("waiting_on_user"), JSONValue("approval to use Bash (ls -la)"));

    DeviceSnapshot bare = snapshot();
    bare.pending = std::nullopt;
    bare.canvas_text = "";
    bare.recent.clear();
    bare.subtasks.clear();
    const JSONValue plain = readTaskResult(bare, std::nullopt, std::nullopt, std::nullopt);
    // With nothing pending the key stays in the result with a null value; it is not left out.
    EXPECT_TRUE(plain.find("waiting_on_user")->isNull());
    EXPECT_EQ(*plain.find("canvas_outline"), JSONValue("(empty canvas)"));
    EXPECT_EQ(*plain.find("subtasks"), JSONValue(JSONArray{}));

    DeviceSnapshot asking = snapshot();
    asking.pending = PendingAsk{"r1", 3, "question", "Which day?", std::nullopt};
    EXPECT_EQ(*readTaskResult(asking, std::nullopt, std::nullopt, std::nullopt).find("waiting_on_user"),
        JSONValue("an answer to: Which day?"));
    // An empty detail is treated like a missing one, so no empty brackets appear.
    asking.pending = PendingAsk{"r1", 3, "approval", "Bash", ""};
    EXPECT_EQ(*readTaskResult(asking, std::nullopt, std::nullopt, std::nullopt).find("waiting_on_user"),
        JSONValue("approval to use Bash"));

    // The section name matches without regard to case, and the search result names the section
    // that each hit lies in.
    const JSONValue withCanvas = readTaskResult(snapshot(), "budget", "fly", std::nullopt);
    EXPECT_EQ(*withCanvas.find("section_heading"), JSONValue("Budget"));
    EXPECT_EQ(*withCanvas.find("section"), JSONValue("300"));
    EXPECT_EQ(*withCanvas.find("found"), JSONValue(JSONArray{JSONObject{{"section", "Plan"}, {"text", "fly out"}}}));

    // A canvas read field of the same key as one of the seven entries replaces it; the canvas is
    // cut to 60,000 units before anything reads it.
    DeviceSnapshot big = snapshot();
    // The title line and filler take 59,998 units, so after the newline the cut leaves only the #
    // of the last heading and its name is gone.
    big.canvas_text = "# Title\n" + std::string(59'990, 'x') + "\n# Late";
    const JSONValue cut = readTaskResult(big, "late", std::nullopt, std::nullopt);
    EXPECT_EQ(*cut.find("section"), JSONValue("(no section by that name; see canvas_outline, or pass find)"));
}

TEST(ReadResults, ReadOtherTask) {
    const JSONValue result = readOtherTaskResult(snapshot());
    const JSONObject& o = *result.objectValue();
    EXPECT_EQ(o.size(), 5u);
    EXPECT_FALSE(o.contains("subtasks"));
    EXPECT_FALSE(o.contains("waiting_on_user"));
    const JSONArray& chat = *o.at("recent_chat").arrayValue();
    // This read is tighter than the one above: four messages, starting at message 5, each cut to
    // 240 units.
    ASSERT_EQ(chat.size(), 4u);
    EXPECT_EQ(chat.front(), JSONValue("User: " + slice("message 5" + std::string(400, '.'), 240)));
}

TEST(ReadResults, SearchBoard) {
    std::vector<BoardTask> tasks;
    // Ids follow the order of the calls, starting at id0, which lets the second task name the
    // first as its parent.
    auto add = [&](std::string title, double updated, bool completed = false, bool deleted = false,
                   std::optional<std::string> parent = std::nullopt) {
        tasks.push_back({"id" + std::to_string(tasks.size()), std::move(title), completed, std::nullopt,
            std::move(parent), deleted, updated});
    };
    add("Plan the TRIP", 10);
    add("trip planning", 30, false, false, "id0");
    add("Plan", 20);
    add("Trip plan done", 40, true);
    add("Trip plan gone", 50, false, true);
    // Each query word must occur in the title, in any order or case, and may be part of a longer
    // word. That leaves id0 and id1, newest first; id2 lacks "trip", id3 is completed and id4
    // deleted.
    JSONValue r = searchResult(tasks, "  Plan   TRIP ", false);
    EXPECT_EQ(r,
        JSONValue(JSONObject{{"matches",
            JSONArray{
                JSONObject{{"task_id", "id1"}, {"title", "trip planning"}, {"completed", false},
                    {"agent", "the agent is idle"}, {"subtask_of", "id0"}},
                JSONObject{{"task_id", "id0"}, {"title", "Plan the TRIP"}, {"completed", false},
                    {"agent", "the agent is idle"}, {"subtask_of", nullptr}},
            }}}));
    // The flag lets completed tasks in, but the deleted one stays out.
    r = searchResult(tasks, "trip plan", true);
    EXPECT_EQ(r.find("matches")->arrayValue()->size(), 3u);
    EXPECT_EQ(searchResult({}, "x", false), JSONValue(JSONObject{{"matches", JSONArray{}}}));

    // Only the 400 most recently updated tasks are looked at, deleted and completed ones included.
    std::vector<BoardTask> board;
    // These tasks are all newer than the five matching ones below and fill the window of 400.
    // Filtering out the 134 deleted ones first would leave 266 and let the old matches in, so the
    // empty result proves that the cut comes before the filters.
    for (int i = 0; i < 400; ++i)
        board.push_back(
            {"n" + std::to_string(i), "other", i % 2 == 0, std::nullopt, std::nullopt, i % 3 == 0, 1000.0 + i});
    for (int i = 0; i < 5; ++i)
        board.push_back({"old" + std::to_string(i), "plan trip", false, std::nullopt, std::nullopt, false, 1.0});
    EXPECT_EQ(searchResult(board, "trip", true), JSONValue(JSONObject{{"matches", JSONArray{}}}));
    // No words keep every task looked at.
    EXPECT_EQ(*searchResult(board, "", true).find("note"), JSONValue("first 12 shown"));
}

TEST(ReadResults, SearchNotesAFullPage) {
    std::vector<BoardTask> board;
    for (int i = 0; i < 12; ++i)
        board.push_back({"t" + std::to_string(i), "Plan " + std::to_string(i), false, std::nullopt, std::nullopt, false,
            double(i)});
    JSONValue r = searchResult(board, "plan", false);
    EXPECT_EQ(r.find("matches")->arrayValue()->size(), 12u);
    // The note appears as soon as the page is full, even though there are exactly 12 matches and
    // nothing was left out.
    EXPECT_EQ(*r.find("note"), JSONValue("first 12 shown"));
    board.pop_back();
    r = searchResult(board, "plan", false);
    EXPECT_EQ(r.find("matches")->arrayValue()->size(), 11u);
    // A missing key gives a null pointer, unlike a key that is present with a JSON null.
    EXPECT_EQ(r.find("note"), nullptr);
    // A time that is not a number sorts as the oldest rather than breaking the order.
    board.push_back({"nan", "Plan nan", false, std::nullopt, std::nullopt, false, NAN});
    r = searchResult(board, "plan", false);
    // Eleven tasks plus this one just fill the page, so it is still listed, after even the task
    // whose time is 0.
    EXPECT_EQ(*r.find("matches")->arrayValue()->back().find("task_id"), JSONValue("nan"));
}

}  // namespace
}  // namespace quillmere::core
