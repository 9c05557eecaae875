#include "core/board/TaskSearch.h"
#include "core/text/IcuText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <thread>

namespace quillmere::core {
namespace {

using TaskSearch::Doc;
using TaskSearch::Hit;
using TaskSearch::Snippet;
using TaskSearch::Span;
using TaskSearch::Spans;

std::vector<Hit> find(std::string_view query, std::vector<Doc> docs) { return TaskSearch::search(query, docs); }

TEST(TaskSearchTest, Table) {
    struct Case {
        const char* name;
        const char* query;
        Doc doc;
        std::optional<Hit> hit;
    };
    const Case cases[] = {
        {"accents fold", "cafe", {"1", "Caf\xC3\xA9 au lait"}, Hit{"1", 105, {{0, 4}}}},
        {"two exact words and the phrase", "buy milk", {"1", "Buy milk today"}, Hit{"1", 235, {{0, 3}, {4, 8}}}},
        {"title wins milk, body keeps buy", "buy milk", {"1", "Milk", "please buy milk"},
            Hit{"1", 165, {{0, 4}}, Snippet{"please buy milk", {{7, 10}}}}},
        {"swap of the first four units", "tsak", {"1", "Tasks"}, Hit{"1", 40, {{0, 4}}}},
        {"longer token, near match", "Tasks", {"1", "Fix task list"}, Hit{"1", 40, {{4, 8}}}},
        {"lead-in trimmed from the snippet", "milk", {"1", "List", "- buy milk"},
            Hit{"1", 50, {}, Snippet{"buy milk", {{4, 8}}}}},
        {"punctuation only", "!!!", {"1", "!!! alarm"}, std::nullopt},
        {"one token missing removes the doc", "buy bread", {"1", "Buy milk"}, std::nullopt},
        {"ligature covers its source", "file", {"1", "\xEF\xAC\x81le"}, Hit{"1", 105, {{0, 3}}}},
        {"a character beyond the basic plane ends after its pair", "xa", {"1", "x\xF0\x9D\x90\x80"},
            Hit{"1", 105, {{0, 3}}}},
        {"emoji separates words", "tea", {"1", "milk\xF0\x9F\x8D\xB5tea"}, Hit{"1", 100, {{6, 9}}}},
        {"inner match", "ilk", {"1", "milk"}, Hit{"1", 55, {{1, 4}}}},
        {"scattered match", "mlk", {"1", "the milky"}, Hit{"1", 15, {{4, 8}}}},
        {"apostrophe token matches only loosely", "don't", {"1", "dont"}, Hit{"1", 40, {{0, 4}}}},
        {"curly apostrophe folds", "don\xE2\x80\x99t", {"1", "dont"}, Hit{"1", 40, {{0, 4}}}},
    };
    for (const auto& c : cases) {
        auto hits = find(c.query, {c.doc});
        if (!c.hit) {
            EXPECT_TRUE(hits.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(hits.size(), 1u) << c.name;
        EXPECT_EQ(hits[0], *c.hit) << c.name;
    }
}

TEST(TaskSearchTest, BlankQueryGivesEveryDocAndEqualScoresKeepTheirOrder) {
    auto all = find(" \n\t", {{"a", "One"}, {"b", "Two", "body"}});
    EXPECT_EQ(all, (std::vector<Hit>{{"a", 0, {}}, {"b", 0, {}}}));
    auto tied = find("milk", {{"x", "milk"}, {"y", "buy"}, {"z", "milk"}, {"w", "milkshake"}});
    ASSERT_EQ(tied.size(), 3u);
    EXPECT_EQ(tied[0].id, "x");
    EXPECT_EQ(tied[1].id, "z");
    EXPECT_EQ(tied[2].id, "w");
}

TEST(TaskSearchTest, LongBodyWindow) {
    const std::string body = std::string(100, 'y') + " milk " + std::string(300, 'z');
    // The match starts at 101; the window starts at 61 and ends at 195, each side cut with an ellipsis.
    auto hits = find("milk", {{"1", "T", body}});
    ASSERT_EQ(hits.size(), 1u);
    ASSERT_TRUE(hits[0].snippet);
    const std::string expectedText = "\xE2\x80\xA6" + body.substr(61, 195 - 61) + "\xE2\x80\xA6";
    EXPECT_EQ(hits[0].snippet->text, expectedText);
    EXPECT_EQ(hits[0].snippet->ranges, (Spans{{41, 45}}));

    // A match at [100, 104) in one long line without spaces: the window is [60, 194).
    const std::string unspaced = std::string(100, 'y') + "milk" + std::string(196, 'z');
    hits = find("milk", {{"1", "T", unspaced}});
    ASSERT_TRUE(hits[0].snippet);
    EXPECT_EQ(hits[0].snippet->text, "\xE2\x80\xA6" + unspaced.substr(60, 194 - 60) + "\xE2\x80\xA6");
    EXPECT_EQ(hits[0].snippet->ranges, (Spans{{41, 45}}));

    // 100 units before a match at [100, 104), spaces at 50 and 200: the window snaps to both.
    std::string spaced = std::string(100, 'y') + "milk" + std::string(196, 'z');
    spaced[50] = ' ';
    spaced[200] = ' ';
    hits = find("milk", {{"1", "T", spaced}});
    ASSERT_TRUE(hits[0].snippet);
    EXPECT_EQ(hits[0].snippet->text, "\xE2\x80\xA6" + spaced.substr(51, 200 - 51) + "\xE2\x80\xA6");
    EXPECT_EQ(hits[0].snippet->ranges, (Spans{{50, 54}}));

    // The window moves to the nearest space only when it lies less than 16 units away: with the
    // match at [100, 104) the window is [60, 194), so spaces at 45 and 209 take it to [46, 209), and
    // spaces at 44 and 210 leave it where it is.
    struct Edge {
        std::size_t before, after, from, to;
    };
    for (const Edge& e : std::vector<Edge>{{45, 209, 46, 209}, {44, 210, 60, 194}}) {
        std::string edged = std::string(100, 'y') + "milk" + std::string(196, 'z');
        edged[e.before] = ' ';
        edged[e.after] = ' ';
        hits = find("milk", {{"1", "T", edged}});
        ASSERT_TRUE(hits[0].snippet) << e.before;
        EXPECT_EQ(hits[0].snippet->text, "\xE2\x80\xA6" + edged.substr(e.from, e.to - e.from) + "\xE2\x80\xA6")
            << e.before;
    }
}

TEST(TaskSearchTest, SnippetStaysOnTheMatchLine) {
    auto hits = find("milk", {{"1", "T", "first line\n# buy milk now\nthird"}});
    ASSERT_TRUE(hits[0].snippet);
    EXPECT_EQ(hits[0].snippet->text, "buy milk now");
    EXPECT_EQ(hits[0].snippet->ranges, (Spans{{4, 8}}));
}

TEST(TaskSearchTest, FoldingCreations) {
    std::vector<Doc> docs{{"a", "Sketch", "notes"}, {"b", "B", "notes"}, {"c", "C"}, {"d", "D", "x"}};
    auto out = TaskSearch::foldingCreations(docs, {{"a", "Sketch"}, {"b", " Sketch "}, {"c", "Plan"}, {"d", " \n"}});
    EXPECT_EQ(out[0], docs[0]);
    EXPECT_EQ(out[1].text, "Sketch notes");
    EXPECT_EQ(out[2].text, "Plan");
    EXPECT_EQ(out[3], docs[3]);
    EXPECT_EQ(TaskSearch::foldingCreations(docs, {}), docs);
}

// Random UTF-16 with lone surrogates, emoji, combining marks and a character that decomposes to 18.
std::u16string randomText(std::mt19937& random, std::size_t maxLength) {
    static const std::u16string pieces[] = {u"a", u"B", u"milk", u" ", u"\n", u"\u00E9", u"e\u0301", u"\uFDFA",
        u"\U0001F600", u"\U0001D400", std::u16string(1, char16_t(0xD800)), std::u16string(1, char16_t(0xDC00)),
        u"\uFB01", u"-", u"\u2019", u"1", u"\u00A0", u"#", u"\u0130", u"\u03A3"};
    std::u16string out;
    std::uniform_int_distribution<std::size_t> length(0, maxLength), pick(0, std::size(pieces) - 1);
    for (std::size_t n = length(random), i = 0; i < n; ++i) out += pieces[pick(random)];
    return out;
}

void expectWellFormed(const Spans& ranges, const std::u16string& text) {
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const Span& r = ranges[i];
        ASSERT_LT(r.start, r.end);
        ASSERT_GE(r.start, 0);
        ASSERT_LE(r.end, static_cast<std::int64_t>(text.size()));
        if (i) {
            ASSERT_GT(r.start, ranges[i - 1].end);
        }
        for (auto edge : {r.start, r.end}) {
            if (edge > 0 && edge < static_cast<std::int64_t>(text.size())) {
                ASSERT_FALSE(text[edge - 1] >= 0xD800 && text[edge - 1] <= 0xDBFF && text[edge] >= 0xDC00 &&
                    text[edge] <= 0xDFFF)
                    << "a range edge splits a surrogate pair";
            }
        }
    }
}

TEST(TaskSearchTest, RangesOverRandomTextsAreInsideMergedAndNeverSplitAPair) {
    std::mt19937 random(61101);
    for (int round = 0; round < 300; ++round) {
        std::vector<TaskSearch::UnitDoc> docs;
        for (int d = 0; d < 6; ++d) {
            TaskSearch::UnitDoc doc{std::to_string(d), randomText(random, 12), std::nullopt};
            if (d % 2) doc.text = randomText(random, 80);
            docs.push_back(std::move(doc));
        }
        const std::u16string query = randomText(random, 4);
        const auto hits = TaskSearch::searchUnits(query, docs);
        for (std::size_t i = 0; i < hits.size(); ++i) {
            const auto& doc = docs[std::stoul(hits[i].id)];
            expectWellFormed(hits[i].titleRanges, doc.title);
            if (hits[i].snippetText) expectWellFormed(hits[i].snippetRanges, *hits[i].snippetText);
            if (i) {
                ASSERT_GE(hits[i - 1].score, hits[i].score);
                if (hits[i - 1].score == hits[i].score) {
                    ASSERT_LT(std::stoul(hits[i - 1].id), std::stoul(hits[i].id));
                }
            }
        }
    }
}

// Mixed texts: every printable ASCII character and the control characters a body holds, beside
// accented, decomposing, compatibility, wide and astral characters and lone surrogates.
// About one character in `oneIn + 1` is beyond ASCII.
std::u16string randomMixedText(std::mt19937& random, std::size_t maxLength, std::size_t oneIn = 3) {
    static const std::u16string others[] = {u"\u00E9", u"e\u0301", u"\uFDFA", u"\U0001F600", u"\U0001D400",
        std::u16string(1, char16_t(0xD800)), std::u16string(1, char16_t(0xDC00)), u"\uFB01", u"\u2019", u"\u201C",
        u"\u2014", u"\u00A0", u"\u0130", u"\u03A3", u"\u00C5", u"\uFF21", u"\u2460", u"\u00BD", u"\u1E9E"};
    std::u16string out;
    std::uniform_int_distribution<std::size_t> length(0, maxLength), pick(0, oneIn * std::size(others));
    for (std::size_t n = length(random), i = 0; i < n; ++i) {
        const std::size_t p = pick(random);
        if (p < std::size(others))
            out += others[p];
        else
            out += static_cast<char16_t>(p % 5 == 0 ? u"\t\n\r"[p / 5 % 3] : 0x20 + p % 95);
    }
    return out;
}

// The list of highlights holds two spans in place and more on the heap; every way a hit's lists are
// filled, merged, copied and moved must read back as a plain vector of the same spans would.
TEST(TaskSearchTest, SpansReadBackAsAVectorThroughGrowingShrinkingCopiesAndMoves) {
    std::mt19937 random(6111);
    auto same = [](const Spans& spans, const std::vector<Span>& reference) {
        return spans.size() == reference.size() && std::equal(spans.begin(), spans.end(), reference.begin());
    };
    for (int round = 0; round < 300; ++round) {
        Spans spans;
        std::vector<Span> reference;
        if (round % 3 == 0) spans.reserve(random() % 6);
        for (int step = 0; step < 12; ++step) {
            const auto k = static_cast<std::int64_t>(random() % 1000);
            switch (random() % 6) {
            case 0:
            case 1:
                spans.push_back(Span(k, k + 1));
                reference.push_back(Span(k, k + 1));
                break;
            case 2: {
                const std::size_t n = random() % 6;
                spans.resize(n);
                reference.resize(n);
                break;
            }
            case 3: {
                Spans copy = spans;
                ASSERT_TRUE(same(copy, reference)) << round;
                Spans moved = std::move(copy);
                ASSERT_TRUE(copy.empty()) << round;
                copy = moved;  // a moved-from list takes values again
                spans = std::move(moved);
                ASSERT_TRUE(moved.empty() && same(copy, reference)) << round;
                break;
            }
            case 4:
                spans.emplace_back(k, k + 2);
                reference.emplace_back(k, k + 2);
                break;
            default:  // written in place, as a merge does
                if (!reference.empty()) {
                    const std::size_t at = random() % reference.size();
                    spans[at] = reference[at] = Span(k, k + 3);
                }
                break;
            }
            ASSERT_TRUE(same(spans, reference)) << round << " " << step;
            ASSERT_EQ(spans, Spans(spans)) << round;
        }
    }
    EXPECT_EQ((Spans{{1, 2}, {3, 4}, {5, 6}}), (Spans{{1, 2}, {3, 4}, {5, 6}}));
    EXPECT_FALSE((Spans{{1, 2}, {3, 4}, {5, 6}}) == (Spans{{1, 2}, {3, 4}}));
    EXPECT_FALSE((Spans{{1, 2}}) == (Spans{{1, 3}}));
}

TEST(TaskSearchTest, DirectFoldOfASCIIAgreesWithTheUnicodeFold) {
    std::mt19937 random(6110);
    std::u16string ascii;
    for (char16_t c = 0; c < 0x80; ++c) ascii += c;
    EXPECT_EQ(TaskSearch::foldedText(ascii), TaskSearch::foldedTextThroughUnicode(ascii));
    for (int round = 0; round < 400; ++round) {
        const std::u16string text = randomMixedText(random, 40);
        ASSERT_EQ(TaskSearch::foldedText(text), TaskSearch::foldedTextThroughUnicode(text)) << round;
    }
    // Long notes with a character beyond ASCII here and there: what a board mostly holds, and the
    // texts whose source offsets are kept in runs rather than one by one.
    for (int round = 0; round < 200; ++round) {
        const std::u16string text = randomMixedText(random, 400, 40);
        ASSERT_EQ(TaskSearch::foldedText(text), TaskSearch::foldedTextThroughUnicode(text)) << round;
    }
}

// ICU writes a lone surrogate half, which has no UTF-8 form, as U+FFFD.
std::string utf8(const std::u16string& units) {
    return icutext::toUTF8(icu::UnicodeString(units.data(), static_cast<int32_t>(units.size())));
}

// Texts of a few words so that queries meet exact, prefix, inner, near and scattered matches.
std::string randomWords(std::mt19937& random, std::size_t count) {
    static const char* vocabulary[] = {"buy", "Milk", "mlik", "caf\xC3\xA9", "Cafe", "report", "reprot", "plan",
        "\xEF\xAC\x81le", "file", "notes", "- ", "\n", "don\xE2\x80\x99t", "tasks", "TSAK", "invoice", "x"};
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ' ';
        out += vocabulary[random() % std::size(vocabulary)];
    }
    return out;
}

TEST(TaskSearchTest, IndexAnswersAsTheSearchAndRefoldsOnlyWhatChanged) {
    std::mt19937 random(61102);
    std::vector<TaskSearch::Index::Entry> entries;
    for (int d = 0; d < 40; ++d) {
        Doc doc{std::to_string(d), d % 5 == 4 ? utf8(randomMixedText(random, 10)) : randomWords(random, 3)};
        if (d % 3) doc.text = d % 7 == 6 ? utf8(randomMixedText(random, 60)) : randomWords(random, 12);
        entries.push_back({doc, d});
    }
    TaskSearch::Index index;
    index.update(entries);
    EXPECT_EQ(index.lastFolded(), entries.size());
    auto docsOf = [&] {
        std::vector<Doc> docs;
        for (const auto& e : entries) docs.push_back(e.doc);
        return docs;
    };
    auto expectSame = [&] {
        const auto docs = docsOf();
        for (int q = 0; q < 25; ++q) {
            const std::string query = q % 4 == 3 ? utf8(randomMixedText(random, 4)) : randomWords(random, 1 + q % 3);
            ASSERT_EQ(index.search(query), TaskSearch::search(query, docs)) << query;
        }
    };
    expectSame();

    // Unchanged docs keep their folds whatever the order; a new revision, a changed text under the same
    // revision and a new doc are folded.
    std::reverse(entries.begin(), entries.end());
    index.update(entries);
    EXPECT_EQ(index.lastFolded(), 0u);
    expectSame();
    entries[0].revision += 1;
    entries[1].doc.text = "invoice notes";
    entries[2].doc.title = "Plan";
    entries.push_back({Doc{"new", "Buy milk", "reprot"}, 0});
    index.update(entries);
    EXPECT_EQ(index.lastFolded(), 4u);
    expectSame();
    entries.erase(entries.begin() + 5, entries.begin() + 15);
    index.update(entries);
    EXPECT_EQ(index.lastFolded(), 0u);
    expectSame();
    EXPECT_EQ(index.search(" \n").size(), entries.size());
}

// One long line of words, accents and characters beyond the basic plane with few spaces, so snippet
// windows start and end inside pairs and far from the line's ends.
std::string randomLongLine(std::mt19937& random) {
    static const char* pieces[] = {
        "milk", "report", "x", "\xF0\x9F\x98\x80", "\xF0\x9D\x90\x80", "\xC3\xA9", "tasks", "plan", "-", "#"};
    std::string out;
    for (int i = 0, n = 20 + static_cast<int>(random() % 60); i < n; ++i) {
        out += pieces[random() % std::size(pieces)];
        if (random() % 6 == 0) out += ' ';
    }
    return out;
}

// A board that an edit changes in every way the index keeps something for: words new to the board,
// words no doc holds any more, first words that change, texts that change under the same revision,
// docs that leave and come back, and a query table small enough to be filled in turns.
TEST(TaskSearchTest, IndexAnswersAsTheSearchThroughEditsAndWithItsTableInTurns) {
    std::mt19937 random(61104);
    int fresh = 0;
    auto word = [&]() -> std::string {
        switch (random() % 4) {
        case 0: return "w" + std::to_string(fresh++);                 // a word no doc had
        case 1: return "w" + std::to_string(random() % (fresh + 1));  // maybe one that left
        default: return randomWords(random, 1);
        }
    };
    auto text = [&](int words) {
        std::string out;
        for (int i = 0; i < words; ++i) out += (i ? " " : "") + word();
        return out;
    };
    auto doc = [&](const std::string& id) {
        Doc d{id, random() % 6 == 0 ? utf8(randomMixedText(random, 12)) : text(1 + random() % 4)};
        switch (random() % 5) {
        case 0: break;
        case 1: d.text = randomLongLine(random); break;
        case 2: d.text = utf8(randomMixedText(random, 80)); break;
        default: d.text = text(static_cast<int>(random() % 14)); break;
        }
        return d;
    };
    std::vector<TaskSearch::Index::Entry> entries;
    int nextId = 0;
    for (; nextId < 60; ++nextId) entries.push_back({doc(std::to_string(nextId)), 0});

    TaskSearch::Index index, inTurns(16);
    for (int round = 0; round < 14; ++round) {
        index.update(entries);
        inTurns.update(entries);
        std::vector<Doc> docs;
        for (const auto& e : entries) docs.push_back(e.doc);
        for (int q = 0; q < 20; ++q) {
            std::string query;
            switch (q % 5) {
            case 0: query = utf8(randomMixedText(random, 5)); break;
            case 1: query = word() + " " + word(); break;
            default: query = text(1 + q % 3); break;
            }
            const auto expected = TaskSearch::search(query, docs);
            ASSERT_EQ(index.search(query), expected) << "round " << round << ", query " << query;
            ASSERT_EQ(inTurns.search(query), expected) << "round " << round << ", query " << query;
        }
        // The next board: some docs edited, some gone, some new, in a new order.
        for (auto& e : entries) {
            switch (random() % 8) {
            case 0:
                e.doc.title = text(1 + random() % 3);
                e.revision += 1;
                break;
            case 1: e.doc.text = text(static_cast<int>(random() % 10)); break;  // same revision
            case 2:
                e.doc.text.reset();
                e.revision += 1;
                break;
            default: break;
            }
        }
        std::shuffle(entries.begin(), entries.end(), random);
        entries.resize(entries.size() - random() % (entries.size() / 2 + 1));
        for (int added = static_cast<int>(random() % 30); added > 0; --added)
            entries.push_back({doc(std::to_string(nextId++)), 0});
    }
}

// A snippet window longer than its short buffer holds (a match over a word of hundreds of characters,
// some beyond ASCII and one beyond the basic plane) comes out as the plain search's UTF-8 does.
TEST(TaskSearchTest, IndexWritesALongSnippetWindowAsTheSearchDoes) {
    std::string word;
    for (int i = 0; i < 300; ++i) word += i % 3 ? "a" : "\xC3\xA9";  // é
    const std::string body = "intro line\nsome words " + word + "\xF0\x9D\x90\x80" + word + " and more words after it";
    const std::vector<Doc> docs{{"1", "Title", body}, {"2", "Other", word}};
    TaskSearch::Index index;
    index.update({{docs[0], 1}, {docs[1], 1}});
    for (const std::string& query : {word.substr(0, 200), word})
        EXPECT_EQ(index.search(query), TaskSearch::search(query, docs)) << query.size();
    const auto hits = index.search(word);
    ASSERT_FALSE(hits.empty());
    ASSERT_TRUE(hits[0].snippet);
    EXPECT_NE(hits[0].snippet->text.find(word), std::string::npos);
}

// Bodies of many lines drawn from a few words, the query's among them, parted by one space, two
// spaces or a line break: every doc is a hit, the phrase lies in some bodies and only across a line
// break or a double space in others, and the match that anchors the snippet falls on lines of every
// place in the body. The index must answer as the plain search, before and after an update that keeps
// the docs.
TEST(TaskSearchTest, IndexAnswersAsTheSearchOnBodiesThatRepeatTheQueryOverManyLines) {
    std::mt19937 random(61105);
    static const char* few[] = {"invoice", "draft", "Invoices", "the", "drafts", "caf\xC3\xA9", "and"};
    static const char* gaps[] = {" ", " ", " ", "  ", "\n", "\n\n"};
    std::vector<TaskSearch::Index::Entry> entries;
    for (int d = 0; d < 120; ++d) {
        std::string text = d % 9 == 0 ? "\n" : "";
        for (int w = 0, n = 1 + static_cast<int>(random() % 200); w < n; ++w)
            text += std::string(w ? gaps[random() % std::size(gaps)] : "") + few[random() % std::size(few)];
        if (d % 5 == 0) text += "\n";
        entries.push_back({Doc{std::to_string(d), d % 4 ? "Plan" : "Draft invoice", text}, d});
    }
    std::vector<Doc> docs;
    for (const auto& e : entries) docs.push_back(e.doc);
    TaskSearch::Index index;
    for (int round = 0; round < 2; ++round) {
        index.update(entries);
        for (const char* query : {"invoice draft", "draft invoice", "invoice draft the", "drafts", "caf\xC3\xA9 and",
                 "invoices the draft", "and"})
            ASSERT_EQ(index.search(query), TaskSearch::search(query, docs)) << query;
    }
    EXPECT_EQ(index.lastFolded(), 0u);
}

// A board whose stores run to megabytes, so they lie in blocks mapped on their own: the index answers
// as the search after its first update and after edits that keep most docs and copy their stores.
TEST(TaskSearchTest, IndexAnswersAsTheSearchOverStoresOfSeveralMegabytes) {
    std::mt19937 random(7411);
    static const char* few[] = {"invoice", "draft", "Invoices", "caf\xC3\xA9", "and", "plan", "\xEF\xAC\x81le"};
    std::vector<TaskSearch::Index::Entry> entries;
    for (int d = 0; d < 300; ++d) {
        // Two docs in three hold no character beyond U+00FF, and their bodies are kept a byte a unit.
        const std::size_t words = std::size(few) - (d % 3 ? 1 : 0);
        std::string text;
        while (text.size() < 6000)
            text += std::string(text.empty() ? "" : random() % 9 ? " " : "\n") + few[random() % words];
        entries.push_back({Doc{std::to_string(d), d % 3 ? "Plan" : "Draft invoice", text}, d});
    }
    TaskSearch::Index index;
    for (int round = 0; round < 2; ++round) {
        if (round) {
            for (int e = 0; e < 30; ++e) {
                auto& entry = entries[random() % entries.size()];
                entry.doc.text = *entry.doc.text + " draft";
                ++entry.revision;
            }
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(random() % entries.size()));
        }
        index.update(entries);
        std::vector<Doc> docs;
        for (const auto& e : entries) docs.push_back(e.doc);
        const char* query = round ? "file caf\xC3\xA9" : "invoice draft";
        EXPECT_EQ(index.search(query), TaskSearch::search(query, docs)) << query;
    }
}

// The phrase "raft notes" lies in a body wherever a word ending with "raft" is followed, one space on,
// by a word beginning with "notes". Boards where one, three or five words end so, and one, three or
// five begin so, each with bodies that repeat "raft" and "notes" many times apart and hold the phrase
// once (near the end, in the middle, or only across a line break or a double space). Both tokens match
// exactly in the body, "raft" as its first word ((100 + 5) / 2 and 100 / 2), and the phrase adds 10.
TEST(TaskSearchTest, IndexFindsThePhraseAfterEachWordThatEndsWithItsFirstToken) {
    struct Case {
        const char* endings;     // words of the board that end with "raft"
        const char* beginnings;  // and that begin with "notes"
        const char* first;       // the phrase's words
        const char* second;
    };
    const Case cases[] = {
        {"raft", "notes", "raft", "notes"},
        {"raft draft graft", "notes notesheet notested", "graft", "notesheet"},
        {"raft draft graft craft aircraft", "notes notesa notesb notesc notesd", "aircraft", "notesd"},
        {"raft", "notes notesa notesb notesc notesd", "raft", "notesc"},
    };
    std::string filler;
    for (int i = 0; i < 4; ++i) filler += "raft and caf\xC3\xA9 notes and ";
    for (const Case& c : cases) {
        const std::string phrase = std::string(c.first) + " " + c.second;
        const std::vector<Doc> docs = {
            {"words", c.endings, std::nullopt},
            {"end", "Plan", filler + "na\xC3\xAFve " + phrase},
            {"line", "Plan",
                filler + c.first + "\n" + c.second + " " + filler + c.first + "  " + c.second + " and " + c.beginnings},
            {"middle", "Plan", filler + filler + phrase + " " + filler + filler},
        };
        std::vector<TaskSearch::Index::Entry> entries;
        for (const Doc& d : docs) entries.push_back({d, 1});
        TaskSearch::Index index;
        index.update(entries);
        const auto hits = index.search("raft notes");
        std::vector<std::pair<std::string, double>> scores;
        for (const Hit& h : hits) scores.emplace_back(h.id, h.score);
        EXPECT_EQ(
            scores, (std::vector<std::pair<std::string, double>>{{"end", 112.5}, {"middle", 112.5}, {"line", 102.5}}))
            << phrase;
        EXPECT_EQ(hits, TaskSearch::search("raft notes", docs)) << phrase;
    }
}

// Titles and bodies that pair an exact, prefix, inner, near or scattered match of "milk" with one of
// "tea", each doc twice: the hits take more scores than a few, and equal scores keep the docs' order.
TEST(TaskSearchTest, IndexRanksManyScoresAndTheirTiesAsTheSearchDoes) {
    const char* milks[] = {"milk", "milkshake", "buttermilk", "mlik", "mxixlxk"};
    const char* teas[] = {"tea", "teapot", "steam", "txexa"};
    std::vector<Doc> docs;
    for (int copy = 0; copy < 2; ++copy)
        for (const char* milk : milks)
            for (const char* tea : teas) {
                const std::string words = std::string(milk) + " " + tea;
                const std::string id = std::to_string(copy) + words;
                docs.push_back({id + " title", words});
                docs.push_back({id + " body", "Plan", "notes " + words});
            }
    std::vector<TaskSearch::Index::Entry> entries;
    for (const Doc& d : docs) entries.push_back({d, 1});
    TaskSearch::Index index;
    index.update(entries);
    const auto hits = index.search("milk tea");
    EXPECT_EQ(hits, TaskSearch::search("milk tea", docs));
    ASSERT_EQ(hits.size(), docs.size());
    std::vector<double> scores;
    for (const Hit& h : hits) scores.push_back(h.score);
    std::sort(scores.begin(), scores.end());
    EXPECT_GT(std::unique(scores.begin(), scores.end()) - scores.begin(), 16);
    // Best first, and of two equal scores the earlier doc first.
    std::map<std::string, std::size_t> place;
    for (std::size_t i = 0; i < docs.size(); ++i) place[docs[i].id] = i;
    for (std::size_t i = 1; i < hits.size(); ++i) {
        ASSERT_GE(hits[i - 1].score, hits[i].score) << i;
        if (hits[i - 1].score == hits[i].score) {
            EXPECT_LT(place[hits[i - 1].id], place[hits[i].id]) << hits[i].id;
        }
    }
}

// Searches of one index from several threads at once, each with its own query, every one answering
// as the search on its own.
TEST(TaskSearchTest, IndexAnswersSearchesFromSeveralThreadsAtOnce) {
    std::mt19937 random(3301);
    static const char* few[] = {"invoice", "draft", "drafts", "plan", "caf\xC3\xA9", "and", "notes"};
    std::vector<TaskSearch::Index::Entry> entries;
    for (int d = 0; d < 200; ++d) {
        std::string text;
        for (int w = 0, n = 1 + static_cast<int>(random() % 60); w < n; ++w)
            text += std::string(w ? " " : "") + few[random() % std::size(few)];
        entries.push_back({Doc{std::to_string(d), d % 3 ? "Plan notes" : "Draft", text}, d});
    }
    std::vector<Doc> docs;
    for (const auto& e : entries) docs.push_back(e.doc);
    TaskSearch::Index index;
    index.update(entries);
    const std::vector<std::string> queries = {"invoice draft", "plan", "caf\xC3\xA9 notes", "draft and invoice"};
    std::vector<std::vector<Hit>> expected;
    for (const auto& q : queries) expected.push_back(TaskSearch::search(q, docs));
    std::vector<int> wrong(queries.size(), 0);
    {
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < queries.size(); ++t)
            threads.emplace_back([&, t] {
                for (int round = 0; round < 40; ++round) wrong[t] += index.search(queries[t]) != expected[t];
            });
    }
    for (std::size_t t = 0; t < queries.size(); ++t) EXPECT_EQ(wrong[t], 0) << queries[t];
}

