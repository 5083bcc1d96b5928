#pragma once

#include "engine/LayerDelay.h"
#include "engine/LayerFilter.h"
#include "engine/ReverbProcessor.h"

namespace Quendral
{
// The layer's effects in series: filter, delay, reverb.
class EffectsChain
{
public:
    void prepare (double sampleRate, int maxBlockSize, int numChannels);
    void reset();
    void process (juce::AudioBuffer<float>& buffer, const LayerParams& params, double bpm) noexcept;

    LayerFilter filter;
    LayerDelay delay;
    ReverbProcessor reverb;
};
} // namespace Quendral
