/*
 * Checks the arithmetic of the percentage progress: finished parts over the total, cut to a whole
 * percent and held at 100. A child made by subdivide counts in parts of its own and passes them on
 * to its parent, scaled to the share it was given.
 */
#include "kyr_api-3/progress.h"

#include <gtest/gtest.h>

namespace {

using KYR::Utils::SimplePercentageProgress;

TEST(PercentageProgressTest, PartsAndPercent) {
    SimplePercentageProgress p;
    EXPECT_EQ(p.getPercent(), 0);
    p.SetNumberOfParts(3);
    p.OnePartFinished();
    // One of three parts is 33.3 percent; the fraction is dropped.
    EXPECT_EQ(p.getPercent(), 33);
    EXPECT_DOUBLE_EQ(p.getPartsRemaining(), 2);
    p.AppendNumberOfParts(1);
    EXPECT_EQ(p.getPartCount(), 4);
    EXPECT_EQ(p.getPercent(), 25);
    p.OnePartFinished(10);  // never beyond the total
    EXPECT_EQ(p.getPercent(), 100);
    p.SetNumberOfParts(2);  // starts over
    EXPECT_EQ(p.getPercent(), 0);
    p.Done();
    EXPECT_EQ(p.getPercent(), 100);

    SimplePercentageProgress none;
    none.SetNumberOfParts(0);
    EXPECT_EQ(none.getPercent(), 0);
    none.Done();
    EXPECT_EQ(none.getPercent(), 100);
}

TEST(PercentageProgressTest, ChildAdvancesItsShareOfTheParent) {
    SimplePercentageProgress parent;
    parent.SetNumberOfParts(4);
    parent.OnePartFinished();
    {
        auto child = parent.subdivide(2);
        // Four child parts share two parent parts, so one child part is worth 0.5: after the first
        // the parent stands at 1.5 of 4, or 37.5 percent, read as 37.
        child->SetNumberOfParts(4);
        child->OnePartFinished();
        EXPECT_EQ(parent.getPercent(), 37);  // 1 + 0.5 of 4
        child->OnePartFinished(3);
        EXPECT_EQ(parent.getPercent(), 75);
        child->Done();  // reports nothing twice
        EXPECT_EQ(parent.getPercent(), 75);
    }
    parent.OnePartFinished();
    EXPECT_EQ(parent.getPercent(), 100);
}

}  // namespace
