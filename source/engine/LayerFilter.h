#pragma once

#include "core/LayerParams.h"
#include "engine/StateVariableStage.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

namespace Quendral
{
// The first stage of the layer's effects: an optional tanh drive followed by one of ten
// filter types. Low-, band- and high-pass run on the framework's state-variable filter (one
// or two stages in series); the notch and the comb are our own. Settings move once per block
// along 25 ms ramps; only the comb's delay ramps per sample.
class LayerFilter
{
public:
    // The entries of "layer1.filter.type".
    enum Type
    {
        lowPass12 = 0,
        lowPass24,
        bandPass12,
        highPass12,
        highPass24,
        bandPass24,
        notch12,
        notch24,
        combPlus,
        combMinus
    };

    // Every cutoff that reaches a state-variable or notch stage lies in this range, so the
    // stages stay meaningful at any sample rate, also where 20 kHz is above half the rate.
    static constexpr double minCutoffHz = 10.0;
    static constexpr double maxCutoffRatio = 0.49; // of the sample rate
    static constexpr float minResonance = 0.05f;

    LayerFilter() = default;

    void prepare (double sampleRate, int maxBlockSize, int numChannels);
    void reset() noexcept;

    // Audio thread, in place; reads the filter fields. Drive and the state-variable stages
    // work on every prepared channel, notch and comb on channels 0 and 1.
    void process (juce::AudioBuffer<float>& buffer, const LayerParams& params) noexcept;

    // The cutoff in Hz that the state-variable and notch stages use at the prepared rate.
    double limitCutoff (double cutoffHz) const noexcept;

    double getSampleRate() const noexcept { return sampleRate; }

private:
    void processStateVariable (juce::AudioBuffer<float>&, int type, float cutoff, float resonance) noexcept;
    void processNotch (juce::AudioBuffer<float>&, int numStages, float cutoff, float resonance) noexcept;
    void processComb (juce::AudioBuffer<float>&, bool negative, float cutoff, float resonance) noexcept;

    using Smoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    std::array<std::array<std::array<float, 2>, 2>, 2> notchStates {}; // stage, channel, integrator
    std::array<std::vector<float>, 2> combBuffers;
    int combWritePosition = 0;
    Smoother combDelaySmoother { 44.1f };
    double sampleRate = 44100.0;
    StateVariableStage svfStage1, svfStage2;
    Smoother cutoffSmoother { 20000.0f };
    Smoother resonanceSmoother { 0.7f };
    Smoother driveSmoother { 1.0f };
    int svfChannels = 2; // the state-variable stages hold state for this many channels

    JUCE_DECLARE_NON_COPYABLE (LayerFilter)
};
} // namespace Quendral
