#include "engine/TranswaveEngine.h"

namespace Quendral
{
void TranswaveEngine::prepare (double, int, int) {}
void TranswaveEngine::reset() {}
void TranswaveEngine::setSample (std::shared_ptr<const SampleData>) noexcept {}
void TranswaveEngine::process (juce::AudioBuffer<float>&, const juce::MidiBuffer&,
                               const LayerParams&) noexcept
{
}
void TranswaveEngine::processMidiOnly (const juce::MidiBuffer&, const LayerParams&) noexcept {}
} // namespace Quendral