TEST(TaskSearchTest, IndexVocabularyDropsTheWordsOfDocsThatLeft) {
    // Four known docs stay, holding the five distinct words "buy", "milk", "report", "plan", "tea";
    // two hundred others with words of their own leave.
    std::vector<TaskSearch::Index::Entry> kept = {{Doc{"k1", "Buy milk", "report plan"}, 1},
        {Doc{"k2", "milk", std::nullopt}, 1}, {Doc{"k3", "tea", "buy"}, 1}, {Doc{"k4", "Plan", "Report"}, 1}};
    std::vector<TaskSearch::Index::Entry> board = kept;
    for (int i = 0; i < 200; ++i)
        board.push_back({Doc{"o" + std::to_string(i), "own" + std::to_string(i), "gone" + std::to_string(i)}, 1});
    TaskSearch::Index index;
    index.update(board);
    EXPECT_GE(index.vocabularySize(), 405u);
    index.update(kept);
    EXPECT_EQ(index.lastFolded(), 0u);
    EXPECT_GE(index.vocabularySize(), 5u);
    EXPECT_LE(index.vocabularySize(), 10u);
    std::vector<Doc> docs;
    for (const auto& e : kept) docs.push_back(e.doc);
    for (const char* query : {"buy", "milk plan", "report", "tea buy", "own7", "gone12", "plna", "mlk"})
        EXPECT_EQ(index.search(query), TaskSearch::search(query, docs)) << query;
    EXPECT_TRUE(index.search("own7").empty());
}

