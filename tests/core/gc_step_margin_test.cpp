// The collector step's stopping margin: how it follows the steps that end past
// their budget.
#include "core/gc_step_margin.h"

#include <gtest/gtest.h>

namespace {

TEST(GCStepMargin, OverrunsRaiseItUpToAQuarterOfTheBudget) {
    GCStepMargin margin;
    EXPECT_EQ(margin.Micros(), 0);
    for (int i = 0; i < 10; ++i) margin.Observe(110, 100);
    EXPECT_EQ(margin.Micros(), 10);
    for (int i = 0; i < 100; ++i) margin.Observe(120, 100);
    EXPECT_EQ(margin.Micros(), 25);
}

TEST(GCStepMargin, StepsWithinBudgetLowerItSlowlyToZero) {
    GCStepMargin margin;
    for (int i = 0; i < 10; ++i) margin.Observe(101, 100);
    // One step past the budget in two hundred holds the margin where it is.
    for (int round = 0; round < 50; ++round) {
        margin.Observe(101, 100);
        for (int i = 0; i < 199; ++i) margin.Observe(90, 100);
    }
    EXPECT_EQ(margin.Micros(), 10);
    for (int i = 0; i < 199; ++i) margin.Observe(90, 100);
    EXPECT_EQ(margin.Micros(), 9);
    for (int i = 0; i < 10000; ++i) margin.Observe(90, 100);
    EXPECT_EQ(margin.Micros(), 0);
}

TEST(GCStepMargin, AStepHeldUpFarPastTheBudgetDoesNotCount) {
    GCStepMargin margin;
    for (int i = 0; i < 5; ++i) margin.Observe(104, 100);
    margin.Observe(4000, 100);
    margin.Observe(126, 100);
    EXPECT_EQ(margin.Micros(), 5);
    margin.Observe(125, 100);
    EXPECT_EQ(margin.Micros(), 6);
    margin.Reset();
    EXPECT_EQ(margin.Micros(), 0);
}

}  // namespace
