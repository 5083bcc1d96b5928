/*
 * Scales each block by a ramped master gain, then hides a transport jump by adding a fading offset
 * to the first two channels. The gain ramp, the remaining fade and the last output samples carry
 * over between calls, so blocks must arrive in playing order. prepare fits the ramp and fade
 * lengths to the sample rate, while reset drops only the declick state and leaves the gain alone.
 */
#include "core/OutputStage.h"

#include <cmath>

namespace Quendral
{
float OutputStage::gainForDecibels (float dB) noexcept
{
    // Multiplying by 0.05 divides by 20, so -20 dB gives 0.1.
    return dB <= -100.0f ? 0.0f : std::pow (10.0f, dB * 0.05f);
}

void OutputStage::prepare (double sampleRate, float initialGainDb)
{
    gain.reset ((int) std::floor (sampleRate * 0.025));
    // Setting current and target together starts playback at the right level instead of ramping up
    // to it.
    gain.setCurrentAndTargetValue (gainForDecibels (initialGainDb));
    // At 44100 Hz this is 88 samples; the floor of 16 keeps a fade at very low rates.
    declickLength = juce::jmax (16, juce::roundToInt (0.002 * sampleRate));
    reset();
}

void OutputStage::reset() noexcept
{
    declickRemaining = 0;
    haveLastOutput = false;
}

void OutputStage::process (juce::AudioBuffer<float>& buffer, float masterGainDb, bool jump) noexcept
{
    const int numChannels = buffer.getNumChannels();
    const int length = buffer.getNumSamples();
    const int declickChannels = juce::jmin (numChannels, 2);
    auto* const* channels = buffer.getArrayOfWritePointers();

    // A new target restarts the ramp from wherever the gain is now.
    gain.setTargetValue (gainForDecibels (masterGainDb));

    if (gain.isSmoothing())
    {
        for (int i = 0; i < length; ++i)
        {
            // The ramp advances once per sample, outside the channel loop, so all channels share
            // the same gain.
            const float g = gain.getNextValue();
            for (int ch = 0; ch < numChannels; ++ch)
                channels[ch][i] *= g;
        }
    }
    else
    {
        // A held gain is the target on every sample.
        const float g = gain.getTargetValue();
        for (int ch = 0; ch < numChannels; ++ch)
            juce::FloatVectorOperations::multiply (channels[ch], g, length);
    }

    if (jump && haveLastOutput && length > 0)
    {
        declickTotal = declickRemaining = declickLength;
        // The offset is measured after the gain. With a last output of 0.5 and a new first sample
        // of -0.1 it is 0.6, and at full weight the block starts at 0.5 again.
        for (int ch = 0; ch < declickChannels; ++ch)
            declickOffset[ch] = lastOutput[ch] - channels[ch][0];
    }

    // Eases from the old level into the new signal along a smoothstep.
    for (int i = 0; i < length && declickRemaining > 0; ++i, --declickRemaining)
    {
        // The weight falls from 1 towards 0, and a fade longer than the block continues in the
        // next call.
        const float w = (float) declickRemaining / (float) juce::jmax (declickTotal, 1);
        const float ease = (3.0f - 2.0f * w) * w * w;
        for (int ch = 0; ch < declickChannels; ++ch)
            channels[ch][i] += ease * declickOffset[ch];
    }

    if (length > 0)
    {
        // Saved after the declick, so a jump during a fade starts from the level that was actually
        // output.
        for (int ch = 0; ch < declickChannels; ++ch)
            lastOutput[ch] = channels[ch][length - 1];

        haveLastOutput = numChannels > 0;
    }
}
} // namespace Quendral
