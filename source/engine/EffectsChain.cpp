/*
 * Passes one buffer through three stages in place, so the delay repeats sound that is already
 * filtered and the reverb also receives the echoes; the tempo reaches the delay alone.
 */
#include "engine/EffectsChain.h"

namespace Quendral
{
void EffectsChain::prepare (double sampleRate, int maxBlockSize, int numChannels)
{
    filter.prepare (sampleRate, maxBlockSize, numChannels);
    delay.prepare (sampleRate);
    reverb.prepare (sampleRate, maxBlockSize, numChannels);
}

void EffectsChain::reset()
{
    filter.reset();
    delay.reset();
    reverb.reset();
}

void EffectsChain::process (juce::AudioBuffer<float>& buffer, const LayerParams& params, double bpm) noexcept
{
    filter.process (buffer, params);
    delay.process (buffer, params, bpm);
    reverb.process (buffer, params);
}
} // namespace Quendral
