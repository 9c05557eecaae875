// The chat rules on text built to hurt: the scanners that replaced backtracking patterns give the
// patterns' own answers (the patterns run here as the reference), and their work grows linearly.
#include "core/chat/ComposerChoices.h"
#include "core/text/IcuText.h"
#include "core/chat/SayOnce.h"
#include "core/chat/TaskAppRules.h"
#include "core/chat/ToolWords.h"
#include "core/documents/WorkSteps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace quillmere::core {
namespace {

// Joins between 0 and maxPieces randomly picked pieces. The generator is passed by reference so
// that successive calls continue one sequence.
std::string randomText(std::mt19937& random, const std::vector<std::string>& pieces, int maxPieces) {
    std::uniform_int_distribution<int> count(0, maxPieces);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::string out;
    for (int i = count(random); i > 0; --i) out += pieces[pick(random)];
    return out;
}

// The usage-limit pattern itself, run by ICU: the reference the scanner answers as.
const icutext::Pattern& usageLimitReference() {
    // Static, so the pattern is compiled once and shared by the tests that use it.
    static const icutext::Pattern reference(
        u"you'?ve (reached|hit) your\\b[^.\u00B7]*\\blimit", UREGEX_CASE_INSENSITIVE);
    return reference;
}

TEST(HostileChatText, UsageLimitScannerAnswersAsThePattern) {
    const icutext::Pattern& reference = usageLimitReference();
    // The pieces are fragments of the phrase mixed with the characters that decide a match: the
    // two stops, word characters, marks and format characters. Random joins then give many near
    // misses as well as matches.
    const std::vector<std::string> pieces{"you", "You", "YOU", "'", "ve ", "VE ", "reached ", "hit ", "your", "Your",
        "limit", "LIMIT", "ed", " ", ".", "\u00B7", "x", "_", "3", "\u00E9", "\u0301", "\u2019", "credit", "\u200C",
        "\u200B", "\u00AD"};
    // A fixed seed makes a failing text come up again on the next run.
    std::mt19937 random(5);
    for (int i = 0; i < 20000; ++i) {
        const std::string text = randomText(random, pieces, 14);
        // Only the "reached your ... limit" form is under test; the other patterns are fixed phrases.
        if (text.find("credit") != std::string::npos) continue;
        ASSERT_EQ(SayOnce::isUsageLimit(text), reference.find(icutext::fromUTF8(text))) << text;
    }
}

// ICU's \b looks through combining marks, ZWNJ and ZWJ and format characters: a mark after a space
// leaves a boundary before "limit", a format character after "your" takes the one there away.
TEST(HostileChatText, UsageLimitWordBoundariesLookThroughMarksAsThePatternDoes) {
    const icutext::Pattern& reference = usageLimitReference();
    const std::vector<std::pair<std::string, bool>> cases{
        {"You've reached your limit", true},
        {"You've reached your \u0301limit", true},
        {"You've reached your \u200Climit", true},
        {"You've reached your \u200Dlimit", true},
        {"You've reached your \u0301\u200C\u0308limit", true},
        {"\u0301limit you've hit your \u200B\u0301limit", true},
        {"You've reached your x\u0301limit", false},
        {"You've reached your x\u200Climit", false},
        {"You've reached your a\u200Blimit", false},
        {"You've reached your a\u00ADlimit", false},
        {"You've hit your\u0301 limit", false},
        {"You've hit your\u200B limit", false},
        {"You've hit your\u00AD limit", false},
        {"You've hit your\u200C limit", false},
        {"You've hit your\U0001D165 limit", false},
        {"You've hit your \U0001D165limit", true},
        {"You've hit your \U00010400\u0301limit", false},
    };
    for (const auto& [text, want] : cases) {
        // The expected value is checked against ICU before the scanner is, so a wrong row in the
        // table can be told from a wrong scanner.
        EXPECT_EQ(reference.find(icutext::fromUTF8(text)), want) << "the table disagrees with ICU: " << text;
        EXPECT_EQ(SayOnce::isUsageLimit(text), want) << text;
    }
}

TEST(HostileChatText, UnquotingAnswersAsThePattern) {
    // Group 1 is a quote-free lead ending in a space; group 2 is the quoted part and must itself
    // contain a quote. So a "b"c" turns into a b"c, while a "b" has no inner quote and stays as it
    // is.
    static const icutext::Pattern reference(u"^([^\"]*? )\"(.*\".*)\"$", UREGEX_DOTALL);
    // The two lone bytes form one accented letter when they meet in order and are ill-formed
    // otherwise, so both kinds of input occur.
    const std::vector<std::string> pieces{"\"", " ", "a", "\n", "\u00E9", "\xC3", "\xA9", "Searched "};
    std::mt19937 random(9);
    for (int i = 0; i < 20000; ++i) {
        const std::string text = randomText(random, pieces, 10);
        const icu::UnicodeString input = icutext::fromUTF8(text);
        auto m = reference.matcher(input);
        UErrorCode status = U_ZERO_ERROR;
        std::string want = text;
        // The whole input must match; if it does not, the expected answer is the original bytes,
        // untouched by any conversion.
        if (m->matches(status)) {
            icu::UnicodeString joined = m->group(1, status);
            joined.append(m->group(2, status));
            want = icutext::toUTF8(joined);
        }
        ASSERT_EQ(ToolWords::unquoteDoubled(text), want) << text;
    }
}

// The stored picks as a plain model of the rule: a task named again replaces its entry and moves to
// the end; the newest TASK_CAP entries stay.
std::vector<std::pair<std::string, std::string>> modelPicks(
    const std::vector<std::pair<std::string, std::string>>& all) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& entry : all) {
        // Erasing the earlier entry before appending is what moves a repeated task to the end.
        // This is quadratic, which is fine for a reference of a few hundred entries.
        std::erase_if(out, [&](const auto& e) { return e.first == entry.first; });
        out.push_back(entry);
    }
    // The cap is applied once, after all repeats are merged, so a repeated task does not use up
    // two places.
    if (out.size() > ComposerEffortPrefs::TASK_CAP)
        out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(ComposerEffortPrefs::TASK_CAP));
    return out;
}

