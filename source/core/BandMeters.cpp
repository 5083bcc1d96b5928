/*
 * Low-passes the mono mix of a buffer and tracks the decaying peaks of the low part and of the
 * remainder; prepare derives the per-sample factors and clears the state that process then carries
 * from buffer to buffer.
 */
#include "core/BandMeters.h"

#include <cmath>

namespace Quendral
{
void BandMeters::prepare (double sampleRate) noexcept
{
    const double r = juce::jmax (sampleRate, 1.0);
    // At 48000 Hz the exponent is about -0.0209, which gives a coefficient of about 0.0207.
    coefficient = (float) (1.0 - std::exp (-1005.3096491487338 / r)); // 2 pi x 160 Hz
    decay = (float) std::exp (-1.0 / (0.18 * r));
    lowpass = lowPeak = highPeak = 0.0f;
}

void BandMeters::process (const juce::AudioBuffer<float>& buffer) noexcept
{
    if (buffer.getNumChannels() == 0)
        return;

    const float* left = buffer.getReadPointer (0);
    const float* right = buffer.getReadPointer (buffer.getNumChannels() > 1 ? 1 : 0);

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const float mid = (left[i] + right[i]) * 0.5f;
        lowpass += (mid - lowpass) * coefficient;
        lowPeak = juce::jmax (lowPeak * decay, std::abs (lowpass));
        highPeak = juce::jmax (highPeak * decay, std::abs (mid - lowpass));
    }

    // The filter feeds back on itself, so one NaN or infinite sample would otherwise stay in
    // lowpass for good.
    if (!std::isfinite (lowPeak) || !std::isfinite (highPeak) || !std::isfinite (lowpass))
        lowPeak = highPeak = lowpass = 0.0f;
}
} // namespace Quendral
