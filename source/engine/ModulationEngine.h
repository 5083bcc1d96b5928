#pragma once

#include "core/LayerParams.h"
#include "core/ModulationTargets.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <bitset>

namespace Quendral
{
// The layer's modulation: four LFOs, four wandering random sources, two step sequencers and
// the performance sources (velocity, mod wheel, amp envelope), summed through the 24 matrix
// slots into a modulated copy of the parameter snapshot. Everything is block-rate: process
// advances every source once per sub-block. The live values are relaxed atomics, so any
// thread may poll them; a reader sees this block's or the previous block's value.
class ModulationEngine
{
public:
    ModulationEngine();

    // Not while process runs.
    void prepare (double sampleRate);
    void reset();

    // Audio thread, once per sub-block: advances the sources by numSamples and fills modulated
    // from params. restart is true in the sub-block in which the host transport started.
    void process (LayerParams& modulated, const LayerParams& params, const juce::MidiBuffer& midi, double bpm,
                  int numSamples, bool restart) noexcept;

    // Any thread.
    float getSourceValue (int source) const noexcept;           // 0 outside 0..13
    float getDestinationValue (int destination) const noexcept; // 0..1 in the display range; 0 outside 0..40
    bool isDestinationActive (int destination) const noexcept;  // false outside 0..40
    int getSequencerStep (int sequencer) const noexcept;
    int getSequencerStepLevel (int sequencer, int step) const noexcept; // 0..7, the pattern that plays

    // Rate in Hz of a long-division index and a feel (0 straight, 1 dotted, 2 triplet);
    // 120 BPM stands in for a tempo that is not finite or not above 0.
    static double tempoSyncRate (int division, int feel, double bpm) noexcept;

    // Moves value by offset in the range's normalised domain, staying inside the range.
    // An offset of 0 returns the value clamped to the range, exactly.
    static float offsetInRange (const juce::NormalisableRange<float>& range, float value,
                                float offset) noexcept;

    static constexpr int numSources = numModulationSources;
    static constexpr int numDestinations = numModulationDestinations;
    static constexpr int numSteps = ParameterLayout::numSequencerSteps;

private:
    struct LfoState
    {
        double phase = 0.0; // 0..1, without the phase offset
        float heldValue = 0.0f;
        float previousValue = 0.0f, nextValue = 0.0f; // ends of the smooth-random glide
        float fadeLevel = 1.0f;
        float lastValue = 0.0f; // previous shape output, for the smooth-random smoothing
        bool randomPrimed = false;
    };

    struct SequencerState
    {
        int step = 0;
        double countdown = 0.0; // samples until the next step; 0 asks for a fresh step length
        float output = 0.0f;
        bool autoWasOn = false;
        std::array<int, numSteps> autoPattern {};
    };

    using Modulation = LayerParams::Modulation;

    void restartLfo (LfoState&, const LfoParams&) noexcept;
    void handleMidi (const juce::MidiBuffer&, const Modulation&) noexcept;
    std::array<float, ParameterLayout::numLfos> lfoRateOffsets (const Modulation&) const noexcept;
    void advanceLfos (const Modulation&, const std::array<float, ParameterLayout::numLfos>& rateOffsets,
                      double bpm, double dt) noexcept;
    void advanceWanderers (const Modulation&, double bpm, int numSamples, double dt) noexcept;
    void advanceSequencers (const Modulation&, double bpm, int numSamples, double dt) noexcept;
    void advancePerformance (const LayerParams&, double dt) noexcept;
    void applyMatrix (LayerParams& modulated, const LayerParams& params) noexcept;
    void display (int destination, const juce::NormalisableRange<float>& range, float value) noexcept;
    void publish() noexcept;

    double sampleRate = 44100.0;
    std::array<LfoState, ParameterLayout::numLfos> lfoStates;
    juce::Random random;
    std::array<float, ParameterLayout::numWanderers> wanderValues {}, wanderTargets {};
    std::array<double, ParameterLayout::numWanderers> wanderCountdowns {};
    std::array<SequencerState, ParameterLayout::numSequencers> sequencerStates;
    std::bitset<128> heldNotes;
    float velocity = 0.0f, modWheel = 0.0f, ampEnvelope = 0.0f;

    // This block's working values; the source values also feed the next block's rate routes.
    std::array<float, numSources> sourceValues {};
    std::array<float, ParameterLayout::numLfos> lfoRates {};
    std::array<float, numDestinations> destinationValues {};
    std::array<float, numDestinations> displayedFrom {}; // what each display value was made from
    std::array<bool, numDestinations> displayKnown {};
    std::array<bool, numDestinations> destinationActive {};

    // What other threads read.
    std::array<std::atomic<float>, numSources> liveSourceValues {};
    std::array<std::atomic<float>, numDestinations> liveDestinationValues {};
    std::array<std::atomic<bool>, numDestinations> liveDestinationActive {};
    std::array<std::atomic<int>, ParameterLayout::numSequencers> currentSteps {};
    std::array<std::array<std::atomic<int>, numSteps>, ParameterLayout::numSequencers> playedPatterns {};

    JUCE_DECLARE_NON_COPYABLE (ModulationEngine)
};
} // namespace Quendral
