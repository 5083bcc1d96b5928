#pragma once

#include "core/LayerParams.h"
#include "engine/EffectsChain.h"
#include "engine/EngineSet.h"
#include "engine/ModulationEngine.h"
#include "engine/SampleData.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <vector>

namespace Quendral
{
// The one sound layer: picks up newly loaded samples, runs the modulation, the engines and the
// effects, applies normalise, gain, pan and width and adds the result into the processor's
// buffer.
//
// Samples cross from the message thread to the audio thread as atomically stored shared
// pointers. The audio thread never drops the last reference to a sample: every published
// sample stays in retiredSamples until nothing else holds it, and only the message thread
// frees it there.
class SampleSlot
{
public:
    SampleSlot();
    ~SampleSlot();

    // Not while process runs.
    void prepare (double sampleRate, int maxBlockSize, int numChannels);
    void reset();

    // Message thread. An empty pointer clears the sample.
    void setSample (std::shared_ptr<const SampleData> sample);
    void releaseRetiredSamples();
    juce::Result loadImpulseResponse (const juce::File& file, bool stereo, double lengthSeconds, float gain);
    void clearImpulseResponse();

    // Audio thread.
    void process (juce::AudioBuffer<float>& output, const juce::MidiBuffer& midi, const LayerParams& params,
                  double bpm, bool restart) noexcept;
    void resetSpectralEngine() noexcept;

    // Audio thread, every sub-block: offline renders wait for the spectral renderer instead of
    // playing gaps.
    void setNonRealtime (bool isNonRealtime) noexcept;

    // Message thread: the sample last handed to setSample, before the audio thread has taken it.
    std::shared_ptr<const SampleData> getPublishedSample() const noexcept { return std::atomic_load (&pendingSample); }

    // Any thread.
    std::shared_ptr<const SampleData> getCurrentSample() const noexcept;
    int getImpulseResponseLength() const noexcept;
    bool isImpulseResponseActive() const noexcept;
    bool isImpulseResponseReady() const noexcept;
    bool hasImpulseResponseFailed() const noexcept;
    juce::String getImpulseResponseError() const; // message thread
    float getSpectralBufferFill() const noexcept;
    bool takeSpectralUnderrun() noexcept;
    float getPlayPosition() const noexcept;
    float getModulationSourceValue (int source) const noexcept;
    float getModulationAmount (int destination) const noexcept;
    bool isModulationActive (int destination) const noexcept;
    float getLoopStartOffset() const noexcept { return loopStartOffset.load (std::memory_order_relaxed); }
    float getLoopEndOffset() const noexcept { return loopEndOffset.load (std::memory_order_relaxed); }

    const ModulationEngine& getModulationEngine() const noexcept { return modulation; }

    // Message thread: how many published samples are still kept for release.
    size_t getNumRetiredSamples() const noexcept { return retiredSamples.size(); }

private:
    struct ReleaseTimer : juce::Timer
    {
        explicit ReleaseTimer (SampleSlot& s) : slot (s) {}
        void timerCallback() override { slot.releaseRetiredSamples(); }
        SampleSlot& slot;
    };

    using Smoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    std::shared_ptr<const SampleData> pendingSample;
    std::shared_ptr<const SampleData> currentSample;
    std::atomic<juce::int64> publishCounter { 0 };
    juce::int64 seenCounter = 0;
    std::vector<std::shared_ptr<const SampleData>> retiredSamples;
    ReleaseTimer releaseTimer { *this };

    EngineSet engines;
    EffectsChain effects;
    ModulationEngine modulation;
    juce::AudioBuffer<float> layerBuffer;

    Smoother gainSmoother, panSmoother, widthSmoother, normaliseSmoother, coarseSmoother, fineSmoother;
    bool pitchSmoothersPrimed = false;
    int silenceHoldSamples = 22050;
    int silentSamples = 0;
    std::atomic<float> loopStartOffset { 0.0f }, loopEndOffset { 0.0f };
    double sampleRate = 44100.0;
    float smoothedLoopStart = 0.0f, smoothedLoopEnd = 1.0f;
    bool loopSmoothingPrimed = false;

    void pickUpPublishedSample() noexcept;
    void smoothLoopMarkers (LayerParams& modulated, int numSamples) noexcept;
    void smoothPitch (LayerParams& modulated, int numSamples) noexcept;
    void applyNormalise (const LayerParams& modulated) noexcept;
    void applyGainPanAndWidth (const LayerParams& modulated) noexcept;

    JUCE_DECLARE_NON_COPYABLE (SampleSlot)
};
} // namespace Quendral
