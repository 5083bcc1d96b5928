#include "engine/SampleSlot.h"

namespace Quendral
{
void SampleSlot::prepare (double, int, int) {}
void SampleSlot::reset() {}
void SampleSlot::process (juce::AudioBuffer<float>&, const juce::MidiBuffer&, const LayerParams&, double, bool) noexcept {}
void SampleSlot::resetSpectralEngine() noexcept {}
std::shared_ptr<const SampleData> SampleSlot::getCurrentSample() const noexcept { return {}; }
bool SampleSlot::isImpulseResponseReady() const noexcept { return false; }
} // namespace Quendral
