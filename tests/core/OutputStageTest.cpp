/*
 * Feeds constant blocks through the output stage and checks the gain ramp and the declick that
 * hides a jump in the signal. A constant input makes the output trace the gain or crossfade curve
 * directly. The stage keeps its gain and last output between process calls, so the order of blocks
 * within a test matters, and prepare comes first because it sets the starting gain and the lengths
 * that depend on the sample rate.
 */
#include "core/OutputStage.h"

#include <gtest/gtest.h>

namespace
{
juce::AudioBuffer<float> constant (int length, float value)
{
    juce::AudioBuffer<float> b (2, length);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), value, length);
    return b;
}

TEST (OutputStage, GainRampsLinearlyOver25Milliseconds)
{
    Quendral::OutputStage stage;
    stage.prepare (48000.0, 0.0f); // unity to start with

    // -100 dB silences, reached over floor(0.025 x 48000) = 1200 samples.
    auto block = constant (2400, 1.0f);
    stage.process (block, -100.0f, false);

    // Sample n holds 1 - (n + 1) / 1200: the first sample is already one step down, so 599 is the
    // midpoint and 1199 reaches zero.
    EXPECT_NEAR (block.getSample (0, 0), 1.0f - 1.0f / 1200.0f, 1e-5f);
    EXPECT_NEAR (block.getSample (0, 599), 0.5f, 1e-3f);
    EXPECT_NEAR (block.getSample (1, 599), 0.5f, 1e-3f);
    EXPECT_EQ (block.getSample (0, 1199), 0.0f);
    EXPECT_EQ (block.getSample (0, 2399), 0.0f);

    // Linear: equal steps all along the ramp.
    for (int i = 1; i < 1199; ++i)
        EXPECT_NEAR (block.getSample (0, i - 1) - block.getSample (0, i), 1.0f / 1200.0f, 1e-5f) << i;
}

TEST (OutputStage, DecibelTable)
{
    const std::pair<float, float> cases[] = { { 0.0f, 1.0f },     { -6.0f, 0.501187f }, { 6.0f, 1.995262f },
                                              { -60.0f, 0.001f }, { -100.0f, 0.0f },    { -150.0f, 0.0f } };
    for (const auto& [dB, gain] : cases)
        EXPECT_NEAR (Quendral::OutputStage::gainForDecibels (dB), gain, 1e-5f) << dB;
}

TEST (OutputStage, JumpDeclickEasesFromTheLastOutputOver2Milliseconds)
{
    Quendral::OutputStage stage;
    stage.prepare (48000.0, 0.0f);
    ASSERT_EQ (stage.getDeclickLength(), 96);

    auto before = constant (64, 0.8f);
    stage.process (before, 0.0f, false);

    auto after = constant (128, -0.2f);
    stage.process (after, 0.0f, true);

    // Starts at the old level, never steps by more than the smoothstep allows, ends on the new signal.
    EXPECT_NEAR (after.getSample (0, 0), 0.8f, 0.02f);
    float largestStep = 0.0f;
    for (int i = 1; i < 128; ++i)
        largestStep =
            juce::jmax (largestStep, std::abs (after.getSample (0, i) - after.getSample (0, i - 1)));
    // Smoothstep is steepest at its middle, at 1.5 times the average slope. The jump from 0.8 to
    // -0.2 spans 1.0 over 96 samples, so a step may reach about 1.5 / 96 = 0.0156.
    EXPECT_LT (largestStep, 1.0f * 1.5f / 96.0f + 1e-4f);
    EXPECT_FLOAT_EQ (after.getSample (0, 96), -0.2f);
    EXPECT_FLOAT_EQ (after.getSample (1, 127), -0.2f);

    // Without a jump there is no declick.
    auto plain = constant (16, 0.5f);
    // The stage last put out -0.2, so a declick would pull the first sample away from 0.5.
    stage.process (plain, 0.0f, false);
    EXPECT_FLOAT_EQ (plain.getSample (0, 0), 0.5f);
}

TEST (OutputStage, DeclickLengthIsAtLeast16Samples)
{
    // The length is 2 ms of samples: 44100 x 0.002 = 88.2 gives 88, while 4000 x 0.002 = 8 is
    // raised to 16.
    const std::pair<double, int> cases[] = {
        { 44100.0, 88 }, { 48000.0, 96 }, { 96000.0, 192 }, { 4000.0, 16 }
    };
    for (const auto& [rate, length] : cases)
    {
        Quendral::OutputStage stage;
        stage.prepare (rate, 0.0f);
        EXPECT_EQ (stage.getDeclickLength(), length) << rate;
    }
}
} // namespace
