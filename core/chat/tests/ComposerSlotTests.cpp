/*
 * Checks what the composer's action slot shows and how the input box is sized. The slot is a pure
 * decision from whether the user is dictating, has text, has a live voice session or has a run in
 * progress, and it yields a kind, a flag and an optional hold action. The box functions are plain
 * arithmetic on heights. Tables cover both, so a changed rule shows up as a failing row.
 */
#include "core/chat/ComposerSlot.h"

#include <gtest/gtest.h>

namespace quillmere::core {
namespace {

TEST(ComposerSlot, TheNineRows) {
    using K = ComposerSlotKind;
    using H = ComposerHold;
    // Dictation wins over everything else. Text then gives send, with the model hold only while
    // nothing is working. Without text a live voice session keeps the slot on voice even during
    // work, where stop moves to the hold.
    const struct {
        bool dictating, hasText, voiceLive, working;
        ComposerSlotDecision want;
    } rows[] = {
        {true, true, true, true, {K::voice, false, std::nullopt}},
        {false, true, true, false, {K::send, true, H::model}},
        {false, true, true, true, {K::send, true, std::nullopt}},
        {false, true, false, false, {K::send, false, H::model}},
        {false, true, false, true, {K::send, false, std::nullopt}},
        {false, false, true, false, {K::voice, false, std::nullopt}},
        {false, false, true, true, {K::voice, false, H::stop}},
        {false, false, false, false, {K::voice, false, std::nullopt}},
        {false, false, false, true, {K::stop, false, std::nullopt}},
    };
    for (const auto& r : rows) {
        const auto label = testing::Message() << r.dictating << r.hasText << r.voiceLive << r.working;
        EXPECT_EQ(
            composerSlot(r.hasText, r.working, r.voiceLive ? "listening" : "off", r.voiceLive, r.dictating), r.want)
            << label;
        if (!r.voiceLive) {
            // Off is off whoever owns it; someone else's live session is not live either.
            EXPECT_EQ(composerSlot(r.hasText, r.working, "off", true, r.dictating), r.want) << label;
            EXPECT_EQ(composerSlot(r.hasText, r.working, "listening", false, r.dictating), r.want) << label;
        }
    }
}

TEST(ComposerSlot, RawValues) {
    EXPECT_EQ(toString(ComposerSlotKind::send), "send");
    EXPECT_EQ(composerSlotKindFromString("stop"), ComposerSlotKind::stop);
    // Names are matched with case, and a kind's name is not a hold's name.
    EXPECT_EQ(composerSlotKindFromString("Voice"), std::nullopt);
    EXPECT_EQ(toString(ComposerHold::model), "model");
    EXPECT_EQ(composerHoldFromString("stop"), ComposerHold::stop);
    EXPECT_EQ(composerHoldFromString("send"), std::nullopt);
}

TEST(ComposerBox, FieldHeight) {
    // The natural height is rounded up and held between one line and the cap: 17.5 x 3 = 52.5
    // gives 53, 30.1 gives 31, and 5 rises to 18.
    const struct {
        double natural, line, maxLines, want;
    } cases[] = {
        {10.2, 18, 5, 18}, {200, 18, 5, 90}, {200, 17.5, 3, 53},  // the cap is the product rounded up
        {30.1, 17.5, 3, 31}, {5, 17.5, 3, 18},                    // the floor is one line rounded up
        {50, 18, 0, 0},                                           // no lines: the cap wins over the floor
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ComposerBox::fieldHeight(c.natural, c.line, c.maxLines), c.want) << c.natural << " " << c.line;
    }
}

TEST(ComposerBox, Layout) {
    using F = ComposerBox::Frame;
    // Each frame holds a start and an end. Padding 8 gives 8 to 18, the gap of 4 starts the next
    // at 22, it ends at 42, and the closing padding makes 50.
    EXPECT_EQ(ComposerBox::layout({10, 20}, 4, 8), (ComposerBox::Layout{{F{8, 18}, F{22, 42}}, 50}));
    EXPECT_EQ(ComposerBox::layout({}, 4, 8), (ComposerBox::Layout{{}, 16}));
    // An item of height 0 still takes a gap after it.
    EXPECT_EQ(ComposerBox::layout({0, 5}, 2, 0), (ComposerBox::Layout{{F{0, 0}, F{2, 7}}, 7}));
}

}  // namespace
}  // namespace quillmere::core
