#pragma once

#include "engine/PlaybackEngine.h"

namespace Quendral
{
// Each note starts a voice that emits short Hann-windowed, pitched and panned grains read
// around a base position, at a rate set by the density, while the base position travels
// through the sample at the scan rate. Eight voices of up to 24 grains each; grains are
// never stolen, and a voice stays allocated until its last grain has ended.
class GranularEngine final : public PlaybackEngine
{
public:
    static constexpr int numVoices = 8;
    static constexpr int grainsPerVoice = 24;

    GranularEngine();
    ~GranularEngine() override;

    void prepare (double sampleRate, int maximumBlockSize, int numChannels) override;
    void reset() override;
    void setSample (std::shared_ptr<const SampleData> sample) noexcept override;
    void process (juce::AudioBuffer<float>& output, const juce::MidiBuffer& midi,
                  const LayerParams& params) noexcept override;
    void processMidiOnly (const juce::MidiBuffer& midi, const LayerParams& params) noexcept override;
    float getPlayPosition() const noexcept override;

    // Every voice's generator starts from seed + its index, for renders that repeat exactly.
    // The generators are seeded randomly at construction otherwise. Not for the audio thread.
    void seedRandom (juce::int64 seed);

    // The AVX-512 steps, where the processor has them, render the AVX2 steps' bits exactly;
    // switching them off lets a test compare the two. Not for the audio thread.
    void setAvx512Steps (bool enabled) noexcept;

private:
    struct Grain;
    struct Voice;
    struct Impl;

    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (GranularEngine)
};
} // namespace Quendral
