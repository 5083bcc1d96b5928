/*
 * Measures a sample's peak and gated RMS in two passes over all channels and returns one gain for
 * the whole buffer, which is only read here.
 */
#include "engine/SampleData.h"

#include <cmath>

namespace Quendral
{
float computeNormaliseGain (const juce::AudioBuffer<float>& buffer) noexcept
{
    constexpr double rmsTarget = 0.12589253;   // -18 dBFS
    constexpr double peakCeiling = 0.89125097; // -1 dBFS
    constexpr double minGain = 0.01;           // -40 dB
    constexpr double maxGain = 15.848932;      // +24 dB

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();

    float peak = 0.0f;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* data = buffer.getReadPointer (ch);
        for (int i = 0; i < numSamples; ++i)
            peak = std::max (peak, std::abs (data[i]));
    }

    // The gate sits 60 dB below the peak, so silence and faint tails don't lower the RMS and
    // inflate the gain.
    const float threshold = std::max (peak * 0.001f, 1.0e-7f);
    double sumOfSquares = 0.0;
    juce::int64 count = 0;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* data = buffer.getReadPointer (ch);
        for (int i = 0; i < numSamples; ++i)
        {
            const float magnitude = std::abs (data[i]);
            if (magnitude >= threshold)
            {
                sumOfSquares += (double) magnitude * (double) magnitude;
                ++count;
            }
        }
    }

    // An empty or silent buffer ends here, before the division by count.
    if (count == 0)
        return 1.0f;

    const double rms = std::sqrt (sumOfSquares / (double) count);
    if (!(rms > 1.0e-9 && peak > 1.0e-9))
        return 1.0f;

    // The smaller gain wins: RMS 0.05 and peak 0.5 give 2.52 and 1.78, so the peak limits it to
    // 1.78.
    const double gain = std::min (rmsTarget / rms, peakCeiling / (double) peak);
    return (float) juce::jlimit (minGain, maxGain, gain);
}
} // namespace Quendral