TEST(HostileChatText, StoredPicksReadAsTheRuleSaysInOnePass) {
    std::mt19937 random(3);
    for (int round = 0; round < 40; ++round) {
        // Odd rounds draw from at most 30 tasks and so repeat them heavily; even rounds allow up
        // to 400, enough distinct tasks to pass the cap.
        std::uniform_int_distribution<int> tasks(1, round % 2 ? 30 : 400);
        std::uniform_int_distribution<int> length(0, 600);
        std::vector<std::pair<std::string, std::string>> all;
        std::string stored = R"({"v":1,"by_task":[)";
        for (int i = length(random); i > 0; --i) {
            const std::string task = "t" + std::to_string(tasks(random));
            const std::string effort = std::string(ComposerEffortPrefs::PICKS[static_cast<std::size_t>(i) % 4]);
            const bool bad = i % 7 == 0;  // an effort outside the picks is skipped
            // Bad entries go into the JSON but not into the model. They must neither replace an
            // earlier pick for the same task nor move it.
            if (!bad) all.emplace_back(task, effort);
            stored += R"({"task_id":")" + task + R"(","effort":")" + (bad ? "loud" : effort) + R"(","at":)" +
                std::to_string(i) + "},";
        }
        // With no entries the text still ends in the opening bracket, so the last character is
        // removed only if it is a comma.
        if (stored.back() == ',') stored.pop_back();
        stored += "]}";
        const auto read = ComposerEffortPrefs::parse(stored).by_task;
        const auto want = modelPicks(all);
        // Stops the test on a size mismatch, since the loop below indexes both lists by the same
        // i.
        ASSERT_EQ(read.size(), want.size());
        for (std::size_t i = 0; i < read.size(); ++i) {
            EXPECT_EQ(read[i].task_id, want[i].first);
            EXPECT_EQ(read[i].effort, want[i].second);
        }
    }
}

TEST(HostileChatText, TheSendGateRefusesTimesThatAreNotNumbers) {
    AppAgentSendGate gate;
    // NaN answers false to each ordering comparison, so a time check built from comparisons alone
    // cannot be relied on to refuse it.
    for (const double bad :
        {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()})
        EXPECT_EQ(gate.check("hi", false, bad),
            AppAgentSendGate::Verdict(AppAgentSendGate::Refuse{std::string(AppAgentSendGate::tooSoonError)}));
    // A refused attempt must not be recorded, or it would count against the real send that
    // follows.
    EXPECT_TRUE(gate.sent.empty());
    // Ten refused non-numbers later, a real send still goes.
    EXPECT_EQ(gate.check("hi", false, 100.0), AppAgentSendGate::Verdict(AppAgentSendGate::Send{"hi"}));
}

// Measures work as the growth of a shared counter while run executes, which does not depend on
// machine speed as a timing would. Anything else that counts steps during the call is included.
std::uint64_t stepsOf(const std::function<void()>& run) {
    const std::uint64_t before = WorkSteps::count;
    run();
    return WorkSteps::count - before;
}

TEST(HostileChatText, UsageLimitWorkGrowsLinearly) {
    struct Shape {
        const char* name;
        std::string unit;
    };
    // Each shape strains a different path. The first has many openings and no stop, so a scan that
    // runs from each opening to the end of the text would be quadratic. The second ends each scan
    // at a full stop, and the third fails just before "your" is complete.
    for (const Shape& shape : {Shape{"heads without a limit", "you've hit your "},
             Shape{"heads and stops", "you've reached your plan. "}, Shape{"near misses", "youve hit you limit "}}) {
        // Whole units are appended until the size is reached, so the text may run over n by less
        // than one unit.
        auto text = [&](std::size_t n) {
            std::string out;
            while (out.size() < n) out += shape.unit;
            return out;
        };
        const std::string small = text(16 * 1024);
        const std::string large = text(128 * 1024);
        // The answer is ignored; only the steps taken matter here.
        const std::uint64_t a = stepsOf([&] { SayOnce::isUsageLimit(small); });
        const std::uint64_t b = stepsOf([&] { SayOnce::isUsageLimit(large); });
        // Zero would mean that no work was counted, and the ratio below would divide by it.
        ASSERT_GT(a, 0u) << shape.name;
        // The large text is 8 times the small one, so linear work gives a ratio near 8 and
        // quadratic work one near 64. The bound of 10 leaves a quarter for fixed costs and uneven
        // ends.
        EXPECT_LE(static_cast<double>(b) / static_cast<double>(a), 8.0 * 1.25) << shape.name;
    }
}

}  // namespace
}  // namespace quillmere::core
