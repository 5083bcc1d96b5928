#pragma once

#include "core/LayerParams.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

namespace Quendral
{
// The second stage of the layer's effects: a stereo delay of up to 8 s, free in milliseconds
// or synced to the tempo, with optional ping-pong cross-feedback. The feedback path goes
// through tanh, so it stays bounded at any feedback. Switched off, the wet signal and the
// feedback fade out over 25 ms and the lines are cleared, so switching on again starts clean.
class LayerDelay
{
public:
    static constexpr double maxDelaySeconds = 8.0;

    LayerDelay() = default;

    void prepare (double sampleRate);
    void reset() noexcept;

    // Audio thread, in place; reads the delay fields. Channel 0 is left, channel 1 right
    // (channel 0 again in a one-channel buffer). A delay that was never prepared passes the
    // buffer through.
    void process (juce::AudioBuffer<float>& buffer, const LayerParams& params, double bpm) noexcept;

    // The delay time in samples that process aims for: at least 1, at most the line length
    // minus 2.
    float delayTimeSamples (const LayerParams& params, double bpm) const noexcept;

    // Quarter-note beats of a "layer1.delay.division" entry (clamped) and the factor of a
    // "layer1.delay.modifier" entry.
    static double divisionBeats (int division) noexcept;
    static double feelFactor (int modifier) noexcept;

    int getLineLength() const noexcept { return (int) bufferLeft.size(); }
    double getSampleRate() const noexcept { return sampleRate; }

private:
    using Smoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    void processFrame (float* left, float* right, int i, int at, float time, float feedback, float mix,
                       bool pingPong) noexcept;
    void processSampleBySample (float* left, float* right, int numSamples, bool pingPong) noexcept;
    void processDeferredWrites (float* left, float* right, int numSamples, bool pingPong) noexcept;

    // Samples per pass of the deferred writes.
    static constexpr int chunkSize = 256;

    std::vector<float> bufferLeft, bufferRight;
    std::array<float, chunkSize> feedInLeft {}, feedInRight {}; // what the chunk writes, before saturation
    int writePosition = 0;
    double sampleRate = 44100.0;
    Smoother timeSmoother { 0.4f * 44100.0f };
    Smoother feedbackSmoother { 0.3f };
    Smoother mixSmoother { 0.0f };
    bool cleared = false;

    JUCE_DECLARE_NON_COPYABLE (LayerDelay)
};
} // namespace Quendral
