/*
 * Puts generated documents through flattening, editing and regrouping and checks rules that must
 * hold for each of them, then checks canonical equality on fixed values. The main path flattens a
 * document to lines, edits them, computes block operations from the original, the lines and the
 * dirty groups, and applies these to a copy. Each property test seeds one generator with a
 * constant and draws from it in all its rounds.
 */
#include "core/canvas/CanvasEdit.h"
#include "core/canvas/tests/CanvasDocuments.h"
#include "core/canvas/tests/CanvasTestSupport.h"
#include "core/documents/CanonicalEquality.h"

#include <gtest/gtest.h>

#include <map>

namespace quillmere::core {
namespace {

using namespace CanvasEdit;

// Drops the grouping data and keeps the nodes in order, so that a regrouped result can be
// flattened again like a document.
JSONArray nodes(const std::vector<Grouped>& g) {
    JSONArray out;
    for (const auto& x : g) out.push_back(x.node);
    return out;
}

TEST(CanvasProperties, OpsApplyToTheGroupByGroupDocument) {
    canvastest::Documents docs(20261226);
    for (int round = 0; round < 1500; ++round) {
        const JSONArray original = docs.document();
        std::vector<Line> lines = flatten(original);
        // The dirty groups must come from the same edit as the lines, because ops works from both
        // together.
        const std::set<std::int64_t> dirty = docs.edit(lines, static_cast<std::int64_t>(original.size()));
        // applyOps changes the array it is given, and the original is still needed for the
        // expected result and the failure message.
        JSONArray applied = original;
        ASSERT_TRUE(applyOps(applied, ops(original, lines, dirty))) << round;
        ASSERT_TRUE(canvastest::sameBlocks(applied, canvastest::expectedAfterEdit(original, lines, dirty)))
            << round << "\n"
            << writeWireJSON(JSONValue(original));
    }
}

// Every group with lines may be dirty. A block without lines (an empty list) is the exception: marked
// dirty with still no lines, it is deleted, as UnchangedBlocksGiveNoOperation shows.
TEST(CanvasProperties, UneditedLinesGiveNoOperation) {
    canvastest::Documents docs(7);
    for (int round = 0; round < 1000; ++round) {
        const JSONArray d = docs.document();
        const std::vector<Line> lines = flatten(d);
        std::set<std::int64_t> withLines;
        for (const auto& l : lines) withLines.insert(l.group);
        std::set<std::int64_t> dirty;
        // The range goes beyond the document on both sides: with three blocks it runs from -1 to
        // 4, where -1, 3 and 4 belong to no block. Marking such groups dirty must not give an
        // operation either.
        for (std::int64_t g = -1; g <= static_cast<std::int64_t>(d.size()) + 1; ++g)
            if (docs.below(2) && (withLines.contains(g) || g < 0 || g >= static_cast<std::int64_t>(d.size())))
                dirty.insert(g);
        ASSERT_TRUE(ops(d, lines, dirty).empty()) << writeWireJSON(JSONValue(d));
    }
}

// The first regrouping may still change the shape of a document, so the result is compared between
// the second and third rounds and not with the original.
TEST(CanvasProperties, RegroupingFlattenedLinesSettlesFromTheSecondRound) {
    canvastest::Documents docs(99);
    for (int round = 0; round < 1000; ++round) {
        const JSONArray d = docs.document();
        const JSONArray once = nodes(regroup(flatten(d)));
        const JSONArray twice = nodes(regroup(flatten(once)));
        const JSONArray thrice = nodes(regroup(flatten(twice)));
        ASSERT_EQ(JSONValue(thrice), JSONValue(twice)) << writeWireJSON(JSONValue(d));
    }
}

TEST(CanonicalEquality, TextsAndValues) {
    EXPECT_TRUE(text::canonicallyEqual("caf\u00E9", "cafe\u0301"));
    EXPECT_FALSE(text::canonicallyEqual("caf\u00E9", "cafe"));
    EXPECT_TRUE(text::canonicallyEqual("", ""));
    EXPECT_EQ(text::nfc("cafe\u0301"), "caf\u00E9");
    // In these raw strings the escapes stay as written and the JSON reader decodes them. Strings
    // and keys match in either spelling of the accent, object order is free and 1 equals 1.0, but
    // array order counts and 1 is not true.
    EXPECT_TRUE(canonicallyEqual(J(R"({"a":[1,"e\u0301"],"b":null})"), J(R"({"b":null,"a":[1.0,"\u00e9"]})")));
    EXPECT_TRUE(canonicallyEqual(J(R"({"e\u0301":1})"), J(R"({"\u00e9":1})")));
    EXPECT_FALSE(canonicallyEqual(J(R"({"a":1})"), J(R"({"a":true})")));
    EXPECT_FALSE(canonicallyEqual(J(R"([1,2])"), J(R"([2,1])")));
    EXPECT_FALSE(canonicallyEqual(J(R"({"a":1})"), J(R"({"b":1})")));
    // Byte equality stays what the wire compares.
    EXPECT_FALSE(J(R"("e\u0301")") == J(R"("\u00e9")"));
}

}  // namespace
}  // namespace quillmere::core
