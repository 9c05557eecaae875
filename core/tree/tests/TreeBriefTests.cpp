/*
 * Checks how a brief is drawn up from what an agent wrote: the claimed need, the answers offered,
 * a report and an ask are held against the source text, and what it does not support is dropped.
 * The rest decides the need anew, so a claimed decision can fall to plain input and a claim of
 * nothing can rise to a question. Further tests cover the cues for a question, the shortening of
 * text, the key and the JSON form. The last one counts work steps to see how checking grows with
 * longer text.
 */
#include "core/tree/TreeBrief.h"

#include "core/documents/WorkSteps.h"

#include "core/documents/tests/CoreErrorMatchers.h"

#include <gtest/gtest.h>

#include <unicode/locid.h>

namespace quillmere::core {

// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of
// TreeBrief and not in the unnamed one below.
void PrintTo(const TreeBrief& b, std::ostream* os) {
    *os << toString(b.needs) << " \"" << b.summary << "\" [";
    for (const auto& o : b.options) *os << o.label << "|" << o.reply << "; ";
    *os << "]";
}

namespace {

using Needs = TreeBrief::Needs;
using Option = TreeBrief::Option;

std::vector<Option> opts(std::initializer_list<const char*> labels) {
    std::vector<Option> out;
    for (const char* l : labels) out.push_back({l, l});
    return out;
}

std::optional<TreeBrief> check(Needs needs, std::vector<std::string> options, std::string source,
    std::string report = "", std::string ask = "", bool asked = false) {
    return TreeBrief::checked(needs, report, ask, options, source, asked);
}

TEST(TreeBrief, KeepsAnswersTheSourceBearsOut) {
    auto b = check(Needs::decision, {"Use Postgres", "Use SQLite."}, "Should we use Postgres or SQLite?");
    ASSERT_TRUE(b);
    EXPECT_EQ(
        *b, (TreeBrief{Needs::decision, "Should we use Postgres or SQLite?", opts({"Use Postgres", "Use SQLite"})}));
    EXPECT_EQ(b->headline(), "Needs a decision");

    b = check(Needs::decision, {"Yes", "No"}, "The build is green. Shall I deploy now?");
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, (TreeBrief{Needs::decision, "Shall I deploy now?", opts({"Yes", "No"})}));

    // An answer the source never mentions is dropped, so one answer is no decision.
    b = check(Needs::decision, {"Use Postgres", "Use Oracle"}, "Should we use Postgres here?");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->needs, Needs::input);
    EXPECT_TRUE(b->options.empty());
    EXPECT_EQ(b->headline(), "Needs your answer");
}

TEST(TreeBrief, ChoiceQuestionsFindTheSourcesOwnOptions) {
    const std::string question = "Which branch should I use, main or dev?";
    // Yes and no do not answer a question that offers main or dev, so both go, and without a list
    // to take options from the claim falls to input.
    auto b = check(Needs::decision, {"Yes", "No"}, question);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->needs, Needs::input);
    EXPECT_TRUE(b->options.empty());
    EXPECT_EQ(b->summary, question);

    // Now the bold list items give the options, in place of the offered yes and no; the numbered
    // line has no bold name and adds none.
    b = check(Needs::decision, {"Yes", "No"},
        "Two branches are ready:\n- **main**: stable\n- **dev** newest\n1. not bold\n" + question);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->needs, Needs::decision);
    EXPECT_EQ(b->options, opts({"main", "dev"}));

    // Table rows work like list items: the first cell of each row is an option, bold or not, while
    // the header and the rule under it are skipped.
    b = check(
        Needs::input, {}, "| Plan | Cost |\n|---|---|\n| **Lite** | $5 |\n| Pro | $9 |\nWhich plan would you like?");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->options, opts({"Lite", "Pro"}));
}

