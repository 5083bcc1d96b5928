#pragma once

#include "engine/DirectSampleEngine.h"
#include "engine/GranularEngine.h"
#include "engine/SpectralStretchEngine.h"
#include "engine/TranswaveEngine.h"

#include <atomic>

namespace Quendral
{
// The four playback engines of the layer with their scratch buffers and the 25 ms equal-power
// crossfades between the selected engine, and between the engines and the direct bypass.
class EngineSet
{
public:
    void prepare (double sampleRate, int maxBlockSize, int numChannels);
    void reset();

    // Audio thread: the three main engines get copies, the direct engine takes the pointer.
    void setSample (std::shared_ptr<const SampleData> sample) noexcept;
    void resetSpectral() noexcept;

    // Audio thread: renders the audible engines into layerBuffer (which it overwrites); the
    // others only follow the MIDI.
    void process (juce::AudioBuffer<float>& layerBuffer, const juce::MidiBuffer& midi,
                  const LayerParams& params) noexcept;

    float getPlayPosition() const noexcept { return playPosition.load (std::memory_order_relaxed); }
    SpectralStretchEngine& getSpectral() noexcept { return spectral; }
    const SpectralStretchEngine& getSpectral() const noexcept { return spectral; }

    // The granular engine is heard 9 dB above its own output.
    static constexpr float granularGain = 2.818383f;

private:
    using Weight = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    GranularEngine granular;
    SpectralStretchEngine spectral;
    TranswaveEngine transwave;
    DirectSampleEngine direct;

    juce::AudioBuffer<float> granularBuffer, spectralBuffer, transwaveBuffer, directBuffer;
    Weight engineWeights[3];
    Weight bypassWeight;
    std::atomic<float> playPosition { -1.0f };

    PlaybackEngine& mainEngine (int index) noexcept;
    juce::AudioBuffer<float>& mainBuffer (int index) noexcept;
};
} // namespace Quendral
