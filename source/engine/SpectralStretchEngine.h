#pragma once

#include "engine/PlaybackEngine.h"

namespace Quendral
{
// The spectral stretch engine. Until its renderer is built it follows the MIDI and stays silent.
class SpectralStretchEngine : public PlaybackEngine
{
public:
    void prepare (double sampleRate, int maximumBlockSize, int numChannels) override;
    void reset() override;
    void setSample (std::shared_ptr<const SampleData> sample) noexcept override;
    void process (juce::AudioBuffer<float>& output, const juce::MidiBuffer& midi,
                  const LayerParams& params) noexcept override;
    void processMidiOnly (const juce::MidiBuffer& midi, const LayerParams& params) noexcept override;
    float getPlayPosition() const noexcept override { return -1.0f; }

    // Render-ahead fill 0 .. 1; 1 while idle.
    float getBufferFill() const noexcept { return 1.0f; }
    bool takeUnderrun() noexcept { return false; }
};
} // namespace Quendral