TEST(TreeBrief, YesNoQuestionsGetYesNoAnswers) {
    auto b = check(Needs::input, {}, "I drafted the email. Want me to send it?");
    ASSERT_TRUE(b);
    // The question has no word of substance, so the sentence before it comes along.
    EXPECT_EQ(*b,
        (TreeBrief{Needs::decision, "I drafted the email. Want me to send it?", opts({"Yes, go ahead", "Not yet"})}));

    b = check(Needs::nothing, {}, "I drafted the email, let me know what you think", "Drafted the email");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->needs, Needs::input);

    b = check(Needs::nothing, {}, "I drafted the email and saved it.", "Drafted the email");
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, (TreeBrief{Needs::nothing, "Drafted the email", {}}));
    EXPECT_EQ(b->headline(), std::nullopt);
}

TEST(TreeBrief, CandidatesAreCleanedOnceAndAtMostFour) {
    // Retry and retry are one answer, since case is ignored, and Cancel loses its marks and full
    // stop. That leaves five, and the limit of four drops Wait.
    auto b = check(Needs::decision, {"Retry", "retry", "**Cancel**.", "Skip", "Stop", "Wait"},
        "The upload failed. Should I retry?");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->options, opts({"Retry", "Cancel", "Skip", "Stop"}));

    // Casing is root-locale: a Turkish default locale does not make a dotted capital I.
    const icu::Locale saved = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("tr_TR"), status);
    b = check(Needs::decision, {"istanbul", "ankara"}, "Should we fly to Istanbul or Ankara?");
    // The default locale belongs to the whole process, so it is restored before the assertions; an
    // ASSERT that returned early would otherwise leave Turkish rules to later tests.
    icu::Locale::setDefault(saved, status);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->options, opts({"Istanbul", "Ankara"}));
}

TEST(TreeBrief, SummariesComeFromGroundedText) {
    // A report whose long words are mostly not in the source is not used.
    auto b = check(Needs::nothing, {}, "I saved the file.", "Refactored authentication middleware");
    EXPECT_EQ(b, std::nullopt);
    b = check(Needs::nothing, {}, "I saved the file.", "Saved the file", "");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->summary, "Saved the file");
    // An ask without substance is replaced by the question with its context.
    b = check(Needs::input, {}, "There are two drafts ready for review. Which would you prefer?", "", "Which one?");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->summary, "There are two drafts ready for review. Which would you prefer?");
    // Marks and quotes are cleaned and a long summary is cut at a space with "…".
    b = check(Needs::nothing, {}, std::string(40, 'w') + " words",
        "**\"" + std::string(100, 'w') + " " + std::string(60, 'w') + "\"**");
    ASSERT_TRUE(b);
    // The text is 100 letters, a space and 60 more; the cut falls at that space, leaving W and 99
    // w before the ellipsis. The first letter is capitalised too.
    EXPECT_EQ(b->summary, std::string(100, 'W').substr(0, 1) + std::string(99, 'w') + "\u2026");
    // Asked: the agent put a question, whatever the text says.
    b = check(Needs::decision, {"Blue", "Green"}, "Blue and green are both fine", "", "blue or green", true);
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, (TreeBrief{Needs::decision, "Blue or green", opts({"Blue", "Green"})}));
    // Nothing usable for a summary: no brief.
    EXPECT_EQ(check(Needs::decision, {"Blue", "Green"}, "Blue and green are both fine", "", "", true), std::nullopt);
}

TEST(TreeBrief, AsksSomething) {
    EXPECT_TRUE(TreeBrief::asksSomething("Done. Shall I go on? Fine."));
    // A question with three sentences after it is too far from the end to count; with one after
    // it, as above, it still does.
    EXPECT_FALSE(TreeBrief::asksSomething("Is it? One. Two. Three."));
    EXPECT_TRUE(TreeBrief::asksSomething("All set.\nLet me\nknow"));
    EXPECT_TRUE(TreeBrief::asksSomething("Type say \"go\" to start."));
    EXPECT_FALSE(TreeBrief::asksSomething("let me know " + std::string(400, 'x')));
    EXPECT_FALSE(TreeBrief::asksSomething(""));
}

