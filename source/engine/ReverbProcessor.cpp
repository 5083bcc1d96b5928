#include "engine/ReverbProcessor.h"

namespace Quendral
{
void ReverbProcessor::prepare (double newSampleRate, int, int)
{
    sampleRate = juce::jmax (1.0, newSampleRate);
}

void ReverbProcessor::reset() {}

void ReverbProcessor::process (juce::AudioBuffer<float>&, const LayerParams&) noexcept {}

void ReverbProcessor::processIdle (const LayerParams&) noexcept {}
} // namespace Quendral
