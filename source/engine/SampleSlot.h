#pragma once

#include "core/LayerParams.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace Quendral
{
struct SampleData;

// The one sound layer: turns MIDI and the loaded sample into stereo audio added to the
// processor's buffer. Until a sample can be loaded it adds nothing.
class SampleSlot
{
public:
    void prepare (double sampleRate, int maxBlockSize, int numChannels);
    void reset();

    // Audio thread: renders one sub-block and adds it into output.
    void process (juce::AudioBuffer<float>& output, const juce::MidiBuffer& midi, const LayerParams& params,
                  double bpm, bool restart) noexcept;

    // Audio thread: called when the host transport stops.
    void resetSpectralEngine() noexcept;

    std::shared_ptr<const SampleData> getCurrentSample() const noexcept;
    bool isImpulseResponseReady() const noexcept;
};
} // namespace Quendral