TEST(TreeBrief, Excerpt) {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += static_cast<char>('a' + i % 26);
    // A limit of 200 is split into the first 50 and the last 150 characters, so the end of a text
    // gets three times the room. The marker comes on top of the limit.
    EXPECT_EQ(TreeBrief::excerpt(text, 200), text.substr(0, 50) + "\n[...]\n" + text.substr(850));
    EXPECT_EQ(TreeBrief::excerpt("  one  \n\n```js\ncode\n```\r\ntwo", 200), "one\n[code]\ntwo");
    EXPECT_EQ(TreeBrief::excerpt("one\n```\nlost\nall lost", 200), "one\n[code]");
    EXPECT_EQ(TreeBrief::excerpt("abc", 3), "abc");
    EXPECT_EQ(TreeBrief::excerpt("abcd", -1), "\n[...]\n");
}

TEST(TreeBrief, KeyAndCoding) {
    // The key joins the id, the text length and a number computed from the text. The literal
    // values make a change to that computation fail here.
    EXPECT_EQ(TreeBrief::key("t1", "abc"), "t1:3:16242233503745875709");
    EXPECT_EQ(TreeBrief::key("t1", ""), "t1:0:1469598103934665603");
    const TreeBrief brief{Needs::decision, "Pick one", opts({"A"})};
    const std::string bytes = JSONEncoder::wire().encode(brief);
    EXPECT_EQ(bytes, R"({"needs":"decision","options":[{"label":"A","reply":"A"}],"summary":"Pick one"})");
    EXPECT_EQ(JSONDecoder::wire().decode<TreeBrief>(bytes), brief);
    // Options must be present even when there are none: an absent list is reported as a missing
    // key and not read as empty.
    EXPECT_THAT([] { (void)JSONDecoder::wire().decode<TreeBrief>(R"({"needs":"input","summary":"x"})"); },
        test::ThrowsCode(CoreError::Code::missingKey, test::atKeyPath("options")));
    EXPECT_THAT([] { (void)JSONDecoder::wire().decode<TreeBrief>(R"({"needs":"maybe","summary":"x","options":[]})"); },
        test::ThrowsCode(CoreError::Code::dataCorrupted, test::atKeyPath("needs")));
}

}  // namespace
}  // namespace quillmere::core

namespace quillmere::core {
namespace {

// A long report checked against a long source, at n and 8n words: the work, counted in steps, grows
// with the words (the source's index is sorted once, so a logarithm's worth more), never with report
// words times source words.
TEST(TreeBrief, CheckingWorkGrowsWithTheWordsNotTheirProduct) {
    struct Shape {
        const char* name;
        std::string (*report)(std::size_t i);
        std::string (*source)(std::size_t i);
    };
    const std::vector<Shape> shapes = {
        {"report words found in the source", [](std::size_t i) { return "alpha" + std::to_string(i); },
            [](std::size_t i) { return "alpha" + std::to_string(i); }},
        {"report words the source never has", [](std::size_t i) { return "bravo" + std::to_string(i); },
            [](std::size_t i) { return "charlie" + std::to_string(i); }},
        {"one source word repeated", [](std::size_t i) { return "delta" + std::to_string(i); },
            [](std::size_t) { return std::string("deltas"); }},
    };
    auto text = [](std::string (*word)(std::size_t), std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += word(i) + (i % 12 == 11 ? ". " : " ");
        return out;
    };
    auto steps = [&](const Shape& shape, std::size_t n) {
        const std::string report = text(shape.report, n), source = text(shape.source, n) + "Which one?";
        // The counter is a running total, so the work of one call is the difference around it.
        const std::uint64_t before = WorkSteps::count;
        (void)TreeBrief::checked(Needs::input, report, "", {}, source, false);
        return WorkSteps::count - before;
    };
    for (const Shape& shape : shapes) {
        const std::uint64_t small = steps(shape, 1'000), large = steps(shape, 8'000);
        ASSERT_GT(small, 8'000u) << shape.name;  // at least the characters of the report and the source
        // Eight times the words may cost up to ten times the steps. Comparing each report word
        // with each source word would cost about 64 times.
        EXPECT_LE(static_cast<double>(large) / static_cast<double>(small), 8.0 * 1.25)
            << shape.name << ": " << small << " steps, then " << large;
    }
}

}  // namespace
}  // namespace quillmere::core
