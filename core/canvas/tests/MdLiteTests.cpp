/*
 * Checks how MdLite::attributed splits text into plain, strong and code runs. Small helpers build
 * the expected runs, which are compared whole, so order, intent and leftover markers all count. A
 * long input then checks that pairing still holds after thousands of runs.
 */
#include "core/canvas/MdLite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere::core {
namespace {

using MdLite::Intent;
using MdLite::Run;

Run plain(std::string s) { return {std::move(s), Intent::none}; }
Run strong(std::string s) { return {std::move(s), Intent::stronglyEmphasized}; }
Run code(std::string s) { return {std::move(s), Intent::code}; }

TEST(MdLite, Runs) {
    struct Case {
        std::string text;
        std::vector<MdLite::Run> want;
    };
    // Whichever marker opens first wins, and markers inside its pair stay text. In "***a***" the
    // first two stars open and the next two together close, leaving "*a" strong and one plain
    // star.
    const std::vector<Case> cases = {
        {"", {}},
        {"Run **now** please", {plain("Run "), strong("now"), plain(" please")}},
        {"`a **b` c**", {code("a **b"), plain(" c**")}},
        {"**a `b` c**", {strong("a `b` c")}},
        {"a ** b", {plain("a ** b")}},
        {"a ` b", {plain("a ` b")}},
        {"****", {strong("")}},
        {"``", {code("")}},
        {"**a** and **b**", {strong("a"), plain(" and "), strong("b")}},
        {"***a***", {strong("*a"), plain("*")}},
        {"`x` **y** `z", {code("x"), plain(" "), strong("y"), plain(" `z")}},
    };
    for (const auto& c : cases) EXPECT_EQ(MdLite::attributed(c.text), c.want) << c.text;
    EXPECT_EQ(static_cast<int>(Intent::stronglyEmphasized), 2);
    EXPECT_EQ(static_cast<int>(Intent::code), 4);
}

TEST(MdLite, LongUnpairedMarkersStayText) {
    // Many code pairs before a lone strong marker: the marker is looked for once, not once per pair.
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "`a`";
    text += "**x";
    const auto runs = MdLite::attributed(text);
    // Neighbouring code runs are not merged: 20000 pairs plus the plain tail.
    ASSERT_EQ(runs.size(), 20001u);
    EXPECT_EQ(runs.back(), plain("**x"));
}

}  // namespace
}  // namespace quillmere::core
