/*
 * Pins the exact wording and cut points of the voice desk's text helpers, from UTF-16 slicing to
 * the form of a reply that is read aloud. The tests share no state and can run in any order; they
 * feed fixed strings to free functions and compare whole results, so a change of wording or
 * threshold shows up here. The last test instead compares the fence handling with a regular
 * expression on generated text.
 */
#include "core/voice/DeviceDeskText.h"

#include <gtest/gtest.h>

#include <cmath>

#include <random>

#include "core/text/IcuText.h"
#include "core/text/TextRules.h"

namespace quillmere::core {
namespace {

using namespace DeviceDeskText;

std::size_t units(const std::string& s) { return text::utf16Units(s); }

// slice cuts at the limit and adds nothing, while clip spends one unit of the limit on an ellipsis
// when it has to cut.
TEST(DeviceDeskText, CutsCountUTF16Units) {
    // The emoji is a surrogate pair, so a cut after one unit leaves half of it, which must come
    // out as U+FFFD and not as broken UTF-8.
    EXPECT_EQ(slice("\U0001F600a", 1), "\uFFFD");
    EXPECT_EQ(slice("\U0001F600a", 2), "\U0001F600");
    EXPECT_EQ(slice("abcdefghij", 0), "");
    EXPECT_EQ(slice("abc", -5), "");
    EXPECT_EQ(slice("abc", 3), "abc");
    // Limit 5 keeps four letters plus the ellipsis, five units in all. Text that just fits, as
    // with limit 10 below, gets no ellipsis.
    EXPECT_EQ(clip("abcdefghij", 5), "abcd\u2026");
    EXPECT_EQ(units(clip("abcdefghij", 5)), 5u);
    EXPECT_EQ(clip("abcdefghij", 10), "abcdefghij");
    EXPECT_EQ(clip("abcdefghij", 99), "abcdefghij");
    // The text is six units long; limit 4 leaves three before the ellipsis: a, b and the first
    // half of the emoji.
    EXPECT_EQ(clip("ab\U0001F600cd", 4), "ab\uFFFD\u2026");
    // Taking one unit off this limit for the ellipsis would overflow, so the extreme value has to
    // be handled before the subtraction.
    EXPECT_EQ(clip("abc", std::numeric_limits<std::int64_t>::min()), "\u2026");
    // The literal is split because the compiler would otherwise read the b as a further digit of
    // the hex escape.
    EXPECT_EQ(slice("a\xFF"
                    "b",
                  9),
        "a\uFFFD"
        "b");  // ill-formed input comes out well-formed
}

TEST(DeviceDeskText, JudgesOfTheModelsWords) {
    struct Case {
        const char* words;
        bool done;
        bool change;
        bool promise;
    };
    // The three verdicts are independent: one sentence can earn two of them or none. Case is
    // ignored, and U+2019 and U+02BC work as apostrophes. "paddedit" contains "added" but must not
    // match inside a longer word.
    const Case cases[] = {
        {"I\u2019ve added it", true, true, false},
        {"I've added it to the canvas.", true, true, false},
        {"I'm checking what was added", false, false, true},
        {"It's ALL SET", true, false, false},
        {"THAT IS NOW ON THE CANVAS", true, false, false},
        {"paddedit", false, false, false},
        {"All done!", true, true, false},
        {"We\u02BCve just saved the plan", true, false, false},
        {"It has been moved", true, true, false},
        {"let me check", false, false, true},
        {"Let me take care of that", false, false, true},
        {"I'll grab that", false, false, true},
        {"i will see", false, false, true},
        {"I will be done soon", false, true, false},
        {"I\u2019ll look into it once it\u2019s finished", false, true, true},
        {"I'm going to look, it's updated", false, false, false},
        {"handing it off to the agent", false, false, true},
        {"One sec", false, false, true},
        {"the sonata is long", false, false, false},
        {"I am on it", false, false, true},
        {"checking on the run", false, false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(claimsDone(c.words), c.done) << c.words;
        EXPECT_EQ(reportsChange(c.words), c.change) << c.words;
        EXPECT_EQ(announcesBackendWork(c.words), c.promise) << c.words;
    }
    EXPECT_EQ(straightQuotes("\u2018a\u2019 b\u02BC"), "'a' b'");
    // The accented letter ends its word and is not folded to e. The Kelvin sign lowercases to a
    // plain k, so lowercasing has to come before the split or that letter would be lost.
    EXPECT_EQ(canvasWords("Caf\u00E9 Q3-plan \u212Aelvin"), (std::vector<std::string>{"caf", "q3", "plan", "kelvin"}));
}

TEST(DeviceDeskText, StatesAndPhrases) {
    EXPECT_EQ(describeAgentState("starting"), "the agent is idle");
    EXPECT_EQ(describeAgentState(std::nullopt), "the agent is idle");
    EXPECT_EQ(describeAgentState("awaiting_input"), "the agent has finished its turn and is waiting for the user");
    // While awaiting input, a run counts as working only if one of the two optional numbers says
    // so: an absent value or a zero count does not.
    EXPECT_FALSE(runWorking("awaiting_input", std::nullopt, std::nullopt));
    EXPECT_FALSE(runWorking("awaiting_input", std::nullopt, 0));
    EXPECT_TRUE(runWorking("awaiting_input", std::nullopt, 2));
    EXPECT_TRUE(runWorking("awaiting_input", 7, std::nullopt));
    EXPECT_FALSE(runWorking("stopped", 7, 3));
    // An unrecognised state counts as working, whereas "stopped" wins over both numbers.
    EXPECT_TRUE(runWorking("whatever", std::nullopt, std::nullopt));

    // The title is trimmed and its first letter lowercased so that it can continue a sentence. For
    // bash the title is ignored, and a blank title counts as none.
    EXPECT_EQ(toolPhrase("  Reading notes.md ", "file_read"), "reading notes.md");
    EXPECT_EQ(toolPhrase("Anything", "bash"), "running a command");
    EXPECT_EQ(toolPhrase(std::nullopt, "other"), "working");
    EXPECT_EQ(toolPhrase(" ", std::nullopt), "working");
    EXPECT_EQ(toolPhrase(std::nullopt, "web_search"), "searching the web");
    EXPECT_EQ(toolPhrase(std::nullopt, "file_edit"), "editing files");
    EXPECT_EQ(toolPhrase(std::nullopt, "canvas"), "working on the canvas");
    EXPECT_EQ(toolPhrase("\u00C9crire", std::nullopt), "\u00E9crire");

    EXPECT_EQ(minutesWarning("day"),
        "Tell the user, briefly, that their voice minutes for today run out in about a minute and the call will "
        "end then. Then continue.");
    EXPECT_NE(minutesWarning("month").find("for this period run out"), std::string::npos);
    EXPECT_NE(minutesWarning(std::nullopt).find("for this period run out"), std::string::npos);
    // These sizes change when an entry is added or dropped, so update them together with the
    // tables.
    EXPECT_EQ(lines().size(), 9u);
    EXPECT_EQ(text::utf16Units(lines().at("recentFollows")), 149u);
    EXPECT_EQ(stopWords().size(), 55u);
}

TEST(DeviceDeskText, VoiceSummaryLine) {
    // Each input pairs with the entry of want at the same index. 59.6 stays in the seconds form as
    // 60s, as the form is chosen before rounding; 119.6 is rounded before it is split, giving 2m
    // 00s and not 1m 60s. Negative and NaN durations read as zero.
    const std::pair<double, std::int64_t> inputs[] = {{42, 0}, {185, 2}, {185, 1}, {59.6, 0}, {119.6, 0}, {750, 3},
        {0.4, 0}, {-3, 0}, {NAN, 0}, {60, 0}, {3599.5, 1}};
    const char* want[] = {"42s \u00B7 no handoffs", "3m 05s \u00B7 2 handoffs", "3m 05s \u00B7 1 handoff",
        "60s \u00B7 no handoffs", "2m 00s \u00B7 no handoffs", "12m 30s \u00B7 3 handoffs", "0s \u00B7 no handoffs",
        "0s \u00B7 no handoffs", "0s \u00B7 no handoffs", "1m 00s \u00B7 no handoffs", "60m 00s \u00B7 1 handoff"};
    for (std::size_t i = 0; i < std::size(inputs); ++i)
        EXPECT_EQ(voiceSummaryLine(inputs[i].first, inputs[i].second), std::string("Voice session \u00B7 ") + want[i])
            << inputs[i].first;
}

TEST(DeviceDeskText, SpeakableReply) {
    EXPECT_EQ(
        speakableReply("# Plan\nSee ```code\nhere``` and ![pic](a.png) [the docs](http://x) **now** > ok | yes_no"),
        "Plan See (code) and the docs now ok yesno");
    EXPECT_EQ(speakableReply("a ``` b"), "a b");
    // Fence marks pair up from the left, so the third has no partner: its backticks go but the
    // text after it stays.
    EXPECT_EQ(speakableReply("``` one ``` two ``` three"), "(code) two three");
    // Heading marks go only at the very start of a line; the indented one is kept.
    EXPECT_EQ(speakableReply("# A\n  ## B\n###C"), "A ## B C");

    const std::string tail = "\u2026 The full reply is in the chat.";
    // Both long texts are 2000 units, over the 1400 limit. Here the sentence ends at unit 900,
    // late enough to cut there; in the next text it ends at unit 300, which would lose too much,
    // so the cut falls at 1400.
    const std::string early = std::string(899, 'a') + ". " + std::string(1099, 'b');
    EXPECT_EQ(speakableReply(early), std::string(899, 'a') + "." + tail);
    const std::string late = std::string(299, 'a') + ". " + std::string(1699, 'b');
    EXPECT_EQ(speakableReply(late), late.substr(0, 1400) + tail);
    EXPECT_EQ(speakableReply(std::string(1400, 'c')), std::string(1400, 'c'));
}

// The one-pass fence rule gives what the shortest-match pattern gives.
TEST(DeviceDeskText, FencesMatchTheShortestMatchPattern) {
    static const icutext::Pattern fence(u"```[\\s\\S]*?```");
    // The fixed seed makes each run produce the same texts, so a failure can be repeated.
    std::mt19937 random(3);
    // Half the entries are backticks, which makes runs of three common enough to form fences.
    const char alphabet[] = {'`', '`', '`', 'a', ' ', '\n'};
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int n = static_cast<int>(random() % 24);
        for (int i = 0; i < n; ++i) text += alphabet[random() % sizeof alphabet];
        const std::string reference = icutext::toUTF8(fence.replaceAll(icutext::fromUTF8(text), u" (code) "));
        // Both sides go through speakableReply, so the remaining clean-up is equal and only the
        // fence handling can differ.
        EXPECT_EQ(speakableReply(text), speakableReply(reference)) << text;
        EXPECT_EQ(speakableReply(text).find("```"), std::string::npos);
    }
}

}  // namespace
}  // namespace quillmere::core
