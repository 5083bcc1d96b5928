/*
 * Drives a freshly prepared meter with short stereo buffers made in the code and reads the low and
 * high peaks after process returns. A sine on one side of the band split, a burst followed by
 * silence, and a single NaN cover band separation, decay and reset.
 */
#include "core/BandMeters.h"

#include <gtest/gtest.h>

namespace
{
juce::AudioBuffer<float> sine (double frequency, double rate, int length)
{
    juce::AudioBuffer<float> b (2, length);
    for (int i = 0; i < length; ++i)
    {
        const auto v = (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate));
        b.setSample (0, i, v);
        b.setSample (1, i, v);
    }
    return b;
}

TEST (BandMeters, LowSineRaisesTheLowBandAndHighSineTheHighBand)
{
    // The expected band must read more than twice the other, so merely being the larger of the two
    // does not pass.
    const std::pair<double, bool> cases[] = { { 60.0, true }, { 2000.0, false } };

    for (const auto& [frequency, expectLow] : cases)
    {
        Quendral::BandMeters meters;
        meters.prepare (48000.0);
        const auto signal = sine (frequency, 48000.0, 24000);
        meters.process (signal);

        if (expectLow)
            EXPECT_GT (meters.getLowPeak(), 2.0f * meters.getHighPeak()) << frequency;
        else
            EXPECT_GT (meters.getHighPeak(), 2.0f * meters.getLowPeak()) << frequency;
    }
}

TEST (BandMeters, PeaksFallByAFactorOfEIn180Milliseconds)
{
    Quendral::BandMeters meters;
    meters.prepare (48000.0);
    meters.process (sine (2000.0, 48000.0, 4800));
    const float start = meters.getHighPeak();

    // 0.18 s at 48 kHz is 8640 silent frames, after which about 0.368 of the starting peak should
    // remain.
    juce::AudioBuffer<float> silence (2, (int) (0.18 * 48000.0));
    silence.clear();
    meters.process (silence);

    EXPECT_NEAR (meters.getHighPeak() / start, std::exp (-1.0f), 0.02f);
}

TEST (BandMeters, NonFiniteInputResetsInsteadOfPublishing)
{
    Quendral::BandMeters meters;
    meters.prepare (48000.0);
    juce::AudioBuffer<float> bad (2, 16);
    bad.clear();
    bad.setSample (0, 3, std::numeric_limits<float>::quiet_NaN());
    meters.process (bad);

    EXPECT_EQ (meters.getLowPeak(), 0.0f);
    EXPECT_EQ (meters.getHighPeak(), 0.0f);
}
} // namespace
