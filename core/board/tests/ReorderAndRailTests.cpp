/*
 * Checks the arithmetic behind dragging a row and the fixed tables that the status rail and tile
 * covers draw from. In a drag, ramp turns the pointer's position into a scroll direction and
 * strength, and step limits the scroll to the content. Slot, anchors, layoutShift and
 * expectedOrder cover the drop: where it lands, its neighbours, how far things move and the
 * resulting ids. The functions are called with plain values and share no state between tests.
 */
#include "core/board/Reorder.h"
#include "core/board/StatusRail.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quillmere::core;
namespace RA = ReorderAutoScroll;
namespace RP = ReorderPlacement;

TEST(Reorder, Ramp) {
    EXPECT_EQ(RA::ramp(110, 100, 500, 10), 0);  // the inner edge of the top zone
    EXPECT_EQ(RA::ramp(100, 100, 500, 10), -1);
    EXPECT_EQ(RA::ramp(50, 100, 500, 10), -1);
    // Strength grows linearly through the zone: the top zone runs from 110 up to 100, so 105 gives
    // (105 - 110) / 10 = -0.5. Past the edge it stays at -1 or 1.
    EXPECT_EQ(RA::ramp(105, 100, 500, 10), -0.5);
    EXPECT_EQ(RA::ramp(500, 100, 500, 10), 1);
    EXPECT_EQ(RA::ramp(900, 100, 500, 10), 1);
    EXPECT_EQ(RA::ramp(495, 100, 500, 10), 0.5);
    EXPECT_EQ(RA::ramp(300, 100, 500, 10), 0);
    // A zone of zero size must not be divided by, so it means no scrolling.
    EXPECT_EQ(RA::ramp(100, 100, 500, 0), 0);
    // The height of 20 leaves no space between two zones of 10, so scrolling is off even at the
    // edge, where it would otherwise be -1.
    EXPECT_EQ(RA::ramp(100, 100, 120, 10), 0);  // two zones touch
    EXPECT_EQ(RA::ramp(std::nan(""), 100, 500, 10), 0);
}

TEST(Reorder, Step) {
    // Only 5 of the 10 asked for remain before the limit of 100.
    EXPECT_EQ(RA::step(95, 10, 0, 100), 5);
    // An offset already past the limit isn't pulled back; the step is 0, not -20.
    EXPECT_EQ(RA::step(120, 10, 0, 100), 0);
    EXPECT_EQ(RA::step(3, -10, 0, 100), -3);
    EXPECT_EQ(RA::step(-20, -10, 0, 100), 0);
    EXPECT_EQ(RA::step(50, 10, 0, 100), 10);
    EXPECT_EQ(RA::step(50, 0, 0, 100), 0);
    EXPECT_EQ(RA::step(50, 10, 100, 0), 0);
}

TEST(Reorder, SlotsAnchorsAndShifts) {
    // The slot is the number of values below the position: 10 and 20 are, NaN never compares as
    // below and 40 is not, so 2. An equal value doesn't count either, as the next check shows.
    EXPECT_EQ(RP::slot({10, 20, std::nan(""), 40}, 30), 2);
    EXPECT_EQ(RP::slot({10, 20}, 10), 0);
    const std::vector<std::string> siblings{"a", "b", "c"};
    // No anchors means there is no move to make: the slot equals the current place, lies outside 0
    // to 3, or there are no siblings. A missing side within a result means the start or end of the
    // list.
    EXPECT_EQ(RP::anchors(siblings, 1, 1), std::nullopt);
    EXPECT_EQ(RP::anchors(siblings, 0, 2), (RP::Anchors{std::nullopt, "a"}));
    EXPECT_EQ(RP::anchors(siblings, 3, 0), (RP::Anchors{"c", std::nullopt}));
    EXPECT_EQ(RP::anchors(siblings, 4, 0), std::nullopt);
    EXPECT_EQ(RP::anchors(siblings, -1, 0), std::nullopt);
    EXPECT_EQ(RP::anchors({}, 0, 1), std::nullopt);
    const std::vector<double> heights{10, 20, 30, 40};
    // The shift is the sum of the heights passed over: rows 1 and 2 give 20 + 30 = 50, negative in
    // the other direction. Indexes out of range are clamped, so 9 and -3 cover all four rows, 100.
    EXPECT_EQ(RP::layoutShift(heights, 3, 1), 50);
    EXPECT_EQ(RP::layoutShift(heights, 1, 3), -50);
    EXPECT_EQ(RP::layoutShift(heights, 2, 2), 0);
    EXPECT_EQ(RP::layoutShift(heights, 9, -3), 100);
}

