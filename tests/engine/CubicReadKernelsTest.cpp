#include "engine/CubicReadKernels.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cmath>

namespace
{
// Walks the additions the way the engines do and checks every sum the promise covers.
void expectStridesMatchTheRunningSum (double position, double increment)
{
    double stride = 0.0;
    const int steps = Quendral::cubic::exactStrideSteps (position, increment, stride);
    ASSERT_LE (steps, 1 << 22) << "choose a case whose whole promise can be walked";

    double sum = position;
    for (int k = 1; k <= steps; ++k)
    {
        sum += increment;
        ASSERT_EQ (sum, position + (double) k * stride)
            << "position " << position << " increment " << increment << " step " << k << " of " << steps;
    }
}
} // namespace

TEST (CubicReadKernels, StridedPositionsAreTheRunningSumUpToTheBinadeEdge)
{
    struct Case
    {
        double position, increment;
        bool promises;
    };
    const Case cases[] {
        { 1000.25, 1.0, true },
        { 1000.25, -1.0, true },
        { 262000.3, 1.4983070768766815, true },  // up a fifth, to the edge at 2^18
        { 262200.7, -1.4983070768766815, true }, // reversed, down to 2^18
        { 262143.9, 1.0, false },                // the next sum already leaves the binade
        { 1.0, 0.1, true },
        { 4294000000.5, 3.999, true },
        { 5000.0, 1.0e-20, false }, // the sums never move
        { 0.5, 1.0, false },        // below 1: not promised
    };

    for (const auto& c : cases)
    {
        double stride = 0.0;
        EXPECT_EQ (Quendral::cubic::exactStrideSteps (c.position, c.increment, stride) > 0, c.promises)
            << c.position << " + " << c.increment;
        expectStridesMatchTheRunningSum (c.position, c.increment);
    }
}

TEST (CubicReadKernels, AnIncrementHalfwayBetweenSpacingsIsRefused)
{
    // From 1024 the doubles are u = 2^-42 apart; an increment of 1 + 1.5 u is a tie that rounds
    // to the even neighbour, so from an odd start the sums move by 1 + u, then by 1 + 2 u.
    const double spacing = std::ldexp (1.0, -42);
    const double position = 1024.0 + spacing, increment = 1.0 + 1.5 * spacing;
    double stride = 0.0;
    EXPECT_EQ (Quendral::cubic::exactStrideSteps (position, increment, stride), 0);
    expectStridesMatchTheRunningSum (position, increment);

    const double a = position + increment, b = a + increment;
    EXPECT_NE (b - a, a - position) << "the case must be a real tie";
}

TEST (CubicReadKernels, RandomPositionsNearBinadeEdgesKeepTheRunningSum)
{
    juce::Random random (11);
    for (int i = 0; i < 3000; ++i)
    {
        const int exponent = 1 + random.nextInt (31);
        const double top = std::ldexp (1.0, exponent);
        const double increment = (random.nextBool() ? 1.0 : -1.0) * (0.001 + 8.0 * random.nextDouble());
        // Within a few thousand increments of the edge the increment heads for.
        const double distance = std::abs (increment) * 4000.0 * random.nextDouble();
        const double position = increment > 0.0 ? top - distance : 0.5 * top + distance;
        if (position >= 1.0)
            expectStridesMatchTheRunningSum (position, increment);
    }
}
