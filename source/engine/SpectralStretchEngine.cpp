#include "engine/SpectralStretchEngine.h"

namespace Quendral
{
void SpectralStretchEngine::prepare (double, int, int) {}
void SpectralStretchEngine::reset() {}
void SpectralStretchEngine::setSample (std::shared_ptr<const SampleData>) noexcept {}
void SpectralStretchEngine::process (juce::AudioBuffer<float>&, const juce::MidiBuffer&,
                                     const LayerParams&) noexcept
{
}
void SpectralStretchEngine::processMidiOnly (const juce::MidiBuffer&, const LayerParams&) noexcept {}
} // namespace Quendral
