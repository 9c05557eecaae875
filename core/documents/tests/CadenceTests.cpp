/*
 * Checks the JSON form of a repeat rule in both directions, how unfamiliar or malformed input is
 * read, and which kinds may be chosen.
 */
#include "core/documents/Cadence.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quillmere::core;

TEST(Cadence, WireForms) {
    struct Case {
        Cadence cadence;
        std::string bytes;
    };
    // Keys are written in alphabetical order and unset fields are left out. Fields are not tied to
    // the kind: the last case carries all of them, and its empty days list is still written.
    const std::vector<Case> cases = {
        {Cadence::daily(), R"({"kind":"daily"})"},
        {Cadence::random(30), R"({"chance":30,"kind":"random"})"},
        {Cadence::daysOfWeek({1, 3}), R"({"days":[1,3],"kind":"days_of_week"})"},
        {Cadence::everyNDays(3, "2026-01-05"), R"({"anchor_on":"2026-01-05","kind":"every_n_days","n":3})"},
        {Cadence{Cadence::Kind::unknown, 2, "x", std::vector<std::int64_t>{}, 5},
            R"({"anchor_on":"x","chance":5,"days":[],"kind":"unknown","n":2})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wire::encode(c.cadence), c.bytes);
        EXPECT_EQ(wire::decode<Cadence>(c.bytes), c.cadence);
    }
}

TEST(Cadence, Reading) {
    // An unlisted kind does not fail; it becomes unknown, with n kept and null days read as unset.
    // The original word is lost, so encoding again writes "unknown".
    Cadence odd = wire::decode<Cadence>(R"({"kind":"hourly","n":4,"days":null})");
    EXPECT_EQ(odd.kind, Cadence::Kind::unknown);
    EXPECT_EQ(odd.n, 4);
    EXPECT_FALSE(odd.days);
    EXPECT_EQ(wire::encode(odd), R"({"kind":"unknown","n":4})");

    // The kind itself must be a string, and a field of the wrong type throws even where the kind
    // has no use for it.
    for (std::string bad : {R"({})", R"({"kind":null})", R"({"kind":1})", R"({"kind":"daily","days":[1.5]})",
             R"({"kind":"daily","anchor_on":3})"})
        EXPECT_THROW(wire::decode<Cadence>(bad), CoreError) << bad;
}

TEST(Cadence, EqualityAndKinds) {
    // Days compare as a list, so order counts.
    EXPECT_NE(Cadence::daysOfWeek({1, 3}), Cadence::daysOfWeek({3, 1}));
    EXPECT_NE(Cadence::random(30), (Cadence{Cadence::Kind::random, {}, {}, {}, {}}));
    EXPECT_EQ(Cadence::everyNDays(2, "d"), Cadence::everyNDays(2, "d"));
    auto all = wire::allCases<Cadence::Kind>();
    EXPECT_EQ(all.size(), 5u);
    // One fewer than all the kinds, since unknown exists only for reading.
    EXPECT_EQ(Cadence::selectable.size(), 4u);
    EXPECT_EQ(std::count(Cadence::selectable.begin(), Cadence::selectable.end(), Cadence::Kind::unknown), 0);
    EXPECT_EQ(fromString<Cadence::Kind>("every_n_days"), Cadence::Kind::every_n_days);
    EXPECT_EQ(fromString<Cadence::Kind>("Daily"), std::nullopt);
}
