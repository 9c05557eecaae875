/*
 * Drives PowerAssertion against the fake inhibitor and compares what the caller sees with what
 * reached the desktop's side. One test walks through a full cycle of holds and releases, the other
 * through a refusal.
 */
#include "platform/power/FakePowerInhibitor.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quillmere::platform;

TEST(PowerAssertionTests, HoldIsCountedOnceAndRenamedAndReleaseUndoesIt) {
    FakePowerInhibitor inhibitor;
    std::vector<std::string> lines;
    {
        // The inner scope ends the assertion while the inhibitor is still alive to be inspected.
        PowerAssertion power(inhibitor, [&](const std::string& line) { lines.push_back(line); });
        power.release();
        EXPECT_EQ(inhibitor.uninhibits, 0) << "nothing held, nothing released";
        power.hold("first");
        power.hold("second");
        EXPECT_TRUE(power.held());
        EXPECT_EQ(power.name(), "second");
        EXPECT_EQ(power.id(), 1);
        EXPECT_EQ(inhibitor.inhibits, 1);
        EXPECT_TRUE(inhibitor.inhibited);
        // The second hold returned before reaching the inhibitor, so the desktop keeps the first
        // reason although name() has moved on.
        EXPECT_EQ(inhibitor.reason, "first");
        power.release();
        EXPECT_FALSE(power.held());
        EXPECT_FALSE(inhibitor.inhibited);
        power.hold("again");
        // The id grows with each hold that starts from released: "first" made it 1, "second" left
        // it, "again" makes it 2.
        EXPECT_EQ(power.id(), 2);
    }
    EXPECT_FALSE(inhibitor.inhibited) << "the assertion releases when it goes";
    EXPECT_TRUE(lines.empty());
}

TEST(PowerAssertionTests, ARefusedInhibitorIsLoggedAndTheAssertionStillCounts) {
    FakePowerInhibitor inhibitor;
    inhibitor.refuseWith = "no system bus; idle sleep is not held off";
    std::vector<std::string> lines;
    PowerAssertion power(inhibitor, [&](const std::string& line) { lines.push_back(line); });
    power.hold("task");
    EXPECT_TRUE(power.held());
    EXPECT_EQ(lines, std::vector<std::string>{"power: no system bus; idle sleep is not held off"});
}