TEST(Reorder, ExpectedOrder) {
    const std::vector<std::string> ids{"a", "b", "b1", "c", "d"};
    // Each range holds the first and last index of a block, both included; b and b1 form one
    // block. Slots count blocks with the dragged one still among them, so 0 to 4 are valid and 4
    // is the end.
    const std::vector<RP::ClosedRange> ranges{{0, 0}, {1, 2}, {3, 3}, {4, 4}};
    EXPECT_EQ(RP::expectedOrder(ids, {"b", "b1"}, ranges, 4), (std::vector<std::string>{"a", "c", "d", "b", "b1"}));
    EXPECT_EQ(RP::expectedOrder(ids, {"b", "b1"}, ranges, 0), (std::vector<std::string>{"b", "b1", "a", "c", "d"}));
    EXPECT_EQ(RP::expectedOrder(ids, {"d"}, ranges, 1), (std::vector<std::string>{"a", "d", "b", "b1", "c"}));
    EXPECT_EQ(RP::expectedOrder(ids, {"b", "b1"}, ranges, 5), ids);  // a slot past the ranges
    EXPECT_EQ(RP::expectedOrder(ids, {"b", "c"}, ranges, 0), ids);   // not contiguous
    EXPECT_EQ(RP::expectedOrder(ids, {"d", "e"}, ranges, 0), ids);   // runs past the end
    EXPECT_EQ(RP::expectedOrder(ids, {}, ranges, 0), ids);
    EXPECT_EQ(RP::expectedOrder(ids, {"a"}, {}, 0), ids);
    EXPECT_EQ(RP::expectedOrder(ids, {"a"}, ranges, -1), ids);
    // Bounds outside the ids say nothing about the place.
    EXPECT_EQ(RP::expectedOrder(ids, {"a"}, {{7, 9}}, 0), ids);
    // Slot 1 lies after the only range, so the place rests on that range's end, and 99 is beyond
    // the five ids.
    EXPECT_EQ(RP::expectedOrder(ids, {"a"}, {{0, 99}}, 1), ids);
    EXPECT_EQ(RP::expectedOrder(ids, {"a"}, {{-3, 0}}, 0), ids);
}

TEST(StatusRail, Constants) {
    using namespace StatusRailSpec;
    EXPECT_EQ(order, (std::array<Mark, 4>{Mark::pin, Mark::wake, Mark::dot, Mark::listen}));
    EXPECT_EQ(allMarks, order);
    EXPECT_EQ(controls, (std::array<Mark, 1>{Mark::listen}));
    EXPECT_EQ(card, (Sizes{16, 13, 8}));
    EXPECT_EQ(rect, (Sizes{14, 12, 8}));
    EXPECT_EQ(lead, 8);
    EXPECT_EQ(gap, 4);
    EXPECT_EQ(labelGap, 3);
    EXPECT_EQ(labelSize, 12);
    EXPECT_EQ(labelled, (std::array<Mark, 1>{Mark::wake}));
    EXPECT_EQ(labelShownOn, "snoozed");
    EXPECT_EQ(wakeRepeatGlyph, "repeat");
    EXPECT_EQ(leadGlyph, "alarm");
    EXPECT_EQ(leadInk, Ink::accent);
    EXPECT_EQ(snoozedWakeGlyph, "repeat-only");
    // Of the four marks in the order, a tile is left with wake and dot.
    EXPECT_EQ(tileHides, (std::array<Mark, 2>{Mark::pin, Mark::listen}));
    EXPECT_FALSE(tileLabels);
    EXPECT_EQ(toString(Ink::accentFill), "accent-fill");
    EXPECT_EQ(inkFromString("accent-fill"), Ink::accentFill);
    // Parsing takes only the hyphenated form that toString writes, not the enumerator's name.
    EXPECT_EQ(inkFromString("accentFill"), std::nullopt);
    EXPECT_EQ(markFromString("listen"), Mark::listen);
    EXPECT_EQ(markFromString("Pin"), std::nullopt);
    EXPECT_EQ(ink(Mark::dot), Ink::accentFill);
    for (Mark m : {Mark::pin, Mark::wake, Mark::listen}) EXPECT_EQ(ink(m), Ink::ink3);
    EXPECT_EQ(glyph(Mark::pin), "pin");
    EXPECT_EQ(glyph(Mark::wake), "alarm");
    EXPECT_EQ(glyph(Mark::dot), "");
    EXPECT_EQ(glyph(Mark::listen), "waveform");
}

TEST(StatusRail, TileCoverFaces) {
    using Face = TileCoverFace;
    EXPECT_EQ(Face::face(true, true, "app"), Face{Face::Picture{}});
    // Once the first flag is true no glyph is drawn: the second flag decides between the picture
    // and nothing, whatever the kind.
    EXPECT_EQ(Face::face(true, false, "app"), Face{Face::Nothing{}});
    EXPECT_EQ(Face::face(false, false, "app"), Face{Face::Glyph{"app"}});
    EXPECT_EQ(Face::face(false, false, "video"), Face{Face::Glyph{"film"}});
    // Kinds match by exact case, so "Video" gets the same photo fallback as "pdf".
    EXPECT_EQ(Face::face(false, false, "Video"), Face{Face::Glyph{"photo"}});
    EXPECT_EQ(Face::face(false, false, "pdf"), Face{Face::Glyph{"photo"}});
    EXPECT_NE(Face{Face::Glyph{"a"}}, Face{Face::Glyph{"b"}});
}
