/*
 * Feeds synthetic buffers with known RMS and peak through computeNormaliseGain and checks each
 * returned linear gain against a table, covering silence, ordinary levels, peak limiting and both
 * gain bounds.
 */
#include "engine/SampleData.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Flips sign every 50 samples, so RMS and peak both equal the amplitude and expected gains can be
// worked out by hand.
juce::AudioBuffer<float> square (int numSamples, float amplitude)
{
    juce::AudioBuffer<float> buffer (1, numSamples);
    for (int i = 0; i < numSamples; ++i)
        buffer.setSample (0, i, (i / 50) % 2 == 0 ? amplitude : -amplitude);
    return buffer;
}

juce::AudioBuffer<float> sine (int numSamples, float amplitude)
{
    juce::AudioBuffer<float> buffer (1, numSamples);
    for (int i = 0; i < numSamples; ++i)
        buffer.setSample (0, i,
                          amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * i / 100.0));
    return buffer;
}
} // namespace

TEST (SampleDataNormaliseGain, MeetsTheLoudnessTargets)
{
    auto silence = square (4800, 0.0f);
    auto quietWithSpike = square (48000, 0.01f);
    quietWithSpike.setSample (0, 1234, 1.0f);

    // A loud left channel with a silent right one: silence lies below the gate and does not
    // dilute the RMS.
    juce::AudioBuffer<float> halfSilentStereo (2, 4800);
    // JUCE leaves new buffer memory uninitialised, so without this the right channel would hold
    // arbitrary samples.
    halfSilentStereo.clear();
    halfSilentStereo.copyFrom (0, 0, square (4800, 0.5f), 0, 0, 4800);

    // Unclamped gains equal about 0.12589 (-18 dB) divided by RMS: 0.12589 / 0.5 gives 0.25179.
    // Amplitude 100 would give 0.00126, and its peak would allow only 0.0089, so the 0.01 floor
    // overrides both.
    const struct
    {
        const char* name;
        juce::AudioBuffer<float> audio;
        float expected;
        float tolerance;
    } cases[] = {
        { "empty buffer", juce::AudioBuffer<float>(), 1.0f, 0.0f },
        { "all zero", silence, 1.0f, 0.0f },
        { "square 0.5", square (4800, 0.5f), 0.25178506f, 1.0e-6f },
        { "square 0.001 hits the +24 dB cap", square (4800, 0.001f), 15.848932f, 1.0e-4f },
        { "full-scale sine", sine (4800, 1.0f), 0.178f, 0.002f },
        { "quiet square with a full-scale spike is peak limited", quietWithSpike, 0.89125097f, 1.0e-6f },
        { "stereo with a silent side", halfSilentStereo, 0.25178506f, 1.0e-6f },
        { "very loud square hits the -40 dB floor", square (4800, 100.0f), 0.01f, 1.0e-7f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (Quendral::computeNormaliseGain (c.audio), c.expected, c.tolerance) << c.name;
}
