#pragma once

#include "engine/PlaybackEngine.h"

namespace Quendral
{
// Plays the sample, or the stretch between its markers, at a pitch that follows the note:
// eight voices, once or looping, forwards or reversed, with a linear attack and release.
// A stolen voice's last output decays over about 4 ms instead of stopping dead.
class DirectSampleEngine final : public PlaybackEngine
{
public:
    static constexpr int numVoices = 8;

    DirectSampleEngine();
    ~DirectSampleEngine() override;

    void prepare (double sampleRate, int maximumBlockSize, int numChannels) override;
    void reset() override;
    void setSample (std::shared_ptr<const SampleData> sample) noexcept override;
    void process (juce::AudioBuffer<float>& output, const juce::MidiBuffer& midi,
                  const LayerParams& params) noexcept override;
    void processMidiOnly (const juce::MidiBuffer& midi, const LayerParams& params) noexcept override;
    float getPlayPosition() const noexcept override;

private:
    struct Voice;
    struct Impl;

    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (DirectSampleEngine)
};
} // namespace Quendral
