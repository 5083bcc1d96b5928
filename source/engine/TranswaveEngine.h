#pragma once

#include "engine/PlaybackEngine.h"

namespace Quendral
{
// The transwave engine. Until its wavetables are built it follows the MIDI and stays silent.
class TranswaveEngine : public PlaybackEngine
{
public:
    void prepare (double sampleRate, int maximumBlockSize, int numChannels) override;
    void reset() override;
    void setSample (std::shared_ptr<const SampleData> sample) noexcept override;
    void process (juce::AudioBuffer<float>& output, const juce::MidiBuffer& midi,
                  const LayerParams& params) noexcept override;
    void processMidiOnly (const juce::MidiBuffer& midi, const LayerParams& params) noexcept override;
    float getPlayPosition() const noexcept override { return -1.0f; }
};
} // namespace Quendral