TEST(TaskSearchTest, OneEditIsSettledAsTheTableSettlesIt) {
    // Short words over three letters, so that swaps, repeats and shifted copies are common.
    std::mt19937 random(61103);
    auto word = [&] {
        std::u16string w(random() % 9, u'a');
        for (auto& u : w) u = static_cast<char16_t>(u'a' + random() % 3);
        return w;
    };
    for (int round = 0; round < 20000; ++round) {
        const std::u16string a = word(), b = round % 2 ? word() : a;
        std::u16string c = b;
        if (!c.empty() && round % 3) c[random() % c.size()] = static_cast<char16_t>(u'a' + random() % 3);
        for (const auto& other : {b, c})
            ASSERT_EQ(TaskSearch::boundedDistance(a, other, 1), TaskSearch::boundedDistanceByTable(a, other, 1))
                << round;
    }
    // The table itself, on pairs whose distances are known.
    EXPECT_EQ(TaskSearch::boundedDistanceByTable(u"tsak", u"task", 1), 1);
    EXPECT_EQ(TaskSearch::boundedDistanceByTable(u"abcdefgh", u"bcdefghx", 2), 2);
    EXPECT_EQ(TaskSearch::boundedDistanceByTable(u"ca", u"abc", 2), std::nullopt);  // OSA: 3
    EXPECT_EQ(TaskSearch::boundedDistance(u"kitten", u"sitting", 1), std::nullopt);
}

}  // namespace
}  // namespace quillmere::core
